#!/usr/bin/python3
"""Prints the property sets of a stream of a compound file ([MS-OLEPS]) that olefile opens,
one line per property of every section:

    <FMTID>\t<id>\t<name from the dictionary>\t<type>\t<value>

Strings are decoded from the section's code page; blobs are hexadecimal, file times the raw
64-bit value, reals as Python prints them.
"""
import struct
import sys
import uuid

import olefile

CODECS = {1200: "utf-16-le", 65001: "utf-8", 1252: "cp1252", 10000: "mac-roman"}


def text(raw, codepage):
    return raw.decode(CODECS.get(codepage, "cp%d" % codepage)).rstrip("\0")


def value(data, at, codepage):
    vt = struct.unpack_from("<H", data, at)[0]
    at += 4
    if vt in (0, 1):
        return vt, ""
    if vt == 2:
        return vt, str(struct.unpack_from("<h", data, at)[0])
    if vt == 11:
        return vt, "TRUE" if struct.unpack_from("<H", data, at)[0] else "FALSE"
    if vt in (3, 22):
        return vt, str(struct.unpack_from("<i", data, at)[0])
    if vt == 19:
        return vt, str(struct.unpack_from("<I", data, at)[0])
    if vt == 4:
        return vt, repr(struct.unpack_from("<f", data, at)[0])
    if vt == 5:
        return vt, repr(struct.unpack_from("<d", data, at)[0])
    if vt == 64:
        return vt, str(struct.unpack_from("<Q", data, at)[0])
    if vt in (8, 30):
        size = struct.unpack_from("<I", data, at)[0]
        return vt, text(data[at + 4:at + 4 + size], codepage)
    if vt == 31:
        count = struct.unpack_from("<I", data, at)[0]
        return vt, data[at + 4:at + 4 + 2 * count].decode("utf-16-le").rstrip("\0")
    if vt == 65:
        size = struct.unpack_from("<I", data, at)[0]
        return vt, data[at + 4:at + 4 + size].hex()
    if vt == 71:
        size, fmt = struct.unpack_from("<Ii", data, at)
        return vt, "%d:%s" % (fmt, data[at + 8:at + 4 + size].hex())
    return vt, "?"


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    data = ole.openstream(sys.argv[2]).read()
    count = struct.unpack_from("<I", data, 24)[0]
    for s in range(count):
        fmtid = uuid.UUID(bytes_le=data[28 + 20 * s:44 + 20 * s])
        offset = struct.unpack_from("<I", data, 44 + 20 * s)[0]
        n = struct.unpack_from("<I", data, offset + 4)[0]
        places = {}
        for i in range(n):
            pid, at = struct.unpack_from("<II", data, offset + 8 + 8 * i)
            places[pid] = offset + at
        codepage = 1200
        if 1 in places:
            codepage = struct.unpack_from("<H", data, places[1] + 4)[0]
        names = {}
        if 0 in places:
            at = places[0]
            entries = struct.unpack_from("<I", data, at)[0]
            at += 4
            for _ in range(entries):
                pid, length = struct.unpack_from("<II", data, at)
                at += 8
                if codepage == 1200:
                    names[pid] = data[at:at + 2 * length].decode("utf-16-le").rstrip("\0")
                    at += 2 * length
                    at += (4 - at % 4) % 4
                else:
                    names[pid] = text(data[at:at + length], codepage)
                    at += length
        for pid in sorted(places):
            if pid == 0:
                continue
            vt, shown = value(data, places[pid], codepage)
            print("%s\t%d\t%s\t%d\t%s" % (str(fmtid).upper(), pid, names.get(pid, ""), vt, shown))


if __name__ == "__main__":
    main()
