#!/usr/bin/env bash
# Makes the Word fixtures with LibreOffice: sections.doc (three sections of known text, with
# title, subject, author, manager and company) from sections.fodt, and pictures.doc (a plain
# section, one anchoring a floating picture, one anchoring a drawing object) from
# pictures.fodt. Run once; the results are checked in.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
soffice -env:UserInstallation="file://${work}/profile" --headless \
    --convert-to doc --outdir "${work}" "${here}/sections.fodt" "${here}/pictures.fodt" >/dev/null
cp "${work}/sections.doc" "${work}/pictures.doc" "${here}/"
