#!/bin/sh
# Makes the certificates of the certificate tests in the current folder: a CA, a user
# certificate it issued, an impostor CA with the CA's name but another key, and the user's
# and the CA's certificates as a PKCS#7 certificate list.
set -e
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3650 \
    -subj "/C=US/O=Quenda Test/CN=Test Root" -config openssl.cnf -extensions ca -set_serial 1
openssl req -x509 -newkey rsa:2048 -nodes -keyout impostor.key -out impostor.pem -days 3650 \
    -subj "/C=US/O=Quenda Test/CN=Test Root" -config openssl.cnf -extensions ca -set_serial 1
openssl req -new -newkey rsa:1024 -nodes -keyout user.key -out user.csr -utf8 \
    -subj "/C=US/O=Quenda Test/CN=Zoë Example/emailAddress=zoe@example.com" -config openssl.cnf
openssl x509 -req -in user.csr -CA ca.pem -CAkey ca.key -set_serial 0xF1E2D3 -days 365 \
    -extfile openssl.cnf -extensions user -out user.pem
for name in ca impostor user; do
    openssl x509 -in $name.pem -outform DER -out $name.der
done
openssl crl2pkcs7 -nocrl -certfile user.pem -certfile ca.pem -outform DER -out chain.p7b
