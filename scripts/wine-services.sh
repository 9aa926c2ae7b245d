#!/usr/bin/env bash
# A private Wine for the Windows tests, in its own temporary prefix and stopped by pid.
#
# Sourced:   . scripts/wine-services.sh; start_wine [en|ko] [DIR]; ...; stop_wine
# Fixture:   scripts/wine-services.sh fixture-start DIR en|ko [CODE_PAGES_EXE]; ...
#            scripts/wine-services.sh fixture-stop DIR
#            (what the build's CTest fixtures "wine_en" and "wine_ko" run: the prefix is
#            DIR/prefix; with CODE_PAGES_EXE, a Korean Wine must report code pages 949 and the
#            Korean UI language, or the fixture fails rather than let the tests pass in English)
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
        # Wine reads Unix file names in the locale's character set: UTF-8 in both, so that
        # Hangul folder names reach Windows intact.
        en) export LANG=C.UTF-8 LC_ALL=C.UTF-8 ;;
        ko) export LANG=ko_KR.UTF-8 LC_ALL=ko_KR.UTF-8 USER=사용자 LOGNAME=사용자 ;;
        *) echo "wine-services: unknown locale $locale (en or ko)" >&2; return 1 ;;
    esac
    export VELMORA_TEST_WINDOWS_LOCALE="$locale"
    local dir
    if [ -n "${2:-}" ]; then
        dir=$2
        mkdir -p "$dir" || return 1
    else
        dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-wine.XXXXXX") || return 1
    fi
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
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
    esac
    unset VELMORA_WINE_DIR VELMORA_WINESERVER_PID WINEPREFIX
}

# Whether the running Wine is a Korean Windows, as the program CODE_PAGES_EXE reports it.
check_korean_windows() {
    local reported
    reported=$("$VELMORA_WINE" "$1" | tr -d '\r')
    if [ "$reported" != "acp 949 oem 949 ui 0412" ]; then
        echo "wine-services: Wine did not start as a Korean Windows ($reported); is ko_KR.UTF-8 generated?" >&2
        return 1
    fi
    if [ ! -d "$WINEPREFIX/drive_c/users/$USER" ]; then
        echo "wine-services: no user profile folder $USER" >&2
        return 1
    fi
    echo "wine-services: a Korean Windows ($reported), user folder C:\\users\\$USER"
}

# The fixture's two ends; a server an earlier, killed run left in DIR is stopped first.
fixture_stop() {
    local dir="$1"
    if [ -f "$dir/wineserver.pid" ]; then
        WINEPREFIX="$dir/prefix" VELMORA_WINE_DIR="$dir" VELMORA_WINESERVER_PID="$(cat "$dir/wineserver.pid")" stop_wine
    fi
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
    esac
}

fixture_start() {
    local dir="$1" locale="$2" code_pages="${3:-}"
    fixture_stop "$dir"
    # Wine's desktop comes up with the services, on the display they see: the tests' virtual
    # display when the build's display fixture runs (its windows would fail to open otherwise).
    if [ -n "${VELMORA_DISPLAY_FILE:-}" ] && [ -s "$VELMORA_DISPLAY_FILE" ]; then
        DISPLAY=$(cat "$VELMORA_DISPLAY_FILE")
        export DISPLAY
    fi
    start_wine "$locale" "$dir" || return 1
    if [ "$locale" = ko ] && [ -n "$code_pages" ] && ! check_korean_windows "$code_pages"; then
        stop_wine
        return 1
    fi
    echo "wine-services: a Wine in $locale at $WINEPREFIX"
}

if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        fixture-start) fixture_start "${2:?a directory}" "${3:?en or ko}" "${4:-}" || exit 1 ;;
        fixture-stop) fixture_stop "${2:?a directory}" ;;
        *)
            echo "usage: $0 fixture-start DIR en|ko [CODE_PAGES_EXE] | fixture-stop DIR" >&2
            exit 2
            ;;
    esac
fi
