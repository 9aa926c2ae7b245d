#!/usr/bin/env bash
# End-to-end latency through a listener: clicks played into the PC's default sink, captured by
# velmora-sender (auto mode), received by velmora-listen and by the browser player in each
# browser of BROWSERS, and recorded from the sink the listener plays into. Runs on a private
# PulseAudio server (scripts/test-services.sh); the sender runs on a private network of this
# machine (scripts/lan-services.sh), and the listeners reach it at its network address, as a
# phone does (the browser page is then not a secure context).
# Usage: bench/listen-latency.sh   Results: bench/results/listen-<date>.txt
# Settings: BENCH_BUILD_DIR (default build/dev) CLICKS (100) LISTEN_DELAY_MS (20, the listener's default floor)
#           LISTENER (1; 0 leaves velmora-listen out)
#           BROWSERS ("chromium"; any of chromium firefox webkit, or "" for none)
#           LOOPBACK (0; 1 runs the sender beside the listeners and opens it at 127.0.0.1, a
#           secure context, as on the PC itself)
#           VELMORA_BROWSER_NODE_MODULES (default: scripts/browser-test-deps.sh when npm is there)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/dev}
CLICKS=${CLICKS:-100}
DELAY=${LISTEN_DELAY_MS:-20}
LISTENER=${LISTENER:-1}
BROWSERS=${BROWSERS-chromium}
LISTEN_SINK=velmora_listen_test
mkdir -p "$ROOT/bench/results"
TXT=$ROOT/bench/results/listen-$(date -u +%Y%m%d-%H%M%S).txt
WORK=$(mktemp -d /tmp/velmora-listen-bench.XXXXXX)

# shellcheck source=scripts/test-services.sh
. "$ROOT/scripts/test-services.sh"
# shellcheck source=scripts/lan-services.sh
. "$ROOT/scripts/lan-services.sh"
# shellcheck source=scripts/gui-services.sh
. "$ROOT/scripts/gui-services.sh"
# shellcheck source=bench/listener-bench.sh
. "$ROOT/bench/listener-bench.sh"
display_started=false
cleanup() {
  stop_started
  stop_lan || true
  [[ "$display_started" == true ]] && stop_gui
  stop_pulse || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --build "$BUILD" --target velmora-sender velmora-linux-capture velmora-listen velmora_bench_listen_latency >/dev/null
start_pulse
if [[ "${LOOPBACK:-0}" == 1 ]]; then
  VELMORA_PC_ADDRESS=127.0.0.1
else
  start_lan
fi

start_sender

log_machine
queue=$(sed -n 's/^VELMORA_LISTEN_OUTPUT_QUEUE:STRING=//p' "$BUILD/CMakeCache.txt")
log "listener's output queue: ${queue:-by audio server} (build $(basename "$BUILD"))"
log "chain: pacat-like player -> null sink -> velmora-linux-capture -> velmora-sender -> WebSocket ($VELMORA_PC_ADDRESS${VELMORA_PC_NETNS:+, a veth pair}) -> listener -> null sink $LISTEN_SINK -> its monitor"

if [[ "$LISTENER" != 0 ]]; then
  log "== velmora-listen --output device --delay $DELAY, $CLICKS clicks"
  "$BUILD/velmora-listen" "http://$VELMORA_PC_ADDRESS:$port/?token=$token" --delay "$DELAY" --stats >"$WORK/listen.out" 2>&1 &
  listener=$!
  PIDS+=("$listener")
  # It plays on the default sink, which the capture records: move its stream to the listener sink.
  for _ in $(seq 100); do
    input=$(pactl list sink-inputs | awk '/^Sink Input #/ {id=substr($3,2)} /application.name = "velmora-listen"/ {print id; exit}')
    [[ -n "$input" ]] && break
    sleep 0.1
  done
  pactl move-sink-input "$input" "$LISTEN_SINK"
  "$BUILD/velmora_bench_listen_latency" --clicks "$CLICKS" --record-device "$LISTEN_SINK.monitor" | tee -a "$TXT" >&2
  log "listener's last figures: $(grep '^chunks' "$WORK/listen.out" | tail -1)"
  stop_by_pid "$listener"
fi

modules=${VELMORA_BROWSER_NODE_MODULES:-}
if [[ -n "$BROWSERS" && -z "$modules" ]] && command -v npm >/dev/null; then
  modules=$("$ROOT/scripts/browser-test-deps.sh")
fi
for engine in $BROWSERS; do
  if [[ -z "$modules" ]]; then
    log "browser: skipped (no browser test packages)"
    break
  fi
  if [[ "$engine" == webkit && -z "${DISPLAY:-}" ]]; then
    start_gui && display_started=true
  fi
  log "== browser /listen at http://$VELMORA_PC_ADDRESS:$port/listen ($engine, adaptive delay, floor 20 ms), $CLICKS clicks"
  PULSE_SINK=$LISTEN_SINK NODE_PATH=$modules node "$ROOT/bench/tools/listen_browser.js" "$engine" \
    "http://$VELMORA_PC_ADDRESS:$port/listen#token=$token" >"$WORK/browser.out" 2>&1 &
  browser=$!
  PIDS+=("$browser")
  for _ in $(seq 300); do grep -q '^playing' "$WORK/browser.out" && break; sleep 0.1; done
  if grep -q '^playing' "$WORK/browser.out"; then
    log "$engine: $(grep '^playing' "$WORK/browser.out")"
    "$BUILD/velmora_bench_listen_latency" --clicks "$CLICKS" --record-device "$LISTEN_SINK.monitor" | tee -a "$TXT" >&2
    stop_by_pid "$browser"  # it prints its figures as it ends
    log "$engine's last figures: $(grep '버퍼' "$WORK/browser.out" | tail -1)"
  else
    log "$engine: did not start playing: $(tail -3 "$WORK/browser.out")"
    stop_by_pid "$browser"
  fi
done
log "results: ${TXT#"$ROOT"/}"  # relative to the checkout, the same from any clone
