#!/usr/bin/env bash
# Makes a time-stamping authority in folder $1 for the loopback TSA of the tests: a root
# "ca.pem", the TSA's certificate "tsa.pem" (critical extended key usage timeStamping,
# RFC 3161 §2.3) and key, the configuration "tsa.cnf" of `openssl ts -reply` (policy
# 1.2.3.4.1, SHA-256 signatures, the TSA's name in its tokens), and an unrelated root
# "other-ca.pem" that anchors nothing of this TSA.
set -euo pipefail
dir="$1"
mkdir -p "${dir}"
cd "${dir}"

openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 30 \
    -subj "/CN=Loopback Time Stamp Root/O=QVT Tests" 2>/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -keyout other-ca.key -out other-ca.pem -days 30 \
    -subj "/CN=Unrelated Root/O=QVT Tests" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout tsa.key -out tsa.csr \
    -subj "/CN=Loopback TSA/O=QVT Tests" 2>/dev/null
cat > tsa.ext <<'EXT'
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = critical, timeStamping
EXT
openssl x509 -req -in tsa.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out tsa.pem \
    -days 30 -extfile tsa.ext 2>/dev/null
echo 01 > tsaserial

cat > tsa.cnf <<CNF
[ tsa ]
default_tsa = loopback
[ loopback ]
dir = ${PWD}
serial = \$dir/tsaserial
crypto_device = builtin
signer_cert = \$dir/tsa.pem
certs = \$dir/ca.pem
signer_key = \$dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
clock_precision_digits = 0
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
CNF
