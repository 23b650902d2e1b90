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
    echo 1000 > "$out.crlnumber"
    openssl ca -config "$out.cnf" -gencrl -out "$out.crl.pem" "$@" 2>/dev/null
    openssl crl -in "$out.crl.pem" -outform DER -out "$out.crl"
}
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
