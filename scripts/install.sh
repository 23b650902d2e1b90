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
# Values that exist already are left as they are, but for those that name an install no longer
# there (its prefix deleted): the install takes them over. Before it says it installed, it
# checks that the software token and the Office add-in the root's values name can be loaded.
# The CryptoAPI provider servers load only under security framework 1 or 4: with another
# Sec_Frk already set they are not registered (one line says so) and the system works with the
# token providers.
#
# What the install added (files, values, keys, registrations) is recorded in
# <prefix>/share/qvt/install.state, from what it copied into that prefix: --uninstall unregisters
# the servers and removes exactly that. Nothing is written into the build tree. The prefix is
# the folder it names, however it is reached (through a link or not).
#
# Several installs may share one system root (each lists itself under
# HKLM\Software\Quenda Technologies\quenda QVT\Installs). The registry changes of an install or
# uninstall are made on a copy of the root's hives and put in place at once, under the
# registry's own locks: a command that runs meanwhile sees the registry before or after,
# never half-registered. Files that changed are written beside their place and renamed over
# it; an install again over an unchanged one changes nothing, and over a damaged one repairs
# it: it registers every server the registry does not name, and the shell extension again when
# a menu of it went. An uninstall checks that it can finish before it changes anything, hands
# the root's registrations and settings over to another install of the same root, if there is
# one, and, killed part-way, goes on from where it stopped when it runs again. Installs and
# uninstalls on one root take turns.
set -euo pipefail

usage="usage: $0 [--prefix DIR] [--build DIR] [--uninstall]"
repo="$(cd "$(dirname "$0")/.." && pwd)"
prefix="${HOME}/.local/opt/qvt"
build="${repo}/out/release"
uninstall=0
while [[ $# -gt 0 ]]; do
    case "$1" in
        --prefix) [[ $# -ge 2 ]] || { echo "${usage}" >&2; exit 1; }; prefix="$2"; shift 2 ;;
        --build) [[ $# -ge 2 ]] || { echo "${usage}" >&2; exit 1; }; build="$2"; shift 2 ;;
        --uninstall) uninstall=1; shift ;;
        -h|--help) echo "${usage}"; exit 0 ;;
        *) echo "${usage}" >&2; exit 1 ;;
    esac
done

die() { echo "install: $*" >&2; exit 1; }

# A backslash would be read as a registry key's separator where the prefix is written into
# the registry, and a line break would split the lines of the state: neither is taken, and
# nothing is made before the prefix is checked.
case "${prefix}" in
    "") die "the prefix is empty" ;;
    *\\*) die "the prefix may not hold a backslash: ${prefix}" ;;
    *$'\n'*) die "the prefix may not hold a line break" ;;
esac
# A prefix this run makes goes again when the run fails before it installed anything there,
# with the folders above it that the run made for it (the first of them is made_top).
made_prefix=""
made_top=""
if [[ ${uninstall} -eq 1 ]]; then
    [[ -d "${prefix}" ]] || die "nothing installed in ${prefix}"
else
    [[ -f "${build}/cmake_install.cmake" ]] ||
        die "no build in ${build}: build it first (cmake --preset release && cmake --build --preset release)"
    if [[ ! -d "${prefix}" ]]; then
        made_prefix="${prefix}"
        made_top="${prefix}"
        while [[ ! -e "$(dirname -- "${made_top}")" ]]; do
            made_top="$(dirname -- "${made_top}")"
        done
    fi
    mkdir -p -- "${prefix}" || die "the prefix ${prefix} cannot be made"
fi
# The prefix as the folder it is: a link to it and the folder itself are one install.
prefix="$(cd -- "${prefix}" && pwd -P)"
if [[ -n "${made_prefix}" ]]; then
    made_prefix="${prefix}"
    made_top="$(cd -- "${made_top}" && pwd -P)"
fi
state="${prefix}/share/qvt/install.state"
# The system root, as the programs read it.
root="${QVT_ROOT:-${HOME}/.local/share/qvt}"
machine_root="${QVT_MACHINE_ROOT:-${root}}"
installs_key="HKLM\\Software\\Quenda Technologies\\quenda QVT\\Installs"

# One install or uninstall of a prefix at a time.
exec 9<"${prefix}"
flock 9

# The configuration of an install in a prefix: key, value name, type, data.
providers="HKLM\\Software\\Quenda Technologies\\Providers\\Quenda Technologies Inc."
validation="HKLM\\Software\\Quenda Technologies\\quenda QVT\\QVT Validation"
office="HKLM\\Software\\Quenda Technologies\\Tarvisk Office"
settings="HKLM\\Software\\Quenda Technologies\\quenda QVT\\ZulConfig\\Providers"
classes="HKLM\\Software\\Classes"
config_of() {
    local at="$1"
    local -a entries=(
        "HKLM\\Software\\Quenda Technologies|Sec_Frk|REG_DWORD|1"
        "HKLM\\Software\\Quenda Technologies\\quenda QVT|InstallDirectory|REG_SZ|${at}"
        "${providers}|DllName|REG_SZ|${at}/lib/libqvtsofttoken.so"
        "${providers}|Quenda Stand Alone Cryptographic Provider|REG_DWORD|2"
        "HKLM\\Software\\Microsoft\\WAB\\DLLPath||REG_SZ|${at}/lib/libqvtwab.so"
        "${validation}|Quenda|REG_SZ|${at}/lib/VqQndVsp.so"
        "${validation}|Valicert|REG_SZ|${at}/lib/VqValVSP.so"
        "${validation}|KQPINVSP|REG_SZ|${at}/lib/KQPINVSP.so"
        "HKLM\\Software\\Quenda Technologies\\Quenda WFQ|PlugInInstallDirectory|REG_SZ|${at}/share/qvt/webform"
        "${office}|InstallDirectory|REG_SZ|${at}"
        "${office}\\WordExt|1|REG_SZ|.doc"
        "${office}\\WordExt|2|REG_SZ|.dot"
        "${office}\\ExcelExt|1|REG_SZ|.xls"
        "${office}\\ExcelExt|2|REG_SZ|.xla"
        "${office}|Unsafe_extensions|REG_SZ|.exe;.com;.bat;.cmd;.pif;.scr;.cpl;.msi;.msp;.hta;.vbs;.vbe;.js;.jse;.wsf;.wsh;.ps1;.jar;.sh;.bash;.csh;.ksh;.zsh;.py;.pl;.rb;.run;.bin;.appimage;.desktop;"
        "${settings}|zulcore.dll|REG_SZ|${at}/lib/ZulCore.so"
        "${settings}|zuloffice.dll|REG_SZ|${at}/lib/ZulOffice.so"
        "${settings}|zulsignhelper.dll|REG_SZ|${at}/lib/zulSignHelper.so"
        "${settings}|EntProfileDesk.dll|REG_SZ|${at}/lib/EntProfileDesk.so"
        # The Office document classes, so that the shell extension's icon handler registers on
        # a machine without Office.
        "${classes}\\.doc||REG_SZ|Word.Document.8"
        "${classes}\\Word.Document.8||REG_SZ|Word Document"
        "${classes}\\.dot||REG_SZ|Word.Template.8"
        "${classes}\\Word.Template.8||REG_SZ|Word Template"
        "${classes}\\.xls||REG_SZ|Excel.Sheet.8"
        "${classes}\\Excel.Sheet.8||REG_SZ|Excel Worksheet"
        "${classes}\\.xla||REG_SZ|Excel.Addin"
        "${classes}\\Excel.Addin||REG_SZ|Excel Add-In"
        # The install itself, in the list of the root's installs.
        "${installs_key}|${at}|REG_SZ|${at}"
    )
    printf '%s\n' "${entries[@]}"
}

reg() { "${prefix}/bin/qvt-reg" "$@"; }

# One install or uninstall of a system root at a time (after the prefix's lock, always in that
# order): an uninstall that hands the root over to another install finds it whole.
lock_root() {
    local folder
    for folder in "${machine_root}" "${root}"; do
        [[ -d "${folder}" ]] || mkdir -p -m 0700 -- "${folder}" 2>/dev/null ||
            die "$1the system root ${folder} cannot be made"
        [[ -w "${folder}" ]] || die "$1the system root ${folder} cannot be written"
    done
    { exec 6>>"${machine_root}/install.lock"; } 2>/dev/null ||
        die "$1the system root ${machine_root} cannot be written"
    flock 6
}

# The file managers' menus and the .qvt type, which registering the shell extension writes into
# the user's data folder: one set for every install of the user. An install keeps the entries
# of another install that it replaces, and its uninstall puts them back; an uninstall leaves
# alone the entries that run another install's programs.
data_home="${XDG_DATA_HOME:-${HOME}/.local/share}"
[[ "${data_home}" == /* ]] || data_home="${HOME}/.local/share"
menu_folders=(kio/servicemenus kservices5/ServiceMenus nautilus/scripts/Inkwright nemo/actions
              applications mime/packages)
replaced="${prefix}/share/qvt/replaced"
# Another install's menus and type, kept across an uninstall's unregistering.
kept="${prefix}/share/qvt/kept"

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

# The lines of a state file that start with a kind ("file|", ...), without the kind; nothing
# when there are none.
lines_of() { { grep "^$1|" "$2" || true; } | cut -d'|' -f2-; }

# A state written through another name of the prefix (a link to it, or the folder a link
# named) lists the files and servers under that name: they are read as this prefix's.
own_state() {
    [[ -f "${state}" ]] || return 0
    local index path changed=0
    local -a lines=() outside=() folders=() resolved=()
    mapfile -t lines < "${state}"
    for index in "${!lines[@]}"; do
        case "${lines[index]}" in
            file\|* | server\|*) ;;
            *) continue ;;
        esac
        path="${lines[index]#*|}"
        [[ "${path}" == /*/* && "${path}" != "${prefix}/"* ]] || continue
        outside+=("${index}")
        folders+=("${path%/*}")
    done
    [[ ${#outside[@]} -gt 0 ]] || return 0
    mapfile -t resolved < <(realpath -m -- "${folders[@]}")
    for index in "${!outside[@]}"; do
        [[ "${resolved[index]}/" == "${prefix}/"* ]] || continue
        path="${lines[outside[index]]}"
        lines[outside[index]]="${path%%|*}|${resolved[index]}/${path##*/}"
        changed=1
    done
    [[ ${changed} -eq 1 ]] || return 0
    printf '%s\n' "${lines[@]}" | awk '!seen[$0]++' > "${state}.new"
    mv -f -- "${state}.new" "${state}"
}

# An uninstall whose registry part is done says so in the state, with the install it handed
# the root over to: run again, it goes on from there and needs none of the programs it
# removes. An install again takes the line out before it registers.
unregistered() { grep -q '^unregistered|' "${state}" 2>/dev/null; }
forget_uninstall() {
    unregistered || return 0
    grep -v '^unregistered|' "${state}" > "${state}.new" || true
    mv -f -- "${state}.new" "${state}"
}

# Adds lines (on standard input) to a state file, each once.
record_into() {
    local into="$1" lines
    lines="$(cat)"
    [[ -n "${lines}" ]] || return 0
    touch "${into}"
    { grep -vxF -f "${into}" <<< "${lines}" || true; } >> "${into}"
}
record() { printf '%s\n' "$1" | record_into "${state}"; }

# Runs a command on a copy of the system root's hives and puts the copies in place at once,
# holding the registry's own locks (the hive's name with ".lock") meanwhile: other writers
# wait, and readers see the registry before or after the command, never half-changed. The
# command runs with QVT_ROOT and QVT_MACHINE_ROOT naming the copy's folder.
in_one_step() {
    local copy machine_hive="${machine_root}/machine.reg" user_hive="${root}/user.reg" status=0
    mkdir -p -m 0700 -- "${machine_root}" "${root}"
    copy="$(mktemp -d)"
    # errexit holds inside the step (a subshell on the left of || would run without it).
    set +e
    (
        set -e
        umask 077
        exec 7>>"${machine_hive}.lock" 8>>"${user_hive}.lock"
        flock 7
        flock 8
        [[ -f "${machine_hive}" ]] && cp -p -- "${machine_hive}" "${copy}/machine.reg"
        [[ -f "${user_hive}" ]] && cp -p -- "${user_hive}" "${copy}/user.reg"
        QVT_ROOT="${copy}" QVT_MACHINE_ROOT="${copy}" "$@"
        # Each hive that changed is written beside itself, then renamed over it: the renames
        # are the step.
        local hive
        for hive in machine user; do
            local real="${machine_hive}"
            [[ "${hive}" == user ]] && real="${user_hive}"
            [[ -f "${copy}/${hive}.reg" ]] || continue
            cmp -s -- "${copy}/${hive}.reg" "${real}" && continue
            cp -p -- "${copy}/${hive}.reg" "${real}.installing"
            mv -f -- "${real}.installing" "${real}"
        done
    )
    status=$?
    set -e
    rm -rf -- "${copy}"
    return "${status}"
}

# The machine's registry as a step found it, as REGEDIT4 text: which keys and values exist is
# read from it, instead of asking the registry once for each (every key and value an install
# touches is under HKLM).
snapshot="$(mktemp)"
scratch=""
stage=""
cleanup() {
    local status=$?
    rm -f -- "${snapshot}"
    rm -rf -- "${scratch}" "${stage}"
    if [[ ${status} -ne 0 && -n "${made_prefix}" ]]; then
        # The prefix, then each folder above it up to the first this run made, while empty.
        local folder="${made_prefix}"
        while rmdir -- "${folder}" 2>/dev/null && [[ "${folder}" != "${made_top}" ]]; do
            folder="$(dirname -- "${folder}")"
        done
    fi
}
trap cleanup EXIT

take_snapshot() {
    "$1" export HKLM "${snapshot}"
}

long_key() {
    [[ "$1" == HKLM\\* ]] || die "${1} is not a key under HKLM"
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

# The texts of a key's values in the snapshot, unquoted, one a line: of the value named (""
# the default value), failing when it is not there or holds no text; or, with no name given,
# of every value of the key that holds text.
value_data() {
    local name=""
    if [[ $# -ge 2 ]]; then
        name="@="
        [[ -n "$2" ]] && name="$(regedit_quote "$2")="
    fi
    SECTION="[$(long_key "$1")]" NAME="${name}" awk '
        BEGIN { section = tolower(ENVIRON["SECTION"]); name = tolower(ENVIRON["NAME"]) }
        /^\[/ { inside = tolower($0) == section; next }
        !inside { next }
        name != "" && index(tolower($0), name) == 1 {
            if (text_of(substr($0, length(name) + 1))) { print text; found = 1 }
            exit
        }
        name == "" && match($0, /^(@|"([^"\\]|\\.)*")=/) {
            if (text_of(substr($0, RLENGTH + 1))) { print text; found = 1 }
        }
        function text_of(data,    i, c) {
            if (data !~ /^".*"$/) return 0
            data = substr(data, 2, length(data) - 2)
            text = ""
            for (i = 1; i <= length(data); i++) {
                c = substr(data, i, 1)
                if (c == "\\") c = substr(data, ++i, 1)
                text = text c
            }
            return 1
        }
        END { exit found ? 0 : 1 }' "${snapshot}"
}

# The installs a root's settings still name (its list of installs, the install directories)
# that hold no install any more, or that name this one's folder otherwise (through a link):
# the values naming them are taken over by the install in a prefix. Reads the snapshot.
stale_installs() {
    local at="$1" line named
    local -a names=()
    mapfile -t names < <(value_data "${installs_key}" || true)
    for line in "HKLM\\Software\\Quenda Technologies\\quenda QVT" "${office}"; do
        named="$(value_data "${line}" InstallDirectory || true)"
        [[ -n "${named}" ]] && names+=("${named}")
    done
    for named in "${names[@]}"; do
        [[ "${named}" == /* && "${named}" != *\\* ]] || continue
        if [[ "${named}" == "${at}" || "$(realpath -m -- "${named}")" == "${at}" ||
              ! -f "${named}/share/qvt/install.state" ]]; then
            printf '%s\n' "${named}"
        fi
    done | LC_ALL=C sort -u
}

# The keys of a path that do not exist yet (outermost first), as state lines, so that
# uninstalling removes the ones the install created.
new_keys() {
    local root_key="${1%%\\*}" rest="${1#*\\}" key part
    local -a parts
    key="${root_key}"
    IFS='\' read -r -a parts <<< "${rest}"
    for part in "${parts[@]}"; do
        key="${key}\\${part}"
        key_exists "${key}" || printf 'key|%s\n' "${key}"
    done
}

# Sets the configuration values of the install in a prefix that are not set yet, in one
# import, and records them (and the keys made for them) in that install's state. A value that
# names an install no longer there (its prefix deleted, or this prefix under another name) is
# taken over as if it were not set, and that install leaves the root's list of installs; a
# value set otherwise is left as it is. Runs inside a step.
configure() {
    local at="$1" into="$2" reg_program="$1/bin/qvt-reg" import entry key name type data
    local stale index current removals=0
    local -a added=() mine=() theirs=()
    take_snapshot "${reg_program}"
    import="$(mktemp)"
    printf 'REGEDIT4\n' > "${import}"
    mapfile -t mine < <(config_of "${at}")
    # The entries that name the prefix, and for each, the texts it has in the installs no
    # longer there.
    mapfile -t theirs < <(config_of "${at}/.")
    local -A named=() stale_texts=()
    for index in "${!mine[@]}"; do
        [[ "${theirs[index]}" == "${mine[index]}" ]] || named[${index}]=1
    done
    while IFS= read -r stale; do
        [[ -n "${stale}" ]] || continue
        mapfile -t theirs < <(config_of "${stale}")
        for index in "${!named[@]}"; do
            if [[ "${theirs[index]%|*|*}" != "${mine[index]%|*|*}" ]]; then
                # Its name in the root's list of installs goes.
                if [[ "${stale}" != "${at}" ]]; then
                    printf '\n[%s]\n%s=-\n' "$(long_key "${installs_key}")" \
                        "$(regedit_quote "${stale}")" >> "${import}"
                    removals=1
                fi
                continue
            fi
            stale_texts[${index}]+="${theirs[index]##*|}"$'\n'
        done
    done < <(stale_installs "${at}")
    for index in "${!mine[@]}"; do
        entry="${mine[index]}"
        IFS='|' read -r key name type data <<< "${entry}"
        if value_exists "${key}" "${name}"; then
            # Set already: by an earlier install (recorded then), by an install no longer
            # there (taken over), or by someone else (left alone).
            [[ -n "${stale_texts[${index}]:-}" ]] || continue
            current="$(value_data "${key}" "${name}")" || continue
            grep -qxF -- "${current}" <<< "${stale_texts[${index}]%$'\n'}" || continue
            if [[ "${current}" == "${data}" ]]; then
                added+=("value|${key}|${name}")
                continue
            fi
        fi
        new_keys "${key}" | record_into "${into}"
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
    if [[ ${#added[@]} -gt 0 || ${removals} -eq 1 ]]; then
        "${reg_program}" import "${import}"
        printf '%s\n' "${added[@]}" | record_into "${into}"
    fi
    rm -f -- "${import}"
}

# Registers servers of the install in a prefix (paths on standard input) and records them in
# that install's state. Runs inside a step.
register_servers() {
    local at="$1" into="$2" server
    local -a servers=()
    while IFS= read -r server; do
        [[ -n "${server}" ]] && servers+=("${server}")
    done
    [[ ${#servers[@]} -gt 0 ]] || return 0
    # One process registers them all (each server's start-up is costly); when that fails (or
    # the install's qvt-regsvr takes one server at a time), one by one names the server that
    # fails. A failure ends the step, which takes back every change.
    if ! "${at}/bin/qvt-regsvr" /s "${servers[@]}"; then
        for server in "${servers[@]}"; do
            "${at}/bin/qvt-regsvr" /s "${server}" ||
                die "$(basename -- "${server}") could not be registered"
        done
    fi
    printf 'server|%s\n' "${servers[@]}" | record_into "${into}"
}

# The registry part of an install, inside a step: the configuration, the keys registration
# writes into, and the servers that are not registered, whatever the state says (the registry
# names none of their files), whose files changed, or, for the shell extension, whose menus
# and type files are not all there.
register_install() {
    local changed="$1" framework server file menus_whole=1
    while IFS= read -r file; do
        [[ -e "${data_home}/${file}" ]] || menus_whole=0
    done < <(lines_of menu "${state}")
    configure "${prefix}" "${state}"
    # The class keys registration writes into, where a fresh system root lacks them, and the
    # keys of the cryptographic provider catalogue.
    take_snapshot "${prefix}/bin/qvt-reg"
    for key in CLSID Interface TypeLib; do
        new_keys "HKLM\\Software\\Classes\\${key}" | record_into "${state}"
    done
    for key in "Provider" "Provider Types"; do
        new_keys "HKLM\\SOFTWARE\\Microsoft\\Cryptography\\Defaults\\${key}" | record_into "${state}"
    done
    # The security framework as the servers will read it.
    framework="$(reg query "HKLM\\Software\\Quenda Technologies" /v Sec_Frk 2>/dev/null || true)"
    local -a skipped=() wanted=()
    while IFS= read -r server || [[ -n "${server}" ]]; do
        [[ -z "${server}" ]] && continue
        if [[ "${framework}" != 1 && "${framework}" != 4 ]] &&
            grep -qxF -- "${server}" "${prefix}/share/qvt/gated-servers.list"; then
            skipped+=("${server}")
            continue
        fi
        if grep -qF -- "=$(regedit_quote "${prefix}/lib/${server}")" "${snapshot}" &&
            ! grep -qxF -- "lib/${server}" "${changed}" &&
            [[ "${server}" != zulshellext.so || ${menus_whole} -eq 1 ]]; then
            continue
        fi
        wanted+=("${prefix}/lib/${server}")
    done < "${prefix}/share/qvt/servers.list"
    if [[ ${#wanted[@]} -gt 0 ]]; then
        printf '%s\n' "${wanted[@]}" | register_servers "${prefix}" "${state}"
    fi
    if [[ ${#skipped[@]} -gt 0 ]]; then
        echo "install: Sec_Frk is ${framework:-unreadable}, not 1 or 4: the CryptoAPI provider" \
             "servers (${skipped[*]}) cannot load and are not registered; the system works" \
             "with the token providers"
    fi
}

# Writes the build's install script with its list of installed files going to a folder of
# ours instead of the build tree.
install_script_of() {
    local into="$1" line found=0 quoted
    # The folder as a quoted CMake argument, whatever it holds.
    quoted="${into//\\/\\\\}"
    quoted="${quoted//\"/\\\"}"
    quoted="${quoted//\$/\\\$}"
    while IFS= read -r line || [[ -n "${line}" ]]; do
        if [[ "${line}" == 'file(WRITE "'*'/${CMAKE_INSTALL_MANIFEST}"' ]]; then
            printf 'file(WRITE "%s/${CMAKE_INSTALL_MANIFEST}"\n' "${quoted}"
            found=1
        else
            printf '%s\n' "${line}"
        fi
    done < "${build}/cmake_install.cmake" > "${into}/install.cmake"
    [[ ${found} -eq 1 ]] || die "the build's install script has a form this script does not know"
}

# Why signing and verifying could not run with the parts the root's settings name after an
# install ("" when they can): the software token, and the Office add-in and its Word extension
# in the folders named as the installs. A part that someone else's value names is not
# changed, only told.
broken_parts() {
    take_snapshot "${prefix}/bin/qvt-reg"
    local part key name file named libraries
    for part in "${providers}|DllName|" \
                "HKLM\\Software\\Quenda Technologies\\quenda QVT|InstallDirectory|/lib/KqOffice.so" \
                "${office}|InstallDirectory|/lib/ZulOffice.so"; do
        IFS='|' read -r key name file <<< "${part}"
        named="$(value_data "${key}" "${name}")" || { echo "${name} of ${key} is not set"; return; }
        file="${named}${file}"
        if [[ -f "${file}" ]] && libraries="$(ldd -- "${file}" 2>&1)" &&
            [[ "${libraries}" != *"not found"* ]]; then
            continue
        fi
        echo -n "${name} of ${key} names ${named}, where ${file} cannot be loaded"
        [[ "${named}" == "${prefix}" || "${named}" == "${prefix}/"* ]] ||
            echo -n " (set by someone else, it was left as it is)"
        echo
        return
    done
}

install_suite() {
    [[ -w "${prefix}" ]] || die "the prefix ${prefix} cannot be written"
    build="$(cd -- "${build}" && pwd)"
    lock_root ""
    own_state

    # The build's files, copied into a folder of the prefix first (what a killed install left
    # there goes): what is in it is what this install holds.
    rm -rf -- "${prefix}"/.qvt-stage.*
    stage="$(mktemp -d "${prefix}/.qvt-stage.XXXXXX")"
    scratch="$(mktemp -d)"
    install_script_of "${scratch}"
    cmake -DCMAKE_INSTALL_PREFIX="${stage}" -P "${scratch}/install.cmake" >/dev/null
    mkdir -p "${stage}/lib/pdfplugins"  # the PDF viewer host loads every plug-in found here
    (cd "${stage}" && find . ! -type d -printf '%P\n' | LC_ALL=C sort) > "${scratch}/files"

    # Recorded before they are put in place, so that a killed install leaves nothing unlisted.
    mkdir -p "$(dirname "${state}")"
    touch "${state}"
    awk -v at="${prefix}" '{ print "file|" at "/" $0 }' "${scratch}/files" | record_into "${state}"

    # Each file that is new or differs is renamed over its place: a program that runs
    # meanwhile finds the old file or the new one, whole.
    local rel from to modes
    : > "${scratch}/changed"
    while IFS= read -r rel; do
        from="${stage}/${rel}"
        to="${prefix}/${rel}"
        if [[ -L "${from}" ]]; then
            [[ -L "${to}" && "$(readlink -- "${from}")" == "$(readlink -- "${to}")" ]] && continue
        elif [[ -f "${to}" && ! -L "${to}" ]]; then
            modes="$(stat -c %a -- "${from}" "${to}")"
            [[ "${modes%%$'\n'*}" == "${modes##*$'\n'}" ]] && cmp -s -- "${from}" "${to}" &&
                continue
        fi
        [[ -d "${to%/*}" ]] || mkdir -p -- "${to%/*}"
        mv -fT -- "${from}" "${to}"
        printf '%s\n' "${rel}" >> "${scratch}/changed"
    done < "${scratch}/files"
    mkdir -p "${prefix}/lib/pdfplugins"
    rm -rf -- "${stage}"
    stage=""

    # Another install's menus and type, which registering the shell extension replaces (with
    # those an uninstall of this prefix that did not finish kept), and the menu folders this
    # install makes.
    if [[ -d "${kept}" ]]; then
        mkdir -p "${replaced}"
        cp -Rnp -- "${kept}/." "${replaced}/"
        rm -rf -- "${kept}"
    fi
    keep_others "${replaced}"
    if [[ -d "${replaced}" ]]; then
        (cd "${replaced}" && find . -type f | sed 's|^\./|replaced\||') | record_into "${state}"
    fi
    local folder path part
    local -a parts
    for folder in "${menu_folders[@]}"; do
        path="${data_home}"
        IFS='/' read -r -a parts <<< "${folder}"
        for part in "${parts[@]}"; do
            path="${path}/${part}"
            [[ -d "${path}" ]] || record "dir|${path}"
        done
    done

    # An uninstall that did not finish is undone: the registration below is whole again.
    forget_uninstall
    in_one_step register_install "${scratch}/changed"
    # The menus and type files that run this install's programs (or name none), so that an
    # install again puts them back when they went.
    local menu program
    while IFS= read -r menu; do
        program="$(program_of "${data_home}/${menu}")"
        [[ -z "${program}" || "${program}" == "${prefix}/"* ]] && printf 'menu|%s\n' "${menu}"
    done < <(menu_files) | record_into "${state}"

    # Files of an earlier install that this one no longer holds go; a state written by an
    # older install script may list another install's files, which are not this one's.
    local file
    while IFS= read -r file; do
        if [[ "${file}" == "${prefix}/"* ]]; then
            grep -qxF -- "${file#"${prefix}/"}" "${scratch}/files" && continue
            rm -f -- "${file}"
        fi
        grep -vxF -- "file|${file}" "${state}" > "${state}.new" || true
        mv -f -- "${state}.new" "${state}"
    done < <(lines_of file "${state}")
    local why
    why="$(broken_parts)"
    [[ -z "${why}" ]] ||
        die "installed into ${prefix}, but signing and verifying cannot work: ${why}"
    echo "installed into ${prefix}; servers registered under ${root}"
}

# Another install of the root, that this uninstall hands the root over to: the first one
# listed that is still there.
other_install() {
    local listed at
    listed="$(reg query "${installs_key}" 2>/dev/null || true)"
    while IFS= read -r at; do
        [[ "${at}" == *"    REG_SZ    "* ]] || continue
        at="${at#*    REG_SZ    }"
        [[ "${at}" != "${prefix}" && "$(realpath -m -- "${at}")" != "${prefix}" ]] || continue
        [[ -f "${at}/share/qvt/install.state" && -x "${at}/bin/qvt-regsvr" &&
           -x "${at}/bin/qvt-reg" ]] || continue
        printf '%s\n' "${at}"
        return 0
    done <<< "${listed}"
}

# A value's name as REGEDIT4 text: @ for the default value, else quoted.
regedit_name() {
    local name="$1"
    if [[ -z "${name}" ]]; then
        printf '@'
        return
    fi
    name="${name//\\/\\\\}"
    printf '"%s"' "${name//\"/\\\"}"
}

# The registry part of an uninstall, inside a step: this install's registrations, values and
# keys go; another install of the same root gets back what they covered.
unregister_install() {
    local others="$1" key name
    local -a servers=()
    mapfile -t servers < <(lines_of server "${state}")
    # Every server is unregistered, whichever of them fails.
    if [[ ${#servers[@]} -gt 0 ]]; then
        "${prefix}/bin/qvt-regsvr" /u /s "${servers[@]}" || true
    fi
    # The values it set go in one import, and so does its name in the root's list of installs
    # (whoever listed it, under any name of its folder); should the text not be taken, one
    # value at a time.
    local removals listed
    local -a names=("${prefix}")
    take_snapshot "${prefix}/bin/qvt-reg"
    while IFS= read -r listed; do
        [[ "${listed}" != "${prefix}" && "$(realpath -m -- "${listed}")" == "${prefix}" ]] &&
            names+=("${listed}")
    done < <(value_data "${installs_key}" || true)
    removals="$(mktemp)"
    {
        printf 'REGEDIT4\n\n'
        while IFS='|' read -r key name; do
            printf '[%s]\n%s=-\n\n' "${key}" "$(regedit_name "${name}")"
        done < <(lines_of value "${state}")
        for listed in "${names[@]}"; do
            printf '[%s]\n%s=-\n' "${installs_key}" "$(regedit_name "${listed}")"
        done
    } > "${removals}"
    if ! reg import "${removals}" >/dev/null 2>&1; then
        while IFS='|' read -r key name; do
            reg delete "${key}" /v "${name}" >/dev/null 2>&1 || true
        done < <(lines_of value "${state}")
        for listed in "${names[@]}"; do
            reg delete "${installs_key}" /v "${listed}" >/dev/null 2>&1 || true
        done
    fi
    rm -f -- "${removals}"
    # Keys the install created (or was handed over), innermost first, and only while nothing
    # else is in them.
    local -a keys=()
    mapfile -t keys < <(lines_of key "${state}" | awk -F'\\' '{ print NF "\t" $0 }' |
                        sort -s -rn -k1,1 | cut -f2-)
    if [[ ${#keys[@]} -gt 0 ]]; then
        reg delete "${keys[@]}" /ifempty >/dev/null 2>&1 || true
    fi
    if [[ -n "${others}" ]]; then
        local other_state="${others}/share/qvt/install.state"
        # The keys it made that others' entries still fill are that install's to remove.
        if [[ ${#keys[@]} -gt 0 ]]; then
            take_snapshot "${prefix}/bin/qvt-reg"
            for key in "${keys[@]}"; do
                key_exists "${key}" && printf 'key|%s\n' "${key}"
            done | record_into "${other_state}"
        fi
        configure "${others}" "${other_state}"
        lines_of server "${other_state}" | register_servers "${others}" "${other_state}"
    fi
}

# The folders of the files a state lists inside this prefix, and the state's own.
folders_of_state() {
    {
        dirname -- "${state}"
        lines_of file "${state}" | while IFS= read -r file; do
            [[ "${file}" == "${prefix}/"* ]] && dirname -- "${file}"
        done
    } | LC_ALL=C sort -u
}

# Why an uninstall could not finish, found before it changes anything ("" when it can).
cannot_uninstall() {
    [[ -r "${state}" ]] || { echo "${state} cannot be read"; return; }
    local program folder
    if ! unregistered; then
        for program in qvt-reg qvt-regsvr; do
            [[ -x "${prefix}/bin/${program}" ]] || {
                echo "${prefix}/bin/${program} is missing: the servers cannot be unregistered" \
                     "(install again to repair it, then uninstall)"
                return
            }
        done
    fi
    while IFS= read -r folder; do
        [[ ! -d "${folder}" || -w "${folder}" ]] || { echo "${folder} cannot be written"; return; }
    done < <(folders_of_state)
    for folder in "${machine_root}" "${root}"; do
        [[ ! -e "${folder}" || -w "${folder}" ]] ||
            { echo "the system root ${folder} cannot be written"; return; }
    done
}

uninstall_suite() {
    [[ -f "${state}" ]] || die "nothing installed in ${prefix}"
    lock_root "cannot uninstall ${prefix}, nothing was changed: "
    own_state
    local why
    why="$(cannot_uninstall)"
    [[ -z "${why}" ]] || die "cannot uninstall ${prefix}, nothing was changed: ${why}"
    rm -rf -- "${prefix}"/.qvt-stage.*
    local others
    if ! unregistered; then
        others="$(other_install)"
        # Unregistering the shell extension removes the menus and the type whichever install
        # they run: another install's are kept across it, in the prefix, so that a run again
        # after this one was killed still puts them back.
        if [[ ! -d "${kept}" ]]; then
            rm -rf -- "${kept}.new"
            mkdir -p "${kept}.new"
            keep_others "${kept}.new"
            mv -T -- "${kept}.new" "${kept}"
        fi
        in_one_step unregister_install "${others}"
        record "unregistered|${others}"
    fi
    others="$(lines_of unregistered "${state}")"
    others="${others%%$'\n'*}"
    put_back "${kept}"
    rm -rf -- "${kept}"
    # What this install replaced comes back, where that install is still there.
    put_back "${replaced}"
    rm -rf -- "${replaced}"
    # Only files inside this prefix: a state written by an older install script may list
    # another install's.
    local file dir
    local -a folders=()
    mapfile -t folders < <(folders_of_state)
    while IFS= read -r file; do
        if [[ "${file}" == "${prefix}/"* ]]; then rm -f -- "${file}"; fi
    done < <(lines_of file "${state}")
    # Folders the install made in the data folder, innermost first, when they are left empty.
    while IFS= read -r dir; do
        rmdir -- "${dir}" 2>/dev/null || true
    done < <(lines_of dir "${state}" | sort -r)
    rm -f -- "${state}"
    # The prefix's folders of the install's files, up to the prefix itself, when they are left
    # empty (innermost first).
    folders+=("${prefix}/lib/pdfplugins")
    while IFS= read -r dir; do
        while [[ "${dir}" == "${prefix}/"* ]]; do
            rmdir -- "${dir}" 2>/dev/null || break
            dir="$(dirname -- "${dir}")"
        done
    done < <(printf '%s\n' "${folders[@]}" | awk '{ print length($0) "\t" $0 }' |
             sort -rn | cut -f2-)
    rmdir -- "${prefix}" 2>/dev/null || true
    if [[ -n "${others}" ]]; then
        echo "removed the installation in ${prefix}; ${others} keeps the system root ${root}"
    else
        echo "removed the installation in ${prefix}"
    fi
}

if [[ ${uninstall} -eq 1 ]]; then
    uninstall_suite
else
    install_suite
fi
