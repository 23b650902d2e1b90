#!/bin/sh
# Makes the seed corpus of the envelope decoders in corpus/: the two halves and the cipher
# parameters of enveloped data that `openssl cms -encrypt` writes (AES-128-CBC and RC2),
# the RecipientInfos of a recipient named by subject key identifier, of one beside a
# password recipient and of one whose key transport is RSAES-OAEP, and the empty
# RecipientInfos.
set -e
out=$(cd "$(dirname "$0")" && pwd)/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
openssl req -x509 -newkey rsa:1024 -nodes -keyout key.pem -out cert.pem -days 3 \
    -subj "/CN=Fuzz Seed" -set_serial 0x81
printf 'seed data for the envelope decoders' > plain.bin
openssl cms -encrypt -binary -outform DER -in plain.bin -out aes.der -aes128 cert.pem
openssl cms -encrypt -binary -outform DER -in plain.bin -out rc2.der -rc2 \
    -provider legacy -provider default cert.pem
openssl cms -encrypt -binary -outform DER -in plain.bin -out keyid.der -aes128 -keyid cert.pem
openssl cms -encrypt -binary -outform DER -in plain.bin -out password.der -aes128 \
    -pwri_password 'seed password' cert.pem
openssl cms -encrypt -binary -outform DER -in plain.bin -out oaep.der -aes128 \
    -recip cert.pem -keyopt rsa_padding_mode:oaep
python3 - "$out" <<'PY'
import sys
def element(d, o):
    length, header = d[o + 1], 2
    if length & 0x80:
        n = length & 0x7F
        length, header = int.from_bytes(d[o + 2:o + 2 + n], 'big'), 2 + n
    return header, length
def children(d):
    header, length = element(d, 0)
    at, out = header, []
    while at < header + length:
        h, l = element(d, at)
        out.append(d[at:at + h + l])
        at += h + l
    return out
out = sys.argv[1]
for name in ('aes', 'rc2'):
    enveloped = children(children(open(name + '.der', 'rb').read())[1])[0]
    _, recipients, content = children(enveloped)
    open(f'{out}/recipients-{name}', 'wb').write(recipients)
    open(f'{out}/content-{name}', 'wb').write(content)
    open(f'{out}/parameters-{name}', 'wb').write(children(children(content)[1])[1])
for name in ('keyid', 'password', 'oaep'):
    enveloped = children(children(open(name + '.der', 'rb').read())[1])[0]
    open(f'{out}/recipients-{name}', 'wb').write(children(enveloped)[1])
open(f'{out}/recipients-empty', 'wb').write(bytes([0x31, 0]))
PY
