#!/usr/bin/env python3
"""Schema compiler: turns ASN.1 modules into the codec's constant tables and C++ records.

    asn1c.py --namespace NS --header-prefix DIR --out-dir OUT MODULE.asn...

All modules given are compiled together (they may import from each other). For each module
M it writes OUT/DIR/M.h (records and type descriptors, in namespace NS::M) and OUT/M.cpp
(the tables). A module's file must be named after the module. Errors name the file and
line and end the run with status 1; nothing is written then.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from asn1c.cpp import emit  # noqa: E402
from asn1c.errors import SchemaError  # noqa: E402
from asn1c.schema import compile_modules  # noqa: E402
from asn1c.syntax import parse_module  # noqa: E402


def write_file(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--namespace", required=True)
    ap.add_argument("--header-prefix", required=True)
    ap.add_argument("--out-dir", required=True)
    ap.add_argument("modules", nargs="+")
    args = ap.parse_args(argv)
    try:
        parsed = []
        for path in args.modules:
            with open(path, encoding="utf-8") as f:
                mod = parse_module(f.read(), path)
            stem = os.path.splitext(os.path.basename(path))[0]
            if stem != mod.name:
                raise SchemaError(f"module '{mod.name}' must be in a file named '{mod.name}.asn'",
                                  path, mod.line)
            parsed.append(mod)
        files = emit(compile_modules(parsed), args.namespace, args.header_prefix)
    except SchemaError as e:
        print(e, file=sys.stderr)
        return 1
    header_dir = os.path.join(args.out_dir, args.header_prefix)
    os.makedirs(header_dir, exist_ok=True)
    for name, text in files.items():
        where = header_dir if name.endswith(".h") else args.out_dir
        write_file(os.path.join(where, name), text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
