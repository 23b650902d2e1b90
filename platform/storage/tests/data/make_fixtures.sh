#!/usr/bin/env bash
# Makes the compound-file fixtures with LibreOffice: fixture.doc from fixture.fodt and
# fixture.xls from fixture.fods (each with title, subject, author, manager, company and one
# user-defined property). Run once; the results are checked in.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "${work}"' EXIT
soffice -env:UserInstallation="file://${work}/profile" --headless \
    --convert-to doc --outdir "${work}" "${here}/fixture.fodt" >/dev/null
soffice -env:UserInstallation="file://${work}/profile" --headless \
    --convert-to xls --outdir "${work}" "${here}/fixture.fods" >/dev/null
cp "${work}/fixture.doc" "${work}/fixture.xls" "${here}/"
