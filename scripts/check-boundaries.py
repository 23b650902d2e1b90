#!/usr/bin/env python3
"""Fails when a source includes a private header of another module.

    scripts/check-boundaries.py [BUILD]        (default out/ci, built with Ninja)

A module is a folder with its own src/: what lies in src/ is private to the module, read by
its own sources, tests, fuzz targets and benchmarks only (and by those of a module whose
folder holds it: a deliverable made of several modules); what other modules may include is
in their include/. The check reads the headers each object was compiled with (Ninja's record
of the compiler's dependencies), so it sees what a source really includes, whatever include
paths its target was given. It prints each source that reaches into another module's src/,
with the headers, and exits with 1 when there is any.
"""
import os
import subprocess
import sys
from collections import defaultdict

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROLES = ("src", "include", "tests", "fuzz", "bench")


def module_of(path):
    """The module folder of a path inside the tree and the role of the folder under it."""
    parts = path.split("/")
    for i, part in enumerate(parts):
        if part in ROLES:
            return "/".join(parts[:i]), part
    return None, None


def source_of(obj):
    """The source an object of CMake's Ninja generator was compiled from, relative to ROOT."""
    if not obj.endswith(".o"):
        return None
    if obj.startswith("CMakeFiles/"):
        subdir, rest = "", obj[len("CMakeFiles/"):]
    elif "/CMakeFiles/" in obj:
        subdir, rest = obj.split("/CMakeFiles/", 1)
    else:
        return None
    if "/" not in rest:
        return None
    relative = rest.split("/", 1)[1][:-2]  # past "<target>.dir/", without ".o"
    relative = "/".join(".." if p == "__" else p for p in relative.split("/"))
    return os.path.normpath(os.path.join(subdir, relative))


def main():
    build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "out/ci"))
    deps = subprocess.run(["ninja", "-C", build, "-t", "deps"], check=True,
                          capture_output=True, text=True).stdout
    found = defaultdict(set)
    source = None
    for line in deps.splitlines():
        if not line.startswith(" "):
            source = source_of(line.split(":", 1)[0])
            continue
        if source is None:
            continue
        header = os.path.normpath(os.path.join(build, line.strip()))
        if not header.startswith(ROOT + "/") or header.startswith(build + "/"):
            continue
        header = header[len(ROOT) + 1:]
        owner, role = module_of(header)
        if role != "src":
            continue
        # A module's own files, and those of a module it is part of (a deliverable whose
        # folder holds the modules it is made of, as core/polenf holds ffopns).
        source_module, _ = module_of(source)
        if source_module is not None and (owner == source_module
                                          or owner.startswith(source_module + "/")):
            continue
        found[source].add(header)
    for source in sorted(found):
        print(f"{source} includes private headers of another module: "
              + ", ".join(sorted(found[source])))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
