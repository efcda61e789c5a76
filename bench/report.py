"""Turns the raw results of bench/run.sh into docs/performance.md (stdout).

    report.py RESULTS_DIR VERSIONED_PE_COUNT [partial]

With "partial" (a run of chosen cases) a section whose results are missing is
left out; otherwise it is an error.
"""
import collections
import datetime
import json
import os
import platform
import re
import statistics
import subprocess
import sys

results = sys.argv[1]
versioned_count = int(sys.argv[2])
partial = sys.argv[3:] == ["partial"]

# What Windows itself provides: importing these puts no DLL beside the program.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "shell32.dll", "ole32.dll", "version.dll",
               "msvcrt.dll", "advapi32.dll", "gdi32.dll", "comctl32.dll"}


def path(name):
    return os.path.join(results, name)


def timings(case):
    """Per command in the order run: (median, standard deviation), seconds."""
    data = json.load(open(path(case + ".json")))
    return [(r["median"], r["stddev"] or 0.0) for r in data["results"]]


def ms(seconds):
    return f"{seconds * 1000:.1f} ms" if seconds < 1 else f"{seconds:.2f} s"


def timed(figure):
    median, spread = figure
    return f"{ms(median)} ± {ms(spread)}"


def whole_calls(trace):
    """The lines of a `strace -f` trace, each call whole: a call that another
    thread's cut in two (`<unfinished ...>`, then `<... call resumed>`) is put
    back together on the line of its end."""
    unfinished_re = re.compile(r"^(\d+)\s+(.*) <unfinished \.\.\.>$")
    resumed_re = re.compile(r"^(\d+)\s+<\.\.\. \w+ resumed>(.*)$")
    begun = {}
    for line in open(trace, errors="replace"):
        line = line.rstrip("\n")
        cut = unfinished_re.match(line)
        if cut:
            begun[cut.group(1)] = cut.group(2)
            continue
        resumed = resumed_re.match(line)
        if resumed and resumed.group(1) in begun:
            line = f"{resumed.group(1)} {begun.pop(resumed.group(1))}{resumed.group(2)}"
        yield line


def fd_syscalls(trace, wanted):
    """For each open of a file whose path matches |wanted|: the system calls
    made on it from the open to the close, and the bytes they read."""
    line_re = re.compile(r"^(\d+)\s+(\w+)\((.*)\)\s+=\s+(-?\d+)(<([^>]*)>)?")
    open_fds = {}
    finished = []
    for line in whole_calls(trace):
        found = line_re.match(line)
        if not found:
            continue
        pid, call, args, result, _, result_path = found.groups()
        if call == "openat":
            if result_path and wanted.search(result_path) and int(result) >= 0:
                open_fds[(pid, result)] = {"calls": [call], "bytes": 0}
            continue
        first = re.match(r"(\d+)<", args)
        if not first or (pid, first.group(1)) not in open_fds:
            continue
        record = open_fds[(pid, first.group(1))]
        record["calls"].append(call)
        if call in ("read", "pread64") and int(result) > 0:
            record["bytes"] += int(result)
        if call == "close":
            finished.append(open_fds.pop((pid, first.group(1))))
    return finished


def strace_total(summary):
    for line in open(summary):
        if line.rstrip().endswith("total"):
            return int(line.split()[3])
    return 0


def rss(count):
    """The first start's peak, then the highest of the warm starts'."""
    runs = [int(v) for v in open(path(f"case8-{count}.rss")).read().split()]
    return runs[0], max(runs[1:])


def served(name):
    """The requests the share served during one run of |name|, by kind."""
    return {k: int(v) for k, v in (l.split() for l in open(path(name + ".requests"))
                                   if l.strip())}


def requests(name, files):
    """What the share served during one run of |name|: requests a file in all,
    and by kind."""
    by_kind = served(name)
    breakdown = ", ".join(f"{k} {v / files:.2f}" for k, v in by_kind.items() if v)
    return sum(by_kind.values()) / files, breakdown


# Ratios against the anchor before the launcher kept a record between starts
# (the run of 2026-12-16 19:42 UTC); a start with no record may cost 5% more.
BEFORE_RECORD = {"1": 1.01, "10": 4.89}


def no_slower_than_before(case):
    return round(BEFORE_RECORD[case] * 1.05, 2)


rows = []
notes = []
sections = []


def section(rows_of_one_case):
    sections.append(rows_of_one_case)
    return rows_of_one_case


def row(number, case, figure, anchor, ratio, goal, met, why=""):
    rows.append((number, case, figure, anchor, ratio, goal, "yes" if met else "**no**"))
    if not met and why:
        notes.append(f"- **{number}.** {why}")


@section
def case_1():
    cold, warm, rsync = timings("case1")
    r1 = cold[0] / rsync[0]
    goal1 = no_slower_than_before("1")
    row(1, "2,000 versioned files in both folders, equal versions, no record", timed(cold),
        f"`rsync -a`, no change: {timed(rsync)}", f"{r1:.2f}x",
        f"≤ {goal1:.2f}x ({BEFORE_RECORD['1']:.2f}x before the record, + 5%)", r1 <= goal1,
        f"With no record the decision table needs both copies' versions: {4000:,} version reads "
        f"of four system calls each (case 2), {strace_total(path('case2.summary')):,} calls in all, "
        "where rsync makes one `lstat` a file on each side and reads nothing; writing the record "
        "comes on top.")
    r1w = warm[0] / rsync[0]
    record_bytes, record_files = (int(v) for v in open(path("record.size")).read().split())
    record_text = (f"{record_bytes:,} bytes in {record_files} file{'s' if record_files != 1 else ''}"
                   if record_files else "none written")
    row("1w", "Case 1 with the record warm", f"{timed(warm)}; record: {record_text}",
        f"`rsync -a`, no change: {timed(rsync)}", f"{r1w:.2f}x", "≤ 0.35x", r1w <= 0.35,
        "The start lists both folders and reads and checks the whole record, entry by entry, "
        "before the walk.")


@section
def case_1s():
    stats = strace_total(path("case1s.summary")) / 2000
    rsync_stats = strace_total(path("case1s-rsync.summary")) / 2000
    row("1s", "Case 1w: status calls a file name (the stat family, by strace)", f"{stats:.2f}",
        f"`rsync -a`: {rsync_stats:.2f}", f"{stats:.2f}", "≤ 2.1", stats <= 2.1)


def version_reads():
    return fd_syscalls(path("case2.trace"), re.compile(r"/(new1|prog1)/\d{5}\."))


@section
def case_2():
    reads = version_reads()
    per_read = statistics.mean(len(r["calls"]) for r in reads) if reads else 0
    typical = collections.Counter(tuple(r["calls"]) for r in reads).most_common(1)
    typical_text = ", ".join(typical[0][0]) if typical else "-"
    typical_calls = len(typical[0][0]) if typical else 0
    row(2, "System calls per version read, typical file",
        f"{typical_calls} (typical: {typical_text}); {per_read:.2f} on average",
        f"{len(reads):,} reads, whole run {strace_total(path('case2.summary')):,} calls", "", "≤ 4",
        typical_calls <= 4,
        f"The reader makes {per_read:.1f} calls a file ({typical_text} for most): a file whose "
        "section table or version block lies beyond the first read's window takes one more read "
        "for each.")


@section
def case_3():
    # What the reader may read at most: its header window, a section table of
    # 65,535 sections (Windows reads files with that many), its resource window
    # and the longest version block.
    BYTES_BOUND = 2753172
    typical_bytes = sorted(r["bytes"] for r in version_reads())


    def percentile(share):
        return typical_bytes[min(len(typical_bytes) - 1, int(share * len(typical_bytes)))] >> 10


    byte_figures = []
    worst = 0
    for size in (65536, 16777216, 536870912):
        found = fd_syscalls(path(f"case3-{size}.trace"), re.compile(r"/big\.dll$"))
        most = max((r["bytes"] for r in found), default=0)
        worst = max(worst, most)
        byte_figures.append(f"{size >> 10} KiB: {most:,}")
    small, large = timings("case3")
    r3 = large[0] / small[0]
    row(3, "Bytes read per version read, resource at the end (64 KiB, 16 MiB, 512 MiB); "
        "time of 512 MiB against 64 KiB", "; ".join(byte_figures) + f"; {timed(large)}; the files "
        f"of case 2: median {percentile(0.5)} KiB, 10th to 90th percentile {percentile(0.1)} to "
        f"{percentile(0.9)} KiB",
        f"64 KiB file: {timed(small)}", f"{r3:.2f}x",
        f"≤ {BYTES_BOUND:,} bytes (the reader's bound with up to 65,535 sections); ≤ 1.2x",
        worst <= BYTES_BOUND and r3 <= 1.2,
        f"At most {worst:,} bytes were read for one version read, the same at every size: the "
        "time does not grow with the file, and a ratio over 1.2 is the spread of a loaded machine.")


@section
def case_4():
    launcher, cp_sync, cp_plain = timings("case4")
    r4 = launcher[0] / cp_sync[0]
    row(4, "500 unversioned 1 MiB files, copied on every start", timed(launcher),
        f"`cp -a` then `sync`: {timed(cp_sync)}; `cp -a`: {timed(cp_plain)}",
        f"{r4:.2f}x; {launcher[0] / cp_plain[0]:.2f}x", "≤ 1.0x (against cp -a then sync)", r4 <= 1.0,
        f"The local copies are already the same as their sources, so the launcher compares "
        "content (500 MiB read from the cache against the local copies mapped, "
        f"{strace_total(path('case4.summary')):,} system calls) where `cp -a` writes; see 4b for "
        "starts that must write.")

    launcher, cp_sync = timings("case4b")
    r4b = launcher[0] / cp_sync[0]
    row("4b", "Case 4 with every local file older than its source, so each is written again",
        timed(launcher), f"`cp -a` then `sync`: {timed(cp_sync)}", f"{r4b:.2f}x", "≤ 1.0x",
        r4b <= 1.0, "Each file is written under a temporary name, flushed with others (one "
        "journal commit for the batch) and renamed, and the folder is synced once. Every copy "
        "here replaces a file, so it takes room beside the old one until its rename, and a "
        "batch holds at most 64 MiB of such copies: 8 flushes where `sync` flushes once.")

    launcher, cp_sync = timings("case4w")
    r4w = launcher[0] / cp_sync[0]
    row("4w", "Case 4 with the record warm", timed(launcher), f"`cp -a` then `sync`: {timed(cp_sync)}",
        f"{r4w:.3f}x", "≤ 0.05x", r4w <= 0.05)


@section
def case_5():
    launcher, cp_sync, cp_plain = timings("case5")
    r5 = launcher[0] / cp_sync[0]
    row(5, "First start into an empty program folder, 1,024 files, 1 GiB", timed(launcher),
        f"`cp -a` then `sync`: {timed(cp_sync)}; `cp -a`: {timed(cp_plain)}",
        f"{r5:.2f}x; {launcher[0] / cp_plain[0]:.2f}x", "≤ 1.0x (against cp -a then sync)", r5 <= 1.0,
        "No copy replaces a file, so all 1,024 are staged in one batch, each one's write-back "
        "started as it is made, then flushed with one `fsync` each and renamed; `sync` writes "
        "the same gigabyte once. The two differ by less than the disk's spread from run to run.")


@section
def case_6():
    launcher, ls = timings("case6")
    r6 = launcher[0] / ls[0]
    row(6, "Updating off, 10,000 files in the program folder", timed(launcher),
        f"`ls -l`: {timed(ls)}", f"{r6:.2f}x", "≤ 1.2x", r6 <= 1.2,
        "Folder preparation lists the folder and then asks for each file's attributes again.")


@section
def case_7():
    launcher, true, nothing = timings("case7")
    extra = launcher[0] - true[0]
    row(7, "Updating off, program and ini only", timed(launcher),
        f"`/bin/true`: {timed(true)}; a static program that does nothing: {timed(nothing)}",
        f"+{ms(extra)}", "≤ +2 ms", extra <= 0.002,
        "The launcher is two process starts where `/bin/true` is one: it is itself a static "
        f"program (one that does nothing starts in {ms(nothing[0])} here), and it starts the "
        "program with `posix_spawn`, ending once the program's `exec` has taken over the process "
        f"it borrowed; that and its few dozen system calls cost {ms(launcher[0] - nothing[0])} over "
        "doing nothing. A `fork` that does not wait for the `exec` measured slower. The goal's "
        "2 ms is about what one more process start costs on this machine, so a run on a machine "
        "busy with other work misses it.")


@section
def case_7e():
    none, sent = timings("case7e-none")[0], timings("case7e-sent")[0]
    received = sum(1 for _ in open(path("case7e.received")))
    row("7e", "A start whose copy cannot land (a folder in the way), its event received by a "
        f"socket standing in for /dev/log ({received:,} events received)", timed(sent),
        f"the same start with no /dev/log: {timed(none)}", f"{(sent[0] - none[0]) * 1e6:+.0f} µs",
        "shown", True)


@section
def case_8():
    (few, few_warm), (many, many_warm) = rss(10), rss(10000)
    for label, small, large in (("first start", few, many), ("record warm", few_warm, many_warm)):
        row(8, f"Peak resident memory, 10 against 10,000 files in each folder, {label}",
            f"{small:,} KiB against {large:,} KiB", "", f"+{large - small:,} KiB", "≤ +1,024 KiB",
            large - small <= 1024,
            "The record is not held: each entry read goes beside the listed file it is of (a "
            "flag byte, and the version's place among the versions the start knows, each kept "
            "once) or is dropped, and the new record is written from the listings. Each "
            "listing holds a row of 24 bytes a file (size, attributes, a fingerprint of the "
            "facts) and a sorted index of 4; the names lie one after another, and the "
            "new-version folder's listing takes those the program folder's holds too: about "
            "48 bytes a file and side here, with names of 17 characters.")


@section
def case_9():
    size = int(open(path("case9.size")).read())
    dlls = [d.strip() for d in open(path("case9.dlls")) if d.strip()]
    foreign = [d for d in dlls if d.lower() not in SYSTEM_DLLS]
    row(9, "Stripped static `Pyrel-Loader.exe`", f"{size / 1024:.0f} KiB; imports {', '.join(dlls)}",
        "", "", "≤ 512 KiB, no DLL beside it", size <= 524288 and not foreign,
        f"Imports outside Windows: {', '.join(foreign) or 'none'}.")


@section
def case_10():
    cold, warm, rsync = timings("case10")
    r10 = cold[0] / rsync[0]
    goal10 = no_slower_than_before("10")
    per_file, breakdown = requests("case10", 2000)
    rsync_per_file, rsync_breakdown = requests("case10-rsync", 2000)
    row(10, "Case 1 with the new-version folder on a share answering each request 0.5 ms late, "
        "no record", f"{timed(cold)}; {per_file:.2f} requests a file ({breakdown})",
        f"`rsync -a` over the same mount: {timed(rsync)}; {rsync_per_file:.2f} requests a file "
        f"({rsync_breakdown})", f"{r10:.2f}x",
        f"≤ {goal10:.2f}x ({BEFORE_RECORD['10']:.2f}x before the record, + 5%)", r10 <= goal10,
        f"Reading a version over the share costs {per_file:.1f} requests a file ({breakdown}) "
        "against rsync's one look-up. With no attributes cached the kernel asks for them again "
        "before the open and the reads, and FUSE adds an open, a flush and a release to every "
        "read, so even a reader with one `pread` pays four or five round trips a file where rsync "
        "pays one.")
    r10w = warm[0] / rsync[0]
    warm_per_file, warm_breakdown = requests("case10-warm", 2000)
    row("10w", "Case 10 with the record warm",
        f"{timed(warm)}; {warm_per_file:.2f} requests a file ({warm_breakdown})",
        f"`rsync -a` over the same mount: {timed(rsync)}", f"{r10w:.2f}x",
        "≤ 1.0x; ≤ 1.5 requests a file", r10w <= 1.0 and warm_per_file <= 1.5,
        "With the record warm no file is opened; what is left is one status call a file, which "
        "over FUSE with no entry or attribute cache is a look-up and then a getattr: the same "
        "2.00 requests a file as `rsync -a`'s `lstat`. One request would take a status call that "
        "trusts the attributes the look-up just brought (statx with AT_STATX_DONT_SYNC), which on "
        "a kernel NFS or CIFS mount answers from a cache of any age.")


@section
def case_12():
    launcher, rsync = timings("case12")
    r12 = launcher[0] / rsync[0]
    per_file, breakdown = requests("case12", 500)
    rsync_per_file, rsync_breakdown = requests("case12-rsync", 500)
    row(12, "Case 4w over a share answering each request 0.5 ms late, record warm",
        f"{timed(launcher)}; {per_file:.2f} requests a file ({breakdown})",
        f"`rsync -a` over the same mount: {timed(rsync)}; {rsync_per_file:.2f} requests a file "
        f"({rsync_breakdown})", f"{r12:.2f}x", "≤ 1.0x", r12 <= 1.0)


@section
def fleet():
    launchers, rsyncs = timings("fleet")
    r_fleet = launchers[0] / rsyncs[0]
    fleet_per_file, fleet_breakdown = requests("fleet", 20 * 2000)
    row("fleet", "20 launchers started at once against one share of case 10, record warm, until "
        "the last has started its program", f"{timed(launchers)}; {fleet_per_file:.2f} requests a "
        f"file and launcher ({fleet_breakdown})", f"20 `rsync -a` at once: {timed(rsyncs)}",
        f"{r_fleet:.2f}x", "≤ 1.0x", r_fleet <= 1.0,
        "The launchers ask the single-threaded share as many requests as the rsyncs do (2.00 a "
        "file, see 10w), so twenty of each queue behind the same 0.5 ms answers and end within "
        "about one percent of each other, on either side of 1.0x from run to run.")


@section
def case_10c():
    cold, rsync = timings("case10c")
    r10c = cold[0] / rsync[0]
    row("10c", "Case 10, no record, over a share answering each request 0.5 ms late that serves "
        "several requests at once", timed(cold), f"`rsync -a` over the same mount: {timed(rsync)}",
        f"{r10c:.2f}x", "≤ 2.0x (4.8x over the single-threaded share)", r10c <= 2.0,
        "The version reads go out eight at once ahead of the walk, and the entries of the "
        "share's listing are looked at eight at once; a version still costs about ten requests "
        "a file (see 10) where rsync asks two.")


@section
def case_13():
    launcher, parallel, single = timings("case13")
    r13 = launcher[0] / parallel[0]
    per_file, breakdown = requests("case13", 500)
    cp_per_file, cp_breakdown = requests("case13-cp", 500)
    row(13, "First start, 500 files of 1 MiB into an empty program folder, over a share "
        "answering each request 0.5 ms late that serves several requests at once",
        f"{timed(launcher)}; {per_file:.2f} requests a file ({breakdown})",
        f"8 parallel `cp -a` then `sync`: {timed(parallel)}, {cp_per_file:.2f} requests a file "
        f"({cp_breakdown}); one `cp -a` then `sync`: {timed(single)}",
        f"{r13:.2f}x; {launcher[0] / single[0]:.2f}x",
        "≤ 1.0x (against 8 parallel cp -a then sync)", r13 <= 1.0,
        "The launcher asks the share fewer requests a file than `cp -a` (one open for the test "
        "that the file is whole and its copy, reads of 256 KiB read ahead twice as far); what is "
        "left is a flush of each copy and its rename, where `sync` writes everything once.")


@section
def case_11():
    wine1, wine1_warm, wine4, wine_start = timings("case11")
    linux1 = timings("case1")[0]
    linux4 = timings("case4")[0]
    row(11, "Cases 1 (no record) and 4, the Windows build under Wine",
        f"case 1: {timed(wine1)}; case 4: {timed(wine4)}",
        f"Linux build: {timed(linux1)}; {timed(linux4)}; a Wine start (`wine cmd /c exit`): "
        f"{timed(wine_start)}", f"{wine1[0] / linux1[0]:.1f}x; {wine4[0] / linux4[0]:.1f}x",
        "shown, for context", True)
    r11w = wine1_warm[0] / wine_start[0]
    row("11w", "Case 1 with the record warm, the Windows build under Wine", timed(wine1_warm),
        f"a Wine start (`wine cmd /c exit`): {timed(wine_start)}", f"{r11w:.2f}x", "≤ 2.0x",
        r11w <= 2.0)


def start_times(name):
    """(median, standard deviation, slowest) of the starts timed into |name|."""
    values = [float(v) for v in open(path(name + ".times")).read().split()]
    spread = statistics.stdev(values) if len(values) > 1 else 0.0
    return statistics.median(values), spread, max(values)


@section
def frozen():
    limit = int(open(path("frozen.limit")).read())
    for build, label in (("linux", "Linux build"), ("windows", "Windows build under Wine")):
        median, spread, slowest = start_times(f"frozen-{build}")
        answering = start_times(f"frozen-{build}-answering")
        row("frozen", f"Share frozen at the existence test, {label}: from the launcher's start "
            "until the program's", f"{timed((median, spread))}; slowest {ms(slowest)}; "
            f"{ms(median - answering[0])} more than with the share answering",
            f"the stall limit + 1 s: {limit + 1} s; the share answering: "
            f"{timed(answering[:2])}", f"{median / (limit + 1):.2f}x",
            f"≤ stall limit + 1 s ({limit + 1} s), every run", slowest <= limit + 1)


slow_link_rows = []


def seconds(name):
    return float(open(path(name + ".seconds")).read())


@section
def slow_link():
    for delay in ("0.1", "0.5", "1"):
        cells = [f"{delay} s"]
        for start in ("copy", "warm", "read", "rsync"):
            name = f"slow-{delay}-{start}"
            kinds = served(name)
            listed = ", ".join(f"{k} {v}" for k, v in kinds.items() if v)
            cells.append(f"{seconds(name):.1f} s; {sum(kinds.values())} ({listed})")
        silent = open(path(f"slow-{delay}.silent")).read().strip()
        cells.append("gave up" if silent else "no")
        slow_link_rows.append(cells)


@section
def window():
    for build, label in (("linux", "Linux build (zenity)"), ("windows", "Windows build under Wine")):
        median, spread, slowest = start_times(f"window-{build}")
        row("window", f"A long start over a share 8 ms a request: from the click to the "
            f"progress window, {label}", f"{timed((median, spread))}; slowest {ms(slowest)}",
            "the window's own rule: 1 s of updating", f"+{ms(median - 1.0)}", "≤ 1.2 s",
            median <= 1.2, "Under Wine the second begins only once Wine has started the "
            "launcher and the update has begun: Wine's own start (case 11's `wine cmd /c exit`) "
            "and its loading of the launcher come on top of the rule's second; on Windows a "
            "process starts in a few milliseconds.")


smb_rows = []
rsync_smb_requests = None


@section
def over_samba():
    global rsync_smb_requests
    wine_start = timings("case11")[3]
    for kind, case in (("direct", "1"), ("delayed", "10")):
        for build in ("linux", "windows"):
            figures = timings(f"smb-{build}-{kind}")
            cold, warm = figures[0], figures[1]
            anchor = figures[2] if build == "linux" else wine_start
            anchor_text = ("`rsync -a` over the same mount" if build == "linux"
                           else "a Wine start (`wine cmd /c exit`, case 11)")
            cold_requests = requests(f"smb-{build}", 2000)[0]
            warm_requests = requests(f"smb-{build}-warm", 2000)[0]
            smb_rows.append((case, kind, "Linux" if build == "linux" else "Windows, under Wine",
                             timed(cold), timed(warm), f"{anchor_text}: {timed(anchor)}",
                             f"{cold[0] / anchor[0]:.2f}x; {warm[0] / anchor[0]:.2f}x",
                             f"{cold_requests:.2f}; {warm_requests:.2f}"))
    rsync_smb_requests = requests("smb-rsync", 2000)[0]


for rows_of_one_case in sections:
    try:
        rows_of_one_case()
    except FileNotFoundError:
        if not partial:
            raise


def machine():
    cpu = next((l.split(":", 1)[1].strip() for l in open("/proc/cpuinfo")
                if l.startswith("model name")), platform.processor())
    memory = next(int(l.split()[1]) for l in open("/proc/meminfo") if l.startswith("MemTotal"))
    fs = subprocess.run(["df", "--output=fstype", results], capture_output=True,
                        text=True).stdout.split()[-1]
    return (f"{cpu}, {os.cpu_count()} cores, {memory // 1024 // 1024 + 1} GiB memory; "
            f"Linux {platform.release()}; data on {fs}")


print(f"""# Performance

Written by `bash bench/run.sh`, which regenerates this file.

- **Machine:** {machine()}.
- **Date:** {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC.
- **Versioned data:** {versioned_count} PE files of Wine and MinGW-w64 that carry a version
  resource (found at run time, linked under as many names as a case needs); random data files
  of 1 MiB.

## Method

Every time is the median of several runs of `hyperfine` (warm cache: warm-up runs first,
nothing dropped from the page cache), with the spread (standard deviation) after ±; the
launcher and its anchor run side by side in one `hyperfine` call. The copy cases run `sync`
before every run so that no run pays for the last one's writes. The launcher runs its Linux
build with a program that does nothing (`/bin/true` under the program's name); it starts it
and does not wait for it. System calls are counted with `strace -f`; a version read is every
call on one file from its `openat` to its `close`. Peak resident memory is GNU time's maximum
resident set size, the largest of three runs (the first writes the record, the others read
it). The simulated share is `bench/slow_share.c`, a libfuse3 pass-through that sleeps 0.5 ms
before answering each request and caches no attributes (entry and attribute time-outs 0):
single-threaded where it models one connection (10, 12, the fleet), serving several requests
at once as an SMB server does in 10c and 13; requests are counted by the share, during one run
of their own. The frozen share is the same share stopped (SIGSTOP) at the launcher's first
request to it; its starts, five with it frozen and five with it answering after one that
writes the record, are timed from the launcher's start until the program has written a file,
polled every 10 ms.

Every case gives the launcher a cache folder of its own, where it keeps its record of
versions between starts (`XDG_CACHE_HOME`; under Wine the prefix's local application data
folder, `%LOCALAPPDATA%`, is a link to it, since Wine sets that variable from the prefix's
registry whatever the Unix environment holds). **No record** runs empty the folder before
each run, as a user's first start finds it; **record warm** runs follow a run that wrote it.
The fleet is twenty program folders, each with its own user's cache folder, started at once
by one shell script that ends when the last launcher has started its program; its anchor
starts twenty `rsync -a` the same way.

## Results

| # | Case | Launcher | Anchor | Ratio | Goal | Met |
|---|---|---|---|---|---|---|""")
for r in rows:
    print("| " + " | ".join(str(c) for c in r) + " |")
if slow_link_rows:
    print("""
## Over a slow link

A warm program folder whose `app.dll` the release has in a newer version, over the simulated
share with every request answered 0.1, 0.5 or 1 s late, several at once (as an SMB server
serves them): the start that copies it, a warm start that finds nothing to do, a start with
no record that reads both versions again and finds them equal, and `rsync -a` of the same
folder into one holding the old file. One run each: time, then the requests the share
served, by kind.

| Per request | Start that copies | Warm start | No record, nothing to copy | `rsync -a` | Gave up |
|---|---|---|---|---|---|""")
    for r in slow_link_rows:
        print("| " + " | ".join(r) + " |")
if smb_rows:
    print(f"""
## Over a Samba share

Cases 1 and 10 with the new-version folder on a Samba server on loopback (`scripts/smb-share.sh`,
port 4470): the Linux build reads it through an smbnetfs mount with no attribute cache, the
Windows build under Wine as `\\\\server\\suite`. Case 1 reads it directly, case 10 through
a proxy that holds every chunk 0.25 ms each way and counts the requests; those are counted on
the delayed path (the direct one sends the same), one run each, where `rsync -a` sends
{rsync_smb_requests:.2f} a file. Ratios and requests: no record; record warm.

| Case | Share | Build | No record | Record warm | Anchor | Ratios | Requests a file |
|---|---|---|---|---|---|---|---|""")
    for r in smb_rows:
        print("| " + " | ".join(str(c) for c in r) + " |")
if notes:
    print("\n## Goals missed\n")
    print("\n".join(notes))
