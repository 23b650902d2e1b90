#!/usr/bin/python3
"""Checks, with the directory entries olefile reads, that every storage's elements form a
red-black tree ([MS-CFB] section 2.6.4) ordered by the compound-file rule (shorter names
first, then the upper-cased names): the tree's root is black, no red entry has a red child,
every path from the root to a missing child passes as many black entries, and the in-order
walk is strictly increasing. Prints "ok", or what is wrong."""
import sys

import olefile

RED, BLACK = 0, 1


def key(name):
    units = name.encode("utf-16-le")
    codes = [int.from_bytes(units[i:i + 2], "little") for i in range(0, len(units), 2)]
    return (len(codes), [ord(chr(c).upper()) if len(chr(c).upper()) == 1 else c for c in codes])


def check(ole, sid, order):
    """Black height of the subtree at sid; appends its in-order names to order."""
    if sid == olefile.NOSTREAM:
        return 1
    entry = ole.direntries[sid]
    left = check(ole, entry.sid_left, order)
    order.append(entry.name)
    right = check(ole, entry.sid_right, order)
    if left != right:
        raise ValueError("black heights differ under %r" % entry.name)
    if entry.color == RED:
        for child in (entry.sid_left, entry.sid_right):
            if child != olefile.NOSTREAM and ole.direntries[child].color == RED:
                raise ValueError("red %r under red %r" % (ole.direntries[child].name, entry.name))
    return left + (1 if entry.color == BLACK else 0)


def main():
    ole = olefile.OleFileIO(sys.argv[1])
    for entry in [e for e in ole.direntries if e is not None]:
        if entry.entry_type not in (olefile.STGTY_ROOT, olefile.STGTY_STORAGE):
            continue
        if entry.sid_child == olefile.NOSTREAM:
            continue
        if ole.direntries[entry.sid_child].color != BLACK:
            print("the tree of %r has a red root" % entry.name)
            return
        order = []
        try:
            check(ole, entry.sid_child, order)
        except ValueError as problem:
            print(problem)
            return
        keys = [key(name) for name in order]
        if any(a >= b for a, b in zip(keys, keys[1:])):
            print("the tree of %r is out of order: %r" % (entry.name, order))
            return
    print("ok")


if __name__ == "__main__":
    main()
