"""Writes a copy of a PE file grown to about SIZE bytes by a hole placed just
before its resource section, so that the version resource lies at the end.

    pad_pe.py SOURCE DESTINATION SIZE
"""
import struct
import sys


def main(source, destination, size):
    data = bytearray(open(source, "rb").read())
    header = struct.unpack_from("<I", data, 0x3C)[0]
    sections = struct.unpack_from("<H", data, header + 6)[0]
    optional_size = struct.unpack_from("<H", data, header + 20)[0]
    file_alignment = struct.unpack_from("<I", data, header + 24 + 36)[0]
    table = header + 24 + optional_size
    entries = [table + 40 * i for i in range(sections)]
    resource = next(e for e in entries if data[e:e + 8].rstrip(b"\0") == b".rsrc")
    start = struct.unpack_from("<I", data, resource + 20)[0]
    pad = max(0, size - len(data)) // file_alignment * file_alignment
    # Raw data is found by file offset: every section at or past the resources moves.
    for entry in entries:
        offset = struct.unpack_from("<I", data, entry + 20)[0]
        if offset >= start:
            struct.pack_into("<I", data, entry + 20, offset + pad)
    symbols = struct.unpack_from("<I", data, header + 12)[0]
    if symbols >= start:
        struct.pack_into("<I", data, header + 12, symbols + pad)
    with open(destination, "wb") as out:
        out.write(data[:start])
        out.seek(start + pad)  # a hole: no disk space, reads as zeros
        out.write(data[start:])


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], int(sys.argv[3]))
