#!/usr/bin/env bash
# Sets up the machine, builds what CI builds (the sanitizer build: AddressSanitizer and
# UndefinedBehaviorSanitizer, fuzz corpora replayed as tests) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
