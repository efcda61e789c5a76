#!/usr/bin/python3
"""The PE version reader against the Windows version functions (under Wine)
and against pefile, on the PE files Wine and MinGW-w64 install and on seeded
mutations of them.

Every file is answered by all three. The reader must never crash, hang or
read more than its bound, and must give the same version, or the same empty
text, as the others; each disagreement must fall into one of the explained
classes below, or the run fails.
"""

import argparse
import collections
import os
import random
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

import pefile

INSTALL_FOLDERS = [
    "/usr/lib/x86_64-linux-gnu/wine",
    "/usr/lib/i386-linux-gnu/wine",
    "/usr/lib/wine",
    "/usr/x86_64-w64-mingw32",
    "/usr/i686-w64-mingw32",
    "/usr/lib/gcc/x86_64-w64-mingw32",
    "/usr/lib/gcc/i686-w64-mingw32",
]
RESOURCE_TABLE = pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]
SUBDIRECTORY = 0x80000000
# Mutants are made of files no larger than this, to keep the run's writes small.
MUTANT_SOURCE_LIMIT = 256 << 10
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "scripts",
                        "wine-run.sh")


def u16(b, at):
    return struct.unpack_from("<H", b, at)[0]


def u32(b, at):
    return struct.unpack_from("<I", b, at)[0]


def pe_header(path):
    """Offset of the NT headers of a PE file, or None."""
    with open(path, "rb") as f:
        head = f.read(64)
        if len(head) < 64 or head[:2] != b"MZ":
            return None
        f.seek(u32(head, 0x3C))
        return u32(head, 0x3C) if f.read(4) == b"PE\0\0" else None


def installed_pe_files():
    found = {}
    for folder in INSTALL_FOLDERS:
        for root, _, names in os.walk(folder):
            for name in names:
                path = os.path.join(root, name)
                real = os.path.realpath(path)
                if real in found.values() or not os.path.isfile(real):
                    continue
                if pe_header(real) is not None:
                    found[path] = real
    return sorted(set(found.values()))


class Layout:
    """File offsets of the structures on the way to the version block, as
    far as a plain walk (neutral or first language) gets."""

    def __init__(self, b):
        self.points = {}
        try:
            self._walk(b)
        except (struct.error, IndexError, KeyError):
            pass

    def _walk(self, b):
        p = self.points
        p["e_lfanew"] = 0x3C
        nt = p["nt"] = u32(b, 0x3C)
        p["section_count"] = nt + 6
        p["optional_size"] = nt + 20
        optional = p["magic"] = nt + 24
        magic = u16(b, optional)
        count_field = p["directory_count"] = optional + (92 if magic == 0x10B else 108)
        p["resource_field"] = count_field + 4 + 16
        table = optional + u16(b, nt + 20)
        p["section_table"] = table
        self.table_end = table + 40 * u16(b, nt + 6)
        rva = self.resource_rva = u32(b, p["resource_field"])
        sections = self.sections = [(table + 40 * i, u32(b, table + 40 * i + 12), u32(b, table + 40 * i + 16),
                     u32(b, table + 40 * i + 20)) for i in range(u16(b, nt + 6))]

        def offset_of(address):
            for header, start, raw_size, raw_offset in sections:
                if start <= address < start + raw_size:
                    p.setdefault("resource_section", header)
                    return (raw_offset & ~511) + address - start
            raise KeyError(address)

        root = p["root"] = offset_of(rva)

        def entry(directory, wanted):
            count = u16(b, directory + 12) + u16(b, directory + 14)
            for i in range(count):
                at = directory + 16 + 8 * i
                if wanted is None or u32(b, at) == wanted:
                    return at
            raise KeyError(wanted)

        p["type_entry"] = entry(root, 16)
        names = p["names"] = root + (u32(b, p["type_entry"] + 4) & ~SUBDIRECTORY)
        p["name_entry"] = entry(names, 1)
        languages = p["languages"] = root + (u32(b, p["name_entry"] + 4) & ~SUBDIRECTORY)
        p["language_entry"] = entry(languages, None)
        data_entry = p["data_entry"] = root + u32(b, p["language_entry"] + 4)
        p["data_size"] = data_entry + 4
        p["block"] = offset_of(u32(b, data_entry))


def flip(b, at, rng):
    if 0 <= at < len(b):
        b[at] ^= rng.randrange(1, 256)


def put32(b, at, value):
    if 0 <= at <= len(b) - 4:
        struct.pack_into("<I", b, at, value & 0xFFFFFFFF)


def put16(b, at, value):
    if 0 <= at <= len(b) - 2:
        struct.pack_into("<H", b, at, value & 0xFFFF)


HUGE_FIELDS = [
    ("e_lfanew", put32, 0xFFFFFFF0), ("section_count", put16, 0xFFFF),
    ("optional_size", put16, 0xFFFF), ("directory_count", put32, 0xFFFFFFFF),
    ("resource_field", put32, 0xFFFFFFF0), ("data_size", put32, 0xFFFFFFFF),
    ("block", put16, 0xFFFF),
]


def mutate(data, layout, rng):
    """One mutant of |data| and the name of its mutation."""
    b = bytearray(data)
    p = layout.points
    kind = rng.choice(["truncate", "header", "section", "tree", "cycle", "huge", "misalign"])
    if kind == "truncate":
        if p and rng.random() < 0.7:
            near = rng.choice(list(p.values()))
            length = max(0, min(len(b), near + rng.randrange(-64, 128)))
        else:
            length = rng.randrange(len(b) + 1)
        return bytes(b[:length]), kind
    if kind == "section" and "section_table" in p and layout.table_end > p["section_table"]:
        flip(b, rng.randrange(p["section_table"], layout.table_end), rng)
    elif kind == "tree" and "block" in p:
        start = rng.choice([p[k] for k in ("root", "names", "languages", "data_entry", "block")])
        flip(b, start + rng.randrange(64), rng)
    elif kind == "cycle" and "name_entry" in p:
        # A subdirectory entry sent back to the root or to its own directory.
        entry = rng.choice(["type_entry", "name_entry"])
        own = p["root"] if entry == "type_entry" else p["names"]
        put32(b, p[entry] + 4, SUBDIRECTORY | (rng.choice([p["root"], own]) - p["root"]))
    elif kind == "huge":
        name, put, value = rng.choice([f for f in HUGE_FIELDS if f[0] in p] or HUGE_FIELDS[:1])
        if name == "section_count" and "resource_section" in p and rng.random() < 0.5:
            put32(b, p["resource_section"] + 16, 0xFFFFFFFF)  # SizeOfRawData
            name = "raw_size"
        else:
            put(b, p.get(name, 0x3C), value)
        kind += " " + name
    elif kind == "misalign" and "resource_section" in p:
        at = p["resource_section"] + 20
        put32(b, at, u32(b, at) + rng.randrange(1, 512))
    else:
        kind = "header"
        flip(b, rng.randrange(min(len(b), p.get("section_table", 512))), rng)
    return bytes(b), kind


def pefile_version(path):
    try:
        pe = pefile.PE(path, fast_load=True)
        pe.parse_data_directories(directories=[RESOURCE_TABLE])
        info = getattr(pe, "VS_FIXEDFILEINFO", None)
        if not info:
            return ""
        ms, ls = info[0].FileVersionMS, info[0].FileVersionLS
        return f"{ms >> 16}.{ms & 0xFFFF}.{ls >> 16}.{ls & 0xFFFF}"
    except pefile.PEFormatError:
        return ""
    except Exception as error:  # pefile's own faults on hostile files
        return "error " + type(error).__name__


def read_answers(path):
    answers = {}
    if os.path.exists(path):
        with open(path, encoding="ascii") as f:
            for line in f:
                index, _, rest = line.rstrip("\n").partition("\t")
                answers[int(index)] = rest
    return answers


def wait_while_answering(process, out, stall):
    """Waits for |process| to end; ends it once |out| has not grown for
    |stall| seconds. True when it ended by itself."""
    size, since = -1, time.monotonic()
    while process.poll() is None:
        now_size = os.path.getsize(out) if os.path.exists(out) else 0
        if now_size != size:
            size, since = now_size, time.monotonic()
        elif time.monotonic() - since > stall:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            return False
        time.sleep(0.1)
    return True


def windows_answers(query, listing, count, work, stall):
    """version.dll's answers, one Wine start for as many files as it gets
    through: a crash or a hang costs the file that caused it."""
    out = os.path.join(work, "windows-answers.txt")
    first, starts = 0, 0
    while first < count:
        starts += 1
        with open(os.path.join(work, "wine.log"), "ab") as log:
            process = subprocess.Popen(
                ["bash", WINE_RUN, query, "Z:" + listing, "Z:" + out, str(first)],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
            ending = "died" if wait_while_answering(process, out, stall) else "hang"
        answers = read_answers(out)
        last = max((i for i in answers if i >= first), default=first - 1)
        if last + 1 >= count or answers.get(last) == "crash":
            first = last + 1
            continue
        # The next file got no answer: it hung the run, or ended it unreported.
        with open(out, "a", encoding="ascii") as f:
            f.write(f"{last + 1}\t{ending}\n")
        first = last + 2
    return read_answers(out), starts


def native_answers(query, listing, work, timeout):
    out = os.path.join(work, "native-answers.txt")
    run = subprocess.run([query, listing, out, "0"], check=True, timeout=timeout,
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, text=True)
    answers = {}
    for index, rest in read_answers(out).items():
        version, _, bytes_read = rest.partition("\t")
        answers[index] = (version, int(bytes_read))
    return answers, int(run.stdout.split("\t")[1])


class Mutant:
    """What a mutant's disagreements are judged by: its version block as a
    plain walk finds it, and whether its section table fits in the file."""

    KEY = "VS_VERSION_INFO\0".encode("utf-16-le")

    def __init__(self, path, kind, source):
        with open(path, "rb") as f:
            b = f.read()
        with open(source, "rb") as f:
            original = f.read()
        # Where a flipped byte sits, by the structures of the file it came from.
        self.flipped = set()
        if len(original) == len(b):
            points = Layout(original).points
            for at in (i for i in range(len(b)) if b[i] != original[i]):
                name, base = max(((k, v) for k, v in points.items() if v <= at),
                                 key=lambda item: item[1], default=("", 0))
                self.flipped.add((name, at - base))
        layout = Layout(b)
        block = layout.points.get("block")
        self.kind = kind
        self.has_block = block is not None and block + 6 + len(self.KEY) <= len(b)
        self.length = u16(b, block) if self.has_block else 0
        self.type_byte = b[block + 4] if self.has_block else 0
        self.key_ok = self.has_block and b[block + 6:block + 6 + len(self.KEY)] == self.KEY
        self.table_fits = getattr(layout, "table_end", 0) <= len(b)
        self.nt_past_end = len(b) >= 64 and u32(b, 0x3C) + 4 > len(b)
        # A section other than the resource table's whose raw data, though
        # not its VirtualSize, reaches over the table's RVA.
        rva = getattr(layout, "resource_rva", None)
        self.raw_over_table = rva is not None and any(
            start <= rva < start + raw_size and not start <= rva < start + u32(b, header + 8)
            for header, start, raw_size, _ in getattr(layout, "sections", []))


# Every class of disagreement left, in the order they are tried: the name
# printed, and when it applies (the reader's, version.dll's and pefile's
# answers, the mutant).
CLASSES = [
    ("version.dll crashed or hung under Wine (the reader answered)",
     lambda r, w, p, m: w in ("crash", "hang", "died") and r in (p, "", m.base)),
    ("Wine reads a block whose wType looks like text in the 16-bit layout",
     lambda r, w, p, m: r == p and m.has_block and m.type_byte >= 0x20),
    ("Wine answers from a block too short to hold the version",
     lambda r, w, p, m: r == p == "" and m.has_block and m.length < 56),
    ("Wine's GetFileVersionInfoA rebuilds a damaged block in the 16-bit layout and "
     "answers a version the file does not hold",
     lambda r, w, p, m: w not in ("", m.base) and r in ("", m.base, p)),
    ("the resource data runs past the file's end (cut short, or its Size grown): the "
     "reader needs the bytes up to the version, version.dll the whole resource",
     lambda r, w, p, m: r == m.base and w == ""
     and m.kind in ("truncate", "huge data_size")),
    ("Wine reads a section's raw data whole and gives nothing when SizeOfRawData runs "
     "past the file",
     lambda r, w, p, m: r == m.base and w == "" and m.kind == "huge raw_size"),
    ("a section's SizeOfRawData, grown, reaches over the resource table: the reader "
     "takes the first section whose raw data holds an RVA, Wine and pefile go by "
     "VirtualSize",
     lambda r, w, p, m: r == "" and w == p == m.base and m.raw_over_table),
    ("pefile wants the key VS_VERSION_INFO; version.dll and the reader take any",
     lambda r, w, p, m: r == w and m.has_block and not m.key_ok),
    ("pefile reads the sections that fit when the table runs past the file",
     lambda r, w, p, m: r == w == "" and not m.table_fits),
    ("pefile ignores a SizeOfOptionalHeader that puts the section table past the file",
     lambda r, w, p, m: r == w == "" and m.kind == "huge optional_size"),
    ("pefile walks a damaged tree entry by entry and takes any name; version.dll "
     "and the reader look for ID 1 by binary search",
     lambda r, w, p, m: r == w and m.kind in ("tree", "cycle", "huge block")),
    ("pefile places sections by a damaged SectionAlignment; version.dll and the reader "
     "take VirtualAddress as it is",
     lambda r, w, p, m: r == w and m.flipped
     and all(name == "magic" and 32 <= at < 36 for name, at in m.flipped)),
    ("Wine finds a version in a file whose e_lfanew points past its end; the reader "
     "and pefile find no PE header there",
     lambda r, w, p, m: r == p == "" and w == m.base and m.nt_past_end),
    ("Wine checks only \"PE\" of the signature \"PE\\0\\0\"",
     lambda r, w, p, m: r == p == "" and w == m.base and m.flipped
     and all(name == "nt" and at in (2, 3) for name, at in m.flipped)),
    ("entry counts of the language directory grown past its section: the reader falls "
     "back to the first entry, Wine and pefile give nothing",
     lambda r, w, p, m: r == m.base and w == p == "" and m.flipped
     and all(name == "languages" and 12 <= at < 16 for name, at in m.flipped)),
    ("pefile raised on a hostile file",
     lambda r, w, p, m: r == w and p.startswith("error")),
]


def explain(reader, windows, python, path, kind, source, base):
    """The class of a mutant's disagreement, or None when none explains it.
    |base| is the version of |source|, the file it was made from."""
    mutant = Mutant(path, kind, source)
    mutant.base = base
    for name, applies in CLASSES:
        if applies(reader, windows, python, mutant):
            return name
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--windows-query", required=True)
    parser.add_argument("--native-query", required=True)
    parser.add_argument("--mutants", type=int, default=1000)
    parser.add_argument("--seed", type=int, default=20261216)
    parser.add_argument("--keep", help="leave the files and answers in this folder")
    args = parser.parse_args()
    started = time.monotonic()
    work = args.keep or tempfile.mkdtemp(prefix="pe-differential-")
    os.makedirs(work, exist_ok=True)
    try:
        return compare(args, work, started)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


def compare(args, work, started):
    real_files = installed_pe_files()
    if len(real_files) < 100:
        print(f"only {len(real_files)} PE files found under the Wine and MinGW folders")
        return 1
    # Neutral names: Wine answers for a loaded DLL of the same name instead.
    entries = []  # (path, origin, mutation)
    for i, source in enumerate(real_files):
        path = os.path.join(work, f"real{i:05d}.bin")
        try:
            os.link(source, path)
        except OSError:
            shutil.copyfile(source, path)
        entries.append((path, source, None))
    # Mutants of files with a version resource, so that every mutation has
    # the whole path to the version to hit.
    layouts = {}
    for source in real_files:
        if os.path.getsize(source) > MUTANT_SOURCE_LIMIT:
            continue
        with open(source, "rb") as f:
            data = f.read()
        layout = Layout(data)
        if "block" in layout.points:
            layouts[source] = (data, layout)
    bases = sorted(layouts)
    rng = random.Random(args.seed)
    for i in range(args.mutants):
        source = rng.choice(bases)
        data, layout = layouts[source]
        mutant, kind = mutate(data, layout, rng)
        path = os.path.join(work, f"mutant{i:05d}.bin")
        with open(path, "wb") as f:
            f.write(mutant)
        entries.append((path, source, kind))
    with open(os.path.join(work, "entries.txt"), "w") as f:
        f.writelines(f"{i}\t{p}\t{s}\t{k}\n" for i, (p, s, k) in enumerate(entries))
    listing = os.path.join(work, "list.txt")
    with open(listing, "w", encoding="ascii") as f:
        f.writelines(path + "\n" for path, _, _ in entries)
    prepared = time.monotonic()

    native, bound = native_answers(args.native_query, listing, work, timeout=120)
    native_done = time.monotonic()
    windows, starts = windows_answers(args.windows_query, listing, len(entries), work, stall=10)
    windows_done = time.monotonic()
    python = [pefile_version(path) for path, _, _ in entries]
    pefile_done = time.monotonic()

    failures = []
    explained = []
    agreed = collections.Counter()
    classes = collections.Counter()
    most_read = 0
    for index, (path, source, kind) in enumerate(entries):
        real = kind is None
        group = "real" if real else "mutant"
        reader, bytes_read = native.get(index, ("missing", 0))
        most_read = max(most_read, bytes_read)
        if bytes_read > bound:
            failures.append(f"{source} ({kind}): {bytes_read} bytes read, over the bound {bound}")
        system = windows.get(index, "missing")
        py = python[index]
        if reader == system == py:
            agreed[group] += 1
            continue
        reason = None
        if not real:
            base = native[real_files.index(source)][0]
            reason = explain(reader, system, py, path, kind, source, base)
        label = f"{os.path.basename(path)}, from {source} ({kind or 'as installed'})"
        line = f"{label}: reader '{reader}', version.dll '{system}', pefile '{py}'"
        if reason is None:
            failures.append(line)
        else:
            classes[(group, reason)] += 1
            explained.append(f"{path}: {reason}: {line}")
    with open(os.path.join(work, "explained.txt"), "w") as f:
        f.writelines(line + "\n" for line in explained)
    real_count = len(real_files)
    print(f"files: {real_count} installed PE files, {args.mutants} mutants of {len(bases)} of "
          f"them (seed {args.seed})")
    print(f"all three agree: {agreed['real']} installed, {agreed['mutant']} mutants")
    for (group, reason), count in sorted(classes.items()):
        print(f"explained ({group}): {reason}: {count}")
    print(f"Wine starts: {starts}; most bytes one version read took: {most_read} "
          f"(bound {bound})")
    print(f"seconds: prepare {prepared - started:.1f}, reader {native_done - prepared:.1f}, "
          f"version.dll {windows_done - native_done:.1f}, pefile {pefile_done - windows_done:.1f}")
    for failure in failures[:50]:
        print("UNEXPLAINED " + failure)
    print(f"{len(entries) - len(failures)} passed, {len(failures)} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
