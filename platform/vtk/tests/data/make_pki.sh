#!/usr/bin/env bash
# Makes the kit tests' public-key infrastructure in folder $1 with the openssl command:
#   root            a self-signed root
#   intermediate    a CA issued by root (keyCertSign, cRLSign)
#   good, revoked   end-entity certificates of intermediate (revoked: keyCompromise)
#   unlisted        an end-entity certificate of intermediate missing from its index
#   responder       an OCSP responder of intermediate (extendedKeyUsage OCSPSigning)
#   plain           a certificate of intermediate without OCSPSigning
#   stranger        a second self-signed root with a responder "strangerResponder"
#   underleaf       a certificate "issued" by good, an end-entity certificate
#   nocrlsign       a CA issued by root whose keyUsage lacks cRLSign, and "nocrlsignleaf" under it
# For each: <name>.pem, <name>.der, <name>.key. intermediate.crl (DER) lists revoked;
# intermediate.cnf and index.txt let `openssl ca` and `openssl ocsp` work on intermediate.
# stranger.crl and nocrlsign.crl are empty CRLs of those two.
# For the provider's CRL checking, certificates of intermediate:
#   unreachable         a distribution point nobody answers (http://127.0.0.1:9/)
#   unreachablerevoked  the same, listed as revoked
#   twopoints           a distribution point nobody answers, then file:///c:/second.crl
#   dirname             a distribution point named by the directory name of "Kit CRL Directory"
#   ldappoint           an LDAP distribution point naming the attribute without ";binary"
# and CRLs over crlindex.txt, which lists unreachablerevoked: current.crl (intermediate, next
# update in 30 days), stale.crl (intermediate, its next update long past), forged.crl (stale,
# of stranger, whose name is intermediate's) and otherissuer.crl (stale, of nocrlsign).
# earlier.crl: intermediate's, listing nothing, issued two days before intermediate.crl.
# For the scope of a CRL, CRLs of intermediate over index.txt with an extension each:
#   samepoint.crl   an issuing distribution point that is good's and revoked's
#   otherpoint.crl  an issuing distribution point of another URL
#   somereasons.crl covering keyCompromise and cACompromise only
#   attributes.crl  covering attribute certificates only
#   indirect.crl    an indirect CRL
#   delta.crl       a delta CRL (critical deltaCRLIndicator), issued after intermediate.crl
# and reasonspoint, a certificate of intermediate whose distribution point asks for
# keyCompromise only. For a CA that signs its CRLs with another key:
#   split           a CA issued by root that may sign certificates only ("Kit Split CA")
#   splitsigner     a certificate of the same name and another key, issued by root, that may
#                   sign CRLs only
#   splitgood, splitrevoked   certificates of split, and splitunreachable with the point
#                   nobody answers
#   split.crl       splitsigner's CRL of split's certificates, listing splitrevoked
#   splitown.crl    the same list signed by split's key
#   splitforeign    a certificate of the same name that may sign CRLs, issued by stranger,
#                   and splitforeign.crl its list
#   root.crl        root's CRL listing nothing; rootrevokes.crl root's listing splitsigner
# The CRLs of split, splitsigner, splitforeign and root name their signer's key identifier.
# For names in other encodings: printable, a CA issued by root whose name is a
# PrintableString, with printableleaf under it; printable.crl its CRL made with the same key
# under the same name as a UTF8String.
set -euo pipefail
cd "$1"

cat > ext.cnf <<'CNF'
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
[nocrlsign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
[leaf]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
authorityInfoAccess = OCSP;URI:http://ocsp.example.test/
crlDistributionPoints = URI:http://crl.example.test/intermediate.crl
[ocsp]
basicConstraints = CA:FALSE
extendedKeyUsage = OCSPSigning
[plain]
basicConstraints = CA:FALSE
[unreachable]
basicConstraints = CA:FALSE
crlDistributionPoints = URI:http://127.0.0.1:9/intermediate.crl
[twopoints]
basicConstraints = CA:FALSE
crlDistributionPoints = URI:http://127.0.0.1:9/first.crl, URI:file:///c:/second.crl
[dirname]
basicConstraints = CA:FALSE
crlDistributionPoints = dirname_point
[dirname_point]
fullname = dirName:directory_name
[directory_name]
O = Quenda Test
CN = Kit CRL Directory
[ldappoint]
basicConstraints = CA:FALSE
crlDistributionPoints = URI:ldap://directory.example.test/cn=Kit%20Test%20Intermediate?certificateRevocationList
[reasonspoint]
basicConstraints = CA:FALSE
crlDistributionPoints = reasonspoint_dp
[reasonspoint_dp]
fullname = URI:http://crl.example.test/intermediate.crl
reasons = keyCompromise
[certsign]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign
subjectKeyIdentifier = hash
[crlsign]
basicConstraints = CA:FALSE
keyUsage = critical,cRLSign
subjectKeyIdentifier = hash
[splitleaf]
basicConstraints = CA:FALSE
authorityKeyIdentifier = keyid
CNF

# The extensions of CRLs (`openssl ca -crlexts`).
cat > crlext.cnf <<'CNF'
[samepoint]
issuingDistributionPoint = critical,@samepoint_idp
[samepoint_idp]
fullname = URI:http://crl.example.test/intermediate.crl
[otherpoint]
issuingDistributionPoint = critical,@otherpoint_idp
[otherpoint_idp]
fullname = URI:http://crl.example.test/other.crl
[somereasons]
issuingDistributionPoint = critical,@somereasons_idp
[somereasons_idp]
onlysomereasons = keyCompromise,CACompromise
[attributes]
issuingDistributionPoint = critical,@attributes_idp
[attributes_idp]
onlyAA = TRUE
[indirect]
issuingDistributionPoint = critical,@indirect_idp
[indirect_idp]
indirectCRL = TRUE
[delta]
2.5.29.27 = critical,DER:02:02:03:E8
[keyid]
authorityKeyIdentifier = keyid
CNF

key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:prime256v1 -out "$1.key" 2>/dev/null; }
der() { openssl x509 -in "$1.pem" -outform DER -out "$1.der"; }
root() {
    key "$1"
    openssl req -x509 -new -key "$1.key" -subj "$2" -days 3650 -set_serial "$3" \
        -config ext.cnf -extensions ca -out "$1.pem" 2>/dev/null
    der "$1"
}
issue() {  # name subject issuer serial section
    key "$1"
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$3.key" -set_serial "$4" -days 3650 \
        -extfile ext.cnf -extensions "$5" -out "$1.pem" 2>/dev/null
    der "$1"
}

root root "/CN=Kit Test Root" 0x1001
issue intermediate "/CN=Kit Test Intermediate" root 0x1002 ca
issue good "/CN=Kit Good" intermediate 0x2001 leaf
issue revoked "/CN=Kit Revoked" intermediate 0x2002 leaf
issue unlisted "/CN=Kit Unlisted" intermediate 0x2003 leaf
issue responder "/CN=Kit Responder" intermediate 0x2004 ocsp
issue plain "/CN=Kit Plain" intermediate 0x2005 plain
root stranger "/CN=Kit Test Intermediate" 0x3001
issue strangerResponder "/CN=Kit Responder" stranger 0x3002 ocsp
issue underleaf "/CN=Kit Under Leaf" good 0x4001 leaf
issue nocrlsign "/CN=Kit No CRL Sign" root 0x1003 nocrlsign
issue nocrlsignleaf "/CN=Kit No CRL Sign Leaf" nocrlsign 0x5001 leaf
issue unreachable "/CN=Kit Unreachable" intermediate 0x6001 unreachable
issue unreachablerevoked "/CN=Kit Unreachable Revoked" intermediate 0x6002 unreachable
issue twopoints "/CN=Kit Two Points" intermediate 0x6003 twopoints
issue dirname "/CN=Kit Directory Name" intermediate 0x6004 dirname
issue ldappoint "/CN=Kit LDAP Point" intermediate 0x6005 ldappoint
issue reasonspoint "/CN=Kit Reasons Point" intermediate 0x2006 reasonspoint
issue split "/CN=Kit Split CA" root 0x1004 certsign
issue splitsigner "/CN=Kit Split CA" root 0x1005 crlsign
issue splitgood "/CN=Kit Split Good" split 0x7001 splitleaf
issue splitrevoked "/CN=Kit Split Revoked" split 0x7002 splitleaf
issue splitunreachable "/CN=Kit Split Unreachable" split 0x7003 unreachable
issue splitforeign "/CN=Kit Split CA" stranger 0x3003 crlsign
# A name of PrintableStrings, as `req` writes it with the string mask "nombstr".
printf '[req]\nstring_mask = nombstr\ndistinguished_name = dn\n[dn]\n' > printablereq.cnf
key printable
openssl req -new -key printable.key -subj "/CN=Kit Printable CA" -config printablereq.cnf \
    -out printable.csr 2>/dev/null
openssl x509 -req -in printable.csr -CA root.pem -CAkey root.key -set_serial 0x1006 -days 3650 \
    -extfile ext.cnf -extensions ca -out printable.pem 2>/dev/null
der printable
issue printableleaf "/CN=Kit Printable Leaf" printable 0x8001 plain
# The same key under the same name in UTF8Strings, to issue printable.crl with.
openssl req -new -key printable.key -subj "/CN=Kit Printable CA" -out printableutf8.csr 2>/dev/null
openssl x509 -req -in printableutf8.csr -CA root.pem -CAkey root.key -set_serial 0x1007 \
    -days 3650 -extfile ext.cnf -extensions ca -out printableutf8.pem 2>/dev/null
cp printable.key printableutf8.key

# The index of intermediate: good and the responders valid, revoked revoked.
printf 'V\t351231235959Z\t\t2001\tunknown\t/CN=Kit Good\n' > index.txt
printf 'R\t351231235959Z\t250601120000Z,keyCompromise\t2002\tunknown\t/CN=Kit Revoked\n' >> index.txt
printf 'V\t351231235959Z\t\t2004\tunknown\t/CN=Kit Responder\n' >> index.txt
crl() {  # the CRL $1 of CA $2 over the index $3, with extra options of `openssl ca`
    local out="$1" authority="$2" index="$3"
    shift 3
    cat > "$out.cnf" <<CNF
[ca]
default_ca = own
[own]
database = $PWD/$index
crlnumber = $PWD/$out.crlnumber
certificate = $PWD/$authority.pem
private_key = $PWD/$authority.key
default_md = sha256
default_crl_days = 30
CNF
    cat crlext.cnf >> "$out.cnf"
    echo 1000 > "$out.crlnumber"
    openssl ca -config "$out.cnf" -gencrl -out "$out.crl.pem" "$@" 2>/dev/null
    openssl crl -in "$out.crl.pem" -outform DER -out "$out.crl"
}
stamp() { date -u -d "@$1" +%Y%m%d%H%M%SZ; }
: > empty.txt
crl intermediate intermediate index.txt
crl stranger stranger empty.txt
crl nocrlsign nocrlsign empty.txt

printf 'V\t351231235959Z\t\t6001\tunknown\t/CN=Kit Unreachable\n' > crlindex.txt
printf 'R\t351231235959Z\t250601120000Z,keyCompromise\t6002\tunknown\t/CN=Kit Unreachable Revoked\n' >> crlindex.txt
past=(-crl_lastupdate 20200101000000Z -crl_nextupdate 20200201000000Z)
crl current intermediate crlindex.txt
crl stale intermediate crlindex.txt "${past[@]}"
crl forged stranger crlindex.txt "${past[@]}"
crl otherissuer nocrlsign empty.txt "${past[@]}"

now=$(date -u +%s)
crl earlier intermediate empty.txt -crl_lastupdate "$(stamp $((now - 2 * 86400)))" \
    -crl_nextupdate "$(stamp $((now + 30 * 86400)))"
for scope in samepoint otherpoint somereasons attributes indirect; do
    crl "$scope" intermediate index.txt -crlexts "$scope"
done
crl delta intermediate index.txt -crlexts delta -crl_lastupdate "$(stamp $((now + 1)))" \
    -crl_nextupdate "$(stamp $((now + 30 * 86400)))"

revoked() {  # an index line of a revoked certificate: serial, subject
    printf 'R\t351231235959Z\t250601120000Z,keyCompromise\t%s\tunknown\t/CN=%s\n' "$1" "$2"
}
printf 'V\t351231235959Z\t\t7001\tunknown\t/CN=Kit Split Good\n' > splitindex.txt
revoked 7002 "Kit Split Revoked" >> splitindex.txt
revoked 1005 "Kit Split CA" > rootindex.txt
crl split splitsigner splitindex.txt -crlexts keyid
crl splitown split splitindex.txt -crlexts keyid
crl splitforeign splitforeign empty.txt -crlexts keyid
crl root root empty.txt -crlexts keyid
crl rootrevokes root rootindex.txt -crlexts keyid
crl printable printableutf8 empty.txt
