#!/usr/bin/env bash
# Serves a sign-enabled web form on this machine, signs it in qvt-webpage and verifies the
# signed order that came back to the server.
#
#   share/qvt/examples/web-form.sh [PREFIX]
#
# PREFIX is the installation to use: by default the one this copy of the script was
# installed with, else ~/.local/opt/qvt.
#
# It signs with your own credential (the Quick start's `qvt-credential new`) through the
# signing wizard: with a display the wizard shows (and then the page's window, until you
# close it); without one, the dialogs are answered by QVT_UI_ANSWERS when it is set
# (readme.answers), else by the installed sign-verify.answers (both type the credential's
# password from QVT_CREDENTIAL_PASSWORD).
#
# A small HTTP server on a free port of 127.0.0.1 (python3's http.server) serves
# web-form.htm beside this script: a form with the order's fields and the script of a
# sign-enabled page. The page posts the fields to /order with the web-form client control
# (DownloadURLToFileEx); the server answers the order as it records it, which the control
# keeps in a temporary file. The page makes a container for that file, signs it with the
# signing control (the wizard, the order embedded) and posts the container, base64 in a form
# field, to /signed (PostDataForPDFSignVerification); the server writes it to a file and
# answers with its size, which the page prints. The script then verifies the container the
# server received with `qvt-shell invoke Verify` and checks that it holds the order the
# server issued. The site is trusted for the run only (HKCU ...\Quenda WFQ TrustedSites is
# put back as it was); everything made is removed at the end.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
default="${HOME}/.local/opt/qvt"
[[ -x "${here}/../../../bin/qvt-webpage" ]] && default="$(cd "${here}/../../.." && pwd)"
prefix="${1:-${default}}"
page="${here}/web-form.htm"
[[ -s "${page}" ]] || page="${prefix}/share/qvt/examples/web-form.htm"
reg="${prefix}/bin/qvt-reg"
wfqKey='HKCU\Software\Quenda Technologies\Quenda WFQ'

work="$(mktemp -d)"
server=""
trusted=""
hadTrusted=0
restore() {
    [[ -n "${server}" ]] && kill "${server}" 2>/dev/null
    if [[ ${hadTrusted} -eq 1 ]]; then
        "${reg}" add "${wfqKey}" /v TrustedSites /t REG_SZ /d "${trusted}" >/dev/null
    else
        "${reg}" delete "${wfqKey}" /v TrustedSites >/dev/null 2>&1 || true
        "${reg}" delete "${wfqKey}" /ifempty >/dev/null 2>&1 || true
    fi
    rm -rf "${work}"
}
trap restore EXIT
cd "${work}"
if trusted="$("${reg}" query "${wfqKey}" /v TrustedSites 2>/dev/null)"; then hadTrusted=1; fi

# The form server: its port is the first line it prints.
cat > server.py <<'PY'
import base64, http.server, sys, urllib.parse
page, work = sys.argv[1], sys.argv[2]

class Handler(http.server.BaseHTTPRequestHandler):
    def answer(self, kind, body):
        self.send_response(200)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path != "/web-form.htm":
            self.send_error(404)
            return
        with open(page, "rb") as f:
            self.answer("text/html", f.read())

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        form = urllib.parse.parse_qs(self.rfile.read(length).decode("ascii"))
        if self.path == "/order":
            order = "Order for {}: {}, {}.\n".format(
                *(form.get(name, [""])[0] for name in ("customer", "item", "price")))
            with open(work + "/issued.txt", "w") as f:
                f.write(order)
            self.answer("text/plain", order.encode())
        elif self.path == "/signed":
            container = base64.b64decode(form["container"][0])
            with open(work + "/received.qvt", "wb") as f:
                f.write(container)
            self.answer("text/plain", "{} bytes received".format(len(container)).encode())
        else:
            self.send_error(404)

    def log_message(self, *args):
        pass

httpd = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(httpd.server_address[1], flush=True)
httpd.serve_forever()
PY
exec {fromServer}< <(exec python3 server.py "${page}" "${work}")
server=$!
read -r port <&"${fromServer}"
site="http://127.0.0.1:${port}"

# The site may use the controls' signing and file members for this run.
"${reg}" add "${wfqKey}" /v TrustedSites /t REG_SZ \
    /d "${trusted:+${trusted};}${site}" >/dev/null

answers=()
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" && -z "${QVT_UI_ANSWERS:-}" ]]; then
    answers=(--answers "${prefix}/share/qvt/answers/sign-verify.answers")
fi
# The temporary files of the run (the order, its container) go into the work folder.
TMPDIR="${work}" "${prefix}/bin/qvt-webpage" "${answers[@]}" "${site}/web-form.htm"

# What came back: a container whose signature is valid, holding the order the server issued.
[[ -s received.qvt ]] || { echo "the server received no signed order" >&2; exit 1; }
TMPDIR="${work}" "${prefix}/bin/qvt-shell" "${answers[@]}" invoke Verify "${work}/received.qvt" |
    grep -F "Decryption/Verification result"
order="$(cat issued.txt)"
if ! grep -qaF "${order}" received.qvt; then
    echo "the signed container does not hold the order the server issued" >&2
    exit 1
fi
echo "Signed order: ${order}"
