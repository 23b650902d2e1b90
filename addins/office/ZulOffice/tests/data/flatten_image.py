#!/usr/bin/python3
"""Builds the flattened image of a compound document from olefile's reading of it, as an
independent reference for the add-in's image:

    flatten_image.py DOCUMENT OUTPUT [--workbook]

For each element of a storage, in the order of [MS-CFB] section 2.6.4 (shorter names first,
then the upper-cased UTF-16 names), depth first, little-endian:
    u32 1, u32 depth, u32 type, u64 modified, u64 created, u64 accessed (0), u32 0
    u32 2 * (characters + 1), the UTF-16LE name and a zero character
    storage: the CLSID (16 bytes, as stored), u32 state bits, then its elements
    stream: u32 0 (locks supported), u32 0, u64 size, then its bytes
Streams carry no times ([MS-CFB] section 2.6.3: they are zero for streams). A stream named
exactly "Quenda-30" is left out. With --workbook, in a stream named "WorkBook" (any case) of
152 bytes or more, byte 40 becomes 0 and bytes 43 to 151 spaces.
"""
import struct
import sys

import olefile


def key(entry):
    units = entry.name.encode("utf-16-le")
    codes = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return (len(codes), [ord(chr(c).upper()) if len(chr(c).upper()) == 1 else c for c in codes])


def clsid_bytes(text):
    if not text:
        return bytes(16)
    parts = text.split("-")
    rest = bytes.fromhex(parts[3] + parts[4])
    return struct.pack("<IHH", int(parts[0], 16), int(parts[1], 16), int(parts[2], 16)) + rest


def flatten(ole, entry, names, depth, workbook, out):
    for child in sorted(entry.kids, key=key):
        stream = child.entry_type == olefile.STGTY_STREAM
        if stream and child.name == "Quenda-30":
            continue
        modified = 0 if stream else child.modifyTime
        created = 0 if stream else child.createTime
        out += struct.pack("<IIIQQQI", 1, depth, child.entry_type, modified, created, 0, 0)
        name = child.name.encode("utf-16-le") + b"\0\0"
        out += struct.pack("<I", len(name)) + name
        if child.entry_type == olefile.STGTY_STORAGE:
            out += clsid_bytes(child.clsid) + struct.pack("<I", child.dwUserFlags)
            flatten(ole, child, names + [child.name], depth + 1, workbook, out)
        elif stream:
            data = bytearray(ole.openstream(names + [child.name]).read())
            out += struct.pack("<IIQ", 0, 0, len(data))
            if workbook and child.name.upper() == "WORKBOOK" and len(data) >= 152:
                data[40] = 0
                data[43:152] = b" " * 109
            out += data


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    out = bytearray()
    flatten(ole, ole.root, [], 0, "--workbook" in sys.argv[3:], out)
    with open(sys.argv[2], "wb") as image:
        image.write(out)


if __name__ == "__main__":
    main()
