#!/bin/sh
# Makes the seed corpora of the cert_info and signature fuzz targets with the openssl
# command: small self-signed certificates (RSA with many extensions, version 1, EC,
# GeneralizedTime validity, extension values that are not what their type says), and
# signatures made with the version 1 certificate, whose bytes the signature target carries
# (signature_cert.inc).
set -e
here=$(cd "$(dirname "$0")" && pwd)
out=$here/corpus/cert_info
sigs=$here/corpus/signature
mkdir -p "$out" "$sigs"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ca.cnf <<'CNF'
[ ca ]
default_ca = ca_default
[ ca_default ]
database = index.txt
serial = serial
new_certs_dir = .
policy = policy_any
unique_subject = no
[ policy_any ]
commonName = optional
[ req ]
distinguished_name = dn
[ dn ]
[ full ]
basicConstraints = critical,CA:TRUE,pathlen:3
keyUsage = critical,digitalSignature,keyCertSign
extendedKeyUsage = serverAuth,emailProtection
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
subjectAltName = DNS:www.example.com,email:someone@example.com
issuerAltName = DNS:issuer.example.com
nameConstraints = critical,permitted;DNS:.example.com
crlDistributionPoints = URI:http://crl.example.com/a.crl
certificatePolicies = 1.2.3.4
authorityInfoAccess = OCSP;URI:http://ocsp.example.com/
1.3.6.1.4.1.32473.0.2 = critical,DER:04:03:41:42:43
[ odd ]
subjectKeyIdentifier = DER:02:01:05
crlDistributionPoints = DER:FF
CNF
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:512 -out rsa.key 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out ec.key
make() { # name key subject start end [extensions]
    : > index.txt; echo 8F > serial
    openssl req -new -config ca.cnf -key "$2" -subj "$3" -out req.csr
    openssl ca -batch -md sha256 -selfsign -config ca.cnf -keyfile "$2" -in req.csr -out "$1.pem" \
        -startdate "$4" -enddate "$5" -preserveDN -notext ${6:+-extensions $6} \
        >/dev/null 2>&1 || { echo "openssl ca failed for $1" >&2; exit 1; }
    openssl x509 -in "$1.pem" -outform DER -out "$out/$1"
}
make full rsa.key "/C=XX/O=Test Org/OU=Unit/title=T/CN=Test User/emailAddress=a@b.c" \
    20300101000000Z 20300102000000Z full
make v1 rsa.key "/CN=Plain" 20300101000000Z 20300102000000Z
make ec ec.key "/serialNumber=42/street=Main/postalCode=1/CN=E" 20300101000000Z 20300102000000Z
make gentime rsa.key "/CN=Far" 20300101000000Z 20600101000000Z
make odd rsa.key "/CN=Odd" 20300101000000Z 20300102000000Z odd

# Signatures: with and without the signer's certificate, and the bare SignedData (the
# SignedData inside the ContentInfo's [0], at offset 19 for these sizes).
printf 'signed\n' > data.txt
openssl cms -sign -binary -nodetach -in data.txt -signer v1.pem -inkey rsa.key -outform DER \
    -out "$sigs/with_cert"
openssl cms -sign -binary -nodetach -nocerts -in data.txt -signer v1.pem -inkey rsa.key \
    -outform DER -out "$sigs/without_cert"
openssl asn1parse -inform DER -in "$sigs/with_cert" -strparse 19 -noout -out "$sigs/signed_data"
{
    echo "// The version 1 certificate of corpus/cert_info/v1, made by make_cert_corpus.sh."
    od -An -v -tx1 "$out/v1" | sed 's/ *\([0-9a-f][0-9a-f]\)/0x\1, /g; s/, $/,/'
} > "$here/signature_cert.inc"
