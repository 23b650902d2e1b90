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

# "Signing with an Entrust profile" (docs/commands.md): a profile, a PKCS #12 file, set as the
# default on the Entrust settings page, imported with the documented command (its password
# from standard input here, where the reader types it), chosen in the signing wizard by its
# name and verified with its authority trusted and its revocation list installed.
cd "${HOME}"
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Entrust Example/CN=Entrust Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout ca.key -out ca.pem 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Entrust Example/CN=Bob Entrust" \
    -keyout bob.key -out bob.csr 2>/dev/null
printf 'basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\n' \
    > bob.ext
openssl x509 -req -in bob.csr -CA ca.pem -CAkey ca.key -set_serial 0x77 -days 30 \
    -extfile bob.ext -out bob.pem 2>/dev/null
openssl pkcs12 -export -name signing -inkey bob.key -in bob.pem -certfile ca.pem -caname ca \
    -passout pass:bob-secret -out bob.epf
printf '[ca]\ndefault_ca = entrust\n[entrust]\ndatabase = %s/index.txt\ncrlnumber = %s/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n' \
    "${HOME}" "${HOME}" > ca.cnf
: > index.txt
echo 01 > crlnumber
openssl ca -gencrl -config ca.cnf -keyfile ca.key -cert ca.pem -out ca.crl 2>/dev/null
"${prefix}/bin/qvt-reg" add 'HKCU\Software\Quenda Technologies\quenda QVT' /v EntDefProfile \
    /t REG_SZ /d "${HOME}/bob.epf" >/dev/null
import="$(grep -m1 '^    qvt-certutil -importpfx "$(qvt-reg query' "${repo}/docs/commands.md")" ||
    fail "no import command of the default Entrust profile in docs/commands.md"
PATH="${prefix}/bin:${PATH}" bash -c "${import/-importpfx/-importpfx -p -}" <<<"bob-secret" \
    >/dev/null || fail "the documented import of the default profile failed"
"${prefix}/bin/qvt-certutil" -addstore Root ca.pem >/dev/null
"${prefix}/bin/crlinst" -crl ca.crl -cer ca.pem >/dev/null || fail "the profile's CRL was not installed"
{
    echo '243 = selectRow 1049 "Bob Entrust", click 1'
    grep -v '^243 ' "${answers}"
} > entrust.answers
printf 'Hello\n' > profile.txt
output="$("${prefix}/bin/qvt-shell" --answers entrust.answers invoke Sign "${HOME}/profile.txt" \
    -- invoke Verify "${HOME}/profile.txt.qvt")" || fail "signing with the profile failed: ${output}"
echo "${output}"
grep -q "^Verification Result: Bob Entrust," <<<"${output}" || fail "not signed by the profile"
grep -qxF "Desktop Add-In - Decryption/Verification result: ${HOME}/profile.txt.qvt | File contains a valid signature." \
    <<<"${output}" || fail "the profile's signature is not valid"
