#!/usr/bin/env bash
# Prints what a build and a test run cost, and estimates the wall time of a cold `.ci/run`
# on a machine of a given number of cores.
#
#   scripts/ci-cost.sh [BUILD_DIR] [--cores N] [--top K]
#
# BUILD_DIR (default out/ci) must hold a finished build (its .ninja_log) and a finished test
# run (CTest's Testing/Temporary/LastTest.log, which holds each test's time).
# Step times are wall times as ninja and CTest measured them, so they stand for CPU time
# only when the run was not oversubscribed (at most as many jobs as cores).
#
# The estimate: each phase takes its summed time spread over the cores, but never less than
# its longest single step, plus a fixed allowance for setting up (packages, configuring).
set -euo pipefail

build="out/ci"
cores=2
top=15
while [[ $# -gt 0 ]]; do
    case "$1" in
        --cores) cores="$2"; shift 2 ;;
        --top) top="$2"; shift 2 ;;
        -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
        *) build="$1"; shift ;;
    esac
done

ninja_log="${build}/.ninja_log"
test_log="${build}/Testing/Temporary/LastTest.log"
for file in "${ninja_log}" "${test_log}"; do
    if [[ ! -f "${file}" ]]; then
        echo "ci-cost: ${file} is missing (build and run the tests in ${build} first)" >&2
        exit 1
    fi
done

# Only the steps of the current build graph count: the log keeps the outputs of targets that
# are gone.
outputs="$(mktemp)"
trap 'rm -f "${outputs}"' EXIT
ninja -C "${build}" -t targets all | sed 's/: [^:]*$//' > "${outputs}"

python3 - "${ninja_log}" "${test_log}" "${cores}" "${top}" "${outputs}" <<'PYTHON'
import re
import sys

ninja_log, test_log, cores, top = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
with open(sys.argv[5], encoding="utf-8", errors="replace") as listed:
    current = {line.rstrip("\n") for line in listed}

# .ninja_log (v5 and later): start, end (ms), mtime, output, command hash; one line per
# output, appended at every build. The last line of an output is its latest build; the
# outputs of one command share its hash and times, so a step counts once.
latest = {}
with open(ninja_log, encoding="utf-8", errors="replace") as log:
    for line in log:
        if line.startswith("#"):
            continue
        fields = line.rstrip("\n").split("\t")
        if len(fields) < 5:
            continue
        start, end, _, output, command = fields[:5]
        if output in current:
            latest[output] = (int(start), int(end), command)
steps = {}
for output, (start, end, command) in latest.items():
    key = (command, start, end)
    if key not in steps or output.endswith(".o"):
        steps[key] = (output, (end - start) / 1000.0)

def kind(output):
    name = output.rsplit("/", 1)[-1]
    if name.endswith((".o", ".obj")):
        return "compile"
    if re.search(r"\.(so(\.\d+)*|a)$", name) or "." not in name:
        return "link"  # libraries and executables
    return "other"

by_kind = {"compile": [], "link": [], "other": []}
for output, seconds in steps.values():
    by_kind[kind(output)].append((seconds, output))

# LastTest.log: "<i>/<n> Test: <name>" opens a test's record, "Test time =  <s> sec" has its
# time.
tests = []
name = None
with open(test_log, encoding="utf-8", errors="replace") as log:
    for line in log:
        opened = re.match(r"^\d+/\d+ Test: (.*)$", line)
        if opened:
            name = opened.group(1).strip()
            continue
        timed = re.match(r"^Test time = +([\d.]+) sec", line)
        if timed and name is not None:
            tests.append((float(timed.group(1)), name))
            name = None

def total(items):
    return sum(seconds for seconds, _ in items)

def show(title, items):
    print(f"\n{title}: {total(items):.0f} s in {len(items)} steps; the {min(top, len(items))} "
          "most expensive:")
    for seconds, name in sorted(items, reverse=True)[:top]:
        print(f"  {seconds:9.1f}  {name}")

build_steps = by_kind["compile"] + by_kind["link"] + by_kind["other"]
show("Compile CPU-seconds", by_kind["compile"])
show("Link CPU-seconds", by_kind["link"])
if by_kind["other"]:
    show("Other build steps (generators, scripts)", by_kind["other"])
show("Test CPU-seconds", tests)

setup = 120.0  # packages already cached by the image, configuring, cloning
def phase(items):
    longest = max((seconds for seconds, _ in items), default=0.0)
    return max(total(items) / cores, longest)

# The longest test bounds the test phase however many cores share the rest: named, so that a
# test that grows past a few minutes is seen and split.
if tests:
    seconds, name = max(tests)
    print(f"\nLongest test: {name}, {seconds:.0f} s")

build_wall, test_wall = phase(build_steps), phase(tests)
print(f"\nEstimated cold .ci/run on {cores} cores: setup ~{setup / 60:.0f} min + build "
      f"{build_wall / 60:.1f} min + tests {test_wall / 60:.1f} min = "
      f"{(setup + build_wall + test_wall) / 60:.1f} min")
PYTHON
