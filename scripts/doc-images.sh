#!/usr/bin/env bash
# Draws the README's pictures from the dialogs as the Qt view shows them, so that they stay
# true when the dialogs change:
#
#   scripts/doc-images.sh [BUILD]        (default out/release, built)
#
# Installs the build into a temporary prefix with a system root of its own, makes a throwaway
# certificate authority and signer with openssl and imports them, then runs a qvt-script
# script on Qt's offscreen platform: it signs a file through the signing control with the
# signing wizard shown, and verifies the signature with the result shown, saving each as a
# PNG into docs/images/. Nothing outside the temporary folder is touched.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-${repo}/out/release}" && pwd)"
images="${repo}/docs/images"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT

export QVT_ROOT="${work}/root"
export HOME="${work}/home"
export XDG_DATA_HOME="${HOME}/.local/share" XDG_CONFIG_HOME="${HOME}/.config"
export TMPDIR="${work}/tmp"
mkdir -p "${HOME}" "${TMPDIR}" "${images}"
"${repo}/scripts/install.sh" --prefix "${work}/qvt" --build "${build}" >/dev/null
bin="${work}/qvt/bin"
cd "${work}"

openssl req -x509 -newkey rsa:2048 -nodes -days 365 -subj "/O=Example/CN=Example Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout root.key -out root.pem 2>/dev/null
# The root's (empty) revocation list, named by the signer's certificate as a file URL.
printf '[ca]\ndefault_ca = root\n[root]\ndatabase = %s/index.txt\ncrlnumber = %s/crlnumber\ndefault_md = sha256\ndefault_crl_days = 30\n' \
    "${work}" "${work}" > root.cnf
: > index.txt
echo 01 > crlnumber
openssl ca -gencrl -config root.cnf -keyfile root.key -cert root.pem -out root.crl.pem 2>/dev/null
openssl crl -in root.crl.pem -outform DER -out root.crl
openssl req -new -newkey rsa:2048 -nodes -subj "/O=Example/CN=Ann Example" \
    -keyout signer.key -out signer.csr 2>/dev/null
printf 'basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\ncrlDistributionPoints = URI:file://%s/root.crl\n' \
    "${work}" > signer.ext
openssl x509 -req -in signer.csr -CA root.pem -CAkey root.key -CAcreateserial -days 365 \
    -extfile signer.ext -out signer.pem 2>/dev/null
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass:example -out signer.p12
"${bin}/qvt-certutil" -addstore Root root.pem >/dev/null
"${bin}/qvt-certutil" -importpfx -p example signer.p12 >/dev/null

echo "The agreement, as both sides read it." > agreement.txt
cat > pictures.js <<'SCRIPT'
var folder = host.args[0], images = host.args[1];
var data = folder + "/agreement.txt", container = folder + "/agreement.qvt";
var description = {value: ""};
var common = new ActiveXObject("CommonAPI.Common.1");
common.CreateQVTFile2(container, "Example agreement", data, 0, "", 0, description);

// The wizard's certificate page, then the signing declaration.
var signing = new ActiveXObject("DIDOV.didovCtrl.1");
ui.on(243).screenshot(images + "/signing-wizard.png").click(1);
ui.on(130).click(1);
var signed = signing.signQVTFile(container, data, "Example agreement", description, -0x80000000);
signing.clearState();

// The verification's result: every signer with its verdict (the certificate checked against
// its revocation list first, which the user agrees to).
ui.on(301).click(6);
ui.on(203).screenshot(images + "/verification-result.png").click(1);
var verified = signing.verifyQVTFile(container, "", "", description);
host.echo("signed: 0x" + (signed >>> 0).toString(16) +
          ", verified: 0x" + (verified >>> 0).toString(16));
host.exit(signed == 0 ? 0 : 1);
SCRIPT
QT_QPA_PLATFORM=offscreen "${bin}/qvt-script" --ui qt pictures.js "${work}" "${images}"
echo "drawn: ${images}/signing-wizard.png ${images}/verification-result.png"
