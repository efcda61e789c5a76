#!/usr/bin/env python3
"""Power cuts during a start.

Records the file operations of real starts of the launcher with strace,
builds from each trace the states a power cut could leave under a
persistence model (model.py), checks every state, and starts the launcher
again in a sample of them: with the share back it must complete the update
and start the program; with the share gone it must start the program from
whole files and keep no staged copy.

  explore.py linux   LAUNCHER     FIXTURE_DIR --judge POWER_CUT_JUDGE
  explore.py windows LAUNCHER.exe FIXTURE_DIR --judge POWER_CUT_JUDGE

Then takes out each flush and write-through of each trace in turn and
counts the states that break without it. Prints the states explored per
scenario, the replay and every fault; exits 1 on a fault.
"""

import argparse
import dataclasses
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # nothing left in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model  # noqa: E402
import trace  # noqa: E402

MB = 1 << 20


def program(tag):
    """A stand-in for a suite program: appends its tag to ../started."""
    return (b'#!/bin/sh\necho "' + tag.encode() + b'" >> "$(dirname "$0")/../started"\n', 0o755)


def data(tag, size=64):
    seed = (tag.encode() * (size // max(len(tag), 1) + 1))[:size]
    return (seed, 0o644)


class Platform:
    """How one build is laid out, started and traced."""

    def __init__(self, name, launcher, fixtures):
        self.name = name
        self.launcher = launcher
        self.fixtures = fixtures
        self.windows = name == "windows"
        self.launcher_name = "Pyrel-Loader.exe" if self.windows else "Pyrel-Loader"

    def launcher_file(self, newer):
        content = open(self.launcher, "rb").read()
        if newer:
            content = trace.newer_launcher(content, self.windows)
        return (content, 0o755)

    def program(self, tag):
        if not self.windows:
            return program(tag)
        # A console probe that leaves started.log in its folder; the tag
        # rides in its trailing bytes.
        base = open(os.path.join(self.fixtures, "probe-unversioned.exe"), "rb").read()
        return (base + b"\0" + tag.encode(), 0o755)


@dataclasses.dataclass
class Plan:
    """A scenario: the program folder before the traced start, the share of
    a start made before it (None for none) and the share of the traced one.
    The rest, when asked for: HIS mode, files aged past the launcher's 5 s
    of unsettled facts, a program folder on a disk of |disk| MiB, calls made
    to fail (strace -e inject), the launcher started by another name, a
    status folder on the share, the start log filled to its limit."""

    name: str
    suite: dict
    before: object
    share: dict
    his: bool = False
    aged: bool = False
    disk: object = None
    inject: object = None
    launcher_name: object = None
    status: bool = False
    full_log: bool = False
    # A step the trace must hold, or the scenario missed its path.
    expect: object = None


def fixture(platform, name):
    return (open(os.path.join(platform.fixtures, name), "rb").read(), 0o644)


def scenarios(platform):
    p = platform
    launcher = p.launcher_file(False)
    out = []
    out.append(Plan("first start into an empty folder",
                    {p.launcher_name: launcher},
                    None,
                    dict({"Vestinel.exe": p.program("first")},
                         **{"lib%d.dll" % i: data("lib%d" % i, 4096) for i in range(5)})))
    size = 6 * MB  # ten replaced files fill a batch's 64 MiB
    # The old files and one batch fit the disk, the whole release does not.
    out.append(Plan("20 files in two batches",
                    dict({p.launcher_name: launcher, "Vestinel.exe": p.program("old")},
                         **{"f%02d.dat" % i: data("old%02d" % i, size) for i in range(20)}),
                    None,
                    {"f%02d.dat" % i: data("new%02d" % i, size) for i in range(20)},
                    disk=20 * 6 + 100, expect=lambda ops: batches(ops) >= 2))
    out.append(Plan("HIS swap",
                    {p.launcher_name: launcher, "Vestinel.exe": p.program("ordinary")},
                    None,
                    {"HIS.config": (b"[HIS]\nHIS_CODES=1\n", 0o644),
                     "Vestinel-HIS.exe": p.program("his")},
                    his=True))
    replacing = dict(suite={p.launcher_name: launcher, "Vestinel.exe": p.program("program")},
                     before=None, share={p.launcher_name: p.launcher_file(True)})
    out.append(Plan("launcher replacing itself", **replacing))
    if not p.windows:
        # The one-step replacement refused, as where the system protects a
        # running program's file: the first rename of the start is the
        # launcher's.
        out.append(Plan("launcher replacing itself, two moves", **replacing,
                        inject="rename:error=EBUSY:when=1",
                        expect=lambda ops: any(op[0] == "rename" and "~Pyrel-Loader-old-" in op[2]
                                               for op in ops)))
    aside = "~Pyrel-Loader-old-4242.%s.ini" % p.launcher_name
    out.append(Plan("restoring start",
                    {"Start" + os.path.splitext(p.launcher_name)[1]: launcher, aside: launcher,
                     "Vestinel.exe": p.program("program")},
                    None, {}, launcher_name="Start" + os.path.splitext(p.launcher_name)[1],
                    expect=lambda ops: any(op[0] == "rename" and aside in op[1] for op in ops)))
    # Versions of both sides and a pair found identical, all settled.
    same = data("same")
    out.append(Plan("record write",
                    {p.launcher_name: launcher, "Vestinel.exe": p.program("program"),
                     "v.dll": fixture(p, "probe-1.0.0.0-b.exe"), "c.dat": same},
                    {"a.dll": data("a1"), "b.dll": data("b1")},
                    {"a.dll": data("a2"), "b.dll": data("b2"), "c.dat": same,
                     "v.dll": fixture(p, "probe-1.0.0.0.exe")},
                    aged=True))
    out.append(Plan("start log rotation and status file",
                    {p.launcher_name: launcher, "Vestinel.exe": p.program("program")},
                    {"a.dll": data("a1")},
                    {"a.dll": data("a2")},
                    status=True, full_log=True,
                    expect=lambda ops: any(op[0] == "rename" and op[2].endswith(".log.old")
                                           for op in ops)))
    return out


def batches(ops):
    """Batches put in place: runs of renames into the program folder, each
    after the flush of its copies."""
    count, renaming = 0, False
    for op in ops:
        into = op[0] == "rename" and op[2].startswith(os.path.dirname(op[1]) + "/") and \
            "/Ves/" in op[2]
        count += into and not renaming
        renaming = into or (renaming and op[0] != "fsync")
    return count


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, (content, mode) in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)


class Scenario:
    def __init__(self, platform, work, plan):
        self.platform = platform
        self.plan = plan
        self.name = plan.name
        self.his = plan.his
        self.root = work
        # Folder "Ves": the target is found by its keyword even before the
        # first start has copied it.
        self.suite = os.path.join(work, "Ves") + "/"
        self.share = os.path.join(work, "Shared") + "/"
        # Wine gives a program the prefix's local application data folder
        # whatever the environment says.
        self.cache = (trace.local_app_data() if platform.windows else os.path.join(work, "cache/"))
        self.cache += "Pyrel-Loader/"
        self.status = self.share + "Pyrel-Status/"
        self.roots = [self.suite, self.cache] + ([self.status] if plan.status else [])
        self.started = os.path.join(work, "started")
        self.ini = (b"[NewVersions]\nDownloadNewVer=1\nNewVerPath=" +
                    platform_path(platform, self.share).encode() + b"\n", 0o644)
        # The folders a record names, as the launcher writes them.
        self.record_folders = (platform_path(platform, self.suite),
                               platform_path(platform, self.share))
        self.mounted = False

    def lay_out(self):
        for folder in (self.suite, self.share, self.cache):
            shutil.rmtree(folder, ignore_errors=True)
        if self.plan.disk:
            os.makedirs(self.suite)
            subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dm" % self.plan.disk, "tmpfs",
                            self.suite], check=True)
            self.mounted = True
        write_files(self.suite, self.plan.suite)
        write_files(self.suite, {"Vestinel.ini": self.ini})
        os.makedirs(self.cache, exist_ok=True)
        if self.plan.before is not None:
            write_files(self.share, self.plan.before)
            if self.plan.status:
                os.makedirs(self.status)
            self.start()
            shutil.rmtree(self.share)
        write_files(self.share, self.plan.share)
        if self.plan.status:
            os.makedirs(self.status, exist_ok=True)
        if self.plan.full_log:
            fill_log(self.cache + "Pyrel-Loader.log")
        if self.plan.aged:
            # One modification time on both sides, so that a file alike on
            # both is a pair found identical; the change time the system
            # sets now is settled too once the wait is over.
            stamp = int(time.time()) - 60
            for folder in (self.suite, self.share):
                for name in os.listdir(folder):
                    os.utime(folder + name, (stamp, stamp))
            time.sleep(6)
        if os.path.exists(self.started):
            os.remove(self.started)

    def tear_down(self):
        if self.mounted:
            subprocess.run(["umount", self.suite])

    def start(self, wrapper=(), launcher_name=None, env=(), errors=None):
        """One start as a user makes it; waits for the program it starts.
        |env| is added to the environment, and the standard error goes to
        the file |errors| when given."""
        name = launcher_name or self.plan.launcher_name or self.platform.launcher_name
        launcher = os.path.join(self.suite, name)
        command = list(wrapper) + trace.runner(self.platform) + [launcher]
        env = dict(os.environ, XDG_CACHE_HOME=os.path.dirname(self.cache.rstrip("/")), **dict(env))
        before = self.started_count()
        with open(errors or os.devnull, "wb") as stderr:
            subprocess.run(command, cwd="/", env=env, stdout=subprocess.DEVNULL, stderr=stderr,
                           timeout=180)
        return self.wait_started(before)

    def started_count(self):
        marker = self.marker()
        return os.path.getsize(marker) if os.path.exists(marker) else 0

    def marker(self):
        if self.platform.windows:
            return os.path.join(self.suite, "started.log")
        return self.started

    def wait_started(self, before):
        for _ in range(100):
            if self.started_count() > before:
                return True
            time.sleep(0.05)
        return False


def fill_log(path):
    """The log a start left, its entry repeated to the limit of 1 MiB, so
    that the next entry takes it past."""
    entry = open(path, "rb").read()
    with open(path, "ab") as f:
        f.write(entry * (MB // len(entry)))


def platform_path(platform, path):
    if not platform.windows:
        return path
    return "Z:" + path.replace("/", "\\")


def explore(platform, work, plan, args, judge, failures):
    scenario = Scenario(platform, work, plan)
    try:
        return explore_laid_out(scenario, args, judge, failures)
    finally:
        scenario.tear_down()


def explore_laid_out(scenario, args, judge, failures):
    scenario.lay_out()
    store = model.Store(os.path.join(scenario.root, "store"))
    before = store.snapshot(scenario.roots)
    log = os.path.join(scenario.root, "trace.txt")
    ops = trace.record(scenario.platform, scenario, log, scenario.roots, scenario.plan.inject)
    if not os.path.exists(scenario.marker()) or scenario.started_count() == 0:
        failures.append("%s: the traced start did not start the program" % scenario.name)
    if scenario.plan.expect and not scenario.plan.expect(ops):
        failures.append("%s: the traced start did not take the path the scenario is for"
                        % scenario.name)
    after = store.snapshot(scenario.roots)
    run = model.Run(before, after, ops, store, scenario, judge)
    for call in run.untraced:
        failures.append("%s: a call the trace does not follow: %s" % (scenario.name, call))
    check_written(run, after, failures)
    states = run.states()
    faults = 0
    for state in states:
        found = run.check(state)
        if found:
            faults += 1
            if faults <= 5:
                failures.append("%s, %s: %s" % (scenario.name, state.how, "; ".join(found)))
    sample = args.sample
    sampled = states[:: max(1, len(states) // sample)][:sample] if sample else []
    # Up to three states where the launcher's name is empty, whatever the
    # sample: only another launcher can mend them.
    emptied = [s for s in states if run.launcher not in s.names and not run.check(s)]
    sampled += [s for s in emptied[:3] if s not in sampled]
    started_ok = 0
    for state in sampled:
        for share_back in (True, False):
            problem = run.real_start(state, share_back)
            if problem:
                failures.append("%s, %s, share %s: %s" % (
                    scenario.name, state.how, "back" if share_back else "gone", problem))
            else:
                started_ok += 1
    counts = run.counts()
    print("%-38s steps %3d  flushes %3d  cut points %3d  states %5d  launcher name empty %d  "
          "faulty states %d  real starts %d/%d"
          % (scenario.name, len(run.steps), counts["flushes"], counts["cuts"], len(states),
             len(emptied), faults, started_ok, 2 * len(sampled)))
    if not args.no_replay:
        replay_without_each(run, failures)
    sys.stdout.flush()
    return len(states)


def check_written(run, after, failures):
    """The files the start wrote, as it left them, must be trusted by the
    readers: else the judge is asked the wrong question."""
    scenario = run.scenario
    for path, (key, _) in after.items():
        base = os.path.basename(path)
        if base.startswith("versions-") and not model.TEMPORARY.search(base):
            answer = run.judge.ask("record", run.store.bytes_of(key), *scenario.record_folders)
            if answer[0] != "trusted":
                failures.append("%s: the record the start wrote is rejected" % scenario.name)
            elif scenario.plan.aged and min(map(int, answer[1:])) == 0:
                failures.append("%s: the record holds no version or no pair: %s"
                                % (scenario.name, " ".join(answer)))
        if path.startswith(scenario.status) and not model.TEMPORARY.search(base):
            if run.judge.ask("status", run.store.bytes_of(key))[0] != "trusted":
                failures.append("%s: the status file the start wrote is rejected" % scenario.name)
    if scenario.plan.aged and not any(os.path.basename(p).startswith("versions-") for p in after):
        failures.append("%s: no record written" % scenario.name)


# Flushes and write-throughs whose removal breaks no state, and why each is
# kept: (scenario, step as Run.describe names it) -> reason.
NOT_NEEDED = {
    # The swap's own flush follows before the program starts and puts the
    # batch's renames on the disk with its own; where no swap follows the
    # batch's flush is what makes them durable ("first start", "20 files").
    ("HIS swap", "flush 1 of folder Ves"): "the swap's flush follows",
    # Every replacing move asks for it; a rotation a cut loses leaves the
    # full log in its place, and the next start moves it again.
    ("start log rotation and status file", "write-through rename to Pyrel-Loader.log.old"):
        "a lost rotation is made again by the next start",
}


def not_needed(run, index):
    """Why the step at |index| may break nothing, or None."""
    reason = NOT_NEEDED.get((run.scenario.name, run.describe(index)))
    if reason:
        return reason
    # NTFS writes its metadata log in order: a later write-through rename
    # made before the program starts puts this one on the disk too.
    end = run.started_at if run.started_at is not None else len(run.steps)
    if run.ntfs and run.steps[index][0][0] == "rename" and any(
            run.steps[i][0][0] == "rename" and run.written_through(i)
            for i in range(index + 1, end)):
        return "a later write-through rename before the program starts covers it"
    return None


def replay_without_each(run, failures):
    """Each flush and write-through of the trace taken out in turn: the
    states that then break show what it is for."""
    for index in run.durability_steps():
        other = run.without(index)
        broken = [s for s in other.states() if other.check(s)]
        name = run.describe(index)
        first = "; ".join(other.check(broken[0])) if broken else ""
        print("    without step %3d, %-44s %5d states break  %s"
              % (index, name + ":", len(broken), first[:90]))
        if not broken and not_needed(run, index):
            print("      not needed here: %s" % not_needed(run, index))
        elif not broken:
            failures.append("%s: without step %d, %s, no state breaks: a blind spot or a cost"
                            % (run.scenario.name, index, name))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("platform", choices=["linux", "windows"])
    parser.add_argument("launcher")
    parser.add_argument("fixtures", nargs="?")
    parser.add_argument("--sample", type=int, default=10,
                        help="states per scenario a real start is made in, twice")
    parser.add_argument("--only", help="run the scenarios whose name holds this text")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--judge", required=True, help="the power_cut_judge program")
    parser.add_argument("--no-replay", action="store_true",
                        help="leave out the replay without each flush")
    args = parser.parse_args()
    platform = Platform(args.platform, os.path.abspath(args.launcher), args.fixtures)
    # Digits only: a random name could hold a program's folder keyword.
    work = "/tmp/pyrel-power-%d" % os.getpid()
    os.makedirs(work)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g", "tmpfs", work],
                             stderr=subprocess.DEVNULL).returncode == 0
    failures = []
    judge = model.Judge(os.path.abspath(args.judge), work)
    try:
        trace.prepare(platform, work)
        for plan in scenarios(platform):
            if args.only and args.only not in plan.name:
                continue
            explore(platform, os.path.join(work, "s"), plan, args, judge, failures)
    finally:
        judge.close()
        trace.finish(platform, work)
        if not args.keep:
            if mounted:
                subprocess.run(["umount", work])
            shutil.rmtree(work, ignore_errors=True)
    for failure in failures:
        print("FAIL:", failure)
    print("%d faults" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
