#!/bin/bash
# Makes the seeds of the kit's fuzz targets from the tests' PKI (../tests/data/make_pki.sh):
# OCSP answers of `openssl ocsp` (good, revoked, unknown, with and without the request's
# nonce, signed by the issuer or its responder) led by their request and the issuer's
# certificate, a sigRequired answer, CRLs as DER and PEM, and LDAP messages and URLs. Run from this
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
# The contents of LDAP messages as a directory sends them (a search result entry holding the
# CRL, a search result done, a bind response), and LDAP URLs of distribution points.
python3 - "$here/corpus/ldap" intermediate.crl <<'PY'
import sys
folder, crl = sys.argv[1], open(sys.argv[2], "rb").read()
def tlv(tag, body):
    n = len(body)
    length = bytes([n]) if n < 0x80 else bytes([0x80 | ((n.bit_length() + 7) // 8)]) + n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag]) + length + body
def s(text): return tlv(0x04, text.encode())
attribute = tlv(0x30, s("certificateRevocationList;binary") + tlv(0x31, tlv(0x04, crl)))
other = tlv(0x30, s("cn") + tlv(0x31, s("Kit Test Intermediate")))
seeds = {
    "entry": b"\x02\x01\x02" + tlv(0x64, s("cn=Kit Test Intermediate") + tlv(0x30, other + attribute)),
    "done": b"\x02\x01\x02" + tlv(0x65, b"\x0a\x01\x00" + s("") + s("")),
    "bind_response": b"\x02\x01\x01" + tlv(0x61, b"\x0a\x01\x00" + s("") + s("")),
    "url_attribute": b"ldap://127.0.0.1:389/cn=Kit%20Test%20CA,o=Quenda?certificateRevocationList;binary",
    "url_filter": b"ldaps://[::1]:636/o=Quenda?certificateRevocationList?sub?(&(objectClass=cRLDistributionPoint)(|(cn=Kit*CA)(!(cn>=b)))(cn=a\\2ab*c*d))?x-ext",
}
for name, data in seeds.items():
    open(folder + "/" + name, "wb").write(data)
PY
