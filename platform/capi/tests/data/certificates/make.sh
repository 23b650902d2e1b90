#!/bin/sh
# Makes the certificates of the certificate and message tests in the current folder: a CA,
# a user certificate it issued (with its key pair also as a PRIVATEKEYBLOB, for a key
# container), an impostor CA with the CA's name but another key, and the user's and the
# CA's certificates as a PKCS#7 certificate list.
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
openssl rsa -in user.key -outform MSBLOB -out user.blob
openssl crl2pkcs7 -nocrl -certfile user.pem -certfile ca.pem -outform DER -out chain.p7b

# A certificate trust list naming the user's certificate (by its SHA-1 hash) as trusted
# (attribute 1.3.6.1.4.1.311.10.4.1, INTEGER 1), signed by the CA, and the same list
# signed by the impostor.
user_hash=$(openssl dgst -sha1 -r user.der | cut -c1-40)
sed "s/@USER_HASH@/$user_hash/" trust_list.conf.in > trust_list.conf
openssl asn1parse -genconf trust_list.conf -noout -out trust_list.der
for signer in ca impostor; do
    openssl cms -sign -in trust_list.der -binary -nodetach -econtent_type 1.3.6.1.4.1.311.10.1 \
        -signer $signer.pem -inkey $signer.key -outform DER -out $signer.ctl
done
