#!/bin/bash
# Makes the seeds of the certificate fuzz target: DER certificates from `openssl x509` with
# the extensions path processing reads (policies with qualifiers, policy constraints,
# inhibitAnyPolicy, policy mappings, basic constraints, key usage), a self-signed root, an
# end certificate, and a CA certificate that lists one policy 40 times (the target runs it as
# a path of three: taken at each listing, the policy tree grew to 40^3 nodes). Run from this
# folder; the keys stay in a scratch folder.
set -euo pipefail
out="$PWD/corpus/certificate"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat > ext.cnf <<'CNF'
[req]
distinguished_name = dn
[dn]
[root]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[ca]
basicConstraints = critical,CA:TRUE,pathlen:2
keyUsage = critical,keyCertSign
certificatePolicies = critical,@cps,1.3.6.1.4.1.32473.99.2,2.5.29.32.0
policyConstraints = requireExplicitPolicy:1,inhibitPolicyMapping:0
inhibitAnyPolicy = 2
policyMappings = 1.3.6.1.4.1.32473.99.1:1.3.6.1.4.1.32473.99.3
[cps]
policyIdentifier = 1.3.6.1.4.1.32473.99.1
CPS.1 = "http://cps.example/"
userNotice.1 = @notice
[notice]
explicitText = "Seed policy"
[repeated]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
certificatePolicies = REPEATED
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
certificatePolicies = 1.3.6.1.4.1.32473.99.1
CNF
repeated=$(printf '1.3.6.1.4.1.32473.99.1,%.0s' $(seq 40))
sed -i "s/REPEATED/${repeated%,}/" ext.cnf
key=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
openssl req -x509 "${key[@]}" -keyout root.key -out root.pem -subj /CN=Seed -days 3650 \
    -config ext.cnf -extensions root 2>/dev/null
for name in ca repeated leaf; do
    issuer=root; [ "$name" = leaf ] && issuer=ca
    openssl req -new "${key[@]}" -keyout $name.key -out $name.csr -subj /CN=Seed-$name \
        -config ext.cnf 2>/dev/null
    openssl x509 -req -in $name.csr -CA $issuer.pem -CAkey $issuer.key -set_serial 0x$RANDOM \
        -days 3650 -extfile ext.cnf -extensions $name -out $name.pem 2>/dev/null
done
for name in root ca repeated leaf; do
    openssl x509 -in $name.pem -outform DER -out "$out/$name.der"
done
