#!/bin/sh
# Makes letter.pdf, the LibreOffice document the signing tests start from:
#   cd build/testing/data && sh make_letter.sh
set -e
soffice --headless --norestore -env:UserInstallation="file://${TMPDIR:-/tmp}/qvt-lo-profile" \
    --convert-to pdf --outdir . letter.txt
