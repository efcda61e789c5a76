#!/usr/bin/python3
"""The INI reader against the Windows profile functions, query by query.

Writes a seeded mixture of INI files, asks the same questions of the reader
(profile_answers, native) and of GetPrivateProfileStringA under Wine
(profile_query.exe, one Wine start for all), and compares the answers byte
for byte. A disagreement that falls in one of the known classes below is
counted and listed; any other fails the run.

  profile_differential.py --query EXE --answers PROGRAM --work FOLDER
                          [--files N] [--seed S]
"""

import argparse
import collections
import os
import random
import shutil
import subprocess
import sys

MAX_VALUE = 2047
SECTIONS = ["NewVersions", "HIS", "G", "Main Section", "x"]
KEYS = ["DownloadNewVer", "NewVerPath", "HIS_CODES", "K", "A b", "k2"]
# Windows-1251 / Windows-1252 letters, as one character a byte.
EIGHT_BIT_NAMES = ["\xcd\xee\xe2\xe8", "\xc4\xe0\xf1", "Caf\xe9"]
BLANKS = ["", "", "", " ", "\t", "  \t ", "\x1a", "\x0b", "\x0c", " \x1a"]
LINE_ENDS = ["\r\n", "\r\n", "\n", "\r"]
WORDS = ["1", "0", "-1", "0x10", "$10", "true", "C:\\Suite\\new", "\\\\server\\share\\new",
         "a b  c", "x=y=z", "", ";not a comment", "[x]"]
# Characters a Unicode file may hold in values: each has one form in the
# Western (1252) and Cyrillic (1251) code pages or none (then '?'), never a
# look-alike stand-in, as Windows gives for letters with accents in 1251.
UNICODE_LETTERS = "aZ09 \u00df\u20ac\u0416\u0431\u0401\u4e2d"


def case_variant(rng, name):
    """The name with the case of ASCII letters, and of the 8-bit letters of
    the Cyrillic and Western code pages, changed at random."""
    out = []
    for c in name:
        if c.isascii() and c.isalpha():
            c = c.upper() if rng.random() < 0.5 else c.lower()
        elif 0xC0 <= ord(c) <= 0xFF and rng.random() < 0.5:
            c = chr(ord(c) ^ 0x20)
        out.append(c)
    return "".join(out)


def value_text(rng, unicode_file):
    kind = rng.random()
    if kind < 0.45:
        value = rng.choice(WORDS)
    elif kind < 0.6:
        if unicode_file:
            value = "".join(rng.choice(UNICODE_LETTERS) for _ in range(rng.randint(1, 8)))
        else:
            value = "".join(chr(rng.randint(0x80, 0xFF)) for _ in range(rng.randint(1, 8)))
    elif kind < 0.7:
        value = "".join(rng.choice("0123456789") for _ in range(rng.randint(2040, 2052)))
    elif kind < 0.75:
        # NUL sparingly: a file that holds one is set aside as a whole.
        value = rng.choice(WORDS) + rng.choice(["\0", "\x1a", "\x1a", "\x1a"]) + rng.choice(WORDS)
    else:
        value = rng.choice(WORDS) + rng.choice(BLANKS) + rng.choice(WORDS)
    quote = rng.random()
    if quote < 0.15:
        value = '"' + value + '"'
    elif quote < 0.25:
        value = "'" + value + "'"
    elif quote < 0.28:
        value = '"' + value + "'"
    elif quote < 0.3:
        value = '"' + value
    return value


def pad(rng, text):
    return rng.choice(BLANKS) + text + rng.choice(BLANKS)


def names(rng, pool, unicode_file):
    # Unicode files keep to ASCII names: the query is the same bytes on both
    # sides only then.
    if not unicode_file and rng.random() < 0.15:
        return rng.choice(EIGHT_BIT_NAMES)
    return rng.choice(pool)


def structured_text(rng, unicode_file, asked):
    """Lines of every kind; |asked| gets the (section, key) pairs written."""
    lines = []
    section = None
    for _ in range(rng.randint(1, 14)):
        kind = rng.random()
        if kind < 0.2 or section is None and kind < 0.6:
            section = names(rng, SECTIONS, unicode_file)
            tail = rng.choice(["", "", " ; note", "x"])
            lines.append(pad(rng, "[" + pad(rng, case_variant(rng, section)) + "]" + tail))
        elif kind < 0.7:
            key = names(rng, KEYS, unicode_file)
            name = pad(rng, case_variant(rng, key))
            lines.append(name + "=" + pad(rng, value_text(rng, unicode_file)))
            asked.append((section if section is not None else "", key))
        elif kind < 0.78:
            key = names(rng, KEYS, unicode_file)
            lines.append(pad(rng, case_variant(rng, key)))
            asked.append((section if section is not None else "", key))
        elif kind < 0.85:
            lines.append(rng.choice([";", "#", "//"]) + rng.choice(KEYS) + "=" + rng.choice(WORDS))
        elif kind < 0.9:
            lines.append(rng.choice(BLANKS))
        elif kind < 0.95:
            lines.append("[" + rng.choice(SECTIONS))
        else:
            junk = "[]= ;\"'\x1aab\xe9\t"
            lines.append("".join(rng.choice(junk) for _ in range(rng.randint(1, 12))))
    text = "".join(line + rng.choice(LINE_ENDS) for line in lines)
    if rng.random() < 0.3:
        text = text.rstrip("\r\n")
    return text


def encoded(rng, text, form):
    if form == "utf-16-le":
        data = b"\xff\xfe" + text.encode("utf-16-le")
    elif form == "utf-16-be":
        data = b"\xfe\xff" + text.encode("utf-16-be")
    elif form == "utf-8-bom":
        data = b"\xef\xbb\xbf" + text.encode("latin-1")
    else:
        data = text.encode("latin-1")
    if form.startswith("utf-16") and rng.random() < 0.05:
        data += b"A"
    return data


def generate(rng, count):
    """(name, form, bytes, queries): queries are (section, key) strings of
    one character a byte (ASCII only in Unicode files)."""
    files = []
    for index in range(count):
        form = rng.choices(["ansi", "utf-8-bom", "utf-16-le", "utf-16-be", "noise"],
                           weights=[70, 10, 10, 5, 5])[0]
        asked = []
        if form == "noise":
            alphabet = "[]=\r\n \t;\"'\0\x1a\xff\xfeGKx1"
            text = "".join(rng.choice(alphabet) for _ in range(rng.randint(0, 200)))
            data = text.encode("latin-1")
        else:
            text = structured_text(rng, form.startswith("utf-16"), asked)
            data = encoded(rng, text, form)
        unicode_file = form.startswith("utf-16")
        queries = [(case_variant(rng, s), case_variant(rng, k))
                   for s, k in rng.sample(asked, min(3, len(asked)))]
        queries.append((names(rng, SECTIONS, unicode_file), names(rng, KEYS, unicode_file)))
        files.append(("f%05d.ini" % index, form, data, queries))
    return files


def write_inputs(work, files):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    with open(os.path.join(work, "queries"), "wb") as out:
        for name, _, data, queries in files:
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
            for section, key in queries:
                line = "%s\t%s\t%s\n" % (name, section.encode("latin-1").hex(),
                                          key.encode("latin-1").hex())
                out.write(line.encode())


def read_answers(path):
    answers = []
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            answers.append(None if line == "-" else bytes.fromhex(line[1:]))
    return answers


def run(args, work):
    queries = os.path.join(work, "queries")
    native = os.path.join(work, "answers.native")
    windows = os.path.join(work, "answers.windows")
    subprocess.run([args.answers, work + "/", queries, native], check=True)
    here = os.path.dirname(os.path.abspath(__file__))
    wine_run = os.path.join(here, "..", "scripts", "wine-run.sh")
    folder = "Z:" + os.path.abspath(work).replace("/", "\\") + "\\"
    # Output to files: Wine's services would hold a pipe open.
    with open(os.path.join(work, "code-page"), "w") as out, open(os.devnull, "w") as null:
        subprocess.run([wine_run, args.query, folder, queries, windows], check=True, stdout=out,
                       stderr=null, stdin=subprocess.DEVNULL)
    with open(os.path.join(work, "code-page")) as f:
        code_page = "cp" + f.read().split()[0]
    return read_answers(native), read_answers(windows), code_page


def as_windows_gives(value, form, code_page):
    """Our answer in the form the ANSI function gives: values of a Unicode
    file come from us as UTF-8 and from Windows in the ANSI code page."""
    if value is None or not form.startswith("utf-16"):
        return value
    return value.decode("utf-8").encode(code_page, errors="replace")


# The known classes of disagreement. Each test gets the file's bytes, the
# query, our answer and the Windows answer (None when missing) and says
# whether the case is of its class; the first class that claims it counts it.
def is_unicode(data):
    return data.startswith(b"\xff\xfe") or data.startswith(b"\xfe\xff")


def has_nul(data, query, ours, theirs):
    if not is_unicode(data):
        return b"\0" in data
    units = data[2:]
    return any(units[i:i + 2] == b"\0\0" for i in range(0, len(units) - 1, 2))


def utf8_with_8bit_bytes(data, query, ours, theirs):
    return data.startswith(b"\xef\xbb\xbf") and any(b >= 0x80 for b in data[3:])


# Only keys written before the first header are asked in section "".
def before_first_section(data, query, ours, theirs):
    return query[0] == ""


def odd_unicode_file(data, query, ours, theirs):
    return is_unicode(data) and len(data) % 2 == 1


def quoted_full_buffer(data, query, ours, theirs):
    return ours is not None and len(ours) == MAX_VALUE and theirs == ours[:-1]


CLASSES = [
    ("NUL byte in the file", "Wine ends the line at a NUL; Windows unknown, we keep the byte",
     has_nul),
    ("UTF-8 byte order mark and 8-bit bytes",
     "Wine converts such a file from UTF-8 to the ANSI code page; Windows unknown,"
     " we keep the bytes",
     utf8_with_8bit_bytes),
    ("key before the first section, asked in section \"\"",
     "Wine files such lines under a first section \"\", which hides a later [ ]; Windows unknown,"
     " we file them nowhere",
     before_first_section),
    ("Unicode file of an odd length",
     "Wine makes a character of the last byte; Windows unknown, we drop half a character",
     odd_unicode_file),
    ("quoted value of exactly 2047 characters",
     "Wine gives 2046; the documentation promises what fits the buffer, 2047, as we give",
     quoted_full_buffer),
]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--query", required=True)
    parser.add_argument("--answers", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--files", type=int, default=3000)
    parser.add_argument("--seed", type=int, default=6)
    parser.add_argument("--show", type=int, default=0, help="print this many unexplained cases")
    args = parser.parse_args()

    files = generate(random.Random(args.seed), args.files)
    write_inputs(args.work, files)
    ours, theirs, code_page = run(args, args.work)
    cases = [(name, form, data, query) for name, form, data, queries in files for query in queries]
    if len(ours) != len(cases) or len(theirs) != len(cases):
        sys.exit("answers missing: %d queries, %d native answers, %d Windows answers"
                 % (len(cases), len(ours), len(theirs)))

    counts = collections.Counter()
    unexplained = []
    for (name, form, data, query), mine, windows in zip(cases, ours, theirs):
        if as_windows_gives(mine, form, code_page) == windows:
            continue
        match = next((c for c in CLASSES if c[2](data, query, mine, windows)), None)
        if match:
            counts[match[0]] += 1
        else:
            unexplained.append((name, form, query, mine, windows))

    differ = sum(counts.values()) + len(unexplained)
    print("%d files, %d queries, code page %s: %d agree, %d differ"
          % (len(files), len(cases), code_page, len(cases) - differ, differ))
    for name, reason, _ in CLASSES:
        print("  %5d  %s: %s" % (counts[name], name, reason))
    print("  %5d  unexplained" % len(unexplained))
    for name, form, query, mine, windows in unexplained[:args.show]:
        print("    %s %s %r: ours %r, Windows %r" % (name, form, query,
                                                    mine if mine is None else mine[:60],
                                                    windows if windows is None else windows[:60]))
    return 1 if unexplained else 0


if __name__ == "__main__":
    sys.exit(main())
