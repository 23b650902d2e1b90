#!/usr/bin/env bash
# Times the README's main job on a file of a given size against the openssl pair.
#
#   scripts/bench-main-job.sh [--build DIR] [--runs N] [--keep] SIZE
#
# SIZE as `head -c` takes it (e.g. 64M, 1G). The build (default out/release) is installed
# into a temporary prefix and system root as the README's install does; a credential is made
# as the README's main job makes it (its password only in the environment, generated here);
# a file of SIZE random bytes is signed with `qvt-shell invoke Sign F` and the container
# verified with `qvt-shell invoke Verify F.qvt`, answered by the installed rules. The
# reference signs the same file with the same key and certificate as an attached signature
# (`openssl cms -sign -binary -stream -nodetach`) and verifies it (`openssl cms -verify`).
# Each run times ours and the reference in turn (order swapped every run) and prints the
# wall time and peak resident memory of each step, and the ratio reference/ours (above 1:
# ours is faster). Not a test: CI never runs it. Needs about four times SIZE of free space in
# the temporary folder (TMPDIR).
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

tmp="$(mktemp -d "${TMPDIR:-/tmp}/bench-main-job.XXXXXX")"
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
mkdir -p "${work}"
file="${work}/data.bin"
head -c "${size}" /dev/urandom > "${file}"
bytes="$(stat -c %s "${file}")"
answers="${prefix}/share/qvt/answers/sign-verify.answers"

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
    rm -f "${file}.qvt" "${work}/data.bin.qvt."*
    read -r sign_s sign_k < <(measure "${tmp}/ours-sign.txt" \
        "${prefix}/bin/qvt-shell" --answers "${answers}" invoke Sign "${file}")
    grep -qxF "Desktop Add-In Message: Signing completed successfully." "${tmp}/ours-sign.txt" ||
        { cat "${tmp}/ours-sign.txt" >&2; fail "ours did not sign"; }
    # Verification extracts the content beside the container: keep the original apart.
    mv "${file}" "${file}.orig"
    read -r verify_s verify_k < <(measure "${tmp}/ours-verify.txt" \
        "${prefix}/bin/qvt-shell" --answers "${answers}" invoke Verify "${file}.qvt")
    grep -qF "| File contains a valid signature." "${tmp}/ours-verify.txt" ||
        { cat "${tmp}/ours-verify.txt" >&2; fail "ours did not verify"; }
    if [[ -f "${file}" ]]; then
        cmp -s "${file}" "${file}.orig" || fail "ours extracted other bytes"
        rm -f "${file}"
    fi
    mv "${file}.orig" "${file}"
    ours_sign=("${sign_s}" "${sign_k}")
    ours_verify=("${verify_s}" "${verify_k}")
}

reference() {
    rm -f "${work}/ref.p7m" "${work}/ref.out"
    read -r sign_s sign_k < <(measure "${tmp}/ref-sign.txt" \
        openssl cms -sign -binary -stream -nodetach -in "${file}" -signer "${tmp}/cert.pem" \
        -inkey "${tmp}/key.pem" -passin env:QVT_CREDENTIAL_PASSWORD -md sha256 \
        -outform DER -out "${work}/ref.p7m")
    read -r verify_s verify_k < <(measure "${tmp}/ref-verify.txt" \
        openssl cms -verify -binary -inform DER -in "${work}/ref.p7m" -CAfile "${tmp}/cert.pem" \
        -purpose any -out "${work}/ref.out")
    cmp -s "${work}/ref.out" "${file}" || fail "openssl extracted other bytes"
    rm -f "${work}/ref.out" "${work}/ref.p7m"
    ref_sign=("${sign_s}" "${sign_k}")
    ref_verify=("${verify_s}" "${verify_k}")
}

ratio() { awk -v r="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f", r / o; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

echo "file: ${bytes} bytes; build: ${build}"
printf '%-4s %-7s %10s %9s %10s %9s %7s\n' run step "ours s" "ours MiB" "openssl s" "ossl MiB" ratio
for ((run = 1; run <= runs; ++run)); do
    if ((run % 2 == 1)); then ours; reference; else reference; ours; fi
    printf '%-4s %-7s %10s %9s %10s %9s %7s\n' "${run}" sign "${ours_sign[0]}" "$(mib "${ours_sign[1]}")" \
        "${ref_sign[0]}" "$(mib "${ref_sign[1]}")" "$(ratio "${ref_sign[0]}" "${ours_sign[0]}")"
    printf '%-4s %-7s %10s %9s %10s %9s %7s\n' "${run}" verify "${ours_verify[0]}" "$(mib "${ours_verify[1]}")" \
        "${ref_verify[0]}" "$(mib "${ref_verify[1]}")" "$(ratio "${ref_verify[0]}" "${ours_verify[0]}")"
    o="$(sum "${ours_sign[0]}" "${ours_verify[0]}")"
    r="$(sum "${ref_sign[0]}" "${ref_verify[0]}")"
    printf '%-4s %-7s %10s %9s %10s %9s %7s\n' "${run}" "job" "${o}" \
        "$(mib "$(max "${ours_sign[1]}" "${ours_verify[1]}")")" "${r}" \
        "$(mib "$(max "${ref_sign[1]}" "${ref_verify[1]}")")" "$(ratio "${r}" "${o}")"
done
