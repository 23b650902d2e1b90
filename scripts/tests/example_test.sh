#!/usr/bin/env bash
# The README's example: the suite installed into a temporary prefix and system root, then
# the installed sign-and-verify.sh signs and verifies a file with a throwaway authority.
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
mkdir -p "${QVT_ROOT}"
prefix="${tmp}/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
[[ -x "${prefix}/share/qvt/examples/sign-and-verify.sh" ]] || fail "the example is not installed"
output="$("${prefix}/share/qvt/examples/sign-and-verify.sh")" || fail "the example failed: ${output}"
echo "${output}"
grep -qx "verified: 0x46804 (the signature is valid)" <<<"${output}" || fail "not verified"
grep -qx "signer: Example Signer" <<<"${output}" || fail "no signer's name"
