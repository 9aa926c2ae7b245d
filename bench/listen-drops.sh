#!/usr/bin/env bash
# velmora-listen over a link that is cut now and then (a Wi-Fi hand-over, a router restart):
# the sender (--input mock) -> velmora_bench_jitter_relay --cut-ms ... -> velmora-listen
# --output null --stats. For each cut: when the link came back, when the listener's next try
# reached the sender (its "Receiving" line), and the pause it was waiting out; the lines of both
# programs are dated by the wall clock as they come. 127.0.0.1 only.
# Usage: bench/listen-drops.sh   Results: bench/results/drops-<date>.txt
# Settings: BENCH_BUILD_DIR (build/dev) CUTS_MS ("300,1000,2500,5000,12000") EVERY_MS (20000)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/dev}
CUTS_MS=${CUTS_MS:-300,1000,2500,5000,12000}
EVERY_MS=${EVERY_MS:-20000}
mkdir -p "$ROOT/bench/results"
TXT=$ROOT/bench/results/drops-$(date -u +%Y%m%d-%H%M%S).txt
WORK=$(mktemp -d /tmp/velmora-drops-bench.XXXXXX)

# shellcheck source=bench/listener-bench.sh
. "$ROOT/bench/listener-bench.sh"
cleanup() {
  stop_started
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Each line of standard input with the wall clock in front, as it comes.
dated() { while IFS= read -r line; do printf '%s %s\n' "$(date +%s.%N)" "$line"; done; }

cmake --build "$BUILD" --target velmora-sender velmora-listen velmora_bench_jitter_relay >/dev/null
start_sender --input mock

"$BUILD/velmora_bench_jitter_relay" --to-port "$port" --cut-ms "$CUTS_MS" --cut-every-ms "$EVERY_MS" \
  >"$WORK/relay.out" 2>"$WORK/relay.err" &
PIDS+=($!)
for _ in $(seq 50); do grep -q '^relay: ' "$WORK/relay.out" && break; sleep 0.1; done
relay_port=$(sed -n 's/^relay: 127.0.0.1://p' "$WORK/relay.out")

log_machine
cuts=$(tr ',' '\n' <<<"$CUTS_MS" | wc -l)
seconds=$(((cuts + 1) * EVERY_MS / 1000))
log "link: cut for $CUTS_MS ms, one every $EVERY_MS ms; velmora-listen --output null --stats for $seconds s"
"$BUILD/velmora-listen" "http://127.0.0.1:$relay_port/?token=$token" --output null --stats --seconds "$seconds" \
  2> >(dated >"$WORK/listen.err") | dated >"$WORK/listen.out"
sleep 0.5
sed 's/^/relay: /' "$WORK/relay.err" | tee -a "$TXT" >&2
sed 's/^[0-9.]* /listener: /' "$WORK/listen.err" | tee -a "$TXT" >&2

# For each return of the link: the next "Receiving" line after it, and the try's pause.
log "cut | link back at (s) | listening again after it (s) | the pause then waited out"
awk '
  FNR == NR && /^through/ { n = $2; sub(":", "", n); back[n] = substr($6, 2) + 0; order[++count] = n; next }
  FNR != NR && /Receiving/ { receiving[++r] = $1 + 0 }
  FNR != NR && /connecting again in/ { pause[$1] = $0 }
  END {
    for (i = 1; i <= count; i++) {
      b = back[order[i]]; again = ""
      for (j = 1; j <= r; j++) if (receiving[j] >= b) { again = receiving[j]; break }
      last = ""
      for (t in pause) if (t + 0 <= b && (last == "" || t + 0 > last + 0)) last = t
      p = last == "" ? "-" : pause[last]; sub(/.*connecting again in /, "", p); sub(/ \(try/, ", try", p); sub(/\)$/, "", p)
      printf "%d | %.3f | %s | %s\n", order[i], b, again == "" ? "never" : sprintf("%.2f", again - b), p
    }
  }' "$WORK/relay.err" <(cat "$WORK/listen.err" "$WORK/listen.out" | sort -n) | tee -a "$TXT" >&2
log "results: ${TXT#"$ROOT"/}"
