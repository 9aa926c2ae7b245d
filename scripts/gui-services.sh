#!/usr/bin/env bash
# A private virtual display with a window manager for the window tests, stopped by pid.
#
# Sourced:   . scripts/gui-services.sh; start_gui [DIR]; ...; stop_gui
# Run:       eval "$(scripts/gui-services.sh start)"; ...; scripts/gui-services.sh stop [DIR]
# Fixture:   scripts/gui-services.sh fixture-start DIR; ...; scripts/gui-services.sh fixture-stop DIR
#            (what the build's CTest fixture "display" runs: the display's name, ":N", is in
#            DIR/display for the tests to read)
#
# Xvfb picks a free display number itself (-displayfd), so parallel runs never collide;
# openbox manages the windows, so titles, closing and _NET_WM_PID work as on a desktop.
# Exports: DISPLAY, VELMORA_GUI_DIR, VELMORA_XVFB_PID, VELMORA_WM_PID.

# shellcheck source=scripts/stop-by-pid.sh
. "$(dirname "${BASH_SOURCE[0]}")/stop-by-pid.sh"

start_gui() {
    local tool
    for tool in Xvfb openbox wmctrl; do
        if ! command -v "$tool" >/dev/null; then
            echo "gui-services: $tool is needed (packages xvfb openbox wmctrl)" >&2
            return 1
        fi
    done
    local dir
    if [ -n "${1:-}" ]; then
        dir=$1
        mkdir -p "$dir" || return 1
    else
        dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-gui.XXXXXX") || return 1
    fi

    Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
        3>"$dir/display" </dev/null >"$dir/xvfb.log" 2>&1 &
    local xvfb_pid=$!
    echo "$xvfb_pid" >"$dir/xvfb.pid"
    export VELMORA_GUI_DIR="$dir" VELMORA_XVFB_PID="$xvfb_pid"

    local tries=0
    until [ -s "$dir/display" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
            echo "gui-services: Xvfb did not come up; its log:" >&2
            cat "$dir/xvfb.log" >&2 2>/dev/null
            stop_gui
            return 1
        fi
        sleep 0.1
    done
    export DISPLAY=":$(tr -d '[:space:]' <"$dir/display")"

    mkdir -p "$dir/home"
    HOME="$dir/home" XDG_CONFIG_HOME="$dir/home/.config" XDG_CACHE_HOME="$dir/home/.cache" \
        openbox --sm-disable </dev/null >"$dir/openbox.log" 2>&1 &
    local wm_pid=$!
    echo "$wm_pid" >"$dir/openbox.pid"
    export VELMORA_WM_PID="$wm_pid"

    tries=0
    until wmctrl -m >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$wm_pid" 2>/dev/null; then
            echo "gui-services: openbox did not come up; its log:" >&2
            cat "$dir/openbox.log" >&2 2>/dev/null
            stop_gui
            return 1
        fi
        sleep 0.1
    done
}

stop_gui() {
    local dir="${VELMORA_GUI_DIR:-}"
    local wm_pid="${VELMORA_WM_PID:-}"
    local xvfb_pid="${VELMORA_XVFB_PID:-}"
    # Safe under "set -e": a caller's cleanup trap must reach the end.
    if [ -n "$dir" ] && [ -z "$wm_pid" ] && [ -f "$dir/openbox.pid" ]; then
        wm_pid=$(cat "$dir/openbox.pid")
    fi
    if [ -n "$dir" ] && [ -z "$xvfb_pid" ] && [ -f "$dir/xvfb.pid" ]; then
        xvfb_pid=$(cat "$dir/xvfb.pid")
    fi
    stop_by_pid "$wm_pid"
    stop_by_pid "$xvfb_pid"
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
    esac
    unset VELMORA_GUI_DIR VELMORA_XVFB_PID VELMORA_WM_PID DISPLAY
}

# The fixture's two ends; a display an earlier, killed run left in DIR is stopped first.
fixture_stop() {
    VELMORA_GUI_DIR="$1" VELMORA_XVFB_PID="" VELMORA_WM_PID="" stop_gui
}

fixture_start() {
    fixture_stop "$1"
    start_gui "$1" || return 1
    # The display file holds the bare number Xvfb wrote; the tests read its name.
    echo "$DISPLAY" >"$1/display"
    echo "gui-services: the tests' display is $DISPLAY"
}

# Run as a program: "start" prints the environment to eval, "stop" reads it back.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        start)
            start_gui >&2 || exit 1
            printf 'export DISPLAY=%q VELMORA_GUI_DIR=%q VELMORA_XVFB_PID=%q VELMORA_WM_PID=%q\n' \
                "$DISPLAY" "$VELMORA_GUI_DIR" "$VELMORA_XVFB_PID" "$VELMORA_WM_PID"
            ;;
        fixture-start)
            fixture_start "${2:?fixture-start needs a directory}" || exit 1
            ;;
        fixture-stop)
            fixture_stop "${2:?fixture-stop needs a directory}"
            ;;
        stop)
            if [ -n "${2:-}" ]; then
                VELMORA_GUI_DIR="$2"
                VELMORA_XVFB_PID=""
                VELMORA_WM_PID=""
            fi
            stop_gui
            ;;
        *)
            echo "usage: $0 start | stop [DIR] | fixture-start DIR | fixture-stop DIR" >&2
            exit 2
            ;;
    esac
fi
