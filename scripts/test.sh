#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer, with the fuzz targets) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset asan
cmake --build --preset asan -j "$(nproc)"
ctest --preset asan -j "$(nproc)"
