#!/usr/bin/env bash
# Private services for the tests, each in its own temporary directory and stopped by pid.
# Two audio servers answer the PulseAudio API the capture paths use: PulseAudio itself and
# PipeWire with its pulse server (what current desktops run).
#
# Sourced:   . scripts/test-services.sh; start_pulse [DIR]; ...; stop_pulse
#            . scripts/test-services.sh; start_pipewire [DIR]; ...; stop_pipewire
# Run:       eval "$(scripts/test-services.sh start [pulseaudio|pipewire])"; ...
#            scripts/test-services.sh stop [DIR]
# Fixture:   scripts/test-services.sh fixture-start DIR; ...; scripts/test-services.sh fixture-stop DIR
#            (what the build's CTest fixture "audio" runs: the server in DIR, whose socket is
#            always DIR/native, so the tests know the address beforehand; VELMORA_AUDIO_SERVER
#            chooses the server, pulseaudio unless it says pipewire)
#
# PulseAudio: a daemon of our own with a null sink "velmora_test" (the default sink; its monitor
# is the default source) and a second one, "velmora_listen_test", that the listener tests play
# into and record from; anonymous access on a unix socket, no autospawn, no exit when idle.
# It runs happily as root (with a warning) as long as --system is not given.
# Exports: PULSE_SERVER, PULSE_RUNTIME_PATH, VELMORA_PULSE_DIR, VELMORA_PULSE_PID.
#
# PipeWire: a session bus of our own (dbus-daemon), pipewire, wireplumber and pipewire-pulse,
# all with HOME and the XDG directories in one temporary directory, and the same null sink
# "velmora_test" made the default, its monitor the default source.
# Exports: PULSE_SERVER, PULSE_RUNTIME_PATH, VELMORA_PIPEWIRE_DIR and VELMORA_PULSE_PID (the
# pid of pipewire-pulse, the process a client talks to).

VELMORA_PULSE_SINK=velmora_test

# shellcheck source=scripts/stop-by-pid.sh
. "$(dirname "${BASH_SOURCE[0]}")/stop-by-pid.sh"

# A directory for a server: DIR when given, else a new temporary one.
service_dir() {
    if [ -n "${2:-}" ]; then
        mkdir -p "$2" && echo "$2"
    else
        mktemp -d "${TMPDIR:-/tmp}/velmora-$1.XXXXXX"
    fi
}

start_pulse() {
    if ! command -v pulseaudio >/dev/null || ! command -v pactl >/dev/null; then
        echo "test-services: pulseaudio and pactl are needed (packages pulseaudio pulseaudio-utils)" >&2
        return 1
    fi
    local dir
    dir=$(service_dir pulse "${1:-}") || return 1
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

    if ! wait_for_pulse_api "$pid"; then
        echo "test-services: PulseAudio did not come up; its log:" >&2
        cat "$dir/pulse.log" >&2 2>/dev/null
        stop_pulse
        return 1
    fi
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
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
    esac
    unset VELMORA_PULSE_DIR VELMORA_PULSE_PID PULSE_SERVER PULSE_RUNTIME_PATH
}

# Waits until `pactl info` answers, or gives up after 10 s or when process PID has died.
wait_for_pulse_api() {
    local pid="$1" tries=0
    until pactl info >/dev/null 2>&1; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$pid" 2>/dev/null; then
            return 1
        fi
        sleep 0.1
    done
}

# A null sink (stereo, 48000 Hz) in PipeWire's configuration: NAME, DESCRIPTION.
pipewire_null_sink() {
    cat <<EOF
    { factory = adapter
        args = {
            factory.name = support.null-audio-sink
            node.name = "$1"
            node.description = "$2"
            media.class = Audio/Sink
            audio.position = [ FL FR ]
            audio.rate = 48000
            object.linger = true
        }
    }
EOF
}

start_pipewire() {
    local tool
    for tool in dbus-daemon pipewire wireplumber pipewire-pulse pactl; do
        if ! command -v "$tool" >/dev/null; then
            echo "test-services: $tool is needed (packages dbus-daemon pipewire wireplumber pipewire-pulse pulseaudio-utils)" >&2
            return 1
        fi
    done
    local dir
    dir=$(service_dir pipewire "${1:-}") || return 1
    mkdir -p "$dir/config/pipewire/pipewire.conf.d" "$dir/state" "$dir/runtime"
    chmod 700 "$dir/runtime"
    export VELMORA_PIPEWIRE_DIR="$dir"
    # The same sinks as on PulseAudio, the first under the same description ("Null Output", so its
    # monitor is "Monitor of Null Output"), made as a desktop's configuration makes a virtual sink.
    {
        echo "context.objects = ["
        pipewire_null_sink "$VELMORA_PULSE_SINK" "Null Output"
        pipewire_null_sink velmora_listen_test Velmora_listener_test_output
        echo "]"
    } >"$dir/config/pipewire/pipewire.conf.d/velmora-test-sink.conf"

    # Each process is started on its own so that its pid is known; the environment they share
    # keeps them off any desktop session of the machine.
    local -a env_of_stack=(env HOME="$dir" XDG_RUNTIME_DIR="$dir/runtime" XDG_CONFIG_HOME="$dir/config"
        XDG_STATE_HOME="$dir/state" DBUS_SESSION_BUS_ADDRESS="unix:path=$dir/bus"
        PIPEWIRE_RUNTIME_DIR="$dir/runtime" PULSE_RUNTIME_PATH="$dir/runtime/pulse" DISPLAY=)
    "${env_of_stack[@]}" dbus-daemon --session --address="unix:path=$dir/bus" --nofork --nopidfile \
        </dev/null >"$dir/dbus.log" 2>&1 &
    echo $! >"$dir/dbus.pid"
    local tries=0
    until [ -S "$dir/bus" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            echo "test-services: the session bus did not come up" >&2
            stop_pipewire
            return 1
        fi
        sleep 0.05
    done
    "${env_of_stack[@]}" pipewire </dev/null >"$dir/pipewire.log" 2>&1 &
    echo $! >"$dir/pipewire.pid"
    tries=0
    until [ -S "$dir/runtime/pipewire-0" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ] || ! kill -0 "$(cat "$dir/pipewire.pid")" 2>/dev/null; then
            echo "test-services: pipewire did not come up; its log:" >&2
            cat "$dir/pipewire.log" >&2 2>/dev/null
            stop_pipewire
            return 1
        fi
        sleep 0.05
    done
    "${env_of_stack[@]}" wireplumber </dev/null >"$dir/wireplumber.log" 2>&1 &
    echo $! >"$dir/wireplumber.pid"
    "${env_of_stack[@]}" pipewire-pulse </dev/null >"$dir/pipewire-pulse.log" 2>&1 &
    local pid=$!
    echo "$pid" >"$dir/pipewire-pulse.pid"

    export VELMORA_PULSE_PID="$pid"
    export PULSE_SERVER="unix:$dir/runtime/pulse/native" PULSE_RUNTIME_PATH="$dir/runtime/pulse"
    if ! wait_for_pulse_api "$pid"; then
        echo "test-services: pipewire-pulse did not come up; the logs:" >&2
        tail -n 20 "$dir"/*.log >&2 2>/dev/null
        stop_pipewire
        return 1
    fi
    # WirePlumber takes the new sink as the default only once it has seen it.
    tries=0
    until pactl set-default-sink "$VELMORA_PULSE_SINK" >/dev/null 2>&1 &&
        pactl set-default-source "$VELMORA_PULSE_SINK.monitor" >/dev/null 2>&1 &&
        [ "$(pactl get-default-sink 2>/dev/null)" = "$VELMORA_PULSE_SINK" ]; do
        tries=$((tries + 1))
        if [ "$tries" -ge 100 ]; then
            echo "test-services: the null sink did not become the default" >&2
            stop_pipewire
            return 1
        fi
        sleep 0.1
    done
}

stop_pipewire() {
    local dir="${VELMORA_PIPEWIRE_DIR:-}"
    local name
    # Clients first, the bus last: each goes while what it talks to is still there.
    for name in pipewire-pulse wireplumber pipewire dbus; do
        if [ -n "$dir" ] && [ -f "$dir/$name.pid" ]; then
            stop_by_pid "$(cat "$dir/$name.pid")"
        fi
    done
    case "$dir" in
        "${TMPDIR:-/tmp}"/velmora-*) rm -rf "$dir" ;;
    esac
    unset VELMORA_PIPEWIRE_DIR VELMORA_PULSE_PID PULSE_SERVER PULSE_RUNTIME_PATH
}

# The fixture's two ends. Whatever an earlier run left in DIR (one that was killed before it
# could stop its server) is stopped first.
fixture_stop() {
    local dir="$1"
    case "$(cat "$dir/server" 2>/dev/null)" in
        pipewire) VELMORA_PIPEWIRE_DIR="$dir" stop_pipewire ;;
        pulseaudio) VELMORA_PULSE_DIR="$dir" VELMORA_PULSE_PID="" stop_pulse ;;
        *) ;;
    esac
}

fixture_start() {
    local dir="$1" server="${VELMORA_AUDIO_SERVER:-pulseaudio}"
    fixture_stop "$dir"
    case "$server" in
        pulseaudio) start_pulse "$dir" || return 1 ;;
        pipewire)
            start_pipewire "$dir" || return 1
            ln -sfn runtime/pulse/native "$dir/native"
            ;;
        *)
            echo "test-services: VELMORA_AUDIO_SERVER is pulseaudio or pipewire, not $server" >&2
            return 1
            ;;
    esac
    echo "$server" >"$dir/server"
    echo "test-services: $server serves the tests at unix:$dir/native"
}

# Run as a program: "start" prints the environment to eval, "stop" reads it back.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    case "${1:-}" in
        start)
            case "${2:-pulseaudio}" in
                pulseaudio)
                    start_pulse >&2 || exit 1
                    printf 'export VELMORA_PULSE_DIR=%q VELMORA_PULSE_PID=%q PULSE_SERVER=%q PULSE_RUNTIME_PATH=%q\n' \
                        "$VELMORA_PULSE_DIR" "$VELMORA_PULSE_PID" "$PULSE_SERVER" "$PULSE_RUNTIME_PATH"
                    ;;
                pipewire)
                    start_pipewire >&2 || exit 1
                    printf 'export VELMORA_PIPEWIRE_DIR=%q VELMORA_PULSE_PID=%q PULSE_SERVER=%q PULSE_RUNTIME_PATH=%q\n' \
                        "$VELMORA_PIPEWIRE_DIR" "$VELMORA_PULSE_PID" "$PULSE_SERVER" "$PULSE_RUNTIME_PATH"
                    ;;
                *)
                    echo "usage: $0 start [pulseaudio|pipewire]" >&2
                    exit 2
                    ;;
            esac
            ;;
        fixture-start)
            fixture_start "${2:?fixture-start needs a directory}" || exit 1
            ;;
        fixture-stop)
            fixture_stop "${2:?fixture-stop needs a directory}"
            ;;
        stop)
            # The directory may also be given, for a caller that kept only it.
            if [ -n "${2:-}" ]; then
                case "$2" in
                    */velmora-pipewire.*) VELMORA_PIPEWIRE_DIR="$2" ;;
                    *) VELMORA_PULSE_DIR="$2" ;;
                esac
                VELMORA_PULSE_PID=""
            fi
            if [ -n "${VELMORA_PIPEWIRE_DIR:-}" ]; then
                stop_pipewire
            fi
            if [ -n "${VELMORA_PULSE_DIR:-}" ]; then
                stop_pulse
            fi
            ;;
        *)
            echo "usage: $0 start [pulseaudio|pipewire] | stop [DIR] | fixture-start DIR | fixture-stop DIR" >&2
            exit 2
            ;;
    esac
fi
