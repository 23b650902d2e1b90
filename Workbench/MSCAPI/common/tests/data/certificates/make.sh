#!/bin/sh
# Makes the fixtures of the common routines' tests in the current folder (they are kept in
# the tree, so the texts expected of them stay fixed; run it again only to replace them, then
# update expected/):
#   ca        a root CA (keyCertSign, cRLSign)
#   user      issued by the CA, with every name attribute the name lines show; serial 0x0201,
#             digitalSignature, nonRepudiation, keyEncipherment
#   signer    issued by the CA, digitalSignature only
#   plain     issued by the CA, version 3 without a key-usage extension
#   country   issued by the CA, version 1, its subject only countryName
# PKCS#7 signatures over data.txt (openssl smime keeps the order of the certificates):
#   user_ca.p7s     signer user; certificates user, CA
#   ca_user.p7s     signer user; certificates CA, user
#   self.p7s        signer CA; certificate CA
#   names_ca.p7s    signer CA; certificates user, CA (the signer is not the chain's leaf)
#   no_signer.p7s   signer user; certificate CA only
#   no_certs.p7s    signer user; no certificates
# and a trust list signed by the CA that marks user trusted (1) and signer not trusted (2).
set -e
sign() {  # issued by the CA: name, subject, serial, extensions, key bits, [version 1]
    openssl req -new -newkey rsa:$5 -nodes -keyout $1.key -out $1.csr -utf8 -subj "$2" \
        -config openssl.cnf
    if [ -n "$6" ]; then
        openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -set_serial $3 -days 36500 \
            -out $1.pem
    else
        openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -set_serial $3 -days 36500 \
            -extfile openssl.cnf -extensions $4 -out $1.pem
    fi
    rm $1.csr
}
openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 36500 \
    -subj "/C=US/O=Quenda Test/CN=Common Test CA" -config openssl.cnf -extensions ca \
    -set_serial 1
sign user "/C=US/ST=Virginia/L=Reston/postalCode=20190/street=1 Main Street/O=Quenda Test/OU=Signing/title=Engineer/GN=Zoë/initials=ZE/CN=Zoë Example/emailAddress=zoe@example.com" \
    0x0201 user 1024
sign signer "/C=US/O=Quenda Test/CN=Signing Only" 3 signer 1024
sign plain "/C=US/O=Quenda Test/OU=No Usage" 4 plain 1024
sign country "/C=US" 5 none 1024 v1
for name in ca user signer plain country; do
    openssl x509 -in $name.pem -outform DER -out $name.der
done

printf 'data' > data.txt
smime() {  # output, signer, [more arguments]
    out=$1 signer=$2
    shift 2
    openssl smime -sign -binary -in data.txt -signer $signer.pem -inkey $signer.key \
        -outform DER -out $out "$@"
}
# smime writes the -certfile certificates in file order, then the signer's.
cat user.pem ca.pem > user_ca.pem
smime user_ca.p7s user -nocerts -certfile user_ca.pem
smime ca_user.p7s user -certfile ca.pem
smime self.p7s ca
smime names_ca.p7s ca -certfile user.pem
smime no_signer.p7s user -nocerts -certfile ca.pem
smime no_certs.p7s user -nocerts
rm user_ca.pem

user_hash=$(openssl dgst -sha1 -r user.der | cut -c1-40)
signer_hash=$(openssl dgst -sha1 -r signer.der | cut -c1-40)
sed -e "s/@USER_HASH@/$user_hash/" -e "s/@SIGNER_HASH@/$signer_hash/" trust_list.conf.in \
    > trust_list.conf
openssl asn1parse -genconf trust_list.conf -noout -out trust_list.der
openssl cms -sign -in trust_list.der -binary -nodetach -econtent_type 1.3.6.1.4.1.311.10.1 \
    -signer ca.pem -inkey ca.key -outform DER -out trust.ctl
rm trust_list.conf trust_list.der
rm ca.key user.key signer.key plain.key country.key
