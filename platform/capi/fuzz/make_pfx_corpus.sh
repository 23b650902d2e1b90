#!/usr/bin/env bash
# Makes the seed corpus of the PKCS #12 fuzz target with the openssl command, all under the
# password "fuzz": AES (the default) and legacy (RC2, 3DES) files with a CA certificate,
# files without a MAC, without certificates and without the key, a file under another
# password, and a file cut short.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/pfx"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
mkdir -p "${out}"
cd "${tmp}"

openssl req -x509 -newkey rsa:1024 -nodes -keyout ca.key -out ca.pem -subj /CN=FuzzCA \
    -days 3650 2>/dev/null
openssl req -x509 -newkey rsa:1024 -nodes -keyout user.key -out user.pem -subj /CN=FuzzUser \
    -days 3650 2>/dev/null
export_pfx() {
    local name="$1"
    shift
    openssl pkcs12 -export "$@" -out "${out}/${name}" 2>/dev/null
}
export_pfx aes.pfx -in user.pem -inkey user.key -certfile ca.pem -passout pass:fuzz
export_pfx legacy.pfx -legacy -in user.pem -inkey user.key -certfile ca.pem -passout pass:fuzz
export_pfx nomac.pfx -in user.pem -inkey user.key -nomac -passout pass:fuzz
export_pfx keyonly.pfx -nocerts -inkey user.key -passout pass:fuzz
export_pfx certsonly.pfx -nokeys -in ca.pem -passout pass:fuzz
export_pfx otherpassword.pfx -in user.pem -inkey user.key -passout pass:other
head -c 300 "${out}/aes.pfx" > "${out}/cut.pfx"
