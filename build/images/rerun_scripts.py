#!/usr/bin/env python3
"""Reruns the scripts that draw the checked-in BMP and ICO files, each in a folder of its
own, and compares every file a script writes with the checked-in file of that name beside
the script, byte for byte. Fails when a script fails, writes nothing, or writes a file that
is not checked in or differs from it.

Usage: rerun_scripts.py <source root>"""
import filecmp
import subprocess
import sys
import tempfile
from pathlib import Path

SCRIPTS = [
    "companions/comres/src/images/make_images.py",
    "addins/desktop/zulshellext/src/icons/make_icons.py",
    "builder/zulbnr/certview/src/images/make_images.py",
    "builder/zulbnr/dialogs/src/images/make_images.py",
    "core/settings/ZulCore/src/images/make_layouts.py",
]


def rerun(root, script):
    """The faults of one script: an empty list when it drew the checked-in files again."""
    path = root / script
    with tempfile.TemporaryDirectory(prefix="pictures-") as folder:
        run = subprocess.run([sys.executable, str(path)], cwd=folder, capture_output=True,
                             text=True)
        if run.returncode != 0:
            return ["%s failed (%d): %s" % (script, run.returncode, run.stderr.strip())]
        written = sorted(Path(folder).iterdir())
        if not written:
            return ["%s wrote nothing" % script]
        faults = []
        for made in written:
            kept = path.parent / made.name
            if not kept.is_file():
                faults.append("%s wrote %s, which is not checked in" % (script, made.name))
            elif not filecmp.cmp(made, kept, shallow=False):
                faults.append("%s drew %s anew with other bytes" % (script, made.name))
        print("%s: %d files as checked in" % (script, len(written) - len(faults)))
        return faults


def main():
    root = Path(sys.argv[1]).resolve()
    faults = [fault for script in SCRIPTS for fault in rerun(root, script)]
    for fault in faults:
        print("FAIL: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
