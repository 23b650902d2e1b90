#!/usr/bin/env bash
# Makes the seeds of the provider's fuzz target with the openssl command: a certificate with
# an OCSP location and a distribution point, one without either, OCSP responses of a
# responder (good, revoked) and a sigRequired response.
#   make_corpus.sh <folder of the kit tests' PKI (platform/vtk/tests/data/make_pki.sh)>
set -euo pipefail
pki="$1"
out="$(cd "$(dirname "$0")" && pwd)/corpus/provider_input"
mkdir -p "${out}"
cp "${pki}/good.der" "${out}/leaf_with_aia_and_crldp.der"
cp "${pki}/root.der" "${out}/root_without_extensions.der"
cd "${pki}"
for name in good revoked; do
    openssl ocsp -issuer intermediate.pem -cert "${name}.pem" -no_nonce -reqout "/tmp/$$.req"
    openssl ocsp -index index.txt -CA intermediate.pem -rsigner responder.pem -rkey responder.key \
        -reqin "/tmp/$$.req" -respout "${out}/response_${name}.der" >/dev/null
done
rm -f "/tmp/$$.req"
printf '\x30\x03\x0a\x01\x05' > "${out}/sig_required.der"
