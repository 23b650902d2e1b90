#!/bin/bash
# Makes the split fuzz target's corpus with the openssl command: attached and detached
# signatures (with and without signed attributes, streamed with indefinite lengths), a bare
# SignedData, a content that is one
# OCTET STRING and one that only begins like one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:1024 -nodes -keyout key.pem -out cert.pem -days 1 \
    -subj "/CN=corpus" 2>/dev/null
printf 'corpus content' > data.bin
corpus="$here/corpus"
mkdir -p "$corpus"
openssl cms -sign -binary -nodetach -in data.bin -signer cert.pem -inkey key.pem \
    -outform DER -out "$corpus/attached.p7s"
openssl cms -sign -binary -nodetach -noattr -in data.bin -signer cert.pem -inkey key.pem \
    -outform DER -out "$corpus/attached-noattr.p7s"
openssl cms -sign -binary -in data.bin -signer cert.pem -inkey key.pem \
    -outform DER -out "$corpus/detached.p7s"
# Streamed: indefinite lengths and the content as a constructed OCTET STRING.
openssl cms -sign -binary -nodetach -stream -in data.bin -signer cert.pem -inkey key.pem \
    -outform DER -out "$corpus/attached-indefinite.p7s"
# The SignedData inside the attached ContentInfo: [0] EXPLICIT starts after the OID.
python3 - "$corpus/attached.p7s" "$corpus/bare.p7s" <<'PY'
import sys
der = open(sys.argv[1], 'rb').read()
def element(data, at):
    length = data[at + 1]
    header = 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at + 2:at + 2 + count], 'big')
        header += count
    return header, length
h, _ = element(der, 0)
oid_h, oid_l = element(der, h)
tag_at = h + oid_h + oid_l
tag_h, _ = element(der, tag_at)
sd_at = tag_at + tag_h
sd_h, sd_l = element(der, sd_at)
open(sys.argv[2], 'wb').write(der[sd_at:sd_at + sd_h + sd_l])
PY
printf '\x04\x03abc' > "$corpus/octet-string"
printf '\x04\x05abc' > "$corpus/octet-string-short"
# Kept beside what this script makes: signed-data-unclosed-in-explicit, found by the fuzzer,
# a SignedData of indefinite length that is not closed inside its definite [0] (it reads as a
# ContentInfo only if the elements after eContent are never read).
