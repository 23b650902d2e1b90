"""Prints the document variables of a Word binary document, one "name=value" line each (a
backslash, CR and LF written as \\, \r and \n), read with olefile straight from the FIB and
the StwUser of the table stream ([MS-DOC])."""
import struct
import sys

import olefile


def escape(text):
    return text.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n")


def main(path):
    ole = olefile.OleFileIO(path)
    word = ole.openstream("WordDocument").read()
    flags = struct.unpack_from("<H", word, 0x0A)[0]
    table = ole.openstream("1Table" if flags & 0x0200 else "0Table").read()
    csw = struct.unpack_from("<H", word, 32)[0]
    at = 34 + 2 * csw
    cslw = struct.unpack_from("<H", word, at)[0]
    at += 2 + 4 * cslw
    first = at + 2
    fc, lcb = struct.unpack_from("<II", word, first + 8 * 60)
    if lcb == 0:
        return
    data = table[fc:fc + lcb]
    extend, count, extra = struct.unpack_from("<HHH", data, 0)
    assert extend == 0xFFFF
    at = 6
    names = []
    for _ in range(count):
        cch = struct.unpack_from("<H", data, at)[0]
        names.append(data[at + 2:at + 2 + 2 * cch].decode("utf-16-le"))
        at += 2 + 2 * cch + extra
    for name in names:
        cch = struct.unpack_from("<H", data, at)[0]
        value = data[at + 2:at + 2 + 2 * cch].decode("utf-16-le")
        at += 2 + 2 * cch
        sys.stdout.write(f"{escape(name)}={escape(value)}\n")


if __name__ == "__main__":
    main(sys.argv[1])
