#!/usr/bin/env bash
# The worked example of docs/commands.md ("Time stamps and on-line validation"): the suite
# installed into a temporary prefix and system root, then the installed
# timestamp-and-ocsp.sh signs a file under the installed timestamp.pol with a time stamp of
# its loopback TSA and verifies it twice against its loopback OCSP responder. The example runs
# twice in the same system root, as a user may run it again.
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
export XDG_DATA_HOME="${tmp}/data"
mkdir -p "${QVT_ROOT}"
prefix="${tmp}/prefix"
fail() { echo "FAILED: $*" >&2; exit 1; }

"${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
example="${prefix}/share/qvt/examples/timestamp-and-ocsp.sh"
[[ -x "${example}" ]] || fail "the example is not installed"
[[ -s "${prefix}/share/qvt/examples/timestamp.pol" ]] || fail "the example's policy is not installed"
reg="${prefix}/bin/qvt-reg"
ocspKey='HKCU\Software\Quenda Technologies\quenda QVT\QVT Validation\Signing OCSP Req'
# A setting of the user's own, which the example must give back.
"${reg}" add "${ocspKey}" /v ProxyVAURL /t REG_SZ /d "http://va.example.org/" >/dev/null

# Run twice: the second run finds the first one's certificates in the stores, among them a
# signer of the same names and serial number with another key.
for run in first second; do
    output="$("${example}")" || fail "the ${run} run of the example failed: ${output}"
    echo "${output}"
    expect() { grep -qx -- "$1" <<<"${output}" || fail "no line \"$1\" in the ${run} run"; }
    expect "signed: 0x0"
    expect "verified: 0x46801"
    expect "verified again: 0x46804"
    expect "signer: Example Signer"
    expect "OCSP requests: 1"
    expect "time stamp: Status for Timestamp Verification: Valid | Mechanism: The timestamp occurred before the data was signed."
done

# The settings are the user's again.
[[ "$("${reg}" query "${ocspKey}" /v ProxyVAURL)" == *"http://va.example.org/"* ]] ||
    fail "the user's ProxyVAURL was not given back"
if "${reg}" query "${ocspKey}" /v UseProxyVAURL >/dev/null 2>&1; then
    fail "UseProxyVAURL was left behind"
fi
if "${reg}" query 'HKLM\Software\Quenda Technologies\quenda QVT\TimeStamp\Providers\Example TSA' \
    >/dev/null 2>&1; then
    fail "the Example TSA's settings were left behind"
fi
