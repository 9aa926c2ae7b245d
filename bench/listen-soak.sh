#!/usr/bin/env bash
# velmora-listen left running: the resident memory of each listener given, sampled every
# minute, while it receives a sender's test tone (--input mock) with --output null (no --stats,
# as someone who leaves it playing would run it). Several listeners run side by side against
# the same sender, so a baseline build is measured on the same machine at the same time.
# Usage: bench/listen-soak.sh   Results: bench/results/listen-soak-<date>.txt
# Settings: BENCH_BUILD_DIR (default build/bench; the sender and the first listener)
#           LISTENERS (default "$BENCH_BUILD_DIR/velmora-listen"; programs to run side by side)
#           DURATION_S (3600)  EVERY_S (60)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}
LISTENERS=${LISTENERS:-$BUILD/velmora-listen}
DURATION_S=${DURATION_S:-3600}
EVERY_S=${EVERY_S:-60}
mkdir -p "$ROOT/bench/results"
TXT=$ROOT/bench/results/listen-soak-$(date -u +%Y%m%d-%H%M%S).txt
WORK=$(mktemp -d /tmp/velmora-listen-soak.XXXXXX)

# shellcheck source=bench/listener-bench.sh
. "$ROOT/bench/listener-bench.sh"
cleanup() {
  stop_started
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --build "$BUILD" --target velmora-sender velmora-listen >/dev/null
start_sender --input mock
log_machine
log "sender: $BUILD/velmora-sender --input mock; listeners with --output null, for ${DURATION_S} s"

listener_pids=()
header="minute"
index=0
for program in $LISTENERS; do
  "$program" "http://127.0.0.1:$port/?token=$token" --output null >"$WORK/listener-$index.out" 2>&1 &
  listener_pids+=($!)
  PIDS+=($!)
  log "listener $index: ${program#"$ROOT"/} (pid $!)"  # relative to the checkout
  header+=" | rss_kb[$index] hwm_kb[$index]"
  index=$((index + 1))
done
log "$header"

field() { awk -v name="$1:" '$1 == name {print $2}' "/proc/$2/status" 2>/dev/null || echo gone; }
start=$SECONDS
for ((minute = 0; SECONDS - start <= DURATION_S; minute++)); do
  row="$minute"
  for pid in "${listener_pids[@]}"; do
    row+=" | $(field VmRSS "$pid") $(field VmHWM "$pid")"
  done
  log "$row"
  sleep "$EVERY_S"
done
for ((i = 0; i < ${#listener_pids[@]}; i++)); do
  kill -0 "${listener_pids[$i]}" 2>/dev/null && log "listener $i: still running" ||
    log "listener $i: ended: $(tail -2 "$WORK/listener-$i.out")"
done
log "results: ${TXT#"$ROOT"/}"
