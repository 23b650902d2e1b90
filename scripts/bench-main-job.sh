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
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
bench_setup bench-main-job "$@"

answers="${prefix}/share/qvt/answers/sign-verify.answers"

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
        openssl cms -sign -binary -stream -nodetach -in "${file}" -signer "${cert}" \
        -inkey "${key}" -passin env:QVT_CREDENTIAL_PASSWORD -md sha256 \
        -outform DER -out "${work}/ref.p7m")
    read -r verify_s verify_k < <(measure "${tmp}/ref-verify.txt" \
        openssl cms -verify -binary -inform DER -in "${work}/ref.p7m" -CAfile "${cert}" \
        -purpose any -out "${work}/ref.out")
    cmp -s "${work}/ref.out" "${file}" || fail "openssl extracted other bytes"
    rm -f "${work}/ref.out" "${work}/ref.p7m"
    ref_sign=("${sign_s}" "${sign_k}")
    ref_verify=("${verify_s}" "${verify_k}")
}

header
for ((run = 1; run <= runs; ++run)); do
    if ((run % 2 == 1)); then ours; reference; else reference; ours; fi
    row "${run}" sign "${ours_sign[@]}" "${ref_sign[@]}"
    row "${run}" verify "${ours_verify[@]}" "${ref_verify[@]}"
    row "${run}" job "$(sum "${ours_sign[0]}" "${ours_verify[0]}")" \
        "$(max "${ours_sign[1]}" "${ours_verify[1]}")" \
        "$(sum "${ref_sign[0]}" "${ref_verify[0]}")" "$(max "${ref_sign[1]}" "${ref_verify[1]}")"
done
