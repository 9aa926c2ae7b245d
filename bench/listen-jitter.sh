#!/usr/bin/env bash
# velmora-listen over a link that stalls now and then, like a busy Wi-Fi link: the sender
# (--input mock, no audio server needed) -> velmora_bench_jitter_relay (1 ms normally, a stall
# of 40-150 ms every 4 s) -> velmora-listen --output null --stats. Shows, second by second, the
# listener's target delay rising with the stalls and coming back down after the last one, and
# counts its underruns. 127.0.0.1 only.
# usage: bench/listen-jitter.sh        Results: bench/results/jitter-<date>.txt
# Settings: BENCH_BUILD_DIR (build/dev) STALLS (5) EVERY_MS (4000) STALL_MS (40-150) PATTERN (1)
#           AFTER_S (25): seconds of calm link after the last stall
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/dev}
STALLS=${STALLS:-5}
EVERY_MS=${EVERY_MS:-4000}
STALL_MS=${STALL_MS:-40-150}
PATTERN=${PATTERN:-1}
AFTER_S=${AFTER_S:-25}
mkdir -p "$ROOT/bench/results"
TXT=$ROOT/bench/results/jitter-$(date -u +%Y%m%d-%H%M%S).txt
WORK=$(mktemp -d /tmp/velmora-jitter-bench.XXXXXX)

# shellcheck source=bench/listener-bench.sh
. "$ROOT/bench/listener-bench.sh"
cleanup() {
  stop_started
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

cmake --build "$BUILD" --target velmora-sender velmora-listen velmora_bench_jitter_relay >/dev/null

start_sender --input mock

"$BUILD/velmora_bench_jitter_relay" --to-port "$port" --stalls "$STALLS" --every-ms "$EVERY_MS" \
  --stall-ms "$STALL_MS" --pattern "$PATTERN" >"$WORK/relay.out" 2>"$WORK/relay.err" &
PIDS+=($!)
for _ in $(seq 50); do grep -q '^relay: ' "$WORK/relay.out" && break; sleep 0.1; done
relay_port=$(sed -n 's/^relay: 127.0.0.1://p' "$WORK/relay.out")

log_machine
log "link: 1 ms, a stall of $STALL_MS ms every $EVERY_MS ms, $STALLS stalls (pattern $PATTERN), then $AFTER_S s calm"
seconds=$((STALLS * EVERY_MS / 1000 + AFTER_S + 2))
"$BUILD/velmora-listen" "http://127.0.0.1:$relay_port/?token=$token" --output null --stats --seconds "$seconds" \
  >"$WORK/listen.out" 2>&1 || { cat "$WORK/listen.out" >&2; exit 1; }
sed 's/^/relay: /' "$WORK/relay.err" | tee -a "$TXT" >&2

# Second by second: the target and the underruns so far; then what the run came to.
awk -v every_s="$((EVERY_MS / 1000))" -v stalls="$STALLS" '
  /^chunks / {
    ++s
    match($0, /target [0-9]+/); target[s] = substr($0, RSTART + 7, RLENGTH - 7) + 0
    match($0, /underruns [0-9]+/); under[s] = substr($0, RSTART + 10, RLENGTH - 10) + 0
    printf "%3d s  target %4d ms  underruns %d\n", s, target[s], under[s]
  }
  END {
    calm = target[2]; peak = 0
    for (i = 1; i <= s; ++i) if (target[i] > peak) peak = target[i]
    last_stall = stalls * every_s + 1
    back = -1
    for (i = last_stall; i <= s; ++i) if (target[i] <= calm + 5) { back = i - last_stall; break }
    printf "calm target %d ms, highest %d ms, underruns %d over %d stalls, ", calm, peak, under[s], stalls
    if (back >= 0) printf "back within 5 ms of calm %d s after the last stall\n", back
    else printf "not back within 5 ms of calm by the end (%d ms)\n", target[s]
  }' "$WORK/listen.out" | tee -a "$TXT" >&2
log "results: ${TXT#"$ROOT"/}"
