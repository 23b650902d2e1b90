#!/usr/bin/env bash
# Signs a file with an RFC 3161 time stamp and verifies the signature on-line against an OCSP
# responder, both run on this machine by openssl.
#
#   share/qvt/examples/timestamp-and-ocsp.sh [PREFIX]
#
# PREFIX is the installation to use: by default the one this copy of the script was
# installed with, else ~/.local/opt/qvt.
#
# openssl makes a root, a signer, an OCSP responder and a time-stamping authority (TSA)
# issued by it. A small HTTP server on a free port of 127.0.0.1 (python3's http.server)
# answers time-stamp queries on /tsa with `openssl ts -reply` and OCSP requests on /ocsp with
# `openssl ocsp -reqin` (openssl has no TSA server of its own; `openssl ocsp -port N` would
# serve OCSP alone). The settings point the suite at them:
#   HKLM ...\quenda QVT\TimeStamp\Providers\Example TSA     URL, TrustAnchors
#   HKCU ...\quenda QVT\QVT Validation\Signing OCSP Req     UseProxyVAURL 1, ProxyVAURL
# The signer's certificate names its authority's responder as ocsp.example.invalid, a name
# that does not resolve: the configured responder (ProxyVAURL) takes the request instead.
# A verifier takes a signature under a policy as valid only when it trusts the policy's
# signer: the certificate of timestamp.pol's signer (timestamp-policy-signer.pem beside it,
# made with it at build time, its key thrown away) goes into the user's trusted roots.
# A qvt-script script then creates a container under the policy timestamp.pol beside this
# script (its signing asks for a time stamp of the provider "Example TSA"), signs it silently,
# and verifies it twice: the first verification asks the responder and stores its answer in
# the container (0x46801), the second finds that answer fresh and decides without a request
# (0x46804). It prints each code, the time stamp's details and the number of OCSP requests
# the responder received. The settings are put back as they were and everything made is
# removed at the end; the certificates stay in the stores of the system root ($QVT_ROOT).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
default="${HOME}/.local/opt/qvt"
[[ -x "${here}/../../../bin/qvt-script" ]] && default="$(cd "${here}/../../.." && pwd)"
prefix="${1:-${default}}"
policy="${here}/timestamp.pol"
[[ -s "${policy}" ]] || policy="${prefix}/share/qvt/examples/timestamp.pol"
policySigner="$(dirname "${policy}")/timestamp-policy-signer.pem"
reg="${prefix}/bin/qvt-reg"
tsaKey='HKLM\Software\Quenda Technologies\quenda QVT\TimeStamp\Providers\Example TSA'
ocspKey='HKCU\Software\Quenda Technologies\quenda QVT\QVT Validation\Signing OCSP Req'

work="$(mktemp -d)"
server=""
hadOcspKey=0
restore() {
    [[ -n "${server}" ]] && kill "${server}" 2>/dev/null
    "${reg}" delete "${tsaKey}" >/dev/null 2>&1 || true
    "${reg}" delete "${ocspKey}" >/dev/null 2>&1 || true
    [[ ${hadOcspKey} -eq 1 ]] && "${reg}" import "${work}/ocsp-settings.reg" >/dev/null
    rm -rf "${work}"
}
trap restore EXIT
cd "${work}"

if "${reg}" export "${tsaKey}" tsa-settings.reg >/dev/null 2>&1; then
    echo "${tsaKey} exists already: this example would replace it" >&2
    exit 1
fi
if "${reg}" export "${ocspKey}" ocsp-settings.reg >/dev/null 2>&1; then hadOcspKey=1; fi

# The root, and the certificates it issues.
openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/O=Example/CN=Example Root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -keyout root.key -out root.pem 2>/dev/null
issue() {  # name, serial number (hexadecimal), subject, extensions
    openssl req -new -newkey rsa:2048 -nodes -subj "$3" -keyout "$1.key" -out "$1.csr" 2>/dev/null
    printf '%b\n' "$4" > "$1.ext"
    openssl x509 -req -in "$1.csr" -CA root.pem -CAkey root.key -set_serial "0x$2" -days 30 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
issue signer 1001 "/O=Example/CN=Example Signer" \
    "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, nonRepudiation\nauthorityInfoAccess = OCSP;URI:http://ocsp.example.invalid/"
issue responder 1002 "/O=Example/CN=Example OCSP Responder" \
    "basicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = critical, OCSPSigning"
issue tsa 1003 "/O=Example/CN=Example TSA" \
    "basicConstraints = critical, CA:FALSE\nkeyUsage = critical, digitalSignature\nextendedKeyUsage = critical, timeStamping"
openssl x509 -in signer.pem -outform DER -out signer.der
openssl pkcs12 -export -inkey signer.key -in signer.pem -passout pass:example -out signer.p12

# The responder's database: the signer, valid (openssl ca's index format).
expiry="$(date -u -d "$(openssl x509 -in signer.pem -noout -enddate | cut -d= -f2)" +%y%m%d%H%M%SZ)"
printf 'V\t%s\t\t1001\tunknown\t/O=Example/CN=Example Signer\n' "${expiry}" > index.txt

# The TSA's configuration of `openssl ts -reply`.
echo 01 > tsaserial
cat > tsa.cnf <<CNF
[ tsa ]
default_tsa = example
[ example ]
serial = ${work}/tsaserial
crypto_device = builtin
signer_cert = ${work}/tsa.pem
certs = ${work}/root.pem
signer_key = ${work}/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_alg = sha256
CNF

# The loopback server: its port is the first line it prints.
cat > servers.py <<'PY'
import http.server, os, subprocess, sys, tempfile
work = sys.argv[1]

def run(command, request):
    with tempfile.TemporaryDirectory(dir=work) as scratch:
        asked, answer = os.path.join(scratch, "in"), os.path.join(scratch, "out")
        with open(asked, "wb") as f:
            f.write(request)
        subprocess.run([arg.replace("IN", asked).replace("OUT", answer) for arg in command],
                       check=True, capture_output=True, cwd=work)
        with open(answer, "rb") as f:
            return f.read()

class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        request = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path == "/tsa":
            kind = "application/timestamp-reply"
            body = run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", "IN",
                        "-out", "OUT"], request)
        elif self.path == "/ocsp":
            with open(os.path.join(work, "ocsp-requests"), "a") as log:
                log.write("request\n")
            kind = "application/ocsp-response"
            body = run(["openssl", "ocsp", "-index", "index.txt", "-CA", "root.pem",
                        "-rsigner", "responder.pem", "-rkey", "responder.key", "-ndays", "1",
                        "-reqin", "IN", "-respout", "OUT"], request)
        else:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass

httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
PY
: > ocsp-requests
exec {fromServer}< <(exec python3 servers.py "${work}")
server=$!
read -r port <&"${fromServer}"

# The settings: the provider "Example TSA" the policy names, and the configured responder.
"${reg}" add "${tsaKey}" /v URL /t REG_SZ /d "http://127.0.0.1:${port}/tsa" >/dev/null
"${reg}" add "${tsaKey}" /v TrustAnchors /t REG_SZ /d "${work}/root.pem" >/dev/null
"${reg}" add "${ocspKey}" /v UseProxyVAURL /t REG_DWORD /d 1 >/dev/null
"${reg}" add "${ocspKey}" /v ProxyVAURL /t REG_SZ /d "http://127.0.0.1:${port}/ocsp" >/dev/null

"${prefix}/bin/qvt-certutil" -addstore Root root.pem >/dev/null
"${prefix}/bin/qvt-certutil" -addstore Root "${policySigner}" >/dev/null
"${prefix}/bin/qvt-certutil" -importpfx -p - signer.p12 <<<"example" >/dev/null

echo "The agreement, as both sides read it." > agreement.txt
cat > timestamp-and-ocsp.js <<'SCRIPT'
var folder = host.args[0], policy = host.args[1];
var data = folder + "/agreement.txt", container = folder + "/agreement.qvt";
var description = {value: ""};

// A container for the file under the policy that asks for a time stamp.
var common = new ActiveXObject("CommonAPI.Common.1");
common.CreateQVTFile2(container, "Example agreement", data, 0, policy, 1, description);

var signing = new ActiveXObject("DIDOV.didovCtrl.1");
signing.setSilentMode(true);
signing.setKeyCert({value: host.readBytes(folder + "/signer.der")});
var signed = signing.signQVTFile(container, data, "Example agreement", description, -0x80000000);
host.echo("signed: 0x" + (signed >>> 0).toString(16));

function verify(name) {
    signing.clearState();
    signing.setSilentMode(true);
    var code = signing.verifyQVTFile(container, "", "", description);
    host.echo(name + ": 0x" + (code >>> 0).toString(16));
    return code;
}
var first = verify("verified");
host.echo("time stamp: " + signing.getSignerTimestampResult(0) + " | " +
          signing.getSignerTimestampDetails(0));
host.echo("signing time: " + signing.getSignerTimeStr(0));
host.echo("signer: " + signing.getSignerName(0));
var again = verify("verified again");
host.exit(first == 0x46801 && again == 0x46804 ? 0 : 1);
SCRIPT
status=0
"${prefix}/bin/qvt-script" --ui scripted timestamp-and-ocsp.js "${work}" "${policy}" || status=$?
echo "OCSP requests: $(wc -l < ocsp-requests)"
exit "${status}"
