#!/usr/bin/env bash
# Makes the profiles and certificates of the toolkit stand-in's tests in folder $1:
#   ca.der                the issuing CA "cn=Acme CA, o=Acme"
#   ann.epf, ann-legacy.epf  Ann Lee's profile (password "pw"), current and legacy algorithms:
#                         signing certificate sign.der (serial 0x80), encryption certificate
#                         enc.der (serial 0x81, friendly name "encryption"), and the CA
#   bob.epf               Bob's profile (password "pw"), signing certificate bob.der, no
#                         encryption certificate of its own
#   soon.epf              a profile whose signing certificate ends in ten days
#   carl.der              a certificate for the directory only
set -euo pipefail
cd "$1"
key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$1"; }
issue() {  # subject, serial, days, key, output
    openssl req -new -key "$4" -subj "$1" -out req.csr
    openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -set_serial "$2" -days "$3" \
        -out "$5.pem" 2>/dev/null
    openssl x509 -in "$5.pem" -outform DER -out "$5.der"
}
key ca.key
openssl req -x509 -new -key ca.key -subj "/O=Acme/CN=Acme CA" -set_serial 1 -days 3650 \
    -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der
key ann.key
issue "/O=Acme/CN=Ann Lee" 0x80 3650 ann.key sign
issue "/O=Acme/CN=Ann Lee" 0x81 3650 ann.key enc
cat enc.pem ca.pem > extra.pem
openssl pkcs12 -export -inkey ann.key -in sign.pem -name signing -certfile extra.pem \
    -caname encryption -caname ca -passout pass:pw -out ann.epf
openssl pkcs12 -export -legacy -inkey ann.key -in sign.pem -name signing -certfile extra.pem \
    -caname encryption -caname ca -passout pass:pw -out ann-legacy.epf
key bob.key
issue "/O=Acme/CN=Bob" 0x0102 3650 bob.key bob
openssl pkcs12 -export -inkey bob.key -in bob.pem -name signing -certfile ca.pem -caname ca \
    -passout pass:pw -out bob.epf
issue "/O=Acme/CN=Ann Lee" 0x82 10 ann.key soon
openssl pkcs12 -export -inkey ann.key -in soon.pem -name signing -certfile ca.pem -caname ca \
    -passout pass:pw -out soon.epf
issue "/O=Acme/OU=Sales/CN=Carl" 0x0103 3650 ann.key carl
