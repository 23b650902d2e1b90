set -e
# The OCSP index knows signer one (serial 2) as valid and signer two (serial 3) as revoked
# for key compromise; serial 0x99 is unknown to it.
cfg=openssl.cnf
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1.key" 2>/dev/null; }
issue() {
    key $1
    openssl req -config $cfg -new -key $1.key -subj "$2" -out $1.csr
    openssl x509 -req -in $1.csr -CA ca.pem -CAkey ca.key -set_serial $4 -days 30 \
        -extfile $cfg -extensions $3 -out $1.pem 2>/dev/null
    openssl x509 -in $1.pem -outform DER -out $1.der
}
key ca
openssl req -config $cfg -x509 -new -key ca.key -days 30 -set_serial 1 -extensions ca_ext -out ca.pem
openssl x509 -in ca.pem -outform DER -out ca.der
issue signer1 "/O=Example/CN=Signer One" ee_ext 2
issue signer2 "/O=Example/CN=Signer Two" ee_ext 3
issue ocsp "/O=Example/CN=OCSP Responder" ocsp_ext 4
issue tsa "/O=Example/CN=Time Stamping" tsa_ext 5
printf 'Content to be signed, enveloped and digested.\n' > content.txt
openssl dgst -sha256 -binary content.txt > content.sha256
sign() { out=$1; shift; openssl cms -sign -binary -in content.txt -outform DER -out $out "$@"; }
sign signed_attached.der -nodetach -signer signer1.pem -inkey signer1.key
sign signed_detached.der -signer signer1.pem -inkey signer1.key
sign signed_noattr.der -nodetach -noattr -signer signer1.pem -inkey signer1.key
sign signed_keyid.der -nodetach -keyid -signer signer1.pem -inkey signer1.key
sign signed_two.der -nodetach -certfile ca.pem -signer signer1.pem -inkey signer1.key \
    -signer signer2.pem -inkey signer2.key
printf 'V\t491231235959Z\t\t02\tunknown\t/O=Example/CN=Signer One\n' > index.txt
printf 'R\t491231235959Z\t240101000000Z,keyCompromise\t03\tunknown\t/O=Example/CN=Signer Two\n' >> index.txt
echo 1000 > crlnumber
openssl ca -config $cfg -gencrl -keyfile ca.key -cert ca.pem -crldays 30 -out crl.pem 2>/dev/null
openssl crl2pkcs7 -in crl.pem -certfile signer1.pem -outform DER -out certs_and_crl.der
encrypt() { out=$1; shift; openssl cms -encrypt -binary -in content.txt -outform DER -out $out "$@"; }
encrypt enveloped_one.der -aes-128-cbc signer1.pem
encrypt enveloped_two.der -des3 signer1.pem signer2.pem
encrypt enveloped_keyid.der -aes-256-cbc -keyid signer2.pem
openssl cms -digest_create -binary -in content.txt -md sha256 -outform DER -out digested.der
openssl cms -EncryptedData_encrypt -binary -in content.txt -aes-128-cbc \
    -secretkey 000102030405060708090A0B0C0D0E0F -outform DER -out encrypted.der
openssl ocsp -issuer ca.pem -cert signer1.pem -reqout ocsp_req_good.der
openssl ocsp -issuer ca.pem -cert signer2.pem -reqout ocsp_req_revoked.der
openssl ocsp -issuer ca.pem -serial 0x99 -reqout ocsp_req_unknown.der
openssl ocsp -issuer ca.pem -cert signer1.pem -cert signer2.pem -no_nonce \
    -signer signer1.pem -signkey signer1.key -reqout ocsp_req_signed.der
for s in good revoked unknown signed; do
    openssl ocsp -index index.txt -rsigner ocsp.pem -rkey ocsp.key -CA ca.pem -ndays 1 \
        -reqin ocsp_req_$s.der -respout ocsp_resp_$s.der >/dev/null 2>&1
done
echo 01 > tsaserial
openssl ts -query -data content.txt -sha256 -cert -out ts_query.tsq
openssl ts -reply -config $cfg -queryfile ts_query.tsq -out ts_reply.tsr 2>/dev/null
openssl ts -query -data content.txt -sha1 -no_nonce -tspolicy 1.9.9.9 -out ts_query_policy.tsq
openssl ts -reply -config $cfg -queryfile ts_query_policy.tsq -out ts_reply_rejected.tsr 2>/dev/null
p12() { out=$1; shift; openssl pkcs12 -export -in signer1.pem -inkey signer1.key -certfile ca.pem \
    -name "Signer One" -passout pass:secret -out $out "$@"; }
p12 current.p12
p12 legacy.p12 -legacy 2>/dev/null ||
    p12 legacy.p12 -keypbe PBE-SHA1-3DES -certpbe PBE-SHA1-3DES -macalg sha1
p12 plain.p12 -keypbe NONE -certpbe NONE
