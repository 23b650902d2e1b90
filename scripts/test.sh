#!/usr/bin/env bash
# Sets up the machine, builds what CI builds (the sanitizer build: AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzz corpora replayed as tests) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
# Every source in the tree's format (a few seconds), before the long build.
bash scripts/check-format.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# No source includes another module's private header (src/): what a file may touch reads
# from its module's CMakeLists alone.
python3 scripts/check-boundaries.py out/ci
# The configured clang-tidy checks over the sources the last commit touched (LINT_BASE names
# another base); the whole tree would take hours.
bash scripts/check-tidy.sh out/ci
# Each test counts with its first result: a test that fails now and then is a fault to find.
ctest --preset ci -j "$(nproc)"
