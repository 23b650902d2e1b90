#!/bin/bash
# Runs every libFuzzer target of the asan preset for a while, and keeps what it finds.
#
#   scripts/fuzz.sh [SECONDS]        (default 60 a target)
#
# Builds the asan preset's fuzz binaries, then runs each for SECONDS on a copy of its checked-in
# corpus, FUZZ_PARALLEL at once (default 2). Afterwards the inputs of the run that reach code
# the corpus did not are merged into the checked-in corpus (libFuzzer's -merge, so the corpus
# grows by what adds coverage only), and every input that made a target fail (crash, leak,
# time-out, sanitizer report) is copied there as "fault-<hash>" (an input that only ran slowly
# as "slow-<hash>"): CI replays the corpora as
# tests, so such an input fails them until its fault is mended. A summary line per target
# and the faults found end the run; the exit status is 1 when any target failed.
#
# Environment: FUZZ_FILTER, an extended regular expression that a target's whole name (without
# "fuzz_") must match; FUZZ_JOBS, the build's parallel jobs (default 4); FUZZ_PARALLEL.
set -euo pipefail

seconds=${1:-60}
parallel=${FUZZ_PARALLEL:-2}
jobs=${FUZZ_JOBS:-4}
filter=${FUZZ_FILTER:-.*}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/out/asan"
cd "$root"

cmake --preset asan >/dev/null
# Each target's name and corpus, from the replay test that CMake registers for it:
#   add_test([=[fuzz_<name>_corpus]=] "<build>/.../fuzz_<name>_replay" "<corpus>")
mapfile -t pairs < <(find "$build" -name CTestTestfile.cmake -exec cat {} + |
    sed -n 's|^add_test(\[=\[fuzz_.*_corpus\]=\] ".*/fuzz_\(.*\)_replay" "\(.*\)")$|\1 \2|p' |
    sort | grep -E "^($filter) " || true)
if [ "${#pairs[@]}" -eq 0 ]; then
    echo "fuzz.sh: no fuzz targets match '$filter'" >&2
    exit 1
fi
targets=()
for pair in "${pairs[@]}"; do targets+=("fuzz_${pair%% *}"); done
cmake --build --preset asan -j "$jobs" --target "${targets[@]}"

work=$(mktemp -d "${TMPDIR:-/tmp}/qvt-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

run_one() {
    local name=${1%% *} corpus=${1#* }
    local binary
    binary=$(find "$build" -type f -name "fuzz_$name" -perm -u+x | head -n 1)
    if [ -z "$binary" ]; then
        echo "$name: no fuzz binary" >&2
        return 1
    fi
    local dir="$work/$name"
    mkdir -p "$dir/corpus" "$dir/faults"
    cp -r "$corpus/." "$dir/corpus/" 2>/dev/null || true
    local status=0
    "$binary" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2560 -print_final_stats=1 \
        -artifact_prefix="$dir/faults/" "$dir/corpus" >"$dir/log" 2>&1 || status=$?
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -n 1)
    "$binary" -merge=1 "$corpus" "$dir/corpus" >"$dir/merge.log" 2>&1 || true
    # libFuzzer also keeps inputs that only ran slowly ("slow-unit-..."), without failing: they
    # join the corpus as "slow-<hash>" to be looked at, not as faults.
    for fault in "$dir"/faults/*; do
        [ -f "$fault" ] || continue
        local kind=fault
        case "$(basename "$fault")" in slow-unit-*) kind=slow ;; esac
        cp "$fault" "$corpus/$kind-$(sha1sum "$fault" | cut -c1-16)"
    done
    local found
    found=$(find "$dir/faults" -type f ! -name 'slow-unit-*' | wc -l)
    printf '%-40s %6ss %10s runs  %s\n' "$name" "$seconds" "${runs:-?}" \
        "$([ "$status" -eq 0 ] && echo ok || echo "FAULT ($found input(s); log: see below)")"
    if [ "$status" -ne 0 ]; then
        grep -m 3 -E 'ERROR|runtime error|SUMMARY' "$dir/log" | sed 's/^/    /'
        return 1
    fi
}
export -f run_one
export seconds build work

failed=0
printf '%s\n' "${pairs[@]}" | xargs -P "$parallel" -I{} bash -c 'run_one "$@"' _ {} || failed=1
exit "$failed"
