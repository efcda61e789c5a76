"""The file operations of one real start, from strace.

A start is traced with strace -f -y, which names the file behind every
descriptor. Only operations on names under the watched folders are kept,
as steps of the persistence model:

  ("create", path)       a new file (its data unflushed)
  ("write", path, how)   an existing file opened for writing, "append" or
                         "in place" (O_TRUNC is a write in place too)
  ("write?", path, how)  either, as the name existed before or not
  ("data", path)         data written to the file under |path| (write,
                         pwrite, ftruncate, copy_file_range and the like)
  ("rename", from, to)   a name change; ("unlink", path) too
  ("fsync", path)        the data of the file now under |path| made durable
  ("dirsync", folder)    the name changes in |folder| made durable
  ("start",)             the program is started (a process is executed)
  ("untraced", call)     a call that changes files the model cannot follow:
                         a fault of the harness, never judged as if unmade

Data written through a descriptor must follow an open that made it
writable; an open for writing that writes nothing (Wine opens a file so to
rename it) changes no data. sync_file_range starts
write-back and promises nothing that survives a cut: it is no flush.

Under Wine the file system calls are made partly by the program's process
and partly by the Wine server, so both are traced, with timestamps, and the
two traces merged.
"""

import os
import re
import signal
import struct
import subprocess
import time

SYSCALLS = ("openat,open,creat,rename,renameat,renameat2,unlink,unlinkat,fsync,fdatasync,execve,"
            "write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,copy_file_range,sendfile,"
            "truncate,link,linkat,symlink,symlinkat,mkdir,mkdirat,rmdir,mknod,mknodat,syncfs,sync,"
            "sync_file_range,msync")
# Through a descriptor: fine where an open for writing of the file was seen.
WRITES = ("write", "pwrite64", "writev", "pwritev", "pwritev2", "ftruncate", "fallocate")
# Changes the model has no step for, or flushes it cannot place.
UNDERSTOOD_NOWHERE = ("truncate", "link", "linkat", "symlink", "symlinkat", "mkdir", "mkdirat",
                      "rmdir", "mknod", "mknodat", "syncfs", "sync", "msync")

LINE = re.compile(r"^(\d+) +(?:(\d+\.\d+) )?(.*)$")
CALL = re.compile(r"^(\w+)\((.*)\) += (-?\d+)(?:<([^>]*)>)?")
ARG = re.compile(r'(\w+)<([^>]*)>|"((?:[^"\\]|\\.)*)"')


def newer_launcher(content, windows):
    """A build the copy rule takes for another: file version 10.2.0.315 on
    Windows, a line appended on Linux (it has no version resource)."""
    if not windows:
        return content + b"\n# a newer build\n"
    data = bytearray(content)
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    assert at > 0, "no fixed file version"
    data[at + 8:at + 16] = struct.pack("<II", 10 << 16 | 2, 315)
    return bytes(data)


def runner(platform):
    return ["wine"] if platform.windows else []


def prepare(platform, work):
    """Under Wine: a prefix of the test's own, its server started by us so
    that its calls can be traced."""
    if not platform.windows:
        return
    prefix = os.path.join(work, "prefix")
    os.environ["WINEPREFIX"] = prefix
    os.environ["WINEDEBUG"] = "-all"
    os.environ["WINEDLLOVERRIDES"] = "mscoree,mshtml="
    # The build's own prefix, made once, is quicker to copy than to make.
    made = os.path.join(os.path.dirname(platform.launcher), "wineprefix")
    if os.path.exists(os.path.join(made, "system.reg")):
        subprocess.run(["cp", "-a", made, prefix], check=True)
    else:
        subprocess.run(["wineboot", "-i"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    relay_only_renames()
    serve()


# The calls whose flags decide what a rename puts on the disk, traced by
# Wine's relay debugging and nothing else.
RELAYED = ("MoveFileExA", "MoveFileExW", "MoveFileWithProgressA", "MoveFileWithProgressW",
           "SetFileInformationByHandle")
MOVEFILE_WRITE_THROUGH = 0x8


def relay_only_renames():
    # Names without their library: Wine 8 passes over "KERNEL32.MoveFileExA".
    names = ";".join(RELAYED)
    subprocess.run(["wine", "reg", "add", "HKCU\\Software\\Wine\\Debug", "/v", "RelayInclude",
                    "/t", "REG_SZ", "/d", names, "/f"], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=True)


def serve():
    """A Wine server that stays between starts."""
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"])
    subprocess.run(["wineserver", "-p"])


def local_app_data():
    return os.path.join(os.environ["WINEPREFIX"], "drive_c/users", os.environ.get("USER", "root"),
                        "AppData/Local/")


def finish(platform, work):
    if platform.windows:
        subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)


def unescape(text):
    return text.encode("latin-1").decode("unicode_escape").encode("latin-1").decode("utf-8",
                                                                                    "replace")


def joined(folder, name):
    """|name| made absolute, its folder's links resolved: the Wine server
    reaches a drive through the prefix's dosdevices links."""
    path = os.path.normpath(os.path.join(folder, name))
    return os.path.join(os.path.realpath(os.path.dirname(path)), os.path.basename(path))


def paths(args):
    """The paths a call names, a relative one joined to the folder of the
    descriptor before it."""
    out = []
    folder = ""
    for fd, fd_path, text in ARG.findall(args):
        if fd:
            folder = fd_path
            continue
        out.append(joined(folder or "/", unescape(text)))
        folder = ""
    return out


def calls(log):
    """(pid, time, name, args, result, path of the result) of each finished
    call, with the halves strace splits across processes put together."""
    pending = {}
    for line in open(log, encoding="latin-1"):
        match = LINE.match(line.rstrip("\n"))
        if not match:
            continue
        pid, stamp, rest = match.groups()
        if rest.endswith("<unfinished ...>"):
            pending[pid] = rest[: -len("<unfinished ...>")].rstrip()
            continue
        resumed = re.match(r"^<\.\.\. \w+ resumed>(.*)$", rest)
        if resumed:
            rest = pending.pop(pid, "") + resumed.group(1)
        call = CALL.match(rest)
        if call:
            name, args, result, result_path = call.groups()
            yield pid, float(stamp or 0), name, args, int(result), result_path


def steps(log_files, roots):
    """The model's steps for the calls under |roots|, in the order made."""
    merged = []
    for log in log_files:
        merged.extend(calls(log))
    merged.sort(key=lambda call: call[1])
    inside = lambda path: any(path == root.rstrip("/") or path.startswith(root) for root in roots)
    ops = []
    writable = set()
    dirty = set()
    for pid, _, name, args, result, result_path in merged:
        if result < 0:
            continue
        # Data written is no path.
        named = [] if name in WRITES else paths(args)
        described = re.findall(r"\d+<([^>]*)>", args)
        if name == "execve":
            # The program the launcher starts, natively or through Wine's
            # loader.
            if "Vestinel" in args and not any(op[0] == "start" for op in ops):
                ops.append(("start",))
            continue
        if name in ("open", "openat", "creat"):
            path = result_path or (named[0] if named else "")
            if not inside(path) or os.path.isdir(path) or "O_DIRECTORY" in args:
                continue
            how = "append" if "O_APPEND" in args else "in place"
            if name == "creat" or "O_CREAT" in args:
                ops.append(("create", path) if "O_EXCL" in args else ("write?", path, how))
            elif "O_WRONLY" in args or "O_RDWR" in args:
                ops.append(("write", path, how))
            else:
                continue
            writable.add(path)
        elif name.startswith("rename") and len(named) == 2:
            if inside(named[0]) or inside(named[1]):
                ops.append(("rename", named[0], named[1]))
                for moved in (writable, dirty):
                    if named[0] in moved:
                        moved.add(named[1])
        elif name.startswith("unlink") and named:
            if inside(named[0]):
                ops.append(("unlink", named[0]))
        elif name in ("fsync", "fdatasync"):
            path = re.match(r"\d+<([^>]*)>", args)
            if path and inside(path.group(1)):
                target = path.group(1)
                if target.rstrip("/") + "/" in roots or os.path.isdir(target):
                    ops.append(("dirsync", target.rstrip("/") + "/"))
                else:
                    ops.append(("fsync", target))
                    dirty.discard(target)
        elif name in WRITES or name in ("copy_file_range", "sendfile"):
            # copy_file_range writes to its second descriptor, the others
            # to their first.
            at = 1 if name == "copy_file_range" else 0
            target = described[at] if len(described) > at else ""
            if not inside(target):
                continue
            if target not in writable:
                ops.append(("untraced", "%s(%s) without an open for writing" % (name, target)))
            elif target not in dirty:
                # One step until the next flush: a cut keeps a prefix either way.
                dirty.add(target)
                ops.append(("data", target))
        elif name in UNDERSTOOD_NOWHERE:
            if name in ("sync", "syncfs") or any(inside(p) for p in named + described):
                ops.append(("untraced", "%s(%s)" % (name, args[:200])))
    return ops


def record(platform, scenario, log, roots, inject=None):
    """Starts the launcher once under strace; returns the model's steps.
    |inject| makes calls fail as strace's -e inject describes them."""
    base = ["strace", "-f", "-qq", "-y", "-ttt", "-s", "4096", "-e", "trace=" + SYSCALLS, "-e", "signal=none"]
    if inject:
        base += ["-e", "inject=" + inject]
    if not platform.windows:
        scenario.start(base + ["-o", log])
        return steps([log], roots)
    # The Wine server does the renames and the flushes: started anew under
    # strace for this start, and stopped after it.
    server_log = log + ".server"
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"])
    server = subprocess.Popen(base + ["-o", server_log, "wineserver", "-f", "-p0"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1)
    relay_log = log + ".relay"
    scenario.start(base + ["-o", log], env={"WINEDEBUG": "-all,+relay"}, errors=relay_log)
    subprocess.run(["wineserver", "-k"], stderr=subprocess.DEVNULL)
    try:
        server.wait(timeout=30)
    except subprocess.TimeoutExpired:
        server.send_signal(signal.SIGKILL)
        server.wait()
    serve()
    return with_write_through(steps([log, server_log], roots), relayed_moves(relay_log))


RELAY_CALL = re.compile(r"Call (?:KERNEL32|KERNELBASE)\.(MoveFileEx|MoveFileWithProgress)[AW]\((.*)\) ret=")
RELAY_TEXT = re.compile(r'L?"((?:[^"\\]|\\.)*)"')


def unix_path(windows_path):
    """A path as the Wine server names it: the drive through the prefix's
    dosdevices link."""
    drive, rest = windows_path[:2].lower(), windows_path[2:].replace("\\", "/")
    root = os.path.realpath(os.path.join(os.environ["WINEPREFIX"], "dosdevices", drive))
    return joined(root, rest.lstrip("/"))


def relayed_moves(relay_log):
    """(from, to, flags) of each move the program asked for, in order."""
    moves = []
    for line in open(relay_log, encoding="latin-1"):
        call = RELAY_CALL.search(line)
        if not call:
            continue
        texts = [t.replace("\\\\", "\\") for t in RELAY_TEXT.findall(call.group(2))]
        flags = int(call.group(2).rsplit(",", 1)[1], 16)
        if len(texts) >= 2:
            moves.append((unix_path(texts[0]), unix_path(texts[1]), flags))
    return moves


def with_write_through(ops, moves):
    """Each rename with whether its call asked for MOVEFILE_WRITE_THROUGH;
    one made by any other call (SetFileInformationByHandle) did not."""
    out = []
    for op in ops:
        if op[0] == "rename":
            match = next((m for m in moves if m[:2] == op[1:3]), None)
            if match:
                moves.remove(match)
            op = op + (bool(match and match[2] & MOVEFILE_WRITE_THROUGH),)
        out.append(op)
    return out
