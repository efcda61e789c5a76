"""What a power cut leaves, and whether that is acceptable.

The persistence model (docs/verification.md, "Power cuts"):

POSIX (the Linux build)
  - a file's data is durable only after a flush of that file (fsync);
  - a create, rename or delete is durable only after a flush of its folder;
  - a rename is atomic by itself;
  - steps not yet durable survive in any subset that keeps their order of
    dependence (a rename of a file whose create was lost is lost too);
  - unflushed data may be missing, zeros or a prefix.

NTFS (the Windows build)
  - a file's data is durable only after a flush of that file;
  - name changes reach the metadata log, and so survive, in the order they
    were made: a cut keeps a prefix of them;
  - a write-through rename (MOVEFILE_WRITE_THROUGH) makes itself and every
    name change before it durable. Wine does not pass the flag on, so the
    renames asked with it are known from the code: every rename in the
    program folder; the record's rename is not written through.

Explored for each cut point (after every step of the trace): the state
where every step so far survived (what a killed process leaves), the state
where only the durable ones did, each state with one not-yet-durable name
change left out (POSIX) or each shorter prefix of them (NTFS), and each
unflushed file torn: empty, zeros or half written.
"""

import hashlib
import os
import re
import shutil
import struct

LEFTOVER = re.compile(r"^~Pyrel-Loader-(copy|old)-")
TORN = ("empty", "zeros", "half")


class Store:
    """File contents by hash, so that states can share them."""

    def __init__(self, folder):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)

    def put(self, path):
        digest = hashlib.sha256()
        with open(path, "rb") as f:
            for chunk in iter(lambda: f.read(1 << 20), b""):
                digest.update(chunk)
        key = digest.hexdigest()[:16]
        stored = os.path.join(self.folder, key)
        if not os.path.exists(stored):
            shutil.copyfile(path, stored)
        return key, os.stat(path).st_mode & 0o777

    def path(self, key):
        return os.path.join(self.folder, key)

    def snapshot(self, roots):
        files = {}
        for root in roots:
            for folder, _, names in os.walk(root):
                for name in names:
                    path = os.path.join(folder, name)
                    if os.path.isfile(path) and not os.path.islink(path):
                        files[path] = self.put(path)
        return files

    def bytes_of(self, key, torn=None):
        data = open(self.path(key), "rb").read()
        if torn == "empty":
            return b""
        if torn == "zeros":
            return bytes(len(data))
        if torn == "half":
            return data[: len(data) // 2]
        return data


class State:
    """Names under the watched folders, each holding (node, torn or None)."""

    def __init__(self, cut, how, names):
        self.cut = cut
        self.how = how
        self.names = names

    def key(self):
        return tuple(sorted(self.names.items()))


def record_is_rejected(data):
    """The record's own check: a body, then its FNV-1a hash in 8 bytes."""
    if len(data) < len(b"PYRELVR\0") + 8:
        return True
    body, checksum = data[:-8], struct.unpack("<Q", data[-8:])[0]
    hashed = 0xCBF29CE484222325
    for byte in body:
        hashed = ((hashed ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return hashed != checksum or not body.startswith(b"PYRELVR\0")


class Run:
    """One traced start: its steps replayed over the names seen before it."""

    def __init__(self, before, after, ops, store, scenario, platform):
        self.store = store
        self.scenario = scenario
        self.ntfs = platform.windows
        self.suite = scenario.suite
        self.launcher = scenario.suite + platform.launcher_name
        # Nodes: the files there before (durable), then one per create.
        self.content = {}
        names = {}
        for path, (key, mode) in before.items():
            node = "before:" + path
            names[path] = node
            self.content[node] = (key, mode)
        self.initial = dict(names)
        self.steps = []  # (op, node it concerns)
        self.held = {path: {node} for path, node in names.items()}
        self.started_at = None
        created = 0
        for op in ops:
            kind = op[0]
            if kind in ("write?",):
                kind = "write" if op[1] in names else "create"
            if kind == "create":
                created += 1
                node = "new%d:%s" % (created, op[1])
                names[op[1]] = node
                self.steps.append((("create", op[1]), node))
            elif kind == "write":
                self.steps.append((("write", op[1]), names.get(op[1])))
            elif kind == "rename":
                node = names.pop(op[1], None)
                if node is None:
                    continue
                names[op[2]] = node
                self.steps.append((op, node))
            elif kind == "unlink":
                node = names.pop(op[1], None)
                if node is not None:
                    self.steps.append((op, node))
            elif kind == "fsync":
                self.steps.append((op, names.get(op[1])))
            elif kind == "dirsync":
                self.steps.append((op, None))
            elif kind == "start":
                self.started_at = len(self.steps)
                self.steps.append((op, None))
            for path, node in names.items():
                self.held.setdefault(path, set()).add(node)
        self.final = names
        for path, node in names.items():
            if node not in self.content and path in after:
                self.content[node] = after[path]
        self.his_node = self.final.get(self.suite + "Vestinel.exe")

    # The states.

    def durable(self, cut):
        """Indexes of the name changes among the first |cut| steps that are
        durable, and of the files whose data is."""
        names, data = set(), set()
        for index in range(cut):
            (op, node) = self.steps[index]
            kind = op[0]
            if kind in ("fsync",) and node:
                data.add(node)
            if kind == "dirsync":
                for earlier in range(index):
                    if self.is_name_change(earlier) and self.folder_of(earlier) == op[1]:
                        names.add(earlier)
            if self.ntfs and kind == "rename" and self.written_through(index):
                names.update(e for e in range(index + 1) if self.is_name_change(e))
        return names, data

    def is_name_change(self, index):
        return self.steps[index][0][0] in ("create", "rename", "unlink")

    def folder_of(self, index):
        path = self.steps[index][0][1]
        return path[: path.rfind("/") + 1]

    def written_through(self, index):
        return self.steps[index][0][1].startswith(self.suite)

    def replay(self, cut, kept):
        """The names after the first |cut| steps, only name changes in |kept|
        applied; a change that needs a lost one is lost with it."""
        names = dict(self.initial)
        for index in range(cut):
            if index not in kept:
                continue
            op, node = self.steps[index]
            if op[0] == "create":
                names[op[1]] = node
            elif op[0] == "rename":
                if names.get(op[1]) != node:
                    continue
                del names[op[1]]
                names[op[2]] = node
            elif op[0] == "unlink":
                if names.get(op[1]) == node:
                    del names[op[1]]
        return names

    def states(self):
        seen = {}
        for cut in range(len(self.steps) + 1):
            durable_names, durable_data = self.durable(cut)
            changes = [i for i in range(cut) if self.is_name_change(i)]
            pending = [i for i in changes if i not in durable_names]
            variants = [("every step survived", set(changes)),
                        ("only the durable steps", set(durable_names))]
            if self.ntfs:
                for length in range(1, len(pending)):
                    variants.append(("%d of %d logged steps" % (length, len(pending)),
                                     set(durable_names) | set(pending[:length])))
            else:
                for left_out in pending:
                    variants.append(("step %d left out" % left_out, set(changes) - {left_out}))
            for how, kept in variants:
                names = self.replay(cut, kept)
                whole = {path: (node, None) for path, node in names.items()}
                self.add(seen, State(cut, "cut after step %d, %s" % (cut, how), whole))
                if how.startswith("step") or "logged" in how:
                    continue
                for path, node in names.items():
                    if node in durable_data or node.startswith("before:"):
                        continue
                    if not self.unflushed_before(node, cut):
                        continue
                    for torn in TORN:
                        self.add(seen, State(cut, "cut after step %d, %s, %s %s" % (
                            cut, how, os.path.basename(path), torn),
                            dict(whole, **{path: (node, torn)})))
        return list(seen.values())

    def unflushed_before(self, node, cut):
        return any(self.steps[i][1] == node and self.steps[i][0][0] in ("create", "write")
                   for i in range(cut))

    def add(self, seen, state):
        # A state after the program started is judged by more rules than the
        # same names before it.
        started = self.started_at is not None and state.cut > self.started_at
        seen.setdefault((started, state.key()), state)

    def counts(self, states):
        return {"flushes": sum(1 for op, _ in self.steps if op[0] in ("fsync", "dirsync")),
                "cuts": len(self.steps) + 1}

    # The checker.

    def check(self, state):
        faults = []
        names = state.names
        for path, (node, torn) in sorted(names.items()):
            base = os.path.basename(path)
            if path.startswith(self.scenario.cache):
                if torn and not base.endswith(".tmp") and not record_is_rejected(self.bytes_of(node, torn)):
                    faults.append("torn record %s accepted" % base)
                continue
            if self.ignored(path):
                continue
            if torn:
                faults.append("%s torn (%s)" % (base, torn))
            elif node not in self.held.get(path, ()):
                faults.append("%s holds a file it never held" % base)
        for path in self.initial:
            if path.startswith(self.suite) and path not in names and path != self.launcher:
                faults.append("%s missing" % os.path.basename(path))
        if self.launcher not in names and not self.aside_launcher(names):
            faults.append("no file under the launcher's name, and none aside to give it back")
        if self.scenario.his:
            target = names.get(self.suite + "Vestinel.exe", (None, None))[0]
            his = names.get(self.suite + "Vestinel-HIS.exe", (None, None))[0]
            if target == self.his_node and his is not None:
                faults.append("HIS build under both names")
        if self.started_at is not None and state.cut > self.started_at:
            for path, node in self.final.items():
                if path.startswith(self.suite) and not self.ignored(path):
                    if names.get(path, (None, None))[0] != node:
                        faults.append("%s rolled back after the program started"
                                      % os.path.basename(path))
            for path in names:
                if path.startswith(self.suite) and path not in self.final and not self.ignored(
                        path):
                    faults.append("%s back after the program started" % os.path.basename(path))
        return faults

    @staticmethod
    def ignored(path):
        """Leftovers the next start removes, and what the started program
        writes."""
        base = os.path.basename(path)
        return bool(LEFTOVER.match(base)) or base == "started.log"

    def aside_launcher(self, names):
        """The name of a whole launcher moved aside that carries the
        launcher's name, which the next start of another launcher of the
        folder gives back; None when there is none."""
        carried = re.compile(r"^~Pyrel-Loader-old-\d+\.%s\.ini$"
                             % re.escape(os.path.basename(self.launcher)))
        for path, (node, torn) in names.items():
            if carried.match(os.path.basename(path)) and not torn and node in self.held.get(
                    self.launcher, ()):
                return path
        return None

    def bytes_of(self, node, torn):
        key = self.content.get(node, (None, 0))[0]
        if key is None:
            return b"unknown: a file removed before the start ended"
        return self.store.bytes_of(key, torn)

    # A real start in a state.

    def materialise(self, state):
        for folder in (self.scenario.suite, self.scenario.cache):
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder)
        for path, (node, torn) in state.names.items():
            os.makedirs(os.path.dirname(path), exist_ok=True)
            key, mode = self.content.get(node, (None, 0o644))
            if key is not None and torn is None:
                shutil.copyfile(self.store.path(key), path)
            else:
                with open(path, "wb") as f:
                    f.write(self.bytes_of(node, torn))
            os.chmod(path, mode)

    def real_start(self, state, share_back):
        """None when a start in |state| does what it must, else what went
        wrong."""
        if self.check(state):
            return None  # a faulty state is reported by the checker
        self.materialise(state)
        # Users start the launcher by its name: where a cut left it empty,
        # another launcher of the folder is started instead.
        other = None
        if self.launcher not in state.names:
            other = "Start" + os.path.splitext(self.launcher)[1]
            shutil.copyfile(self.scenario.platform.launcher, self.suite + other)
            os.chmod(self.suite + other, 0o755)
        share = self.scenario.share.rstrip("/")
        if not share_back:
            os.rename(share, share + ".gone")
        try:
            started = self.scenario.start(launcher_name=other)
        finally:
            if not share_back:
                os.rename(share + ".gone", share)
        # With the share gone, a first start cut before the program landed
        # has nothing to start.
        target = self.suite + "Vestinel.exe"
        if not started and (share_back or target in state.names):
            return "the program did not start"
        if started and not share_back and target not in state.names:
            return "a program started that the folder did not hold"
        now = {}
        if self.launcher not in state.names and not os.path.exists(self.launcher):
            return "the launcher's name not given back"
        for name in os.listdir(self.suite):
            if name in ("started.log", other):
                continue
            if name.startswith("~Pyrel-Loader-copy-"):
                return "staged copy %s kept" % name
            # The launcher that just ran may have moved itself aside.
            if self.ignored(name):
                continue
            now[self.suite + name] = self.store.put(self.suite + name)[0]
        if share_back:
            expected = {path: self.content[node][0] for path, node in self.final.items()
                        if path.startswith(self.suite) and not self.ignored(path)}
            if now != expected:
                wrong = sorted(os.path.basename(p) for p in set(now) ^ set(expected)
                               | {p for p in now if p in expected and now[p] != expected[p]})
                return "update not completed: %s" % ", ".join(wrong)
            return None
        for path, key in now.items():
            allowed = {self.content[n][0] for n in self.held.get(path, ()) if n in self.content}
            if key not in allowed:
                return "%s not whole" % os.path.basename(path)
        return None
