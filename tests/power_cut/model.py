"""What a power cut leaves, and whether that is acceptable.

The persistence model (docs/verification.md, "Power cuts"):

POSIX (the Linux build)
  - a file's data is durable only after a flush of that file (fsync);
  - a create, rename or delete is durable only after a flush of its folder;
  - a rename is atomic by itself;
  - steps not yet durable survive in any subset that keeps their order of
    dependence (a rename of a file whose create was lost is lost too);
  - unflushed data may be missing, zeros, a prefix, or a prefix and zeros
    to the size written, in a file made during the start or one that was
    there before.

NTFS (the Windows build)
  - a file's data is durable only after a flush of that file;
  - name changes reach the metadata log, and so survive, in the order they
    were made: a cut keeps a prefix of them;
  - a write-through rename (MOVEFILE_WRITE_THROUGH) makes itself and every
    name change before it durable. Wine does not pass the flag on, so the
    flags are read from the launcher's calls (trace.py, Wine's relay trace);
    a rename made by any other call is not written through.

Explored for each cut point (after every step of the trace): the state
where every step so far survived (what a killed process leaves), the state
where only the durable ones did, each state with one not-yet-durable name
change left out and a bounded sample of the other subsets, drawn with a
fixed seed (POSIX), or each shorter prefix of them (NTFS), and each
unflushed file torn: empty, zeros, half written, or half and then zeros;
a file there before
also as it was, and one appended to with its new end missing, zeros or
half written.

The files a later start reads (the record, the start log, the status file)
are judged by the launcher's own readers (power_cut_judge): each is whole,
or rejected by them.
"""

import hashlib
import itertools
import os
import random
import re
import shutil
import subprocess

LEFTOVER = re.compile(r"^~Pyrel-Loader-(copy|old)-")
TEMPORARY = re.compile(r"\.\d+\.tmp$")
# Data torn by a cut: a file made during the start, one written in place,
# one appended to.
TORN = ("empty", "zeros", "half", "half zeros")
TORN_IN_PLACE = ("old",) + TORN
TORN_APPENDED = ("old", "tail zeros", "tail half")
# Subsets of the pending name changes tried at one cut, beyond those that
# leave out one: all of them up to this many, else this many drawn.
SUBSETS = 16
SEED = 30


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

    def bytes_of(self, key):
        return open(self.path(key), "rb").read()


def torn_bytes(new, old, torn):
    """What a cut leaves of data written as |new| over |old|."""
    if torn is None:
        return new
    if torn == "old":
        return old
    if torn == "empty":
        return b""
    if torn == "zeros":
        return bytes(len(new))
    if torn == "half":
        return new[: len(new) // 2]
    if torn == "half zeros":  # the size written, the later blocks not
        return new[: len(new) // 2] + bytes(len(new) - len(new) // 2)
    added = new[len(old):]
    if torn == "tail zeros":
        return old + bytes(len(added))
    return old + added[: len(added) // 2]


class Judge:
    """The launcher's readers (tests/power_cut_judge.cc) on one file each."""

    def __init__(self, program, folder):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.file = os.path.join(folder, "judged")
        self.answers = {}

    def ask(self, kind, data, *args):
        key = (kind, hashlib.sha256(data).digest(), args)
        if key not in self.answers:
            with open(self.file, "wb") as f:
                f.write(data)
            self.process.stdin.write("\t".join((kind, self.file) + args) + "\n")
            self.process.stdin.flush()
            self.answers[key] = self.process.stdout.readline().split()
        return self.answers[key]

    def close(self):
        self.process.stdin.close()
        self.process.wait()


class State:
    """Names under the watched folders, each holding (node, torn or None)."""

    def __init__(self, cut, how, names):
        self.cut = cut
        self.how = how
        self.names = names

    def key(self):
        return tuple(sorted(self.names.items()))


class Run:
    """One traced start: its steps replayed over the names seen before it."""

    def __init__(self, before, after, ops, store, scenario, judge):
        self.store = store
        self.scenario = scenario
        self.judge = judge
        self.ntfs = scenario.platform.windows
        self.suite = scenario.suite
        self.launcher = scenario.suite + scenario.platform.launcher_name
        self.skipped = None  # a flush or write-through taken out
        # Nodes: the files there before (durable), then one per create.
        self.content = {}
        self.old = {}
        self.appended = set()
        names = {}
        for path, (key, mode) in before.items():
            node = "before:" + path
            names[path] = node
            self.content[node] = (key, mode)
            self.old[node] = key
        self.initial = dict(names)
        self.steps = []  # (op, node it concerns)
        self.untraced = [op[1] for op in ops if op[0] == "untraced"]
        self.held = {path: {node} for path, node in names.items()}
        self.started_at = None
        created = 0
        for op in ops:
            kind = op[0]
            if kind == "write?":
                kind = "write" if op[1] in names else "create"
            if kind == "create":
                created += 1
                node = "new%d:%s" % (created, op[1])
                names[op[1]] = node
                self.steps.append((("create", op[1]), node))
            elif kind == "write":
                node = names.get(op[1])
                if node in self.old and op[2] == "append":
                    self.appended.add(node)
                self.steps.append((("open", op[1]), node))
            elif kind == "data":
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
        # A node's whole content is what its name held when the start ended.
        for path, node in names.items():
            if path in after:
                self.content[node] = after[path]
        self.his_node = self.final.get(self.suite + "Vestinel.exe")

    def without(self, index):
        """The same start with the flush or write-through of step |index|
        taken out."""
        other = object.__new__(Run)
        other.__dict__.update(self.__dict__)
        other.skipped = index
        return other

    # The states.

    def durable(self, cut):
        """Indexes of the name changes among the first |cut| steps that are
        durable, and of the flushes of file data."""
        names, data = set(), set()
        for index in range(cut):
            if index == self.skipped:
                continue
            (op, node) = self.steps[index]
            kind = op[0]
            if kind == "fsync" and node:
                data.add(index)
            if kind == "dirsync":
                for earlier in range(index):
                    if self.is_name_change(earlier) and self.folder_of(earlier) == op[1]:
                        names.add(earlier)
            if self.ntfs and kind == "rename" and self.written_through(index):
                names.update(e for e in range(index + 1) if self.is_name_change(e))
        return names, data

    def durability_steps(self):
        """The flushes and write-throughs of the trace, by index."""
        return [i for i, (op, _) in enumerate(self.steps)
                if op[0] in ("fsync", "dirsync") or (
                    self.ntfs and op[0] == "rename" and self.written_through(i))]

    def describe(self, index):
        """A step by the names the folder has after the start, which carry
        no process number."""
        op, node = self.steps[index]
        final = {n: p for p, n in self.final.items()}
        named = lambda path: os.path.basename(final.get(node, path))
        if op[0] == "fsync":
            return "flush of %s" % named(op[1])
        if op[0] == "rename":
            return "write-through rename to %s" % named(op[2])
        same = [i for i, (o, _) in enumerate(self.steps) if o == op]
        return "flush %d of folder %s" % (same.index(index) + 1,
                                          os.path.basename(op[1].rstrip("/")))

    def is_name_change(self, index):
        return self.steps[index][0][0] in ("create", "rename", "unlink")

    def folder_of(self, index):
        path = self.steps[index][0][1]
        return path[: path.rfind("/") + 1]

    def written_through(self, index):
        if index == self.skipped:
            return False
        op = self.steps[index][0]
        return len(op) > 3 and op[3]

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

    def variants(self, cut, durable_names):
        changes = [i for i in range(cut) if self.is_name_change(i)]
        pending = [i for i in changes if i not in durable_names]
        out = [("every step survived", set(changes)),
               ("only the durable steps", set(durable_names))]
        if self.ntfs:
            for length in range(1, len(pending)):
                out.append(("%d of %d logged steps" % (length, len(pending)),
                            set(durable_names) | set(pending[:length])))
            return out
        for left_out in pending:
            out.append(("step %d left out" % left_out, set(changes) - {left_out}))
        if len(pending) < 3:
            return out  # the subsets above are all there are
        if 2 ** len(pending) <= SUBSETS:
            subsets = [set(c) for n in range(1, len(pending) - 1)
                       for c in itertools.combinations(pending, n)]
        else:
            draw = random.Random(SEED * 1000 + cut)
            subsets = [{i for i in pending if draw.random() < 0.5} for _ in range(SUBSETS)]
        for kept in subsets:
            out.append(("steps %s of the pending kept" % (",".join(map(str, sorted(kept))) or "none"),
                        set(durable_names) | kept))
        return out

    def states(self):
        seen = {}
        for cut in range(len(self.steps) + 1):
            durable_names, durable_data = self.durable(cut)
            for how, kept in self.variants(cut, durable_names):
                names = self.replay(cut, kept)
                whole = {path: (node, None) for path, node in names.items()}
                self.add(seen, State(cut, "cut after step %d, %s" % (cut, how), whole))
                if how not in ("every step survived", "only the durable steps"):
                    continue
                for path, node in names.items():
                    if not self.unflushed(node, cut, durable_data):
                        continue
                    for torn in self.torn_kinds(node):
                        self.add(seen, State(cut, "cut after step %d, %s, %s %s" % (
                            cut, how, os.path.basename(path), torn),
                            dict(whole, **{path: (node, torn)})))
        return list(seen.values())

    def torn_kinds(self, node):
        if node not in self.old:
            return TORN
        return TORN_APPENDED if node in self.appended else TORN_IN_PLACE

    def unflushed(self, node, cut, durable_data):
        """Whether data written to |node| before |cut| was not flushed after."""
        written = [i for i in range(cut) if self.steps[i][1] == node
                   and self.steps[i][0][0] in ("create", "write")]
        if not written:
            return False
        return not any(i > written[-1] and self.steps[i][1] == node for i in durable_data)

    def add(self, seen, state):
        # A state after the program started is judged by more rules than the
        # same names before it.
        seen.setdefault((self.after_start(state), state.key()), state)

    def after_start(self, state):
        return self.started_at is not None and state.cut > self.started_at

    def counts(self):
        return {"flushes": len(self.durability_steps()), "cuts": len(self.steps) + 1}

    # The checker.

    def check(self, state):
        faults = []
        names = state.names
        after_start = self.after_start(state)
        for path, (node, torn) in sorted(names.items()):
            base = os.path.basename(path)
            if not path.startswith(self.suite):
                faults += self.judged(path, node, torn)
                continue
            if self.ignored(path):
                continue
            if torn and (torn != "old" or after_start):
                faults.append("%s torn (%s)" % (base, torn))
            elif node not in self.held.get(path, ()):
                faults.append("%s holds a file it never held" % base)
        for path in self.initial:
            if path.startswith(self.suite) and path not in names and path != self.launcher and \
                    not self.ignored(path):
                faults.append("%s missing" % os.path.basename(path))
        if self.launcher not in names and not self.aside_launcher(names):
            faults.append("no file under the launcher's name, and none aside to give it back")
        if self.scenario.his:
            target = names.get(self.suite + "Vestinel.exe", (None, None))[0]
            his = names.get(self.suite + "Vestinel-HIS.exe", (None, None))[0]
            if target == self.his_node and his is not None:
                faults.append("HIS build under both names")
        if after_start:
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

    def judged(self, path, node, torn):
        """What the launcher's readers make of a file a later start reads:
        trusted only when whole as some real order of events wrote it."""
        base = os.path.basename(path)
        if TEMPORARY.search(base):
            return []  # never read, and removed by the next writer
        data = self.bytes_of(node, torn)
        if base.startswith("versions-"):
            answer = self.judge.ask("record", data, *self.scenario.record_folders)
        elif base.startswith("Pyrel-Loader.log"):
            return self.judged_log(base, data)
        else:
            answer = self.judge.ask("status", data)
        if answer[0] == "trusted" and data not in self.whole_contents(path):
            return ["%s (%s) trusted, yet no start wrote it" % (base, torn or "whole")]
        return []

    def judged_log(self, base, data):
        lines = data.split(b"\n")
        written = set()
        for name in ("Pyrel-Loader.log", "Pyrel-Loader.log.old"):
            for whole in self.whole_contents(self.scenario.cache + name):
                written.update(whole.split(b"\n"))
        torn = [i for i in map(int, self.judge.ask("log", data)[1:]) if lines[i] not in written]
        return ["%s: line %d read, yet never written whole" % (base, i + 1) for i in torn[:1]]

    def whole_contents(self, path):
        out = set()
        for node in self.held.get(path, ()):
            for key in (self.content.get(node, (None, 0))[0], self.old.get(node)):
                if key is not None:
                    out.add(self.store.bytes_of(key))
        return out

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
        new = self.store.bytes_of(key)
        old = self.store.bytes_of(self.old[node]) if node in self.old else b""
        return torn_bytes(new, old, torn)

    # A real start in a state.

    def materialise(self, state):
        for folder in self.scenario.roots:
            # A folder on a disk of its own keeps its mount point.
            shutil.rmtree(folder, ignore_errors=True)
            os.makedirs(folder, exist_ok=True)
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
                        if path.startswith(self.suite) and not self.ignored(path)
                        and path != self.suite + (other or "")}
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
