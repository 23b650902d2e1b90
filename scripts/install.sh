#!/usr/bin/env bash
# Installs the built suite and sets up its system root, or removes both again.
#
#   scripts/install.sh [--prefix DIR] [--build DIR]          install (again: changes nothing)
#   scripts/install.sh [--prefix DIR] --uninstall            remove what the install added
#
# Installing copies every deliverable of the build (default out/release) into the prefix
# (default ~/.local/opt/qvt: lib/, bin/ with qvt-regsvr, qvt-rundll, qvt-reg, qvt-certutil,
# qvt-credential, Stampor, ZulConfig, QVTExportCSPInfo and crlinst, share/qvt/), registers each server into the
# registry of the system root ($QVT_ROOT, default ~/.local/share/qvt; the machine part
# $QVT_MACHINE_ROOT as the system reads it), and writes the configuration the system reads
# at start where it is not set yet:
#   HKLM\Software\Quenda Technologies             Sec_Frk           (DWORD) 1
#   HKLM\Software\Quenda Technologies\quenda QVT  InstallDirectory  (text)  the prefix
# and the Office add-in's install directory and the documents it takes for Word and Excel:
#   HKLM\Software\Quenda Technologies\Tarvisk Office           InstallDirectory  the prefix
#   HKLM\Software\Quenda Technologies\Tarvisk Office\WordExt   1, 2  ".doc", ".dot"
#   HKLM\Software\Quenda Technologies\Tarvisk Office\ExcelExt  1, 2  ".xls", ".xla"
# and the extensions of programs and scripts, which the desktop add-in does not open
# (each one ends with ";"):
#   HKLM\Software\Quenda Technologies\Tarvisk Office  Unsafe_extensions  ".exe;.com;...;"
# and the Office document classes the Office macro host handles, so that the shell
# extension's icon handler registers on a fresh machine (HKCR is HKLM\Software\Classes):
#   HKCR\.doc  Word.Document.8     HKCR\.dot  Word.Template.8
#   HKCR\.xls  Excel.Sheet.8       HKCR\.xla  Excel.Addin     (and a key for each class)
# and registers the software token (the PKCS#11 module of slot 2) with the provider registry:
#   HKLM\Software\Quenda Technologies\Providers\Quenda Technologies Inc.
#       DllName                                    (text)   <prefix>/lib/libqvtsofttoken.so
#       Quenda Stand Alone Cryptographic Provider  (DWORD)  2
# and the folder of the web-form client's templates:
#   HKLM\Software\Quenda Technologies\Quenda WFQ   PlugInInstallDirectory  <prefix>/share/qvt/webform
# and names the address book's library (the default value of the key):
#   HKLM\Software\Microsoft\WAB\DLLPath          (text)   <prefix>/lib/libqvtwab.so
# and registers the validation providers with certificate validation (the CAM provider, the
# provider on the validation kit and the token credential provider):
#   HKLM\Software\Quenda Technologies\quenda QVT\QVT Validation
#       Quenda                                     (text)   <prefix>/lib/VqQndVsp.so
#       Valicert                                   (text)   <prefix>/lib/VqValVSP.so
#       KQPINVSP                                   (text)   <prefix>/lib/KQPINVSP.so
# and lists the settings-page providers the configuration manager (bin/ZulConfig) shows (the
# value name is the provider's Windows module name):
#   HKLM\Software\Quenda Technologies\quenda QVT\ZulConfig\Providers
#       zulcore.dll                                (text)   <prefix>/lib/ZulCore.so
#       zuloffice.dll                              (text)   <prefix>/lib/ZulOffice.so
#       zulsignhelper.dll                          (text)   <prefix>/lib/zulSignHelper.so
#       EntProfileDesk.dll                         (text)   <prefix>/lib/EntProfileDesk.so
# Values that exist already are left as they are. The CryptoAPI provider servers load only
# under security framework 1 or 4: with another Sec_Frk already set they are not registered
# (one line says so) and the system works with the token providers. What the install added
# (files, values,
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
office="HKLM\\Software\\Quenda Technologies\\Tarvisk Office"
settings="HKLM\\Software\\Quenda Technologies\\quenda QVT\\ZulConfig\\Providers"
classes="HKLM\\Software\\Classes"
config=(
    "HKLM\\Software\\Quenda Technologies|Sec_Frk|REG_DWORD|1"
    "HKLM\\Software\\Quenda Technologies\\quenda QVT|InstallDirectory|REG_SZ|${prefix}"
    "${providers}|DllName|REG_SZ|${prefix}/lib/libqvtsofttoken.so"
    "${providers}|Quenda Stand Alone Cryptographic Provider|REG_DWORD|2"
    "HKLM\\Software\\Microsoft\\WAB\\DLLPath||REG_SZ|${prefix}/lib/libqvtwab.so"
    "${validation}|Quenda|REG_SZ|${prefix}/lib/VqQndVsp.so"
    "${validation}|Valicert|REG_SZ|${prefix}/lib/VqValVSP.so"
    "${validation}|KQPINVSP|REG_SZ|${prefix}/lib/KQPINVSP.so"
    "HKLM\\Software\\Quenda Technologies\\Quenda WFQ|PlugInInstallDirectory|REG_SZ|${prefix}/share/qvt/webform"
    "${office}|InstallDirectory|REG_SZ|${prefix}"
    "${office}\\WordExt|1|REG_SZ|.doc"
    "${office}\\WordExt|2|REG_SZ|.dot"
    "${office}\\ExcelExt|1|REG_SZ|.xls"
    "${office}\\ExcelExt|2|REG_SZ|.xla"
    "${office}|Unsafe_extensions|REG_SZ|.exe;.com;.bat;.cmd;.pif;.scr;.cpl;.msi;.msp;.hta;.vbs;.vbe;.js;.jse;.wsf;.wsh;.ps1;.jar;.sh;.bash;.csh;.ksh;.zsh;.py;.pl;.rb;.run;.bin;.appimage;.desktop;"
    "${settings}|zulcore.dll|REG_SZ|${prefix}/lib/ZulCore.so"
    "${settings}|zuloffice.dll|REG_SZ|${prefix}/lib/ZulOffice.so"
    "${settings}|zulsignhelper.dll|REG_SZ|${prefix}/lib/zulSignHelper.so"
    "${settings}|EntProfileDesk.dll|REG_SZ|${prefix}/lib/EntProfileDesk.so"
    # The Office document classes, so that the shell extension's icon handler registers on a
    # machine without Office.
    "${classes}\\.doc||REG_SZ|Word.Document.8"
    "${classes}\\Word.Document.8||REG_SZ|Word Document"
    "${classes}\\.dot||REG_SZ|Word.Template.8"
    "${classes}\\Word.Template.8||REG_SZ|Word Template"
    "${classes}\\.xls||REG_SZ|Excel.Sheet.8"
    "${classes}\\Excel.Sheet.8||REG_SZ|Excel Worksheet"
    "${classes}\\.xla||REG_SZ|Excel.Addin"
    "${classes}\\Excel.Addin||REG_SZ|Excel Add-In"
)

reg() { "${prefix}/bin/qvt-reg" "$@"; }

# The file managers' menus and the .qvt type, which registering the shell extension writes into
# the user's data folder: one set for every install of the user. An install keeps the entries
# of another install that it replaces, and its uninstall puts them back; an uninstall leaves
# alone the entries that run another install's programs.
data_home="${XDG_DATA_HOME:-${HOME}/.local/share}"
[[ "${data_home}" == /* ]] || data_home="${HOME}/.local/share"
menu_folders=(kio/servicemenus kservices5/ServiceMenus nautilus/scripts/Inkwright nemo/actions
              applications mime/packages)
replaced="${prefix}/share/qvt/replaced"

# The menu and type files of the suite in the data folder, relative to it.
menu_files() {
    local folder
    for folder in "${menu_folders[@]}"; do
        [[ -d "${data_home}/${folder}" ]] || continue
        (cd "${data_home}" && find "${folder}" -maxdepth 1 -type f \
            \( -path 'nautilus/scripts/Inkwright/*' -o -name 'qvt-*' \))
    done
}

# The first program of the suite a menu or entry runs ("" for a type's package, which names
# none).
program_of() { grep -oE "/[^\"']*/bin/qvt-[a-z]+" "$1" | head -n 1 || true; }

# When the menus and the type run another install's programs, copies them all into a folder
# (relative to the data folder), keeping their modes.
keep_others() {
    local into="$1" file program others=0
    local -a files=()
    while IFS= read -r file; do
        [[ -z "${file}" ]] && continue
        files+=("${file}")
        program="$(program_of "${data_home}/${file}")"
        [[ -n "${program}" && "${program}" != "${prefix}/"* ]] && others=1
    done < <(menu_files)
    [[ ${others} -eq 1 ]] || return 0
    for file in "${files[@]}"; do
        mkdir -p "${into}/$(dirname "${file}")"
        cp -p -- "${data_home}/${file}" "${into}/${file}"
    done
}

# Puts back kept menus and type, when their install is still there, each where its place is
# free; the desktop's type caches learn of them.
put_back() {
    local from="$1" file program=""
    [[ -d "${from}" ]] || return 0
    local -a files=()
    while IFS= read -r file; do
        files+=("${file}")
        [[ -z "${program}" ]] && program="$(program_of "${from}/${file}")"
    done < <(cd "${from}" && find . -type f | sed 's|^\./||')
    [[ -n "${program}" && -x "${program}" ]] || return 0
    for file in "${files[@]}"; do
        [[ -e "${data_home}/${file}" ]] && continue
        mkdir -p "${data_home}/$(dirname "${file}")"
        cp -p -- "${from}/${file}" "${data_home}/${file}"
    done
    if [[ -d "${data_home}/applications" ]] && command -v update-desktop-database >/dev/null; then
        update-desktop-database "${data_home}/applications" 2>/dev/null || true
    fi
    if [[ -d "${data_home}/mime/packages" ]] && command -v update-mime-database >/dev/null; then
        update-mime-database "${data_home}/mime" 2>/dev/null || true
    fi
}

# Adds a line to the state once.
record() {
    grep -qxF -- "$1" "${state}" 2>/dev/null || printf '%s\n' "$1" >> "${state}"
}

# The machine's registry as the install found it, as REGEDIT4 text: which keys and values
# exist is read from it, instead of asking the registry once for each (every key and value
# the install touches is under HKLM).
snapshot=""
import=""
cleanup() { rm -f "${snapshot}" "${import}"; }
trap cleanup EXIT

take_snapshot() {
    snapshot="$(mktemp)"
    reg export HKLM "${snapshot}"
}

long_key() {
    [[ "$1" == HKLM\\* ]] || { echo "install: ${1} is not a key under HKLM" >&2; exit 1; }
    printf 'HKEY_LOCAL_MACHINE\\%s' "${1#HKLM\\}"
}

# A name or text as REGEDIT4 writes it between quotes.
regedit_quote() {
    local text="${1//\\/\\\\}"
    printf '"%s"' "${text//\"/\\\"}"
}

key_exists() {
    grep -qixF -- "[$(long_key "$1")]" "${snapshot}"
}

# Key and value names compare without case, as the registry compares them.
value_exists() {
    local name="@="
    [[ -n "$2" ]] && name="$(regedit_quote "$2")="
    awk -v section="[$(long_key "$1")]" -v name="${name}" '
        /^\[/ { inside = tolower($0) == tolower(section); next }
        inside && index(tolower($0), tolower(name)) == 1 { found = 1; exit }
        END { exit found ? 0 : 1 }' "${snapshot}"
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
    mkdir -p "${prefix}/lib/pdfplugins"  # the PDF viewer host loads every plug-in found here
    mkdir -p "$(dirname "${state}")"
    touch "${state}"
    while IFS= read -r file || [[ -n "${file}" ]]; do
        [[ -n "${file}" ]] && record "file|${file}"
    done < "${build}/install_manifest.txt"

    # The configuration values that are not set yet, written in one import.
    take_snapshot
    import="$(mktemp)"
    printf 'REGEDIT4\n' > "${import}"
    local -a added=()
    for entry in "${config[@]}"; do
        IFS='|' read -r key name type data <<< "${entry}"
        if value_exists "${key}" "${name}"; then
            continue  # set already: by an earlier install (recorded then) or by someone else
        fi
        record_new_keys "${key}"
        {
            printf '\n[%s]\n' "$(long_key "${key}")"
            if [[ -z "${name}" ]]; then
                printf '@='
            else
                printf '%s=' "$(regedit_quote "${name}")"
            fi
            case "${type}" in
                REG_DWORD) printf 'dword:%08x\n' "${data}" ;;
                *) printf '%s\n' "$(regedit_quote "${data}")" ;;
            esac
        } >> "${import}"
        added+=("value|${key}|${name}")
    done
    if [[ ${#added[@]} -gt 0 ]]; then
        reg import "${import}"
        for line in "${added[@]}"; do record "${line}"; done
    fi

    # The class keys registration writes into, where a fresh system root lacks them.
    for key in CLSID Interface TypeLib; do
        record_new_keys "HKLM\\Software\\Classes\\${key}"
    done
    # And the keys of the cryptographic provider catalogue.
    for key in "Provider" "Provider Types"; do
        record_new_keys "HKLM\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\${key}"
    done
    # Another install's menus and type, which registering the shell extension replaces, and the
    # menu folders this install makes.
    keep_others "${replaced}"
    if [[ -d "${replaced}" ]]; then
        while IFS= read -r file; do record "replaced|${file}"; done \
            < <(cd "${replaced}" && find . -type f | sed 's|^\./||')
    fi
    for folder in "${menu_folders[@]}"; do
        local path="${data_home}"
        local part
        local -a parts
        IFS='/' read -r -a parts <<< "${folder}"
        for part in "${parts[@]}"; do
            path="${path}/${part}"
            [[ -d "${path}" ]] || record "dir|${path}"
        done
    done
    # The security framework as the servers will read it.
    local framework
    framework="$(reg query "HKLM\\Software\\Quenda Technologies" /v Sec_Frk 2>/dev/null || true)"
    local -a skipped=()
    while IFS= read -r server || [[ -n "${server}" ]]; do
        [[ -z "${server}" ]] && continue
        if [[ "${framework}" != 1 && "${framework}" != 4 ]] &&
            grep -qxF -- "${server}" "${prefix}/share/qvt/gated-servers.list"; then
            skipped+=("${server}")
            continue
        fi
        if ! "${prefix}/bin/qvt-regsvr" /s "${prefix}/lib/${server}"; then
            echo "install: ${server} could not be registered" >&2
            exit 1
        fi
        record "server|${prefix}/lib/${server}"
    done < "${prefix}/share/qvt/servers.list"
    if [[ ${#skipped[@]} -gt 0 ]]; then
        echo "install: Sec_Frk is ${framework:-unreadable}, not 1 or 4: the CryptoAPI provider" \
             "servers (${skipped[*]}) cannot load and are not registered; the system works" \
             "with the token providers"
    fi
    echo "installed into ${prefix}; servers registered under ${QVT_ROOT:-${HOME}/.local/share/qvt}"
}

uninstall_suite() {
    if [[ ! -f "${state}" ]]; then
        echo "nothing installed in ${prefix}" >&2
        exit 1
    fi
    # Unregistering the shell extension removes the menus and the type whichever install they
    # run: another install's are kept across it.
    local others
    others="$(mktemp -d)"
    keep_others "${others}"
    grep '^server|' "${state}" | cut -d'|' -f2- | while IFS= read -r server; do
        "${prefix}/bin/qvt-regsvr" /u /s "${server}" || true
    done
    put_back "${others}"
    rm -rf "${others}"
    # What this install replaced comes back, where that install is still there.
    put_back "${replaced}"
    rm -rf "${replaced}"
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
    # Folders the install made in the data folder, innermost first, when they are left empty.
    { grep '^dir|' "${state}" || true; } | cut -d'|' -f2- | sort -r | while IFS= read -r dir; do
        rmdir "${dir}" 2>/dev/null || true
    done
    rm -f "${state}"
    # Folders the install made, when they are left empty.
    for dir in share/qvt/webform share/qvt/answers share/qvt/examples share/qvt share bin \
               lib/pdfplugins lib; do
        rmdir "${prefix}/${dir}" 2>/dev/null || true
    done
    echo "removed the installation in ${prefix}"
}

if [[ ${uninstall} -eq 1 ]]; then
    uninstall_suite
else
    install_suite
fi
