set -e
# Certificates, CRLs and keys made by openssl. index.txt holds the revoked entries of the CRL:
# their reasons become entry extensions (reason code, hold instruction, invalidity date); the
# last entry has none.
cfg=openssl.cnf
key() { openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out "$1" 2>/dev/null; }
der() { openssl x509 -in "$1" -outform DER -out "$2"; }
key root.key; key inter.key; key ee.key
openssl req -config $cfg -x509 -new -key root.key -days 3650 -set_serial 1 \
    -extensions root_ext -out root.pem
openssl req -config $cfg -new -key inter.key -subj "/C=DE/O=Example Org/OU=Issuing/CN=Example Issuing CA" -out inter.csr
openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -set_serial 0x00F1E2D3C4B5A69788 \
    -days 365 -extfile $cfg -extensions inter_ext -out inter.pem 2>/dev/null
openssl req -config $cfg -new -key ee.key -subj "/C=DE/ST=Berlin/L=Berlin/O=Example Org/CN=www.example.com/emailAddress=someone@example.com" -out ee.csr
openssl x509 -req -in ee.csr -CA inter.pem -CAkey inter.key -set_serial 0x8F \
    -days 30 -extfile $cfg -extensions ee_ext -out ee.pem 2>/dev/null
openssl x509 -req -in ee.csr -CA root.pem -CAkey root.key -set_serial 5 -days 30 -out v1.pem 2>/dev/null
openssl x509 -req -in ee.csr -signkey ee.key -days 30 -out v1self.pem 2>/dev/null
for c in root inter ee v1 v1self; do der $c.pem $c.der; done
openssl ca -config $cfg -gencrl -keyfile root.key -cert root.pem -crldays 30 -out crl.pem 2>/dev/null
openssl crl -in crl.pem -outform DER -out crl.der
openssl asn1parse -genconf crl_utc.cnf -noout -out crl_utc.der
openssl asn1parse -genconf crl_gen.cnf -noout -out crl_gen.der
openssl rsa -in ee.key -traditional -outform DER -out rsa_private.der 2>/dev/null
openssl rsa -in ee.key -RSAPublicKey_out -outform DER -out rsa_public.der 2>/dev/null
openssl pkey -in ee.key -pubout -outform DER -out spki.der
openssl pkcs8 -topk8 -nocrypt -in ee.key -outform DER -out pkcs8.der
openssl pkcs8 -topk8 -v2 aes-256-cbc -passout pass:secret -in ee.key -outform DER -out pkcs8_encrypted.der
