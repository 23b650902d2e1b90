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
# shellcheck source=scripts/bench-common.sh
source "$(dirname "$0")/bench-common.sh"
bench_setup bench-encryption "$@"

opened="${tmp}/opened"
mkdir -p "${opened}"
encrypt_answers="${tmp}/encrypt.answers"
printf '%s\n' '300 = click 1' 'msgbox "delete the original file" = 7' > "${encrypt_answers}"
decrypt_answers="${tmp}/decrypt.answers"
printf '%s\n' "file = ${file}.qvt" '201 = type 201 "$QVT_CREDENTIAL_PASSWORD", click 1' \
    'msgbox "" = 1' > "${decrypt_answers}"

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
        -out "${work}/ref.p7m" "${cert}")
    read -r decrypt_s decrypt_k < <(measure "${tmp}/ref-decrypt.txt" \
        openssl cms -decrypt -binary -inform DER -in "${work}/ref.p7m" -recip "${cert}" \
        -inkey "${key}" -passin env:QVT_CREDENTIAL_PASSWORD -out "${work}/ref.out")
    cmp -s "${work}/ref.out" "${file}" || fail "openssl decrypted other bytes"
    rm -f "${work}/ref.out" "${work}/ref.p7m"
    ref_encrypt=("${encrypt_s}" "${encrypt_k}")
    ref_decrypt=("${decrypt_s}" "${decrypt_k}")
}

header
for ((run = 1; run <= runs; ++run)); do
    if ((run % 2 == 1)); then ours; reference; else reference; ours; fi
    row "${run}" encrypt "${ours_encrypt[@]}" "${ref_encrypt[@]}"
    row "${run}" decrypt "${ours_decrypt[@]}" "${ref_decrypt[@]}"
done
