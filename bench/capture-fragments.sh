#!/usr/bin/env bash
# The capture fragment on both audio servers: for each fragment size, a build of the Linux
# capture helper that asks for it, then on a fresh private PulseAudio and a fresh private
# PipeWire stack (scripts/test-services.sh) the discontinuities of a continuous sine
# (velmora_bench_capture_continuity) and the capture latency (velmora_bench_capture_latency).
#
# usage: bench/capture-fragments.sh
# Settings (environment):
#   FRAGMENTS ("480 960 1024 2048")  SERVERS ("pulseaudio pipewire")
#   CONTINUITY_S (30) seconds of sine per point   CLICKS (100) clicks per latency point
#   PULSEAUDIO_PLAYER_FRAMES (480), PIPEWIRE_PLAYER_FRAMES (4096): the latency player's buffer.
#                 On PipeWire a smaller one would set the graph's quantum itself (4096 frames
#                 asks for 2048, the largest fragment tried); on PulseAudio a large one makes
#                 the playback latency it reports run ahead of the monitor (figures below zero).
#   FRAGMENT_BUILD_ROOT (build/fragments)          one Release build per fragment size
# Prints one table row per point; the full outputs go to bench/results/fragments-<date>.txt.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
FRAGMENTS=${FRAGMENTS:-480 960 1024 2048}
SERVERS=${SERVERS:-pulseaudio pipewire}
CONTINUITY_S=${CONTINUITY_S:-30}
CLICKS=${CLICKS:-100}
PULSEAUDIO_PLAYER_FRAMES=${PULSEAUDIO_PLAYER_FRAMES:-480}
PIPEWIRE_PLAYER_FRAMES=${PIPEWIRE_PLAYER_FRAMES:-4096}
BUILD_ROOT=${FRAGMENT_BUILD_ROOT:-$ROOT/build/fragments}
RESULTS=$ROOT/bench/results/fragments-$(date -u +%Y%m%d-%H%M%S).txt
mkdir -p "$ROOT/bench/results"

# shellcheck source=scripts/test-services.sh
. "$ROOT/scripts/test-services.sh"
cleanup() {
    stop_pipewire || true
    stop_pulse || true
}
trap cleanup EXIT

for fragment in $FRAGMENTS; do
    build="$BUILD_ROOT/$fragment"
    (cd "$ROOT" && cmake --preset bench -B "$build" \
        -DVELMORA_CAPTURE_FRAGMENT_FRAMES="$fragment" >/dev/null)
    cmake --build "$build" -j 2 --target velmora_bench_capture_latency velmora_bench_capture_continuity \
        >/dev/null
done

# On PipeWire, the latency the pulse server asked of the graph for the helper's record
# stream (pw-dump's node.latency); the graph runs at that, rounded down to a power of two.
stream_node_latency() {
    PIPEWIRE_RUNTIME_DIR="$VELMORA_PIPEWIRE_DIR/runtime" timeout 10 pw-dump 2>/dev/null | python3 -c '
import json, sys
latency = "?"
for item in json.load(sys.stdin):
    props = (item.get("info") or {}).get("props") or {}
    if props.get("application.name") == "velmora-linux-capture" and "node.latency" in props:
        latency = props["node.latency"]
print(latency)'
}

{
    echo "machine: $(nproc) cores, $(uname -r), load average $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "continuity: ${CONTINUITY_S} s per point; latency: ${CLICKS} clicks per point, player buffer ${PULSEAUDIO_PLAYER_FRAMES} frames on PulseAudio, ${PIPEWIRE_PLAYER_FRAMES} on PipeWire"
} | tee "$RESULTS"
printf '| server | fragment | node.latency | discontinuities / min | silent blocks | capture p50 | capture p99 |\n' | tee -a "$RESULTS"
printf '|---|---|---|---|---|---|---|\n' | tee -a "$RESULTS"
for server in $SERVERS; do
    for fragment in $FRAGMENTS; do
        build="$BUILD_ROOT/$fragment"
        case "$server" in
            pulseaudio) start_pulse && player_frames=$PULSEAUDIO_PLAYER_FRAMES ;;
            pipewire) start_pipewire && player_frames=$PIPEWIRE_PLAYER_FRAMES ;;
        esac
        quantum="-"
        if [ "$server" = pipewire ]; then
            (sleep $((CONTINUITY_S / 2)) && stream_node_latency >"$BUILD_ROOT/quantum") &
            quantum_job=$!
        fi
        continuity=$("$build/velmora_bench_capture_continuity" --seconds "$CONTINUITY_S" \
            --helper "$build/velmora-linux-capture" 2>&1 || true)
        if [ "$server" = pipewire ]; then
            wait "$quantum_job" || true
            quantum=$(cat "$BUILD_ROOT/quantum")
        fi
        latency=$("$build/velmora_bench_capture_latency" --clicks "$CLICKS" \
            --helper "$build/velmora-linux-capture" --player-frames "$player_frames" 2>&1 || true)
        case "$server" in
            pulseaudio) stop_pulse ;;
            pipewire) stop_pipewire ;;
        esac
        {
            echo "== $server, fragment $fragment"
            echo "$continuity"
            echo "$latency"
        } >>"$RESULTS"
        per_minute=$(sed -n 's/^discontinuities: \([0-9]*\) (\([0-9.]*\) per minute)/\2 (\1)/p' <<<"$continuity")
        silent=$(sed -n 's/^silent blocks: //p' <<<"$continuity")
        p50=$(sed -n 's/^capture path.*p50 \([0-9.]*\) ms.*/\1 ms/p' <<<"$latency")
        p99=$(sed -n 's/^capture path.*p99 \([0-9.]*\) ms.*/\1 ms/p' <<<"$latency")
        printf '| %s | %s | %s | %s | %s | %s | %s |\n' "$server" "$fragment" "$quantum" \
            "${per_minute:-failed}" "${silent:-?}" "${p50:-?}" "${p99:-?}" | tee -a "$RESULTS"
    done
done
echo "full outputs: ${RESULTS#"$ROOT"/}"
