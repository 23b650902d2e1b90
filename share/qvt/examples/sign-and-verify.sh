#!/usr/bin/env bash
# Signs a file and verifies the signature, silently, with a throwaway certificate authority.
#
#   share/qvt/examples/sign-and-verify.sh [PREFIX]
#
# PREFIX is the installation to use: by default the one this copy of the script was
# installed with, else ~/.local/opt/qvt.
#
# openssl makes a root and a signer whose certificate names the root's revocation list as a
# file URL, so the check needs no network; qvt-certutil puts the root into "Root" and the
# signer's key and certificate into "My". A qvt-script script then creates a container for
# the file with the policy selection server (CreateQVTFile2), signs it through the signing
# control with that certificate and verifies it, and prints the outcome and the signer's
# name. Everything made lives in a temporary folder, removed at the end; the certificates
# stay in the stores of the system root ($QVT_ROOT).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
default="${HOME}/.local/opt/qvt"
[[ -x "${here}/../../../bin/qvt-script" ]] && default="$(cd "${here}/../../.." && pwd)"
prefix="${1:-${default}}"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
cd "${work}"

# The root and its (empty) revocation list.
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Example/CN=Example Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout root.key -out root.pem 2>/dev/null
cat > root.cnf <<CONF
[ca]
default_ca = root
[root]
database = ${work}/index.txt
crlnumber = ${work}/crlnumber
default_md = sha256
default_crl_days = 30
CONF
: > index.txt
echo 01 > crlnumber
openssl ca -gencrl -config root.cnf -keyfile root.key -cert root.pem -out root.crl.pem 2>/dev/null
openssl crl -in root.crl.pem -outform DER -out root.crl

# The signer, issued by the root.
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Example/CN=Example Signer" \
    -keyout signer.key -out signer.csr 2>/dev/null
cat > signer.ext <<EXT
basicConstraints = CA:FALSE
keyUsage = critical, digitalSignature, nonRepudiation
crlDistributionPoints = URI:file://${work}/root.crl
EXT
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 30 \
    -extfile signer.ext -out signer.pem 2>/dev/null
openssl x509 -in signer.pem -outform DER -out signer.der
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass:example \
    -out signer.p12

"${prefix}/bin/qvt-certutil" -addstore Root root.pem >/dev/null
"${prefix}/bin/qvt-certutil" -importpfx -p example signer.p12 >/dev/null

echo "The agreement, as both sides read it." > agreement.txt
cat > sign-and-verify.js <<'SCRIPT'
var folder = host.args[0];
var data = folder + "/agreement.txt", container = folder + "/agreement.qvt";
var description = {value: ""};

// A container for the file, with no policy attached.
var common = new ActiveXObject("CommonAPI.Common.1");
common.CreateQVTFile2(container, "Example agreement", data, 0, "", 0, description);

// Signed silently with the signer's certificate, the data embedded.
var signing = new ActiveXObject("DIDOV.didovCtrl.1");
signing.setSilentMode(true);
signing.setKeyCert({value: host.readBytes(folder + "/signer.der")});
var signed = signing.signQVTFile(container, data, "Example agreement", description, -0x80000000);
signing.clearState();

signing.setSilentMode(true);
var verified = signing.verifyQVTFile(container, "", "", description);
host.echo("signed: 0x" + (signed >>> 0).toString(16));
host.echo("verified: 0x" + (verified >>> 0).toString(16) +
          (verified == 0x46804 ? " (the signature is valid)" : ""));
host.echo("signer: " + signing.getSignerName(0));
host.exit(verified == 0x46804 ? 0 : 1);
SCRIPT
"${prefix}/bin/qvt-script" --ui scripted sign-and-verify.js "${work}"
