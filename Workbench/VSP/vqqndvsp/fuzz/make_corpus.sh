#!/bin/bash
# Makes the seeds of the reply-response fuzz target: a certificate and its issuer (each a
# 2-byte big-endian length and the DER) followed by a CAM reply's response bytes (a text
# header, CR LF CR LF, an OCSPResponse from `openssl ocsp`): a response about the
# certificate, one about another certificate, and one without the blank line. Run from this
# folder; the keys stay in a scratch folder.
set -euo pipefail
out="$PWD/corpus/reply_response"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${key[@]}" -keyout ca.key -out ca.pem -subj "/CN=Seed CA" -days 3650 \
    -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
for serial in 1001 1002; do
    openssl req -new "${key[@]}" -keyout l$serial.key -out l$serial.csr -subj "/CN=L$serial" 2>/dev/null
    openssl x509 -req -in l$serial.csr -CA ca.pem -CAkey ca.key -set_serial 0x$serial \
        -days 3650 -out l$serial.pem 2>/dev/null
done
printf 'V\t351231235959Z\t\t1001\tunknown\t/CN=L1001\nV\t351231235959Z\t\t1002\tunknown\t/CN=L1002\n' > index.txt
openssl x509 -in l1001.pem -outform DER -out leaf.der
openssl x509 -in ca.pem -outform DER -out ca.der
for serial in 1001 1002; do
    openssl ocsp -issuer ca.pem -cert l$serial.pem -no_nonce -reqout req$serial.der
    openssl ocsp -reqin req$serial.der -index index.txt -rsigner ca.pem -rkey ca.key -CA ca.pem \
        -respout resp$serial.der 2>/dev/null
done
seed() {  # seed <file> <header> <response>
    python3 - "$@" <<'PY'
import sys
out, header, response = sys.argv[1], sys.argv[2].encode().decode('unicode_escape').encode(), sys.argv[3]
part = lambda b: len(b).to_bytes(2, 'big') + b
data = part(open('leaf.der', 'rb').read()) + part(open('ca.der', 'rb').read())
open(out, 'wb').write(data + header + open(response, 'rb').read())
PY
}
seed "$out/good.bin" 'HTTP/1.0 200 OK\r\n\r\n' resp1001.der
seed "$out/other_certificate.bin" 'HTTP/1.0 200 OK\r\n\r\n' resp1002.der
seed "$out/no_blank_line.bin" 'HTTP/1.0 200 OK\r\n' resp1001.der
