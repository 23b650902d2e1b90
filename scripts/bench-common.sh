# shellcheck shell=bash disable=SC2034 # the variables are the sourcing script's
# What scripts/bench-main-job.sh and scripts/bench-encryption.sh share; sourced by them, not
# run. `bench_setup NAME ARGS...` reads their arguments ([--build DIR] [--runs N] [--keep]
# SIZE), installs the build (default out/release) into a temporary prefix and system root as
# the README's install does, makes a credential as the README's main job makes it (its
# password only in the environment, generated here), writes its certificate and its key (still
# encrypted under the password) for openssl, and a file of SIZE random bytes. It sets `repo`,
# `build`, `runs`, `tmp`, `prefix`, `work` (the file's folder), `file`, `bytes`, `cert` and
# `key`; the temporary folder goes at the end unless --keep was given.

fail() { echo "FAILED: $*" >&2; exit 1; }

bench_setup() {
    local name="$1"
    shift
    local usage="usage: $0 [--build DIR] [--runs N] [--keep] SIZE"
    repo="$(cd "$(dirname "$0")/.." && pwd)"
    build="${repo}/out/release"
    runs=1
    local keep=0 size=""
    while [[ $# -gt 0 ]]; do
        case "$1" in
            --build) build="$2"; shift 2 ;;
            --runs) runs="$2"; shift 2 ;;
            --keep) keep=1; shift ;;
            -*) echo "${usage}" >&2; exit 1 ;;
            *) size="$1"; shift ;;
        esac
    done
    [[ -n "${size}" ]] || { echo "${usage}" >&2; exit 1; }
    build="$(cd "${build}" && pwd)"

    tmp="$(mktemp -d "${TMPDIR:-/tmp}/${name}.XXXXXX")"
    # shellcheck disable=SC2064 # the folder is fixed now
    if [[ ${keep} -eq 0 ]]; then trap "rm -rf '${tmp}'" EXIT; else echo "keeping ${tmp}"; fi
    export QVT_ROOT="${tmp}/root" QVT_MACHINE_ROOT="${tmp}/root"
    export XDG_DATA_HOME="${tmp}/data" XDG_CONFIG_HOME="${tmp}/config"
    export HOME="${tmp}/home"
    unset XDG_CURRENT_DESKTOP DISPLAY WAYLAND_DISPLAY
    mkdir -p "${QVT_ROOT}" "${HOME}"
    prefix="${tmp}/prefix"

    "${repo}/scripts/install.sh" --prefix "${prefix}" --build "${build}" >/dev/null

    # The credential's password lives only in this process's environment (the installed
    # answers type it from there, openssl reads it from there).
    QVT_CREDENTIAL_PASSWORD="bench-$(openssl rand -hex 12)"
    export QVT_CREDENTIAL_PASSWORD
    printf '%s\n' "${QVT_CREDENTIAL_PASSWORD}" |
        "${prefix}/bin/qvt-credential" new "CN=Ann Example;O=Example;C=DE;" --password-stdin \
            >/dev/null || fail "no credential"
    local eid
    eid="$(find "${HOME}" "${QVT_ROOT}" -name '*.eid' -print -quit)"
    [[ -n "${eid}" ]] || fail "the credential file was not found"
    cert="${tmp}/cert.pem"
    key="${tmp}/key.pem"
    openssl pkcs12 -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -clcerts -nokeys \
        -out "${cert}" 2>/dev/null ||
        openssl pkcs12 -legacy -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -clcerts -nokeys \
            -out "${cert}" || fail "cannot read the certificate"
    openssl pkcs12 -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -nocerts \
        -passout env:QVT_CREDENTIAL_PASSWORD -out "${key}" 2>/dev/null ||
        openssl pkcs12 -legacy -in "${eid}" -passin env:QVT_CREDENTIAL_PASSWORD -nocerts \
            -passout env:QVT_CREDENTIAL_PASSWORD -out "${key}" || fail "cannot read the key"

    work="${tmp}/work"
    mkdir -p "${work}"
    file="${work}/data.bin"
    head -c "${size}" /dev/urandom > "${file}"
    bytes="$(stat -c %s "${file}")"
    echo "file: ${bytes} bytes; build: ${build}"
}

# Runs a command under /usr/bin/time; prints "SECONDS KIB" (wall time, peak resident set).
measure() {
    local out="$1"; shift
    /usr/bin/time -f '%e %M' -o "${tmp}/time.txt" "$@" >"${out}" 2>&1 || {
        cat "${out}" >&2
        fail "$* ended with an error"
    }
    cat "${tmp}/time.txt"
}

ratio() { awk -v r="$1" -v o="$2" 'BEGIN { if (o > 0) printf "%.2f", r / o; else print "-" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.0f", k / 1024 }'; }
sum() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a + b }'; }
max() { awk -v a="$1" -v b="$2" 'BEGIN { print (a > b ? a : b) }'; }

# One line of the table: run, step, ours (seconds, KiB), openssl's (seconds, KiB), and the
# ratio openssl/ours of the times (above 1: ours is faster).
row() {
    printf '%-4s %-8s %10s %9s %10s %9s %7s\n' "$1" "$2" "$3" "$(mib "$4")" "$5" "$(mib "$6")" \
        "$(ratio "$5" "$3")"
}
header() {
    printf '%-4s %-8s %10s %9s %10s %9s %7s\n' run step "ours s" "ours MiB" "openssl s" \
        "ossl MiB" ratio
}
