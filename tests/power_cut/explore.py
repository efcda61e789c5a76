#!/usr/bin/env python3
"""Power cuts during a start.

Records the file operations of real starts of the launcher with strace,
builds from each trace the states a power cut could leave under a
persistence model (model.py), checks every state, and starts the launcher
again in a sample of them: with the share back it must complete the update
and start the program; with the share gone it must start the program from
whole files and keep no staged copy.

  explore.py linux   LAUNCHER
  explore.py windows LAUNCHER.exe FIXTURE_DIR

Prints the states explored per scenario and every fault; exits 1 on a fault.
"""

import argparse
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


def scenarios(platform):
    """(name, program folder, share before the start if it needs one made
    earlier, share of the traced start, whether HIS mode is on)."""
    p = platform
    launcher = p.launcher_file(False)
    out = []
    out.append(("first start into an empty folder",
                {p.launcher_name: launcher},
                None,
                dict({"Vestinel.exe": p.program("first")},
                     **{"lib%d.dll" % i: data("lib%d" % i, 4096) for i in range(5)}),
                False))
    size = 6 * MB  # ten replaced files fill a batch's 64 MiB
    out.append(("20 files in two batches",
                dict({p.launcher_name: launcher, "Vestinel.exe": p.program("old")},
                     **{"f%02d.dat" % i: data("old%02d" % i, size) for i in range(20)}),
                None,
                {"f%02d.dat" % i: data("new%02d" % i, size) for i in range(20)},
                False))
    out.append(("HIS swap",
                {p.launcher_name: launcher, "Vestinel.exe": p.program("ordinary")},
                None,
                {"HIS.config": (b"[HIS]\nHIS_CODES=1\n", 0o644),
                 "Vestinel-HIS.exe": p.program("his")},
                True))
    out.append(("launcher replacing itself",
                {p.launcher_name: launcher, "Vestinel.exe": p.program("program")},
                None,
                {p.launcher_name: p.launcher_file(True)},
                False))
    out.append(("record write",
                {p.launcher_name: launcher, "Vestinel.exe": p.program("program")},
                {"a.dll": data("a1"), "b.dll": data("b1")},
                {"a.dll": data("a2"), "b.dll": data("b2")},
                False))
    return out


def write_files(folder, files):
    os.makedirs(folder, exist_ok=True)
    for name, (content, mode) in files.items():
        path = os.path.join(folder, name)
        with open(path, "wb") as f:
            f.write(content)
        os.chmod(path, mode)


class Scenario:
    def __init__(self, platform, work, name, suite, before, share, his):
        self.platform = platform
        self.name = name
        self.his = his
        self.root = work
        # Folder "Ves": the target is found by its keyword even before the
        # first start has copied it.
        self.suite = os.path.join(work, "Ves") + "/"
        self.share = os.path.join(work, "Shared") + "/"
        # Wine gives a program the prefix's local application data folder
        # whatever the environment says.
        self.cache = (trace.local_app_data() if platform.windows else os.path.join(work, "cache/"))
        self.cache += "Pyrel-Loader/"
        self.started = os.path.join(work, "started")
        self.files = suite
        self.before = before
        self.share_files = share
        self.ini = (b"[NewVersions]\nDownloadNewVer=1\nNewVerPath=" +
                    platform_path(platform, self.share).encode() + b"\n", 0o644)

    def lay_out(self):
        for folder in (self.suite, self.share, self.cache):
            shutil.rmtree(folder, ignore_errors=True)
        write_files(self.suite, self.files)
        write_files(self.suite, {"Vestinel.ini": self.ini})
        os.makedirs(self.cache, exist_ok=True)
        if self.before is not None:
            write_files(self.share, self.before)
            self.start()
            shutil.rmtree(self.share)
        write_files(self.share, self.share_files)
        if os.path.exists(self.started):
            os.remove(self.started)

    def start(self, wrapper=(), launcher_name=None):
        """One start as a user makes it; waits for the program it starts."""
        launcher = os.path.join(self.suite, launcher_name or self.platform.launcher_name)
        command = list(wrapper) + trace.runner(self.platform) + [launcher]
        env = dict(os.environ, XDG_CACHE_HOME=os.path.dirname(self.cache.rstrip("/")))
        before = self.started_count()
        subprocess.run(command, cwd="/", env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=180)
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


def platform_path(platform, path):
    if not platform.windows:
        return path
    return "Z:" + path.replace("/", "\\")


def explore(platform, work, plan, sample, failures):
    scenario = Scenario(platform, work, *plan)
    scenario.lay_out()
    roots = [scenario.suite, scenario.cache]
    store = model.Store(os.path.join(work, "store"))
    before = store.snapshot(roots)
    log = os.path.join(work, "trace.txt")
    ops = trace.record(platform, scenario, log, roots)
    if not os.path.exists(scenario.marker()) or scenario.started_count() == 0:
        failures.append("%s: the traced start did not start the program" % scenario.name)
    after = store.snapshot(roots)
    run = model.Run(before, after, ops, store, scenario, platform)
    states = run.states()
    faults = 0
    for state in states:
        found = run.check(state)
        if found:
            faults += 1
            if faults <= 5:
                failures.append("%s, %s: %s" % (scenario.name, state.how, "; ".join(found)))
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
    counts = run.counts(states)
    print("%-34s steps %3d  flushes %3d  cut points %3d  states %5d  launcher name empty %d  "
          "faulty states %d  real starts %d/%d"
          % (scenario.name, len(run.steps), counts["flushes"], counts["cuts"], len(states),
             len(emptied), faults, started_ok, 2 * len(sampled)))
    sys.stdout.flush()
    return len(states)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("platform", choices=["linux", "windows"])
    parser.add_argument("launcher")
    parser.add_argument("fixtures", nargs="?")
    parser.add_argument("--sample", type=int, default=10,
                        help="states per scenario a real start is made in, twice")
    parser.add_argument("--only", help="run the scenarios whose name holds this text")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()
    platform = Platform(args.platform, os.path.abspath(args.launcher), args.fixtures)
    # Digits only: a random name could hold a program's folder keyword.
    work = "/tmp/pyrel-power-%d" % os.getpid()
    os.makedirs(work)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2g", "tmpfs", work],
                             stderr=subprocess.DEVNULL).returncode == 0
    failures = []
    try:
        trace.prepare(platform, work)
        for plan in scenarios(platform):
            if args.only and args.only not in plan[0]:
                continue
            explore(platform, os.path.join(work, "s"), plan, args.sample, failures)
    finally:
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
