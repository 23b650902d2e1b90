#!/usr/bin/env bash
# Fails when a C or C++ source differs from the tree's format (.clang-format at the root).
# The format is clang-format 14's reading of that file: another major version formats some
# constructs differently, so the check insists on 14 (CONTRIBUTING says why).
#   scripts/check-format.sh            every tracked source (a few seconds)
#   scripts/check-format.sh FILE...    the files named
# To mend: clang-format-14 -i FILE...
set -euo pipefail
cd "$(dirname "$0")/.."

format=${CLANG_FORMAT:-clang-format-14}
if ! "$format" --version | grep -q 'version 14\.'; then
    echo "check-format: $format is not clang-format 14" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    printf '%s\0' "$@"
else
    git ls-files -z -- '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inl'
fi | xargs -0 -r -P "$(nproc)" -n 32 "$format" --dry-run -Werror
