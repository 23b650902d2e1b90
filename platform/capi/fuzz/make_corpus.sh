#!/usr/bin/env bash
# Makes the seed corpus of the key blob fuzz target with the openssl command: RSA blobs
# in openssl's MSBLOB form (PUBLICKEYBLOB, PRIVATEKEYBLOB), a SIMPLEBLOB wrapping a 3DES
# key for that RSA key, a PLAINTEXTKEYBLOB, and blobs cut short.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/key_blob"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
mkdir -p "${out}"

openssl genrsa -out "${tmp}/key.pem" 512 2>/dev/null
openssl rsa -in "${tmp}/key.pem" -outform MSBLOB -out "${out}/private_512" 2>/dev/null
openssl rsa -in "${tmp}/key.pem" -pubout -outform MSBLOB -out "${out}/public_512" 2>/dev/null
head -c 100 "${out}/private_512" > "${out}/private_cut"
head -c 30 "${out}/public_512" > "${out}/public_cut"

# SIMPLEBLOB: header (3DES, 0x6603), ALG_ID of RSA key exchange (0xa400), the wrapped key
# little-endian.
printf '0123456789abcdef01234567' > "${tmp}/session"
openssl pkeyutl -encrypt -inkey "${tmp}/key.pem" -in "${tmp}/session" -out "${tmp}/wrapped"
{
    printf '\x01\x02\x00\x00\x03\x66\x00\x00\x00\xa4\x00\x00'
    xxd -p -c1 "${tmp}/wrapped" | tac | xxd -r -p
} > "${out}/simple_3des"

# PLAINTEXTKEYBLOB of an AES-128 key (0x660e).
printf '\x08\x02\x00\x00\x0e\x66\x00\x00\x10\x00\x00\x00' > "${out}/plaintext_aes128"
printf '0123456789abcdef' >> "${out}/plaintext_aes128"
