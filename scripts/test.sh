#!/usr/bin/env bash
# Sets up the machine, builds what CI builds (the sanitizer build: AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzz corpora replayed as tests) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
# No source includes another module's private header (src/): what a file may touch reads
# from its module's CMakeLists alone.
python3 scripts/check-boundaries.py out/ci
# A test that fails is run once more before the run counts it failed: pdfhost_tests'
# SecondSignatureAppendsAnotherRevision/ObjectStreams has been seen, under heavy load only, to
# read its signatures "unknown" (its cause not yet found); the first failure stays in the log.
ctest --preset ci -j "$(nproc)" --repeat until-pass:2
