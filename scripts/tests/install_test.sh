#!/usr/bin/env bash
# The install script into temporary prefixes and system roots, one case a run:
#
#   install_test.sh BUILD [CASE]
#
# CASE names a function case_CASE below; without one every case runs in turn, each in a run of
# its own. Each case makes what it needs in a temporary folder of its own, so that CTest runs
# them side by side as tests of their own, none longer than a few minutes on two cores.
set -euo pipefail
build="$1"
repo="$(cd "$(dirname "$0")/../.." && pwd)"
if [[ $# -lt 2 ]]; then
    for name in $(sed -n 's/^case_\([a-z_]*\)() {$/\1/p' "$0"); do
        bash "$0" "${build}" "${name}" || exit
    done
    exit 0
fi
tmp="$(mktemp -d)"
trap 'rm -rf "${tmp}"' EXIT
export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
# The file managers' menus that registering the shell extension writes stay in the test too.
export XDG_DATA_HOME="${tmp}/data"
# The user's own defaults and desktop stay out of the file type checks.
export XDG_CONFIG_HOME="${tmp}/config"
unset XDG_CURRENT_DESKTOP
mkdir -p "${QVT_ROOT}"
prefix="${tmp}/the prefix"
first="${tmp}/first" second="${tmp}/second"
reg="${build}/hosts/reg/qvt-reg"
menu="${XDG_DATA_HOME}/kio/servicemenus/qvt-inkwright.desktop"
entry="${XDG_DATA_HOME}/applications/qvt-decrypt-verify.desktop"
providers="HKLM\\Software\\Quenda Technologies\\Providers\\Quenda Technologies Inc."
fail() { echo "FAILED: $*" >&2; exit 1; }
runs() { grep -qF -- "$1/bin/qvt-" "$2" || fail "$2 does not run $1: $(grep Exec= "$2")"; }

# Runs a command with a folder mounted read-only in a mount namespace of its own; skips the
# case (status 77) where this machine cannot make one.
read_only() {
    local folder="$1"
    shift
    unshare -m true 2>/dev/null || return 77
    unshare -m bash -c 'mount --bind -o ro "$1" "$1" && shift && exec "$@"' _ "${folder}" "$@"
}
state_of() { printf '%s/share/qvt/install.state' "$1"; }
# Every file a state lists lies in its own prefix.
own_files_only() {
    local outside
    outside="$(grep '^file|' "$(state_of "$1")" | cut -d'|' -f2- | grep -vF -- "$1/" || true)"
    [[ -z "${outside}" ]] || fail "the state of $1 lists files of another install: ${outside}"
}
inproc_of() {
    local clsid
    clsid="$("${reg}" query "HKCR\\$1\\CLSID" /ve)" || return 1
    "${reg}" query "HKCR\\CLSID\\${clsid}\\InprocServer32" /ve
}
names_none() {
    "${reg}" export HKLM "${tmp}/names.reg"
    local named
    named="$(grep -F -e "$1" "${tmp}/names.reg" || true)"
    [[ -z "${named}" ]] || fail "$2: ${named}"
}
same_registry() {
    "${reg}" export HKLM "${tmp}/now.reg"
    if ! cmp -s "$1" "${tmp}/now.reg"; then
        diff "$1" "${tmp}/now.reg" >&2 || true
        fail "$2"
    fi
}
menus_of() { (cd "${XDG_DATA_HOME}" && find . -type f | LC_ALL=C sort); }
# Signs a file with a credential of its own through the installed prefix $1 (HOME is the
# case's), so that a case has a valid container to verify.
make_credential() {
    export HOME="${tmp}/home" QVT_CREDENTIAL_PASSWORD="Ann-Example-Secret-1"
    mkdir -p "${HOME}"
    printf '%s\n' "${QVT_CREDENTIAL_PASSWORD}" |
        "$1/bin/qvt-credential" new "CN=Ann Example;O=Example;C=DE;" --password-stdin \
        >/dev/null || fail "no credential"
}

case_install_twice_and_uninstall() {
    # Someone else's value under the suite's key stays through install and uninstall, and so
    # does a value of the configuration that was set already (names compare without case).
    "${reg}" add "HKLM\\Software\\Quenda Technologies" /v Vendor /d "kept"
    "${reg}" add "HKLM\\SOFTWARE\\quenda technologies\\Quenda QVT\\QVT Validation" /v VALICERT \
        /d "/opt/other/VqValVSP.so"
    "${reg}" export HKLM "${tmp}/before.reg"

    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    [[ "$("${reg}" query "HKLM\\Software\\Quenda Technologies" /v Sec_Frk)" == 1 ]] || fail "Sec_Frk"
    [[ "$("${reg}" query "HKLM\\Software\\Quenda Technologies\\quenda QVT" /v InstallDirectory)" == "${prefix}" ]] ||
        fail "InstallDirectory"
    wfq_templates="$("${reg}" query "HKLM\\Software\\Quenda Technologies\\Quenda WFQ" /v PlugInInstallDirectory)"
    [[ "${wfq_templates}" == "${prefix}/share/qvt/webform" ]] || fail "PlugInInstallDirectory"
    for template in RptPHost.htm RptHost.htm Receipt.htm PReceipt.htm e-Tarvisk.gif PdfPHost.htm \
                    PdfHost.htm PdfRcpt.htm PPdfRcpt.htm; do
        [[ -f "${wfq_templates}/${template}" ]] || fail "web-form template ${template}"
    done
    [[ "$("${reg}" query "HKCR\\QVTFileMgmt.QVTFileMgmt.1\\CLSID" /ve)" == "{"* ]] || fail "server registration"
    [[ "$("${reg}" query "HKCR\\Vqcertval.CertValidation.1\\CLSID" /ve)" == "{6FED8510-4E66-11D4-83E3-0080AD0B7B79}" ]] ||
        fail "certificate validation registration"
    [[ "$("${reg}" query "HKCR\\VQCREDS.VqcredsCtrl.1\\CLSID" /ve)" == "{A3FB855A-50C7-11D5-A7DC-0080ADA735F6}" ]] ||
        fail "credential file control registration"
    [[ "$("${reg}" query "HKCR\\VQWFQDN.VQWFQDNCtrl.1\\CLSID" /ve)" == "{C271E6A6-BC7F-11D4-A2AB-0080ADA731F7}" ]] ||
        fail "web-form client control registration"
    [[ "$("${reg}" query "HKCR\\KQRNDRSG.KqRndrSgCtrl.1\\CLSID" /ve)" == "{19C232EF-76D1-11D6-A498-0080AD1E6A29}" ]] ||
        fail "signature-image rendering control registration"
    [[ "$("${reg}" query "HKCR\\VQCREDC.VQCREDCCtrl.1\\CLSID" /ve)" == "{6C8EA486-4E99-11D5-B361-0080ADAE0438}" ]] ||
        fail "credential download control registration"
    [[ "$("${reg}" query "HKCR\\DIDOV.didovCtrl.1\\CLSID" /ve)" == "{1D290E46-4B60-11D3-B0E7-004005273027}" ]] ||
        fail "signing control registration"
    [[ "$("${reg}" query "HKCR\\KqESigCtl.KqESig.1\\CLSID" /ve)" == "{FAEDD33F-79F5-11D6-A49C-0080AD1E6A29}" ]] ||
        fail "handwritten-signature capture registration"
    [[ "$("${reg}" query "${providers}" /v DllName)" == "${prefix}/lib/libqvtsofttoken.so" ]] ||
        fail "software token module path"
    [[ "$("${reg}" query "${providers}" /v "Quenda Stand Alone Cryptographic Provider")" == 2 ]] ||
        fail "software token slot"
    validation="HKLM\\Software\\Quenda Technologies\\quenda QVT\\QVT Validation"
    [[ "$("${reg}" query "${validation}" /v Quenda)" == "${prefix}/lib/VqQndVsp.so" ]] ||
        fail "CAM validation provider path"
    [[ "$("${reg}" query "${validation}" /v KQPINVSP)" == "${prefix}/lib/KQPINVSP.so" ]] ||
        fail "token credential validation provider path"
    [[ "$("${reg}" query "${validation}" /v Valicert)" == "/opt/other/VqValVSP.so" ]] ||
        fail "a value set before the install was changed"
    [[ "$("${reg}" query "HKLM\\Software\\Quenda Technologies\\quenda QVT\\ZulConfig\\Providers" \
          /v EntProfileDesk.dll)" == "${prefix}/lib/EntProfileDesk.so" ]] ||
        fail "the Entrust settings page's provider"
    office="HKLM\\Software\\Quenda Technologies\\Tarvisk Office"
    [[ "$("${reg}" query "${office}" /v InstallDirectory)" == "${prefix}" ]] ||
        fail "the Office add-in's install directory"
    [[ "$("${reg}" query "${office}\\ExcelExt" /v 1)" == ".xls" ]] || fail "the Excel documents"
    [[ "$("${reg}" query "${office}" /v Unsafe_extensions)" == .exe\;*\; ]] ||
        fail "the desktop add-in's unsafe extensions"
    for file in lib/VqQndVsp.so lib/VqValVSP.so lib/KQPINVSP.so bin/qvt-regsvr bin/qvt-rundll \
                bin/qvt-reg lib/QVTFF.so lib/libqvt_com.so lib/libqvtsofttoken.so \
                lib/ZulOffice.so lib/KqESigCtl.so lib/wintab32.so lib/vqdocvwr.so lib/libqvt_mapi.so \
                lib/zulSignHelper.so lib/EntProfileDesk.so \
                bin/qvt-office \
                bin/qvt-credential bin/Stampor lib/libqvt_shell.so \
                share/qvt/servers.list; do
        [[ -f "${prefix}/${file}" ]] || fail "missing ${file}"
    done
    [[ -f "${prefix}/bin/qvt-pdf" && -f "${prefix}/lib/pdfplugins/zuladbsn.so" ]] ||
        fail "the PDF viewer host or its signature plug-in is missing"
    # The plug-in finds the libraries it links in lib/.
    plugin_libraries="$(ldd "${prefix}/lib/pdfplugins/zuladbsn.so")"
    [[ "${plugin_libraries}" != *"not found"* ]] ||
        fail "installed zuladbsn.so does not find its libraries"
    # The configuration manager and the settings-page providers it lists.
    settings="HKLM\\Software\\Quenda Technologies\\quenda QVT\\ZulConfig\\Providers"
    [[ "$("${reg}" query "${settings}" /v zulcore.dll)" == "${prefix}/lib/ZulCore.so" ]] ||
        fail "the core settings pages' provider"
    [[ "$("${reg}" query "${settings}" /v zuloffice.dll)" == "${prefix}/lib/ZulOffice.so" ]] ||
        fail "the Office settings page's provider"
    [[ -f "${prefix}/lib/ZulCore.so" && -f "${prefix}/bin/ZulConfig" ]] ||
        fail "the configuration manager or the core settings pages are missing"
    [[ "$(ldd "${prefix}/bin/ZulConfig")" != *"not found"* ]] ||
        fail "installed ZulConfig does not find its libraries"
    # The Entrust profile manager, with the toolkit stand-in and regkit that it links beside it.
    for file in lib/libentkit.so lib/libregkit.so lib/EntProfileDesk.so; do
        [[ -f "${prefix}/${file}" ]] || fail "missing ${file}"
    done
    # (ldd's output is taken whole: `ldd | grep -q` fails under pipefail when grep stops early.)
    [[ "$(ldd "${prefix}/lib/EntProfileDesk.so")" == *"libentkit.so => ${prefix}/lib/libentkit.so"* ]] ||
        fail "installed EntProfileDesk.so does not find its libentkit.so"
    "${prefix}/bin/qvt-regsvr" /s "${prefix}/lib/QVTFF.so" || fail "installed qvt-regsvr does not run"
    "${prefix}/bin/qvt-credential" list >/dev/null || fail "installed qvt-credential does not run"
    [[ "$(ldd "${prefix}/bin/Stampor")" != *"not found"* ]] ||
        fail "installed Stampor does not find its libraries"
    # KqOffice finds the ZulOffice it links beside it.
    kqoffice_libraries="$(ldd "${prefix}/lib/KqOffice.so")"
    [[ "${kqoffice_libraries}" == *"ZulOffice.so => ${prefix}/lib/ZulOffice.so"* ]] ||
        fail "installed KqOffice.so does not find its ZulOffice.so"
    [[ "${kqoffice_libraries}" == *"vqdocvwr.so => ${prefix}/lib/vqdocvwr.so"* ]] ||
        fail "installed KqOffice.so does not find its vqdocvwr.so"
    [[ -x "${menu}" ]] || fail "the shell extension's service menu is missing"
    grep -qxF 'Exec="'"${prefix}"'/bin/qvt-shell" invoke Sign --files %F' "${menu}" ||
        fail "the service menu does not run the installed qvt-shell: $(grep Exec= "${menu}")"
    # The container files open with the DLL runner's entry of the shell extension.
    desktop-file-validate "${entry}" || fail "the .qvt entry is not a valid desktop entry"
    grep -qxF 'Exec="'"${prefix}"'/bin/qvt-rundll" "'"${prefix}"'/lib/zulshellext.so,OnClickDecryptVerify" %f' \
        "${entry}" || fail "the .qvt entry does not run the installed qvt-rundll: $(grep Exec= "${entry}")"
    [[ "$(xdg-mime query default application/x-qvt)" == "qvt-decrypt-verify.desktop" ]] ||
        fail "the .qvt entry is not the default of application/x-qvt"
    [[ "$("${reg}" query "HKCR\\Word.Document.8\\ShellEx\\IconHandler" /ve)" == "{03C1C4D0-79E6-11d0-BBEE-0040052145FC}" ]] ||
        fail "the icon handler of Word documents is not registered"
    "${reg}" export HKLM "${tmp}/first.reg"
    (cd "${prefix}" && find . | sort) > "${tmp}/first.files"
    cp "${prefix}/share/qvt/install.state" "${tmp}/first.state"

    # A second install changes nothing and records nothing twice.
    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    "${reg}" export HKLM "${tmp}/second.reg"
    (cd "${prefix}" && find . | sort) > "${tmp}/second.files"
    cmp -s "${tmp}/first.reg" "${tmp}/second.reg" || fail "the second install changed the registry"
    cmp -s "${tmp}/first.files" "${tmp}/second.files" || fail "the second install changed the files"
    cmp -s "${tmp}/first.state" "${prefix}/share/qvt/install.state" || fail "the second install recorded more"
    [[ -z "$(sort "${prefix}/share/qvt/install.state" | uniq -d)" ]] || fail "doubled records"

    "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall >/dev/null
    [[ ! -e "${entry}" ]] || fail "the .qvt entry stays after uninstalling"
    "${reg}" export HKLM "${tmp}/after.reg"
    if ! cmp -s "${tmp}/before.reg" "${tmp}/after.reg"; then
        diff "${tmp}/before.reg" "${tmp}/after.reg" >&2 || true
        fail "the registry differs after uninstalling"
    fi
    # Nothing of the install stays, not even its empty prefix.
    [[ ! -e "${prefix}" ]] || fail "left after uninstalling: $(find "${prefix}")"
    [[ -z "$(find "${XDG_DATA_HOME}" -type f 2>/dev/null)" ]] ||
        fail "menus left: $(find "${XDG_DATA_HOME}" -type f)"
    [[ ! -d "${prefix}/lib/pdfplugins" ]] || fail "the empty plug-in folder is left"
    [[ ! -e "${prefix}/share" ]] || fail "folders left: $(find "${prefix}/share")"
    [[ -z "$(find "${XDG_DATA_HOME}" -mindepth 1 2>/dev/null)" ]] ||
        fail "menu folders left: $(find "${XDG_DATA_HOME}" -mindepth 1)"
}

case_two_roots_of_one_user() {
    # Two installs of one user, each with its own system root: the second takes the menus and
    # the .qvt type; uninstalling it gives them back to the first, and uninstalling the first
    # while the second is there leaves the second's alone.
    other="${tmp}/other prefix"
    install_other() {
        QVT_ROOT="${tmp}/other root" QVT_MACHINE_ROOT="${tmp}/other root" \
            "${repo}/scripts/install.sh" --prefix "${other}" --build "${build}" "$@" >/dev/null
    }
    mkdir -p "${tmp}/other root"
    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    install_other
    runs "${other}" "${menu}"
    runs "${other}" "${entry}"
    install_other --uninstall
    runs "${prefix}" "${menu}"
    runs "${prefix}" "${entry}"
    [[ -x "${menu}" ]] || fail "the first install's service menu lost its mode"
    [[ "$(xdg-mime query default application/x-qvt)" == "qvt-decrypt-verify.desktop" ]] ||
        fail "the first install's .qvt entry is not the default again"
    [[ ! -e "${other}" ]] || fail "files of the second install left: $(find "${other}")"
    install_other
    "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall >/dev/null
    runs "${other}" "${menu}"
    runs "${other}" "${entry}"
    install_other --uninstall
    [[ -z "$(find "${XDG_DATA_HOME}" -type f 2>/dev/null)" ]] ||
        fail "menus left after both uninstalls: $(find "${XDG_DATA_HOME}" -type f)"
}

case_security_framework() {
    # A machine whose security framework is neither 1 nor 4 (in the machine's and the user's
    # hive): everything but the CryptoAPI servers is registered, one line says why those are
    # not, and the install succeeds; uninstalling leaves the registry as it was.
    "${reg}" add "HKLM\\Software\\Quenda Technologies" /v Sec_Frk /t REG_DWORD /d 2
    "${reg}" add "HKCU\\Software\\Quenda Technologies" /v Sec_Frk /t REG_DWORD /d 3
    "${reg}" export HKLM "${tmp}/gated-before.reg"
    output="$("${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}")" ||
        fail "install with Sec_Frk 2 failed"
    [[ "${output}" == *"Sec_Frk is 2, not 1 or 4: the CryptoAPI provider servers (VqWBUtil.so"* ]] ||
        fail "no line about the CryptoAPI servers: ${output}"
    [[ "$("${reg}" query "HKCR\\KQSign.KQSign.1\\CLSID" /ve)" == "{"* ]] || fail "token servers not registered"
    [[ "$("${reg}" query "HKCR\\Vqcertval.CertValidation.1\\CLSID" /ve)" == "{"* ]] ||
        fail "servers after the CryptoAPI ones not registered"
    if "${reg}" query "HKCR\\VqSign.VqSign.1\\CLSID" /ve >/dev/null 2>&1; then
        fail "a CryptoAPI server was registered under Sec_Frk 2"
    fi
    "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall >/dev/null
    "${reg}" export HKLM "${tmp}/gated-after.reg"
    cmp -s "${tmp}/gated-before.reg" "${tmp}/gated-after.reg" ||
        fail "the registry differs after uninstalling the gated install"
    "${reg}" delete "HKLM\\Software\\Quenda Technologies" /v Sec_Frk >/dev/null
    "${reg}" delete "HKCU\\Software\\Quenda Technologies" /v Sec_Frk >/dev/null
}

case_refusals() {
    # An uninstall from a prefix that cannot be written refuses before it changes anything: the
    # registry and the install stay whole.
    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    "${reg}" export HKLM "${tmp}/ro-before.reg"
    status=0
    output="$(read_only "${prefix}" "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall \
              2>&1)" || status=$?
    if [[ ${status} -ne 77 ]]; then
        [[ ${status} -eq 1 && "${output}" == *"cannot uninstall"*"cannot be written"* ]] ||
            fail "uninstall of a read-only prefix: ${status} ${output}"
        "${reg}" export HKLM "${tmp}/ro-after.reg"
        cmp -s "${tmp}/ro-before.reg" "${tmp}/ro-after.reg" ||
            fail "a refused uninstall changed the registry"
        [[ "$(inproc_of VQCREDS.VqcredsCtrl.1)" == "${prefix}/lib/"* ]] ||
            fail "a refused uninstall unregistered the servers"
    fi
    # A system root that cannot be written is said so, in the script's own words.
    status=0
    output="$(read_only "${QVT_ROOT}" "${repo}/scripts/install.sh" --prefix "${prefix}" \
              --build "${build}" 2>&1)" || status=$?
    if [[ ${status} -ne 77 ]]; then
        [[ ${status} -eq 1 && "${output}" == "install: "*"system root"*"cannot be written"* &&
           "${output}" != *"line "* ]] || fail "an install on a read-only root: ${status} ${output}"
    fi
    "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall >/dev/null
    [[ ! -e "${prefix}" ]] || fail "the empty prefix stays after uninstalling: $(find "${prefix}")"

    # A prefix with a backslash is refused before anything is made.
    status=0
    "${repo}/scripts/install.sh" --prefix "${tmp}/pre\\fix" --build "${build}" >/dev/null 2>&1 ||
        status=$?
    [[ ${status} -eq 1 ]] || fail "a prefix with a backslash: ${status}"
    [[ -z "$(find "${tmp}" -maxdepth 1 -name 'pre*')" ]] || fail "a backslash prefix made folders"
    # A build that is not there is refused before a prefix is made.
    status=0
    "${repo}/scripts/install.sh" --prefix "${tmp}/unmade" --build "${tmp}/no build" \
        >/dev/null 2>&1 || status=$?
    [[ ${status} -eq 1 && ! -e "${tmp}/unmade" ]] || fail "an install without a build: ${status}"
    # A failed install leaves none of the folders it made for its prefix: here the system root
    # is a file, which is said once the prefix is made.
    : > "${tmp}/a file"
    status=0
    QVT_ROOT="${tmp}/a file" QVT_MACHINE_ROOT="${tmp}/a file" \
        "${repo}/scripts/install.sh" --prefix "${tmp}/n1/n2/n3" --build "${build}" \
        >/dev/null 2>&1 || status=$?
    [[ ${status} -eq 1 && ! -e "${tmp}/n1" ]] ||
        fail "a failed install into a new nested prefix: ${status} $(find "${tmp}/n1" 2>&1)"
}

case_installs_at_once() {
    # Two installs at once from one build tree, each with its own prefix and root, the first
    # from the tree mounted read-only: each lists its own files only, nothing is written into
    # the tree, and uninstalling one leaves the other whole.
    touch "${tmp}/before-installs"
    (
        export QVT_ROOT="${tmp}/first root" QVT_MACHINE_ROOT="${tmp}/first root"
        status=0
        read_only "${build}" "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" \
            >/dev/null || status=$?
        if [[ ${status} -eq 77 ]]; then
            "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
        else
            exit "${status}"
        fi
    ) &
    one=$!
    QVT_ROOT="${tmp}/second root" QVT_MACHINE_ROOT="${tmp}/second root" \
        "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null &
    two=$!
    wait "${one}" || fail "the first of two installs at once"
    wait "${two}" || fail "the second of two installs at once"
    own_files_only "${first}"
    own_files_only "${second}"
    [[ ! "${build}/install_manifest.txt" -nt "${tmp}/before-installs" ]] ||
        fail "an install wrote into the build tree"
    QVT_ROOT="${tmp}/first root" QVT_MACHINE_ROOT="${tmp}/first root" \
        "${repo}/scripts/install.sh" --prefix "${first}" --uninstall >/dev/null
    [[ ! -e "${first}" ]] || fail "files of the first install left: $(find "${first}" -type f | head)"
    QVT_ROOT="${tmp}/second root" QVT_MACHINE_ROOT="${tmp}/second root" \
        "${second}/bin/qvt-credential" list >/dev/null || fail "the second install broke"
    QVT_ROOT="${tmp}/second root" QVT_MACHINE_ROOT="${tmp}/second root" \
        "${repo}/scripts/install.sh" --prefix "${second}" --uninstall >/dev/null
}

case_prefixes_on_one_root() {
    # Two prefixes on one system root: uninstalling either leaves the other registered, with the
    # root's settings naming it.
    shared="${tmp}/shared root"
    mkdir -p "${shared}"
    export QVT_ROOT="${shared}" QVT_MACHINE_ROOT="${shared}"
    "${reg}" export HKLM "${tmp}/shared-before.reg"
    "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --uninstall >/dev/null
    [[ "$(inproc_of VQCREDS.VqcredsCtrl.1)" == "${first}/lib/"* ]] ||
        fail "uninstalling the second prefix unregistered the first"
    "${first}/bin/qvt-credential" list >/dev/null || fail "the first install broke"
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${first}" --uninstall >/dev/null
    [[ "$(inproc_of VQCREDS.VqcredsCtrl.1)" == "${second}/lib/"* ]] ||
        fail "uninstalling the first prefix left the second unregistered"
    [[ "$("${reg}" query "HKLM\\Software\\Quenda Technologies\\quenda QVT" /v InstallDirectory)" == "${second}" ]] ||
        fail "the root's install directory does not name the install that stays"
    [[ "$("${reg}" query "HKLM\\Software\\Quenda Technologies\\Providers\\Quenda Technologies Inc." \
          /v DllName)" == "${second}/lib/libqvtsofttoken.so" ]] || fail "the token names a removed install"
    "${second}/bin/qvt-credential" list >/dev/null || fail "the second install broke"
}

case_upgrade_and_deleted_prefix() {
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    # While an install registers its servers again (their records dropped, as an upgrade with new
    # servers has them), the registry never lacks a class: it changes in one step. The hive is
    # read directly, many times a second.
    hive="${QVT_MACHINE_ROOT}/machine.reg"
    class='[HKEY_LOCAL_MACHINE\Software\Classes\CLSID\{A3FB855A-50C7-11D5-A7DC-0080ADA735F6}\InprocServer32]'
    grep -qiF -- "${class}" "${hive}" || fail "the credential file control is not registered"
    grep -v '^server|' "$(state_of "${second}")" > "${tmp}/upgrade.state"
    cp "${tmp}/upgrade.state" "$(state_of "${second}")"
    : > "${tmp}/samples"
    (
        while [[ ! -e "${tmp}/sampling.stop" ]]; do
            if grep -qiF -- "${class}" "${hive}"; then echo whole; else echo lacking; fi
        done >> "${tmp}/samples"
    ) &
    sampler=$!
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    touch "${tmp}/sampling.stop"
    wait "${sampler}"
    [[ "$(grep -c whole "${tmp}/samples")" -gt 0 ]] || fail "the registry was never sampled"
    ! grep -q lacking "${tmp}/samples" ||
        fail "a class was missing during an install: $(sort "${tmp}/samples" | uniq -c)"
    "${second}/bin/qvt-credential" list >/dev/null || fail "the install again broke the second"

    # An install whose prefix was deleted, installed again (every value is found set, naming it),
    # then uninstalled: the uninstall finishes and removes what this install holds, the values
    # that name it too.
    rm -rf "${second}"
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --uninstall >/dev/null ||
        fail "uninstall after a reinstall over a deleted prefix ended with $?"
    [[ ! -e "${second}" ]] || fail "files left: $(find "${second}" -type f | head)"
    names_none "${second}" "values name a prefix deleted, installed again and uninstalled"
}

# Stand-ins for rm and mv that do the real tool's work and then kill the whole run (its
# process group) when an argument is the path KILL_AT names: a run killed at a known point.
make_killer() {
    killer="${tmp}/killer"
    mkdir -p "${killer}"
    cat > "${killer}/tool" <<'TOOL'
#!/usr/bin/env bash
PATH="${REAL_PATH}" "$(basename "$0")" "$@" || exit
for argument in "$@"; do
    if [[ "${argument}" == "${KILL_AT}" ]]; then
        touch "${KILLED}"
        kill -KILL 0
    fi
done
TOOL
    chmod +x "${killer}/tool"
    ln -s tool "${killer}/rm"
    ln -s tool "${killer}/mv"
}
killed_at() {
    local at="$1"
    shift
    rm -f "${tmp}/killed"
    # (In a subshell of its own, whose report of the kill goes nowhere.)
    (KILL_AT="${at}" KILLED="${tmp}/killed" REAL_PATH="${PATH}" PATH="${killer}:${PATH}" \
        setsid -w "${repo}/scripts/install.sh" "$@" >/dev/null 2>&1 || true) 2>/dev/null
    [[ -e "${tmp}/killed" ]] || fail "the run ($*) was not killed at ${at}"
}

# An uninstall killed once its registry change is in place, or once it removed the registry
# tool, is repaired by running it again, or by an install, which registers every server that
# is not registered whatever its state says. Another root's install took the menus over, and
# the uninstall run again puts them back. Each row names the file whose change is the point
# of the kill, and what runs next.
killed_uninstall() {
    make_killer
    mkdir -p "${tmp}/menu root"
    "${reg}" export HKLM "${tmp}/kill-before.reg"
    menu_owner="${tmp}/menu prefix"
    owner() {
        QVT_ROOT="${tmp}/menu root" QVT_MACHINE_ROOT="${tmp}/menu root" \
            "${repo}/scripts/install.sh" --prefix "${menu_owner}" "$@" >/dev/null
    }
    victim="${tmp}/killed prefix"
    "${repo}/scripts/install.sh" --prefix "${victim}" --build "${build}" >/dev/null
    "${reg}" export HKLM "${tmp}/kill-installed.reg"
    menus_of > "${tmp}/kill-installed.menus"
    owner --build "${build}"
    for row in "$@"; do
        kill_at="${row%|*}"
        killed_at "${kill_at}" --prefix "${victim}" --uninstall
        if [[ "${row#*|}" == install ]]; then
            "${repo}/scripts/install.sh" --prefix "${victim}" --build "${build}" >/dev/null ||
                fail "an install after an uninstall killed at ${kill_at}"
            same_registry "${tmp}/kill-installed.reg" \
                "an install after an uninstall killed at ${kill_at} is not registered whole"
            [[ "$(menus_of)" == "$(cat "${tmp}/kill-installed.menus")" ]] ||
                fail "menus after an uninstall killed at ${kill_at} and an install: $(menus_of)"
            runs "${victim}" "${menu}"
        else
            "${repo}/scripts/install.sh" --prefix "${victim}" --uninstall >/dev/null ||
                fail "an uninstall again after one killed at ${kill_at}"
            same_registry "${tmp}/kill-before.reg" \
                "the registry differs after an uninstall killed at ${kill_at} and run again"
            [[ ! -e "${victim}" ]] || fail "left after an uninstall again: $(find "${victim}" | head)"
            runs "${menu_owner}" "${menu}"
            runs "${menu_owner}" "${entry}"
            "${repo}/scripts/install.sh" --prefix "${victim}" --build "${build}" >/dev/null
        fi
    done
    owner --uninstall
}

case_uninstall_killed_at_the_registry() {
    killed_uninstall "${QVT_MACHINE_ROOT}/machine.reg|uninstall" \
                     "${QVT_MACHINE_ROOT}/machine.reg|install"
}

case_uninstall_killed_at_the_registry_tool() {
    killed_uninstall "${tmp}/killed prefix/bin/qvt-reg|install" \
                     "${tmp}/killed prefix/bin/qvt-reg|uninstall"
}

case_menus_and_odd_surroundings() {
    # Every menu and type file the install owns comes back when it runs again.
    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    menus_of > "${tmp}/installed.menus"
    find "${XDG_DATA_HOME}" -type f -delete
    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null
    [[ "$(menus_of)" == "$(cat "${tmp}/installed.menus")" ]] ||
        fail "menus after an install again: $(menus_of)"

    # A run with TMPDIR holding double quotes, from a folder of its own: nothing is written
    # outside the prefix and the temporary folder.
    mkdir -p "${tmp}/cwd"
    for quoted in 'one"quote' 'two"quo"tes'; do
        mkdir -p "${tmp}/${quoted}"
        (cd "${tmp}/cwd" && TMPDIR="${tmp}/${quoted}" \
            "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null) ||
            fail "an install with TMPDIR ${quoted}"
        [[ -z "$(ls -A "${tmp}/cwd")" ]] || fail "an install wrote into its folder: $(ls -A "${tmp}/cwd")"
    done
    "${repo}/scripts/install.sh" --prefix "${prefix}" --uninstall >/dev/null
}

case_prefix_through_link() {
    # The prefix is one folder however it is named: an uninstall through a link to the prefix
    # removes that install, and so does an uninstall through the folder of an install made
    # through a link, whose state (as earlier installs wrote it) names its files through the link.
    real="${tmp}/real prefix" link="${tmp}/link to prefix"
    "${reg}" export HKLM "${tmp}/link-before.reg"
    mkdir -p "${real}"
    ln -s "${real}" "${link}"
    for pair in "${real}|${link}" "${link}|${real}"; do
        "${repo}/scripts/install.sh" --prefix "${pair%|*}" --build "${build}" >/dev/null
        if [[ "${pair%|*}" == "${link}" ]]; then
            sed -i "s#^\([a-z]*\)|${real}/#\1|${link}/#" "$(state_of "${real}")"
            grep -qF "|${link}/bin/qvt-reg" "$(state_of "${real}")" || fail "the state was not rewritten"
        fi
        output="$("${repo}/scripts/install.sh" --prefix "${pair#*|}" --uninstall)" ||
            fail "uninstall of ${pair%|*} through ${pair#*|}"
        same_registry "${tmp}/link-before.reg" \
            "an uninstall of ${pair%|*} through ${pair#*|} left the registry: ${output}"
        [[ ! -e "${real}" ]] || fail "files of ${pair%|*} left: $(find "${real}" -type f | head)"
        mkdir -p "${real}"
    done
    rm -f "${link}"
    rmdir "${real}"
}

case_root_naming_another_install() {
    # An install on a root that still names a deleted install takes its values over (and its
    # uninstall removes them); a value someone else set that names a part the main job cannot
    # load fails the install, which says so.
    gone="${tmp}/gone prefix" taker="${tmp}/taking prefix"
    "${repo}/scripts/install.sh" --prefix "${gone}" --build "${build}" >/dev/null
    rm -rf "${gone}"
    "${repo}/scripts/install.sh" --prefix "${taker}" --build "${build}" >/dev/null
    names_none "${gone}" "values name a deleted install after another install"
    "${repo}/scripts/install.sh" --prefix "${taker}" --uninstall >/dev/null
    names_none "${taker}" "values name an uninstalled install"
    "${reg}" add "${providers}" /v DllName /d "${tmp}/elsewhere/lib/libqvtsofttoken.so"
    status=0
    output="$("${repo}/scripts/install.sh" --prefix "${taker}" --build "${build}" 2>&1)" ||
        status=$?
    [[ ${status} -eq 1 && "${output}" == *"DllName"*"${tmp}/elsewhere/lib/libqvtsofttoken.so"* ]] ||
        fail "an install whose token cannot be loaded: ${status} ${output}"
    [[ "$("${reg}" query "${providers}" /v DllName)" == "${tmp}/elsewhere/lib/libqvtsofttoken.so" ]] ||
        fail "the value someone else set was changed"
    "${repo}/scripts/install.sh" --prefix "${taker}" --uninstall >/dev/null
    "${reg}" delete "${providers}" /v DllName >/dev/null
}

case_main_job_during_installs() {
    # Signing and verifying go on, every verdict right, while the install runs again and while
    # another prefix installs and uninstalls on the same root.
    "${reg}" export HKLM "${tmp}/both-before.reg"
    "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
    make_credential "${first}"
    : > "${tmp}/verdicts"
    (
        n=0
        while [[ ! -e "${tmp}/main-job.stop" || ${n} -lt 2 ]]; do
            n=$((n + 1))
            printf 'Hello %s\n' "${n}" > "${HOME}/job${n}.txt"
            status=0
            "${first}/bin/qvt-shell" --answers "${first}/share/qvt/answers/sign-verify.answers" \
                invoke Sign "${HOME}/job${n}.txt" -- invoke Verify "${HOME}/job${n}.txt.qvt" \
                > "${tmp}/job.out" 2>&1 || status=$?
            echo "${status}" >> "${tmp}/verdicts"
            [[ ${status} -eq 0 ]] || cp "${tmp}/job.out" "${tmp}/job${n}.failed"
        done
    ) &
    job=$!
    "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --uninstall >/dev/null
    touch "${tmp}/main-job.stop"
    wait "${job}"
    [[ -z "$(grep -vx 0 "${tmp}/verdicts" || true)" ]] ||
        fail "main jobs during installs ended: $(sort "${tmp}/verdicts" | uniq -c | tr '\n' ' ')" \
             "$(cat "${tmp}"/job*.failed 2>/dev/null | head -20)"
    "${repo}/scripts/install.sh" --prefix "${first}" --uninstall >/dev/null
    same_registry "${tmp}/both-before.reg" "the installs beside the main job left the registry"
}

case_missing_parts() {
    # A part of the suite that cannot be loaded is the suite's failure, never a verdict: a valid
    # container verified while the certificate validation server, the signing control or the
    # policy selection server is gone ends with a failure that names the part (by its file, or as
    # the desktop add-in names it), not as "not valid", "no signature" or a success.
    "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
    make_credential "${first}"
    printf 'Hello\n' > "${HOME}/job1.txt"
    "${first}/bin/qvt-shell" --answers "${first}/share/qvt/answers/sign-verify.answers" \
        invoke Sign "${HOME}/job1.txt" >/dev/null 2>&1 || fail "no container to verify"
    for row in "vqcertval.so|vqcertval.so" "zulbnr.so|zulbnr.so" "zulbpsui.so|ZULBPSUI"; do
        part="${row%|*}"
        mv "${first}/lib/${part}" "${tmp}/${part}"
        status=0
        output="$("${first}/bin/qvt-shell" --answers "${first}/share/qvt/answers/sign-verify.answers" \
            invoke Verify "${HOME}/job1.txt.qvt" 2>&1)" || status=$?
        mv "${tmp}/${part}" "${first}/lib/${part}"
        [[ ${status} -eq 3 && "${output}" == *"answer 0x8"* && "${output}" == *"${row#*|}"* &&
           "${output}" != *"not valid"* && "${output}" != *"no signature"* ]] ||
            fail "verifying without ${part}: ${status} ${output}"
    done
}

case_uninstalls_at_once() {
    # Two uninstalls at once on one root: both finish, and the registry is as before.
    "${reg}" export HKLM "${tmp}/both-before.reg"
    "${repo}/scripts/install.sh" --prefix "${first}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${second}" --build "${build}" >/dev/null
    "${repo}/scripts/install.sh" --prefix "${first}" --uninstall >/dev/null &
    one=$!
    "${repo}/scripts/install.sh" --prefix "${second}" --uninstall >/dev/null &
    two=$!
    wait "${one}" || fail "the first of two uninstalls at once ended with $?"
    wait "${two}" || fail "the second of two uninstalls at once ended with $?"
    same_registry "${tmp}/both-before.reg" "two uninstalls at once left the registry"
}

declare -F "case_$2" >/dev/null || fail "no case $2 in $0"
"case_$2"
echo "install case $2: as expected"
