"""Compares a program folder after a start with what Pyrel-Check said the
start would leave there.

  predicted_folder.py REPORT.json BEFORE SHARED AFTER STARTED

BEFORE, SHARED and AFTER list the top-level files of the program folder
before the start, of the new-version folder and of the program folder after
the start, one "name<TAB>checksum<TAB>w|r" a line; STARTED is 1 when the
program was started. Prints each difference and exits 1 when there is one.
"""
import json
import re
import sys

# Where the system cannot replace the running launcher in one step, it moves
# aside under a name of this form (the launcher's name after the process id)
# until the next start.
LAUNCHER_ASIDE = re.compile(r"~Pyrel-Loader-old-\d+(\..+)?\.ini")


def read_listing(path):
    files = {}
    with open(path, encoding="utf-8", errors="surrogateescape") as listing:
        for line in listing:
            name, checksum, mode = line.rstrip("\n").split("\t")
            files[name] = (checksum, mode)
    return files


def predict(report, before, shared):
    state = dict(before)
    for name in report["read_only_cleared"]:
        state[name] = (state[name][0], "w")
    for name in report["leftovers_removed"]:
        del state[name]
    for entry in report["copy"]["entries"]:
        # The table's copy, unless the file cannot be put in place now.
        if entry["action"] == "copy" and entry["landing"] in ("lands", "replaces-launcher"):
            state[entry["name"]] = shared[entry["name"]]
    his = report["his"]
    if his and his["swap"]:
        state[report["target"]["name"]] = state.pop(his["his_build"])
    return state


def main():
    report_path, before, shared, after, started = sys.argv[1:]
    with open(report_path, encoding="utf-8") as report_file:
        report = json.load(report_file)
    predicted = predict(report, read_listing(before), read_listing(shared))
    actual = read_listing(after)
    if report["launcher"]["replaced"]:
        actual = {name: v for name, v in actual.items() if not LAUNCHER_ASIDE.fullmatch(name)}
    differences = []
    for name in sorted(set(predicted) | set(actual)):
        if predicted.get(name) != actual.get(name):
            differences.append(f"{name}: predicted {predicted.get(name)}, found {actual.get(name)}")
    start = report["start"]
    predicted_start = bool(start and start["file_exists"])
    if predicted_start != (started == "1"):
        differences.append(f"started: predicted {predicted_start}, found {started == '1'}")
    for difference in differences:
        print("  " + difference)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
