#!/usr/bin/env bash
# The README's example: the suite installed into a temporary prefix and system root, then
# the installed sign-and-verify.sh signs and verifies a file with a throwaway authority.
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
# The file managers' menus that registering the shell extension writes stay in the test too.
export XDG_DATA_HOME="${tmp}/data"
mkdir -p "${QVT_ROOT}"
prefix="${tmp}/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
[[ -x "${prefix}/share/qvt/examples/sign-and-verify.sh" ]] || fail "the example is not installed"
output="$("${prefix}/share/qvt/examples/sign-and-verify.sh")" || fail "the example failed: ${output}"
echo "${output}"
grep -qx "verified: 0x46804 (the signature is valid)" <<<"${output}" || fail "not verified"
grep -qx "signer: Example Signer" <<<"${output}" || fail "no signer's name"

# The README's first command: a credential made once with qvt-credential, then a file signed
# and the container verified through the file manager's host, answered by the installed
# rules (the password from the environment).
export HOME="${tmp}/home"
mkdir -p "${HOME}"
export QVT_CREDENTIAL_PASSWORD="Ann-Example-Secret-1"
made="$(printf '%s\n' "${QVT_CREDENTIAL_PASSWORD}" |
    "${prefix}/bin/qvt-credential" new "CN=Ann Example;O=Example;C=DE;" --password-stdin)" ||
    fail "no credential: ${made}"
printf 'Hello\n' > "${HOME}/hello.txt"
answers="${prefix}/share/qvt/answers/sign-verify.answers"
status=0
output="$("${prefix}/bin/qvt-shell" --answers "${answers}" invoke Sign "${HOME}/hello.txt" \
    -- invoke Verify "${HOME}/hello.txt.qvt")" || status=$?
echo "${output}"
[[ ${status} -eq 0 ]] || fail "the main job ended with ${status}"
[[ -s "${HOME}/hello.txt.qvt" ]] || fail "no container"
signed="Desktop Add-In Message: Signing completed successfully."
verified="Desktop Add-In - Decryption/Verification result: ${HOME}/hello.txt.qvt | File contains a valid signature."
[[ "$(grep -xF -e "${signed}" -e "${verified}" <<<"${output}")" == "${signed}"$'\n'"${verified}" ]] ||
    fail "the main job's two lines are missing or out of order"
[[ "${output}" != *"${QVT_CREDENTIAL_PASSWORD}"* ]] || fail "the password was shown"

# The file manager's "Inkwright -> Sign": the KDE service menu's Exec line, run as Dolphin
# runs it (%F the selected files), gives the same transcript.
menu="${XDG_DATA_HOME}/kio/servicemenus/qvt-inkwright.desktop"
exec_line="$(awk '/^\[Desktop Action Sign\]/ { inside = 1; next } /^\[/ { inside = 0 }
                  inside && /^Exec=/ { print substr($0, 6); exit }' "${menu}")"
[[ -n "${exec_line}" ]] || fail "no Sign action in ${menu}"
read -r -a words <<<"${exec_line}"
command=()
for word in "${words[@]}"; do
    if [[ "${word}" == "%F" ]]; then command+=("${HOME}/again.txt"); else command+=("${word}"); fi
done
printf 'Hello\n' > "${HOME}/again.txt"
again="$(QVT_UI_ANSWERS="${answers}" "${command[@]}")" || fail "the service menu's Sign failed"
first="$(sed -n '/^answer /q;p' <<<"${output}")"
[[ "${again}" == "${first//hello.txt/again.txt}"$'\n'"answer 0x00000000" ]] ||
    fail "the service menu's Sign showed: ${again}"
