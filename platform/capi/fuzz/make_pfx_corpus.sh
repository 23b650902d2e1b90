#!/usr/bin/env bash
# Makes the seed corpus of the PKCS #12 fuzz target with the openssl command, all under the
# password "fuzz": AES (the default) and legacy (RC2, 3DES) files with a CA certificate,
# files without a MAC (one with its certificates encrypted and its key not), without
# certificates and without the key, a file of several keys with their certificates (joined
# from single ones, without a MAC: `openssl pkcs12` writes one key a file), a file under
# another password, and a file cut short.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/pfx"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
mkdir -p "${out}"
cd "${tmp}"

openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj /CN=FuzzCA \
    -days 3650 2>/dev/null
for name in user second third; do
    openssl req -x509 -newkey rsa:1024 -nodes -keyout ${name}.key -out ${name}.pem \
        -subj /CN=Fuzz${name} -days 3650 2>/dev/null
done
export_pfx() {
    local name="$1"
    shift
    openssl pkcs12 -export "$@" -out "${out}/${name}" 2>/dev/null
}
export_pfx aes.pfx -in user.pem -inkey user.key -certfile ca.pem -passout pass:fuzz
export_pfx legacy.pfx -legacy -in user.pem -inkey user.key -certfile ca.pem -passout pass:fuzz
export_pfx nomac.pfx -in user.pem -inkey user.key -nomac -passout pass:fuzz
export_pfx nomac-certs-encrypted.pfx -in user.pem -inkey user.key -nomac \
    -certpbe AES-256-CBC -keypbe NONE -passout pass:fuzz
export_pfx keyonly.pfx -nocerts -inkey user.key -passout pass:fuzz
export_pfx certsonly.pfx -nokeys -in ca.pem -passout pass:fuzz
export_pfx otherpassword.pfx -in user.pem -inkey user.key -passout pass:other
openssl pkcs12 -export -in second.pem -inkey second.key -passout pass:fuzz -out second.pfx
openssl pkcs12 -export -nocerts -inkey third.key -passout pass:fuzz -out third-key.pfx
openssl pkcs12 -export -nokeys -in third.pem -passout pass:fuzz -out third-certificate.pfx
# The AuthenticatedSafes' ContentInfos one after another in a PFX without a MAC (RFC 7292
# §4, DER as openssl writes it).
python3 - "${out}/aes.pfx" second.pfx third-key.pfx third-certificate.pfx \
    > "${out}/severalkeys.pfx" <<'PYTHON'
import sys


def element(data, at):
    """The content's start and end of the DER element at `at`."""
    length = data[at + 1]
    at += 2
    if length & 0x80:
        count = length & 0x7F
        length = int.from_bytes(data[at:at + count], "big")
        at += count
    return at, at + length


def encode(tag, content):
    size = len(content)
    if size < 0x80:
        length = bytes([size])
    else:
        digits = size.to_bytes((size.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(digits)]) + digits
    return bytes([tag]) + length + content


def safes(pfx):
    start, _ = element(pfx, 0)             # PFX
    _, after = element(pfx, start)         # version
    start, _ = element(pfx, after)         # authSafe ContentInfo
    _, after = element(pfx, start)         # contentType (data)
    start, _ = element(pfx, after)         # [0] content
    start, _ = element(pfx, start)         # OCTET STRING
    start, end = element(pfx, start)       # AuthenticatedSafe
    return pfx[start:end]


joined = b"".join(safes(open(name, "rb").read()) for name in sys.argv[1:])
data_oid = bytes.fromhex("06092a864886f70d010701")
content_info = encode(0x30, data_oid + encode(0xA0, encode(0x04, encode(0x30, joined))))
sys.stdout.buffer.write(encode(0x30, bytes.fromhex("020103") + content_info))
PYTHON
head -c 300 "${out}/aes.pfx" > "${out}/cut.pfx"
