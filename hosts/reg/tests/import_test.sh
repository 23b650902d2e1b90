#!/usr/bin/env bash
# qvt-reg import: REGEDIT4 text is applied whole; text that does not parse changes nothing.
set -euo pipefail
reg="$1"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
mkdir -p "${QVT_ROOT}"
fail() { echo "FAILED: $*" >&2; exit 1; }

printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"Count"=dword:00000002\n"Path"="/a \\"b\\" \\\\c"\n' \
    > "${tmp}/good.reg"
"${reg}" import "${tmp}/good.reg" || fail "a good file was refused"
[[ "$("${reg}" query "HKLM\\Software\\Test" /v Count)" == 2 ]] || fail "dword"
[[ "$("${reg}" query "HKLM\\Software\\Test" /v Path)" == '/a "b" \c' ]] || fail "quoted text"

"${reg}" export HKLM "${tmp}/before.reg"
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"Count"=dword:00000003\n"Bad"=what\n' \
    > "${tmp}/bad.reg"
status=0
"${reg}" import "${tmp}/bad.reg" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 3 ]] || fail "a text that does not parse gave ${status}, not 3"
grep -q "line 5" "${tmp}/error" || fail "the message names no line: $(cat "${tmp}/error")"
"${reg}" export HKLM "${tmp}/after.reg"
cmp -s "${tmp}/before.reg" "${tmp}/after.reg" || fail "a refused import changed the registry"

status=0
"${reg}" import "${tmp}/missing.reg" 2>/dev/null || status=$?
[[ ${status} -eq 2 ]] || fail "a missing file gave ${status}, not 2"

# A folder where the file should be is refused in words, and nothing changes.
mkdir "${tmp}/folder.reg"
status=0
"${reg}" import "${tmp}/folder.reg" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 3 ]] || fail "a folder gave ${status}, not 3"
grep -qF "folder.reg: is a folder, not a file" "${tmp}/error" ||
    fail "the message for a folder: $(cat "${tmp}/error")"
"${reg}" export HKLM "${tmp}/after.reg"
cmp -s "${tmp}/before.reg" "${tmp}/after.reg" || fail "a refused import changed the registry"
# An export into a folder is refused in words too, with the status of a file that cannot be
# written.
status=0
"${reg}" export HKLM "${tmp}/folder.reg" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 3 ]] || fail "an export into a folder gave ${status}, not 3"
grep -qF "folder.reg: is a folder, not a file" "${tmp}/error" ||
    fail "the message for an export into a folder: $(cat "${tmp}/error")"
# Removals apply where their values are, and make no key: a value of a key that is not there
# is removed already. The uninstall takes its values out so, in one step.
printf 'REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Test]\n"Count"=-\n\n[HKEY_LOCAL_MACHINE\\Software\\Gone]\n"Any"=-\n' \
    > "${tmp}/removals.reg"
"${reg}" import "${tmp}/removals.reg" || fail "removals were refused"
status=0
"${reg}" query "HKLM\\Software\\Test" /v Count >/dev/null 2>&1 || status=$?
[[ ${status} -eq 2 ]] || fail "a removed value is still there (${status})"
[[ "$("${reg}" query "HKLM\\Software\\Test" /v Path)" == '/a "b" \c' ]] || fail "a value kept"
status=0
"${reg}" query "HKLM\\Software\\Gone" >/dev/null 2>&1 || status=$?
[[ ${status} -eq 2 ]] || fail "removing a value made its key (${status})"
# An export whose file cannot be written says why in the system's words, as every host does:
# past a file-size limit (the signal ignored, so that the write fails), into a folder that
# cannot be written (immutable; skipped where chattr cannot make one).
"${reg}" add "HKLM\\Software\\Large" /v Text /d "$(printf '%04000d' 0)" || fail "a large value"
status=0
bash -c 'trap "" XFSZ; ulimit -f 1; exec "$@"' _ "${reg}" export HKLM "${tmp}/limited.reg" \
    2> "${tmp}/error" || status=$?
[[ ${status} -eq 3 ]] || fail "an export past a file-size limit gave ${status}, not 3"
grep -qF "File too large" "${tmp}/error" ||
    fail "the message for an export past a file-size limit: $(cat "${tmp}/error")"
status=0
"${reg}" export HKLM "${tmp}/no folder/out.reg" 2> "${tmp}/error" || status=$?
[[ ${status} -eq 3 ]] || fail "an export into a folder that is not there gave ${status}, not 3"
grep -qF "out.reg: no such folder" "${tmp}/error" ||
    fail "the message for an export into a folder that is not there: $(cat "${tmp}/error")"
mkdir -p "${tmp}/locked"
if chattr +i "${tmp}/locked" 2>/dev/null; then
    status=0
    "${reg}" export HKLM "${tmp}/locked/out.reg" 2> "${tmp}/error" || status=$?
    chattr -i "${tmp}/locked"
    [[ ${status} -eq 3 ]] || fail "an export into an immutable folder gave ${status}, not 3"
    grep -qF "Permission denied" "${tmp}/error" ||
        fail "the message for an export into an immutable folder: $(cat "${tmp}/error")"
fi
echo "import: as expected"
