#!/usr/bin/env bash
# Installs the built suite and sets up its system root, or removes both again.
#
#   scripts/install.sh [--prefix DIR] [--build DIR]          install (again: changes nothing)
#   scripts/install.sh [--prefix DIR] --uninstall            remove what the install added
#
# Installing copies every deliverable of the build (default out/release) into the prefix
# (default ~/.local/opt/qvt: lib/, bin/, share/qvt/), registers each server into the
# registry of the system root ($QVT_ROOT, default ~/.local/share/qvt; the machine part
# $QVT_MACHINE_ROOT as the system reads it), and writes the configuration the system reads
# at start where it is not set yet:
#   HKLM\Software\Quenda Technologies             Sec_Frk           (DWORD) 1
#   HKLM\Software\Quenda Technologies\quenda QVT  InstallDirectory  (text)  the prefix
# and registers the software token (the PKCS#11 module of slot 2) with the provider registry:
#   HKLM\Software\Quenda Technologies\Providers\Quenda Technologies Inc.
#       DllName                                    (text)   <prefix>/lib/libqvtsofttoken.so
#       Quenda Stand Alone Cryptographic Provider  (DWORD)  2
# and names the address book's library (the default value of the key):
#   HKLM\Software\Microsoft\WAB\DLLPath          (text)   <prefix>/lib/libqvtwab.so
# and registers the validation providers with certificate validation (the CAM provider and
# the provider on the validation kit):
#   HKLM\Software\Quenda Technologies\quenda QVT\QVT Validation
#       Quenda                                     (text)   <prefix>/lib/VqQndVsp.so
#       Valicert                                   (text)   <prefix>/lib/VqValVSP.so
# Values that exist already are left as they are. What the install added (files, values,
# keys, registrations) is recorded in <prefix>/share/qvt/install.state; --uninstall
# unregisters the servers and removes exactly that.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${HOME}/.local/opt/qvt"
build="${repo}/out/release"
uninstall=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --prefix) prefix="$2"; shift 2 ;;
        --build) build="$2"; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        *) echo "usage: $0 [--prefix DIR] [--build DIR] [--uninstall]" >&2; exit 1 ;;
    esac
done
mkdir -p "${prefix}"
prefix="$(cd "${prefix}" && pwd)"
state="${prefix}/share/qvt/install.state"

# The configuration: key, value name, type, data.
providers="HKLM\\Software\\Quenda Technologies\\Providers\\Quenda Technologies Inc."
validation="HKLM\\Software\\Quenda Technologies\\quenda QVT\\QVT Validation"
config=(
    "HKLM\\Software\\Quenda Technologies|Sec_Frk|REG_DWORD|1"
    "HKLM\\Software\\Quenda Technologies\\quenda QVT|InstallDirectory|REG_SZ|${prefix}"
    "${providers}|DllName|REG_SZ|${prefix}/lib/libqvtsofttoken.so"
    "${providers}|Quenda Stand Alone Cryptographic Provider|REG_DWORD|2"
    "HKLM\\Software\\Microsoft\\WAB\\DLLPath||REG_SZ|${prefix}/lib/libqvtwab.so"
    "${validation}|Quenda|REG_SZ|${prefix}/lib/VqQndVsp.so"
    "${validation}|Valicert|REG_SZ|${prefix}/lib/VqValVSP.so"
)

reg() { "${prefix}/bin/qvt-reg" "$@"; }

# Adds a line to the state once.
record() {
    grep -qxF -- "$1" "${state}" 2>/dev/null || printf '%s\n' "$1" >> "${state}"
}

key_exists() {
    local file
    file="$(mktemp)"
    if reg export "$1" "${file}" >/dev/null 2>&1; then rm -f "${file}"; return 0; fi
    rm -f "${file}"
    return 1
}

# Records the keys of a path that do not exist yet (outermost first), so that uninstalling
# removes the ones the install created.
record_new_keys() {
    local root="${1%%\\*}" rest="${1#*\\}" key part
    local -a parts
    key="${root}"
    IFS='\' read -r -a parts <<< "${rest}"
    for part in "${parts[@]}"; do
        key="${key}\\${part}"
        if ! key_exists "${key}"; then
            record "key|${key}"
        fi
    done
}

install_suite() {
    cmake --install "${build}" --prefix "${prefix}" >/dev/null
    mkdir -p "$(dirname "${state}")"
    touch "${state}"
    while IFS= read -r file || [[ -n "${file}" ]]; do
        [[ -n "${file}" ]] && record "file|${file}"
    done < "${build}/install_manifest.txt"

    for entry in "${config[@]}"; do
        IFS='|' read -r key name type data <<< "${entry}"
        if reg query "${key}" /v "${name}" >/dev/null 2>&1; then
            continue  # set already: by an earlier install (recorded then) or by someone else
        fi
        record_new_keys "${key}"
        reg add "${key}" /v "${name}" /t "${type}" /d "${data}"
        record "value|${key}|${name}"
    done

    # The class keys registration writes into, where a fresh system root lacks them.
    for key in CLSID Interface TypeLib; do
        record_new_keys "HKLM\\Software\\Classes\\${key}"
    done
    # And the keys of the cryptographic provider catalogue.
    for key in "Provider" "Provider Types"; do
        record_new_keys "HKLM\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\${key}"
    done
    while IFS= read -r server || [[ -n "${server}" ]]; do
        [[ -z "${server}" ]] && continue
        "${prefix}/bin/qvt-regsvr" /s "${prefix}/lib/${server}"
        record "server|${prefix}/lib/${server}"
    done < "${prefix}/share/qvt/servers.list"
    echo "installed into ${prefix}; servers registered under ${QVT_ROOT:-${HOME}/.local/share/qvt}"
}

uninstall_suite() {
    if [[ ! -f "${state}" ]]; then
        echo "nothing installed in ${prefix}" >&2
        exit 1
    fi
    grep '^server|' "${state}" | cut -d'|' -f2- | while IFS= read -r server; do
        "${prefix}/bin/qvt-regsvr" /u /s "${server}" || true
    done
    grep '^value|' "${state}" | while IFS='|' read -r _ key name; do
        reg delete "${key}" /v "${name}" >/dev/null 2>&1 || true
    done
    # Keys the install created, innermost first, and only while nothing else is in them.
    grep '^key|' "${state}" | cut -d'|' -f2- | tac | while IFS= read -r key; do
        reg delete "${key}" /ifempty >/dev/null 2>&1 || true
    done
    grep '^file|' "${state}" | cut -d'|' -f2- | while IFS= read -r file; do
        rm -f "${file}"
    done
    rm -f "${state}"
    # Folders the install made, when they are left empty.
    for dir in share/qvt share bin lib; do
        rmdir "${prefix}/${dir}" 2>/dev/null || true
    done
    echo "removed the installation in ${prefix}"
}

if [[ ${uninstall} -eq 1 ]]; then
    uninstall_suite
else
    install_suite
fi
