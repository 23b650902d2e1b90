#!/usr/bin/env bash
# Makes the seeds of the cached-CRL fuzz target from the certificates and CRLs of the kit's
# test PKI (platform/vtk/tests/data/make_pki.sh): each seed is a 2-byte big-endian length, a
# certificate's DER and a CRL's DER. Run from this folder.
set -euo pipefail
here="$PWD"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/../../../../platform/vtk/tests/data/make_pki.sh" "$work"
seed() {  # name certificate crl
    local length
    length=$(stat -c %s "$2")
    printf "\\x$(printf %02x $((length >> 8)))\\x$(printf %02x $((length & 255)))" > "$here/corpus/crl/$1"
    cat "$2" "$3" >> "$here/corpus/crl/$1"
}
seed revoked_current "$work/unreachablerevoked.der" "$work/current.crl"
seed good_stale "$work/unreachable.der" "$work/stale.crl"
seed other_issuer "$work/unreachable.der" "$work/otherissuer.crl"
seed forged "$work/unreachable.der" "$work/forged.crl"
seed issuer_self "$work/intermediate.der" "$work/intermediate.crl"
