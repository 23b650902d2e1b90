#!/bin/bash
# Makes the seeds of the kit's fuzz targets from the tests' PKI (../tests/data/make_pki.sh):
# OCSP answers of `openssl ocsp` (good, revoked, unknown, with and without the request's
# nonce, signed by the issuer or its responder) led by their request and the issuer's
# certificate, a sigRequired answer, and CRLs as DER, PEM and an LDAP answer. Run from this
# folder; the keys stay in a scratch folder.
set -euo pipefail
here="$PWD"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../tests/data/make_pki.sh" "$work"
cd "$work"
# Two-byte big-endian length, then the file.
part() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.buffer.write(len(d).to_bytes(2, "big") + d)' "$1"; }
seed() {  # name request signer [options]
    local name=$1 request=$2 signer=$3
    shift 3
    openssl ocsp -index index.txt -CA intermediate.pem -rsigner "$signer.pem" -rkey "$signer.key" \
        -reqin "$request" -respout answer.der "$@" >/dev/null
    { part "$request"; part intermediate.der; cat answer.der; } > "$here/corpus/ocsp_answer/$name"
}
openssl ocsp -issuer intermediate.pem -cert good.pem -cert revoked.pem -cert unlisted.pem \
    -reqout three.der
openssl ocsp -issuer intermediate.pem -cert good.pem -no_nonce -reqout plain.der
seed three_by_responder three.der responder
seed three_by_issuer_key_id three.der intermediate -resp_key_id -ndays 1
seed good_without_nonce plain.der responder
{ part plain.der; part intermediate.der; printf '\x30\x03\x0a\x01\x05'; } > "$here/corpus/ocsp_answer/sig_required"
cp intermediate.crl "$here/corpus/crl/intermediate.der"
cp intermediate.crl.pem "$here/corpus/crl/intermediate.pem"
{ printf 'DN: cn=Kit Test Intermediate\n\tcn: Kit Test Intermediate\n\tcertificateRevocationList;binary: '
  openssl base64 -A -in intermediate.crl; printf '\n\n'; } > "$here/corpus/crl/ldap_answer.txt"
