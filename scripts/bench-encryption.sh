#!/usr/bin/env bash
# Times encryption and decryption of a file of a given size against the openssl pair, as
# scripts/bench-main-job.sh times signing and verification.
#
#   scripts/bench-encryption.sh [--build DIR] [--runs N] [--keep] SIZE
#
# SIZE as `head -c` takes it (e.g. 64M, 1G). The build (default out/release) is installed
# into a temporary prefix and system root as the README's install does, and a credential is
# made as the README's main job makes it (its password only in the environment). A file of
# SIZE random bytes is encrypted for that credential with `qvt-shell invoke Encrypt F`
# ("Choose Recipients" answered with the user's own certificate, AES-256) and the container
# decrypted with `qvt-office --zuloffice - decrypt` (its open dialog answered with F.qvt) into
# a folder of its own. The reference encrypts the same file for the same certificate
# (`openssl cms -encrypt -binary -stream -aes256`) and decrypts it with the same key
# (`openssl cms -decrypt -binary`). Each run times ours and the reference in turn (order
# swapped every run) and prints the wall time and peak resident memory of each step, and the
# ratio reference/ours (above 1: ours is faster). Not a test: CI never runs it. Needs about
# five times SIZE of free space in the temporary folder (TMPDIR).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="${repo}/out/release"
runs=1
keep=0
size=""
while [[ $# -gt 0 ]]; do
    case "$1" in
        --build) build="$2"; shift 2 ;;
        --runs) runs="$2"; shift 2 ;;
        --keep) keep=1; shift ;;
        -*) echo "usage: $0 [--build DIR] [--runs N] [--keep] SIZE" >&2; exit 1 ;;
        *) size="$1"; shift ;;
    esac
done
[[ -n "${size}" ]] || { echo "usage: $0 [--build DIR] [--runs N] [--keep] SIZE" >&2; exit 1; }
build="$(cd "${build}" && pwd)"

tmp="$(mktemp -d "${TMPDIR:-/tmp}/bench-encryption.XXXXXX")"
if [[ ${keep} -eq 0 ]]; then trap 'rm -rf "${tmp}"' EXIT; else echo "keeping ${tmp}"; fi
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
export XDG_DATA_HOME="${tmp}/data" XDG_CONFIG_HOME="${tmp}/config"
export HOME="${tmp}/home"
unset XDG_CURRENT_DESKTOP DISPLAY WAYLAND_DISPLAY
mkdir -p "${QVT_ROOT}" "${HOME}"
prefix="${tmp}/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null

# The credential's password lives only in this process's environment (the installed answers
# type it from there, openssl reads it from there).
QVT_CREDENTIAL_PASSWORD="bench-$(openssl rand -hex 12)"
export QVT_CREDENTIAL_PASSWORD
printf '%s\n' "${QVT_CREDENTIAL_PASSWORD}" |
    "${prefix}/bin/qvt-credential" new "CN=Ann Example;O=Example;C=DE;" --password-stdin >/dev/null ||
    fail "no credential"
eid="$(find "${HOME}" "${QVT_ROOT}" -name '*.eid' -print -quit)"
[[ -n "${eid}" ]] || fail "the credential file was not found"
# The same key and certificate for openssl; the key stays encrypted under the password.
openssl pkcs12 -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -clcerts -nokeys \
    -out "${tmp}/cert.pem" 2>/dev/null ||
    openssl pkcs12 -legacy -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -clcerts -nokeys \
        -out "${tmp}/cert.pem" || fail "cannot read the certificate"
openssl pkcs12 -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -nocerts \
    -passout env:QVT_CREDENTIAL_PASSWORD -out "${tmp}/key.pem" 2>/dev/null ||
    openssl pkcs12 -legacy -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -nocerts \
        -passout env:QVT_CREDENTIAL_PASSWORD -out "${tmp}/key.pem" || fail "cannot read the key"

work="${tmp}/work"
opened="${tmp}/opened"
mkdir -p "${work}" "${opened}"
file="${work}/data.bin"
head -c "${size}" /dev/urandom > "${file}"
bytes="$(stat -c %s "${file}")"
encrypt_answers="${tmp}/encrypt.answers"
printf '%s\n' '300 = click 1' 'msgbox "delete the original file" = 7' > "${encrypt_answers}"
decrypt_answers="${tmp}/decrypt.answers"
printf '%s\n' "file = ${file}.qvt" '201 = type 201 "$QVT_CREDENTIAL_PASSWORD", click 1' \
    'msgbox "" = 1' > "${decrypt_answers}"

# Runs a command under /usr/bin/time; prints "SECONDS KIB" (wall time, peak resident set).
measure() {
    local out="$1"; shift
    /usr/bin/time -f '%e %M' -o "${tmp}/time.txt" "$@" >"${out}" 2>&1 || {
        cat "${out}" >&2
        fail "$* ended with an error"
    }
    cat "${tmp}/time.txt"
}

ours() {
    rm -f "${file}.qvt" "${opened}/"*
    read -r encrypt_s encrypt_k < <(measure "${tmp}/ours-encrypt.txt" \
        "${prefix}/bin/qvt-shell" --answers "${encrypt_answers}" invoke Encrypt "${file}")
    [[ -f "${file}.qvt" ]] || { cat "${tmp}/ours-encrypt.txt" >&2; fail "ours did not encrypt"; }
    read -r decrypt_s decrypt_k < <(cd "${opened}" && measure "${tmp}/ours-decrypt.txt" \
        "${prefix}/bin/qvt-office" --answers "${decrypt_answers}" --zuloffice - decrypt)
    cmp -s "${opened}/data.bin" "${file}" || fail "ours decrypted other bytes"
    rm -f "${file}.qvt" "${opened}/"*
    ours_encrypt=("${encrypt_s}" "${encrypt_k}")
    ours_decrypt=("${decrypt_s}" "${decrypt_k}")
}

reference() {
    rm -f "${work}/ref.p7m" "${work}/ref.out"
    read -r encrypt_s encrypt_k < <(measure "${tmp}/ref-encrypt.txt" \
        openssl cms -encrypt -binary -stream -aes256 -in "${file}" -outform DER \
        -out "${work}/ref.p7m" "${tmp}/cert.pem")
    read -r decrypt_s decrypt_k < <(measure "${tmp}/ref-decrypt.txt" \
        openssl cms -decrypt -binary -inform DER -in "${work}/ref.p7m" -recip "${tmp}/cert.pem" \
        -inkey "${tmp}/key.pem" -passin env:QVT_CREDENTIAL_PASSWORD -out "${work}/ref.out")
    cmp -s "${work}/ref.out" "${file}" || fail "openssl decrypted other bytes"
    rm -f "${work}/ref.out" "${work}/ref.p7m"
    ref_encrypt=("${encrypt_s}" "${encrypt_k}")
    ref_decrypt=("${decrypt_s}" "${decrypt_k}")
}

ratio() { awk -v r="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f", r / o; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }

echo "file: ${bytes} bytes; build: ${build}"
printf '%-4s %-8s %10s %9s %10s %9s %7s\n' run step "ours s" "ours MiB" "openssl s" "ossl MiB" ratio
for ((run = 1; run <= runs; ++run)); do
    if ((run % 2 == 1)); then ours; reference; else reference; ours; fi
    printf '%-4s %-8s %10s %9s %10s %9s %7s\n' "${run}" encrypt "${ours_encrypt[0]}" \
        "$(mib "${ours_encrypt[1]}")" "${ref_encrypt[0]}" "$(mib "${ref_encrypt[1]}")" \
        "$(ratio "${ref_encrypt[0]}" "${ours_encrypt[0]}")"
    printf '%-4s %-8s %10s %9s %10s %9s %7s\n' "${run}" decrypt "${ours_decrypt[0]}" \
        "$(mib "${ours_decrypt[1]}")" "${ref_decrypt[0]}" "$(mib "${ref_decrypt[1]}")" \
        "$(ratio "${ref_decrypt[0]}" "${ours_decrypt[0]}")"
done
