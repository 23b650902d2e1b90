#!/usr/bin/env bash
# Runs clang-tidy 14 with the tree's .clang-tidy over the C and C++ sources a change touches,
# and fails on any finding in them or in the headers the change touches.
#   scripts/check-tidy.sh [BUILD]        the sources changed since LINT_BASE (default: the
#                                        commit before HEAD), compiled as in BUILD (out/ci)
#   LINT_BASE=main scripts/check-tidy.sh  what a branch changes, before it is merged
#   scripts/check-tidy.sh BUILD FILE...  the sources named
# Whole-tree runs take hours of processor time, which is why only touched files are checked.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-out/ci}
shift || true
tidy=${CLANG_TIDY:-clang-tidy-14}
if ! "$tidy" --version | grep -q 'version 14\.'; then
    echo "check-tidy: $tidy is not clang-tidy 14" >&2
    exit 2
fi
if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tidy: no compile_commands.json in $build (configure it first)" >&2
    exit 2
fi

if [ $# -gt 0 ]; then
    changed=("$@")
else
    base=${LINT_BASE:-HEAD~1}
    if ! git rev-parse -q --verify "$base^{commit}" >/dev/null; then
        echo "check-tidy: no commit $base to compare with; nothing checked"
        exit 0
    fi
    mapfile -t changed < <(git diff --name-only --diff-filter=AMR "$base" -- \
        '*.c' '*.cc' '*.cpp' '*.h' '*.hpp' '*.inl')
fi

# Sources clang-tidy can compile (those in the build's compilation database), and a header
# filter of the touched headers, so that findings in headers the change left alone do not
# count against it.
mapfile -t sources < <(python3 - "$build/compile_commands.json" "${changed[@]}" <<'PY'
import json, os, sys
db = {os.path.realpath(e["file"]) for e in json.load(open(sys.argv[1]))}
for f in sys.argv[2:]:
    if os.path.realpath(f) in db:
        print(f)
PY
)
headers=()
for f in "${changed[@]}"; do
    case $f in *.h | *.hpp | *.inl) [ -f "$f" ] && headers+=("$f") ;; esac
done
filter='^$'
if [ ${#headers[@]} -gt 0 ]; then
    filter=$(printf '%s\n' "${headers[@]}" | sed 's/[.[\*^$()+?{|]/\\&/g' | paste -sd'|')
    filter="($filter)\$"
fi

if [ ${#sources[@]} -eq 0 ]; then
    echo "check-tidy: no touched source to check"
    exit 0
fi
echo "check-tidy: ${#sources[@]} source(s), ${#headers[@]} header(s)"
printf '%s\0' "${sources[@]}" |
    xargs -0 -P "$(nproc)" -n 1 "$tidy" -p "$build" --quiet --warnings-as-errors='*' \
        --header-filter="$filter"
