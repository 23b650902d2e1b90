#!/usr/bin/env bash
# Installs, idempotently, every Debian package that the build and the tests need.
set -euo pipefail

PACKAGES=(
    build-essential
    cmake
    ninja-build
    ccache                  # compiler cache; the build uses it when present
    pkg-config
    clang
    clang-format-14         # the tree's format (scripts/check-format.sh)
    clang-tidy-14           # the configured checks over touched sources (scripts/check-tidy.sh)
    lld                     # the linker of the clang builds (several times faster than ld)
    libclang-rt-14-dev      # sanitizer and libFuzzer runtimes for clang
    llvm                    # llvm-symbolizer, for readable sanitizer reports
    googletest
    libgtest-dev
    libgmock-dev
    libbenchmark-dev
    libsqlite3-dev          # the reference the registry's benchmark runs beside
    libssl-dev
    libcurl4-openssl-dev    # HTTP of the WinInet stand-in, the time-stamp component and the
                            # validation kit (and the connections its own LDAP client speaks over)
    openssl
    python3
    python3-pil             # Pillow, the independent BMP reader of the signature-bitmap tests
    iso-codes               # ISO 3166-1, which Stampor's country list is checked against
    tzdata                  # zone rules for the local-time tests (TZ=Europe/Berlin)
    qt6-base-dev            # the dialog layer: widgets, images, text (offscreen plugin included)
    qt6-qpa-plugins         # Qt's desktop platform plugins, to show real windows
    xvfb                    # an X server of a test's own, where real windows are shown
    xdotool                 # and answered with keys, as a person would
    fonts-liberation        # the faces dialog fonts map to
    libp11-kit-dev          # the PKCS#11 header the software token is built against
    libcrypto++-dev         # MD2 and RC5 in the software token
    softhsm2                # the second PKCS#11 module of the token conformance suite
    opensc                  # pkcs11-tool, which the token tests talk to the token with
    slapd                   # the LDAP server the CRL checking tests start on loopback, each with
    ldap-utils              # its own configuration and database (slapd's own service unused)
    libldap-dev             # OpenLDAP's client library, under the Windows LDAP client
    duktape-dev             # the JavaScript engine of the script host
    python3-olefile         # the independent compound-file reader of the storage tests
    libreoffice-writer-nogui  # makes and opens the storage tests' Word and Excel documents
    libreoffice-calc-nogui
    poppler-utils           # pdftotext, which reads the text of LibreOffice's PDF in those tests
    libqpdf-dev             # qpdf: the PDF viewer host reads documents and their objects with it
    qpdf                    # checks what the PDF viewer host writes; poppler-utils' pdfinfo and
                            # pdfsig open its signed files
    xdg-utils               # xdg-email: the desktop's mail composer that simple MAPI starts
    desktop-file-utils      # update-desktop-database, run when the shell extension's file
                            # manager menus change
    shared-mime-info        # update-mime-database: the container files' type the shell
                            # extension registers
    libsecret-1-dev         # the user's keyring (Secret Service), where key containers' protection
                            # key is kept when the session has one
    gnome-keyring           # a real Secret Service for the keyring tests, in a D-Bus session of
    dbus                    # their own (dbus-run-session)
    libsecret-tools         # secret-tool, which the keyring tests read the stored key back with
)

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    echo "setup: all packages present"
    exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
