#!/usr/bin/python3
"""Lists a compound file as olefile reads it, one line per element, depth first with each
storage's elements in the order of [MS-CFB] section 2.6.4 (shorter names first, then the
upper-cased names):

    <path>\t<type>\t<size>\t<clsid>\t<ctime>\t<mtime>\t<state bits>\t<sha256 of the bytes>

path joins names with '/' (control characters as \\xNN), type is 1 storage or 2 stream,
clsid is upper-case hexadecimal without braces (empty when null), times are the raw
64-bit FILETIME values and the digest is empty for storages.
"""
import hashlib
import sys

import olefile


def show(name):
    return "".join(c if 32 <= ord(c) < 127 else "\\x%02X" % ord(c) for c in name)


def key(entry):
    # UTF-16 code units, upper-cased one by one.
    units = entry.name.encode("utf-16-le")
    codes = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return (len(codes), [ord(chr(c).upper()) if len(chr(c).upper()) == 1 else c for c in codes])


def walk(ole, entry, names, out):
    for child in sorted(entry.kids, key=key):
        path = "/".join(show(n) for n in names + [child.name])
        digest = ""
        if child.entry_type == olefile.STGTY_STREAM:
            digest = hashlib.sha256(ole.openstream(names + [child.name]).read()).hexdigest()
        out.append("\t".join([path, str(child.entry_type),
                              str(child.size if child.entry_type == olefile.STGTY_STREAM else 0),
                              child.clsid.upper(), str(child.createTime), str(child.modifyTime),
                              str(child.dwUserFlags), digest]))
        if child.entry_type == olefile.STGTY_STORAGE:
            walk(ole, child, names + [child.name], out)


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    out = []
    walk(ole, ole.root, [], out)
    print("version\t%d\t%d" % (ole.dll_version, ole.sector_size))
    print("\n".join(out))


if __name__ == "__main__":
    main()
