#!/usr/bin/env bash
# Private services for the tests, each in its own temporary directory and stopped by pid.
#
# Sourced:   . scripts/test-services.sh; start_pulse; ...; stop_pulse
# Run:       eval "$(scripts/test-services.sh start)"; ...; scripts/test-services.sh stop [DIR]
#
# PulseAudio: a daemon of our own with a null sink "velmora_test" (the default sink; its monitor
# is the default source) and a second one, "velmora_listen_test", that the listener tests play
# into and record from; anonymous access on a unix socket, no autospawn, no exit when idle.
# It runs happily as root (with a warning) as long as --system is not given.
# Exports: PULSE_SERVER, PULSE_RUNTIME_PATH, VELMORA_PULSE_DIR, VELMORA_PULSE_PID.

VELMORA_PULSE_SINK=velmora_test

# shellcheck source=scripts/stop-by-pid.sh
. "$(dirname "${BASH_SOURCE[0]}")/stop-by-pid.sh"

start_pulse() {
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "test-services: pulseaudio and pactl are needed (packages pulseaudio pulseaudio-utils)" >&2
        return 1
    fi
    local dir
    dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-pulse.XXXXXX") || return 1
    mkdir -p "$dir/config" "$dir/runtime"

    # The sink runs at 48000 Hz like a current desktop (PipeWire's default): no resampling
    # between the sink, its monitor and the helper.
    HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config" \
        PULSE_RUNTIME_PATH="$dir/runtime" \
        pulseaudio --daemonize=no --system=false --use-pid-file=no --exit-idle-time=-1 \
        --disallow-exit --disallow-module-loading=no -n \
        --load="module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
        --load="module-null-sink sink_name=$VELMORA_PULSE_SINK rate=48000 norewinds=1" \
        --load="module-null-sink sink_name=velmora_listen_test rate=48000 norewinds=1 sink_properties=device.description=Velmora_listener_test_output" \
        --log-target="file:$dir/pulse.log" </dev/null >/dev/null 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pulse.pid"

    export VELMORA_PULSE_DIR="$dir" VELMORA_PULSE_PID="$pid"
    export PULSE_SERVER="unix:$dir/native" PULSE_RUNTIME_PATH="$dir/runtime"

    local tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            echo "test-services: PulseAudio did not come up; its log:" >&2
            cat "$dir/pulse.log" >&2 2>/dev/null
            stop_pulse
            return 1
        fi
        sleep 0.1
    done
    pactl set-default-sink "$VELMORA_PULSE_SINK" >/dev/null
    pactl set-default-source "$VELMORA_PULSE_SINK.monitor" >/dev/null
}

stop_pulse() {
    local dir="${VELMORA_PULSE_DIR:-}"
    local pid="${VELMORA_PULSE_PID:-}"
    if [ -z "$pid" ] && [ -n "$dir" ] && [ -f "$dir/pulse.pid" ]; then
        pid=$(cat "$dir/pulse.pid")
    fi
    stop_by_pid "$pid"
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-pulse.*) rm -rf "$dir" ;;
    esac
    unset VELMORA_PULSE_DIR VELMORA_PULSE_PID PULSE_SERVER PULSE_RUNTIME_PATH
}

# Run as a program: "start" prints the environment to eval, "stop" reads it back.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        start)
            start_pulse >&2 || exit 1
            printf 'export VELMORA_PULSE_DIR=%q VELMORA_PULSE_PID=%q PULSE_SERVER=%q PULSE_RUNTIME_PATH=%q\n' \
                "$VELMORA_PULSE_DIR" "$VELMORA_PULSE_PID" "$PULSE_SERVER" "$PULSE_RUNTIME_PATH"
            ;;
        stop)
            # The directory may also be given, for a caller that kept only it.
            if [ -n "${2:-}" ]; then
                VELMORA_PULSE_DIR="$2"
                VELMORA_PULSE_PID=""
            fi
            stop_pulse
            ;;
        *)
            echo "usage: $0 start|stop" >&2
            exit 2
            ;;
    esac
fi
