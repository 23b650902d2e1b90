#!/usr/bin/env bash
# Makes the seed corpus of the message fuzz target with the openssl command: signed
# messages (attached, detached, without signed attributes, streamed with indefinite
# lengths, with content of another type), a SignedData alone, a digested message, and a
# message cut short.
set -euo pipefail
out="$(cd "$(dirname "$0")" && pwd)/corpus/message"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
mkdir -p "${out}"

openssl req -x509 -newkey rsa:1024 -nodes -keyout "${tmp}/key.pem" -out "${tmp}/cert.pem" -days 3650 \
    -subj "/O=Quenda Test/CN=Message Signer" 2>/dev/null
printf 'content of the message\n' > "${tmp}/content"
sign() {
    local name="$1"
    shift
    openssl cms -sign -binary -in "${tmp}/content" -signer "${tmp}/cert.pem" -inkey "${tmp}/key.pem" \
        -md sha256 -outform DER -out "${out}/${name}" "$@"
}
sign signed_attached -nodetach
sign signed_detached
sign signed_noattr -nodetach -noattr
sign signed_streamed -nodetach -stream
sign signed_other_type -nodetach -econtent_type 1.3.6.1.4.1.99999.7

# The SignedData alone, inside the ContentInfo at offset 19: the SEQUENCE's header (4),
# the OID (11), the [0]'s header (4).
openssl asn1parse -inform DER -in "${out}/signed_attached" -strparse 19 -noout -out "${out}/signed_bare"

openssl cms -digest_create -binary -in "${tmp}/content" -md sha1 -outform DER -out "${out}/digested"
head -c 200 "${out}/signed_attached" > "${out}/signed_cut"
