#!/usr/bin/env bash
# qvt-reg query: a key lists its values and subkeys, a value prints its data; a key without a
# default value is not a missing key.
set -euo pipefail
reg="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
mkdir -p "${QVT_ROOT}"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${reg}" add "HKLM\\Software\\Test" /v Count /t REG_DWORD /d 2 || fail "add"
"${reg}" add "HKLM\\Software\\Test" /v Name /d "a name" || fail "add a text"
"${reg}" add "HKLM\\Software\\Test\\Sub" || fail "add a subkey"

"${reg}" query "HKLM\\Software\\Test" > "${tmp}/out" || fail "listing the key"
expected="HKLM\\Software\\Test
    Count    REG_DWORD    0x2
    Name    REG_SZ    a name

HKLM\\Software\\Test\\Sub"
[[ "$(cat "${tmp}/out")" == "${expected}" ]] || fail "the listing: $(cat "${tmp}/out")"
[[ "$("${reg}" query "HKLM\\Software\\Test" /v Count)" == "2" ]] || fail "a value's data"

status=0
"${reg}" query "HKLM\\Software\\Test" /ve > "${tmp}/out" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 2 ]] || fail "a key without a default value gave ${status}, not 2"
grep -q "has no default value" "${tmp}/error" || fail "the message: $(cat "${tmp}/error")"
grep -q "does not exist" "${tmp}/error" && fail "the key was said not to exist"

status=0
"${reg}" query "HKLM\\Software\\Missing" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 2 ]] || fail "a missing key gave ${status}, not 2"
grep -q "Missing does not exist" "${tmp}/error" || fail "the message: $(cat "${tmp}/error")"

"${reg}" add "HKLM\\Software\\Test" /d "the default" || fail "add the default"
[[ "$("${reg}" query "HKLM\\Software\\Test" /ve)" == "the default" ]] || fail "the default value"
"${reg}" query "HKLM\\Software\\Test" | grep -qx "    (Default)    REG_SZ    the default" ||
    fail "the default value in the listing"
status=0
"${reg}" query "HKLM\\Software\\Test" /v Count /ve 2> /dev/null || status=$?
[[ ${status} -eq 1 ]] || fail "/v with /ve gave ${status}, not 1"

# A number that is not one, or does not fit 32 bits, is refused as a wrong command line and
# stores nothing; decimal and hexadecimal numbers are taken.
for data in notanumber 12abc "" -1 4294967296; do
    status=0
    "${reg}" add "HKLM\Software\Test" /v Refused /t REG_DWORD /d "${data}" 2> "${tmp}/error" ||
        status=$?
    [[ ${status} -eq 1 ]] || fail "REG_DWORD \"${data}\" gave ${status}, not 1"
    grep -q "not a number" "${tmp}/error" || fail "the message for \"${data}\": $(cat "${tmp}/error")"
    "${reg}" query "HKLM\Software\Test" /v Refused >/dev/null 2>&1 && fail "\"${data}\" was stored"
done
for data in 0x10 16 4294967295; do
    "${reg}" add "HKLM\Software\Test" /v Taken /t REG_DWORD /d "${data}" || fail "REG_DWORD ${data}"
done
[[ "$("${reg}" query "HKLM\Software\Test" /v Taken)" == 4294967295 ]] || fail "the largest number"

# delete /ifempty takes several keys and deletes each that holds nothing, in the order given:
# an inner key first leaves its parent empty for the next. A key that holds something, or
# is not there, stays as it is and does not stop the others.
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Empty\\Inner]\n' > "${tmp}/empty.reg"
"${reg}" import "${tmp}/empty.reg" || fail "make Empty\\Inner"
"${reg}" add "HKLM\\Software\\Kept" /v Held /d yes || fail "add Kept"
"${reg}" delete "HKLM\\Software\\Empty\\Inner" "HKLM\\Software\\Kept" "HKLM\\Software\\Nowhere" \
    "HKLM\\Software\\Empty" /ifempty 2>/dev/null || true
for gone in "Empty\\Inner" Empty; do
    "${reg}" query "HKLM\\Software\\${gone}" >/dev/null 2>&1 && fail "${gone} was not deleted"
done
[[ "$("${reg}" query "HKLM\\Software\\Kept" /v Held)" == yes ]] || fail "a key that holds a value"
status=0
"${reg}" delete "HKLM\\Software\\Test" "HKLM\\Software\\Kept" /v Held 2>/dev/null || status=$?
[[ ${status} -eq 1 ]] || fail "several keys without /ifempty gave ${status}, not 1"
echo "query: as expected"
