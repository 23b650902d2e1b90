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
#   filepoint           the one distribution point file:///c:/filepoint.crl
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
# For CRLs that together cover every reason (RFC 5280 §6.3.3), CRLs of intermediate:
#   otherreasons.crl  over index.txt, covering every reason but those of somereasons.crl
#   compromisepoint.crl, otherpoint.crl  over reasonsindex.txt, each the CRL of one of the two
#                     distribution points of reasonpoints and reasonpointsrevoked (one asks
#                     for keyCompromise and cACompromise, the other for the other reasons)
# For name constraints: ncca, a CA issued by root that permits only names under
# "O=Quenda Test, OU=Permitted" (its own name is outside them); ncrollover, a self-issued
# certificate of ncca's name and a new key, issued by ncca's old key; ncleaf, a certificate
# under the permitted names issued by the new key; ncca.crl (old key, over empty.txt) and
# ncrollover.crl (new key, over empty.txt).
# For DSA parameters inherited from the issuer's key (RFC 3279 §2.3.2): dsaca, a CA issued by
# root with a DSA key and its parameters; dsainherit, a CA issued by dsaca whose DSA key of
# the same parameters is written without them (dsainheritfull: the same certificate with
# them, which signs); dsaleaf, a certificate of dsainherit; dsaca.crl and dsainherit.crl, empty
# CRLs of the two.
# For paths whose certificates name no distribution point (root, intermediate, plain; and root,
# intermediate, subca, subleaf): subca, a CA issued by intermediate, and subleaf, a certificate
# of subca; subca.crl, subca's CRL listing nothing; rootrevokesintermediate.crl, root's listing
# intermediate; intermediaterevokesplain.crl and intermediaterevokessubca.crl, intermediate's
# listing plain or subca (and revoked); subcarevokessubleaf.crl, subca's listing subleaf.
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
[filepoint]
basicConstraints = CA:FALSE
crlDistributionPoints = URI:file:///c:/filepoint.crl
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
[reasonpoints]
basicConstraints = CA:FALSE
crlDistributionPoints = compromise_dp, other_dp
[compromise_dp]
fullname = URI:http://crl.example.test/compromise.crl
reasons = keyCompromise,CACompromise
[other_dp]
fullname = URI:http://crl.example.test/other.crl
reasons = affiliationChanged,superseded,cessationOfOperation,certificateHold,privilegeWithdrawn,AACompromise
[ncca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
nameConstraints = critical,permitted;dirName:nc_permitted
[nc_permitted]
O = Quenda Test
OU = Permitted
[ncrollover]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
[tlsca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = serverAuth
[tlscacritical]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = critical,serverAuth
[mailca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
extendedKeyUsage = emailProtection
[signer]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
[mailsigner]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = emailProtection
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
[otherreasons]
issuingDistributionPoint = critical,@otherreasons_idp
[otherreasons_idp]
onlysomereasons = affiliationChanged,superseded,cessationOfOperation,certificateHold,privilegeWithdrawn,AACompromise
[compromisepoint]
issuingDistributionPoint = critical,@compromisepoint_idp
[compromisepoint_idp]
fullname = URI:http://crl.example.test/compromise.crl
onlysomereasons = keyCompromise,CACompromise
[otherpoint_reasons]
issuingDistributionPoint = critical,@otherpoint_reasons_idp
[otherpoint_reasons_idp]
fullname = URI:http://crl.example.test/other.crl
onlysomereasons = affiliationChanged,superseded,cessationOfOperation,certificateHold,privilegeWithdrawn,AACompromise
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
issue filepoint "/CN=Kit File Point" intermediate 0x6006 filepoint
issue reasonspoint "/CN=Kit Reasons Point" intermediate 0x2006 reasonspoint
issue split "/CN=Kit Split CA" root 0x1004 certsign
issue splitsigner "/CN=Kit Split CA" root 0x1005 crlsign
issue splitgood "/CN=Kit Split Good" split 0x7001 splitleaf
issue splitrevoked "/CN=Kit Split Revoked" split 0x7002 splitleaf
issue splitunreachable "/CN=Kit Split Unreachable" split 0x7003 unreachable
issue splitforeign "/CN=Kit Split CA" stranger 0x3003 crlsign
issue reasonpoints "/CN=Kit Reason Points" intermediate 0x2007 reasonpoints
issue reasonpointsrevoked "/CN=Kit Reason Points Revoked" intermediate 0x2008 reasonpoints
issue ncca "/O=Quenda Test/CN=Kit NC CA" root 0x1008 ncca
# The rollover: the CA's name over a new key, signed by the old one.
key ncrollover
openssl req -new -key ncrollover.key -subj "/O=Quenda Test/CN=Kit NC CA" -out ncrollover.csr \
    2>/dev/null
openssl x509 -req -in ncrollover.csr -CA ncca.pem -CAkey ncca.key -set_serial 0x9001 -days 3650 \
    -extfile ext.cnf -extensions ncrollover -out ncrollover.pem 2>/dev/null
der ncrollover
issue ncleaf "/O=Quenda Test/OU=Permitted/CN=Kit NC Leaf" ncrollover 0x9002 splitleaf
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
for scope in samepoint otherpoint somereasons otherreasons attributes indirect; do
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
printf 'V\t351231235959Z\t\t2007\tunknown\t/CN=Kit Reason Points\n' > reasonsindex.txt
revoked 2008 "Kit Reason Points Revoked" >> reasonsindex.txt
crl compromisepoint intermediate reasonsindex.txt -crlexts compromisepoint
crl otherpointreasons intermediate reasonsindex.txt -crlexts otherpoint_reasons
crl ncca ncca empty.txt -crlexts keyid
crl ncrollover ncrollover empty.txt -crlexts keyid

issue subca "/CN=Kit Sub CA" intermediate 0x2009 ca
issue subleaf "/CN=Kit Sub Leaf" subca 0xA001 plain
revoked 1002 "Kit Test Intermediate" > intermediateindex.txt
crl rootrevokesintermediate root intermediateindex.txt -crlexts keyid
cp index.txt plainindex.txt
revoked 2005 "Kit Plain" >> plainindex.txt
crl intermediaterevokesplain intermediate plainindex.txt
cp index.txt subcaindex.txt
revoked 2009 "Kit Sub CA" >> subcaindex.txt
crl intermediaterevokessubca intermediate subcaindex.txt
crl subca subca empty.txt
revoked A001 "Kit Sub Leaf" > subleafindex.txt
crl subcarevokessubleaf subca subleafindex.txt

# DSA: the parameters once, both CA keys over them.
openssl genpkey -genparam -algorithm DSA -pkeyopt dsa_paramgen_bits:2048 -out dsa.param 2>/dev/null
dsa_issue() {  # name subject issuer issuer-key serial section
    openssl genpkey -paramfile dsa.param -out "$1.key" 2>/dev/null
    openssl req -new -key "$1.key" -subj "$2" -out "$1.csr" 2>/dev/null
    openssl x509 -req -in "$1.csr" -CA "$3.pem" -CAkey "$4.key" -set_serial "$5" -days 3650 \
        -extfile ext.cnf -extensions "$6" -out "$1.pem" 2>/dev/null
    der "$1"
}
dsa_issue dsaca "/CN=Kit DSA CA" root root 0x100A ca
dsa_issue dsainheritfull "/CN=Kit DSA Inheriting CA" dsaca dsaca 0x100B ca
cp dsainheritfull.key dsainherit.key
# The certificate again without its key's parameters, signed anew by dsaca's key: der.py
# "tbs" writes its TBSCertificate with the key's AlgorithmIdentifier cut to the OID alone,
# "cert" joins that with the signature algorithm of the full certificate and a signature.
cat > der.py <<'PY'
import sys
def read(data, at):
    length = data[at + 1]
    start = at + 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[start:start + count], "big")
        start += count
    return start, start + length
def items(data, at):
    start, end = read(data, at)
    out = []
    while start < end:
        _, after = read(data, start)
        out.append(data[start:after])
        start = after
    return out
def wrap(tag, body):
    n = len(body)
    if n < 0x80:
        return bytes([tag, n]) + body
    size = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([tag, 0x80 | len(size)]) + size + body
full = open(sys.argv[2], "rb").read()
tbs, algorithm, _ = items(full, 0)
if sys.argv[1] == "tbs":
    fields = items(tbs, 0)
    key_algorithm, key = items(fields[6], 0)
    fields[6] = wrap(0x30, wrap(0x30, items(key_algorithm, 0)[0]) + key)
    open(sys.argv[3], "wb").write(wrap(0x30, b"".join(fields)))
else:
    stripped = open(sys.argv[3], "rb").read()
    signature = open(sys.argv[4], "rb").read()
    open(sys.argv[5], "wb").write(
        wrap(0x30, stripped + algorithm + wrap(0x03, b"\x00" + signature)))
PY
python3 der.py tbs dsainheritfull.der dsainherit.tbs
openssl dgst -sha256 -sign dsaca.key -out dsainherit.sig dsainherit.tbs
python3 der.py cert dsainheritfull.der dsainherit.tbs dsainherit.sig dsainherit.der
openssl x509 -inform DER -in dsainherit.der -out dsainherit.pem
issue dsaleaf "/CN=Kit DSA Leaf" dsainheritfull 0x100C plain
crl dsaca dsaca empty.txt
crl dsainherit dsainheritfull empty.txt

# Authorities restricted by their extended key usage, each with a signer and an empty CRL:
# tlsca (serverAuth), tlscacritical (serverAuth, critical) and mailca (emailProtection), CAs of
# root; tlssigner (digitalSignature) and tlsmailsigner (also emailProtection) of tlsca,
# criticalsigner of tlscacritical, mailcasigner of mailca; tlssubca, a CA of tlsca without an
# extended key usage, and tlssubleaf, its signer.
issue tlsca "/CN=Kit TLS CA" root 0x100D tlsca
issue tlscacritical "/CN=Kit Critical TLS CA" root 0x100E tlscacritical
issue mailca "/CN=Kit Mail CA" root 0x100F mailca
issue tlssigner "/CN=Kit TLS CA Signer" tlsca 0xB001 signer
issue tlsmailsigner "/CN=Kit TLS CA Mail Signer" tlsca 0xB002 mailsigner
issue criticalsigner "/CN=Kit Critical TLS CA Signer" tlscacritical 0xB003 signer
issue mailcasigner "/CN=Kit Mail CA Signer" mailca 0xB004 signer
issue tlssubca "/CN=Kit Sub CA Under TLS" tlsca 0xB005 ca
issue tlssubleaf "/CN=Kit Sub Leaf Under TLS" tlssubca 0xC001 signer
for authority in tlsca tlscacritical mailca tlssubca; do
    crl "$authority" "$authority" empty.txt
done
