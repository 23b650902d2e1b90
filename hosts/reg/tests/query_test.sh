#!/usr/bin/env bash
# qvt-reg query: a key without a default value is not a missing key.
set -euo pipefail
reg="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
mkdir -p "${QVT_ROOT}"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${reg}" add "HKLM\\Software\\Test" /v Count /t REG_DWORD /d 2 || fail "add"

status=0
"${reg}" query "HKLM\\Software\\Test" > "${tmp}/out" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 2 ]] || fail "a key without a default value gave ${status}, not 2"
grep -q "has no default value" "${tmp}/error" || fail "the message: $(cat "${tmp}/error")"
grep -q "does not exist" "${tmp}/error" && fail "the key was said not to exist"

status=0
"${reg}" query "HKLM\\Software\\Missing" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 2 ]] || fail "a missing key gave ${status}, not 2"
grep -q "Missing does not exist" "${tmp}/error" || fail "the message: $(cat "${tmp}/error")"

"${reg}" add "HKLM\\Software\\Test" /d "the default" || fail "add the default"
[[ "$("${reg}" query "HKLM\\Software\\Test")" == "the default" ]] || fail "the default value"
echo "query: as expected"
