#!/usr/bin/env bash
# A private Wine for the Windows tests, in its own temporary prefix and stopped by pid.
#
# Sourced:   . scripts/wine-services.sh; start_wine [en|ko]; ...; stop_wine
#
# Wine's background services (the wineserver and the processes wineboot starts) would keep
# the first Windows program's output pipes open, so they are started first, with their
# output on /dev/null. Exports: WINEPREFIX, WINEDEBUG, VELMORA_WINE, VELMORA_WINE_DIR,
# VELMORA_WINESERVER_PID, VELMORA_TEST_WINDOWS_LOCALE.
#
# "ko" makes the Wine a Korean Windows: its language and code pages (949) come from the Unix
# locale ko_KR.UTF-8 (scripts/install-deps.sh windows generates it), and the user profile
# folder takes the user's name, here a Hangul one (C:\users\사용자). The variables are exported
# into the calling shell, so call it in a subshell of its own.

# shellcheck source=scripts/stop-by-pid.sh
. "$(dirname "${BASH_SOURCE[0]}")/stop-by-pid.sh"

start_wine() {
    local locale=${1:-en}
    local wine=/usr/lib/wine/wine64 wineserver=/usr/lib/wine/wineserver
    if [ ! -x "$wine" ] || [ ! -x "$wineserver" ]; then
        echo "wine-services: wine64 is needed (scripts/install-deps.sh windows)" >&2
        return 1
    fi
    case "$locale" in
        en) ;;
        ko) export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8 USER=사용자 LOGNAME=사용자 ;;
        *) echo "wine-services: unknown locale $locale (en or ko)" >&2; return 1 ;;
    esac
    export VELMORA_TEST_WINDOWS_LOCALE="$locale"
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX") || return 1
    export WINEPREFIX="$dir/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    export VELMORA_WINE="$wine" VELMORA_WINE_DIR="$dir"
    # -p: stay until stopped, rather than leaving a few seconds after the last program.
    "$wineserver" -p -f </dev/null >/dev/null 2>&1 &
    export VELMORA_WINESERVER_PID=$!
    echo "$VELMORA_WINESERVER_PID" >"$dir/wineserver.pid"
    if ! "$wine" wineboot --init </dev/null >/dev/null 2>&1; then
        echo "wine-services: wineboot failed" >&2
        stop_wine
        return 1
    fi
}

stop_wine() {
    local dir="${VELMORA_WINE_DIR:-}"
    # Programs still running in the prefix end with the server; it is ours, by pid.
    if [ -n "${VELMORA_WINESERVER_PID:-}" ]; then
        /usr/lib/wine/wineserver -k >/dev/null 2>&1 || true
        stop_by_pid "$VELMORA_WINESERVER_PID"
    fi
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-wine.*) rm -rf "$dir" ;;
    esac
    unset VELMORA_WINE_DIR VELMORA_WINESERVER_PID WINEPREFIX
}
