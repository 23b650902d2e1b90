#!/bin/bash
# Makes the seeds of the stored-response fuzz target: stored responses (the ResponseBytes of
# an OCSPResponse) from `openssl ocsp`, good, revoked and unknown, with and without
# nextUpdate, by name and by key. Run from this folder; the keys stay in a scratch folder.
set -euo pipefail
out="$PWD/corpus/stored_response"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -subj "/CN=Seed CA" -days 3650 \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for serial in 1001 1002 1003; do
    openssl req -new "${key[@]}" -keyout l$serial.key -out l$serial.csr -subj "/CN=L$serial" 2>/dev/null
    openssl x509 -req -in l$serial.csr -CA ca.pem -CAkey ca.key -set_serial 0x$serial \
        -days 3650 -out l$serial.pem 2>/dev/null
done
printf 'V\t351231235959Z\t\t1001\tunknown\t/CN=L1001\nR\t351231235959Z\t250601120000Z,keyCompromise\t1002\tunknown\t/CN=L1002\n' > index.txt
openssl ocsp -issuer ca.pem -cert l1001.pem -cert l1002.pem -cert l1003.pem -no_nonce -reqout req.der
# ResponseBytes: the content of the [0] of an OCSPResponse.
extract() { python3 -c '
import sys
d = open(sys.argv[1], "rb").read()
def header(b, i):
    i += 1; n = b[i]; i += 1
    if n & 0x80:
        k = n & 0x7f; n = int.from_bytes(b[i:i+k], "big"); i += k
    return i, n
i, _ = header(d, 0)
i, n = header(d, i); i += n
i, n = header(d, i)
open(sys.argv[2], "wb").write(d[i:i+n])' "$1" "$2"; }
openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -reqin req.der -respout r1.der -ndays 7 >/dev/null
openssl ocsp -index index.txt -CA ca.pem -rsigner ca.pem -rkey ca.key -reqin req.der -respout r2.der -resp_key_id -resp_no_certs >/dev/null
extract r1.der "$out/three_by_name_next_update.der"
extract r2.der "$out/three_by_key.der"
printf '\x30\x0d\x06\x09\x2b\x06\x01\x05\x05\x07\x30\x01\x02\x04\x00' > "$out/not_basic.der"
