#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets: a few small inputs each, in
# the shapes the targets read, so the fuzzer starts from real structure.
#   fuzz/seeds.sh FOLDER   (FOLDER/<target>/ is made for each target)
set -eu
out=$1

seed() {  # seed TARGET NAME BYTES (printf format)
  mkdir -p "$out/$1"
  printf -- "$3" > "$out/$1/$2"
}

# SECTION LF KEY LF TEXT
seed profile_reader_fuzzer config 'NewVersions\nDownloadNewVer\n[NewVersions]\r\nDownloadNewVer=1\r\nNewVerPath=\\\\server\\suite\\new\r\n'
seed profile_reader_fuzzer quoted 'S\nK\n; note\n[s]\nk = "quoted value" \n[S]\nK=2\n'
seed profile_reader_fuzzer blanks 'S\nK\n\xEF\xBB\xBF\t[ S ]\x1A\rK\x1A=\x0B1\x0C\rFlag\r'
seed profile_reader_fuzzer utf16 'HIS\nHIS_CODES\n\xFF\xFE[\0H\0I\0S\0]\0\r\0\n\0H\0I\0S\0_\0C\0O\0D\0E\0S\0=\0\x16\x04\r\0\n\0'
seed profile_reader_fuzzer utf16be 'S\nK\n\xFE\xFF\0[\0S\0]\0\n\0K\0=\0"\0x\0"'
seed profile_reader_fuzzer nul 'S\nK\n[S]\nK=a\0b\nX\n=\n[]\n'
seed profile_reader_fuzzer letters 'Quick_Brown_Fox\njumps_over_the_lazy_dog\n[qUICK_bROWN_fOX]\nJUMPS_OVER_THE_LAZY_DOG=1\n'
# A value longer than the profile functions' buffer.
long_value=$(yes 'ab, cd' | head -c 2500 | tr -d '\n')
seed profile_reader_fuzzer long "S\nK\n[S]\nK=\"$long_value\"\n"

seed whole_number_fuzzer decimal '-2147483648'
seed whole_number_fuzzer dollar ' \t$7FFFFFFF'
seed whole_number_fuzzer hex '0x10'
seed whole_number_fuzzer word 'true'

# Versioned and unversioned programs of the fixture builds, when a build has
# made them; the reader's smallest real inputs.
mkdir -p "$out/pe_version_fuzzer"
for fixture in build/*/tests/fixtures/*.exe build/*/tests/fixtures/*.dll; do
  [ -f "$fixture" ] && cp "$fixture" "$out/pe_version_fuzzer/"
done
seed pe_version_fuzzer not_pe 'MZ'

# Records of versions for the folders the target reads them for: one whole,
# with versions, pairs found identical and pairs copied, one of another
# folder; each sealed
# with its checksum.
mkdir -p "$out/version_record_fuzzer"
python3 - "$out/version_record_fuzzer" <<'PYTHON'
import struct, sys

def text(value):
    return struct.pack('<I', len(value)) + value

def facts(file_id):  # a fingerprint of settled facts: its lowest bit set
    return struct.pack('<Q', (file_id * 0x9e3779b97f4a7c15 & 0xFFFFFFFFFFFFFFFF) | 1)

def pair(name):
    return text(name) + struct.pack('<QI', 300, 0x20) + facts(2) + struct.pack('<QI', 300, 0x20) + facts(3)

def record(program, shared, entries, pairs, copies):
    body = b'PYRELVR\0' + struct.pack('<Iq', 4, 7200 * 10**9) + text(program) + text(shared)
    body += struct.pack('<I', len(entries))
    for side, name, version in entries:
        body += bytes([side]) + text(name) + struct.pack('<Q', 100) + facts(1) + text(version)
    body += struct.pack('<I', len(pairs))
    for name in pairs:
        body += pair(name)
    body += struct.pack('<I', len(copies))
    for name in copies:  # just copied: the digest of what was written last
        body += pair(name) + struct.pack('<Q', 0x9ae16a3b2f90404f)
    checksum = 0xcbf29ce484222325
    for byte in body:
        checksum = ((checksum ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return body + struct.pack('<Q', checksum)

entries = [(0, b'a.dll', b'5.0.1.0'), (1, b'a.dll', b'5.0.0.9'), (0, b'Vestinel.exe', b'10.2.0.315')]
pairs = [b'help.chm', b'readme.txt']
copies = [b'data.dat']
open(sys.argv[1] + '/whole', 'wb').write(
    record(b'/home/u/Suite/', b'/mnt/share/new/', entries, pairs, copies))
open(sys.argv[1] + '/other_folder', 'wb').write(
    record(b'/home/u/Other/', b'/mnt/share/new/', entries, pairs, copies))
PYTHON

# Status files as starts write them: up to date, with problems, cut short.
seed status_file_fuzzer up_to_date 'Pyrel-Status 1\nmachine WS-042\nuser ivan\ntime 2026-12-17 08:02:13.412 +0200\nlauncher 5.0.1.0\nfolder C:\\Suite\\\nprogram Vestinel.exe\ncopied 0\ntook-ms 4\n'
seed status_file_fuzzer problems 'Pyrel-Status 1\nmachine WS-042\nuser \xd0\xb8\xd0\xb2\xd0\xb0\xd0\xbd\ntime 2026-12-17 08:02:13.412 -0530\nlauncher 5.0.1.0\nfolder /home/u/Suite/\nprogram Vestinel.exe\ncopied 3\ntook-ms 18\nproblem in-use Report.dll\nproblem failed 5 Data file.bin\nproblem being-written a.dll\nmore-problems 12\n'
seed status_file_fuzzer escapes 'Pyrel-Status 1\nmachine \x1b[2J\nuser \xc2\x9b\n'
