#!/usr/bin/env bash
# How far apart two listeners play the same sound ("skew"): two velmora-listen, each at its own
# delay from its own link's jitter, or with SYNC both playing in step with the sender's clock
# (--sync); with LEFT_PLAYER the left one is the browser page instead.
#
# The room: a private PulseAudio (scripts/test-services.sh) with one null sink, velmora_skew_room
# (stereo, 48000 Hz), and two mono remap sinks on it, velmora_skew_left on its left channel and
# velmora_skew_right on its right one (module-remap-sink, remix=no; checked first by playing
# clicks into each and recording). The sender reads a click track from its standard input
# (velmora_bench_click_feed: a five-sample click every EVERY_MS, at real-time pace); each
# velmora-listen --output device reaches it through its own velmora_bench_jitter_relay on
# 127.0.0.1 and plays into its own remap sink. velmora_bench_listen_skew records the room's
# monitor, both listeners on one clock, pairs the clicks of the two channels and gives the skew
# right - left (p50, p99, min, max, mean, and a line every 10 s so that drift shows).
#
# Usage: bench/listen-skew.sh        Results: bench/results/skew-<date>.txt
#   SCENARIO=delay DURATION=600 bench/listen-skew.sh
#   SYNC=150 SCENARIO=bursts bench/listen-skew.sh            (both in step, 150 ms after the sender)
#   LEFT_PLAYER=chromium SYNC=150 bench/listen-skew.sh       (the page on the left, its 동기화 switch on)
#   nice -n -10 env SCENARIO=bursts bench/listen-skew.sh   (the chain above other work on a busy machine)
# Settings: BENCH_BUILD_DIR (build/bench) DURATION (180: seconds recorded) EVERY_MS (500)
#           SETTLE_S (5: seconds both listeners play before the recording starts)
#           LISTEN_DELAY_MS ("": the listener's own default floor; else its --delay)
#           SYNC ("": each at its own delay; MS: velmora-listen --sync MS, and the page with
#           SYNC_MS=MS, which ticks its 동기화 switch with that delay)
#           LEFT_PLAYER ("": velmora-listen; chromium, firefox or webkit: the page /listen in that
#           engine, through the left relay, played into velmora_skew_left; the packages of the
#           browser tests come from VELMORA_BROWSER_NODE_MODULES or scripts/browser-test-deps.sh)
#           SCENARIO: the two links, each the relay's options (LEFT_LINK and RIGHT_LINK, when
#           set, take their place):
#             same     (default) both "--delay-ms 0 --no-stalls"
#             delay    right "--delay-ms 40 --no-stalls": 40 ms more, both ways
#             bursts   right "--delay-ms 5 --stall-ms 60 --every-ms 4000": 5 ms more, both ways,
#                      and a 60 ms stall every 4 s
#             one-way  right "--sender-delay-ms 40 --no-stalls": 40 ms more, sender to listener only
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}
DURATION=${DURATION:-180}
EVERY_MS=${EVERY_MS:-500}
SETTLE_S=${SETTLE_S:-5}
SCENARIO=${SCENARIO:-same}
CALM="--delay-ms 0 --no-stalls"
case "$SCENARIO" in
  same) right_default=$CALM ;;
  delay) right_default="--delay-ms 40 --no-stalls" ;;
  bursts) right_default="--delay-ms 5 --stall-ms 60 --every-ms 4000" ;;
  one-way) right_default="--sender-delay-ms 40 --no-stalls" ;;
  *) echo "listen-skew: SCENARIO is same, delay, bursts or one-way, not $SCENARIO" >&2; exit 2 ;;
esac
LEFT_LINK=${LEFT_LINK:-$CALM}
RIGHT_LINK=${RIGHT_LINK:-$right_default}
SYNC=${SYNC:-}
LEFT_PLAYER=${LEFT_PLAYER:-}
case "$LEFT_PLAYER" in
  "" | chromium | firefox | webkit) ;;
  *) echo "listen-skew: LEFT_PLAYER is chromium, firefox or webkit, not $LEFT_PLAYER" >&2; exit 2 ;;
esac
if [[ -n "$SYNC" && -n "${LISTEN_DELAY_MS:-}" ]]; then
  echo "listen-skew: SYNC sets the delay; leave LISTEN_DELAY_MS out" >&2
  exit 2
fi
ROOM=velmora_skew_room
mkdir -p "$ROOT/bench/results"
TXT=$ROOT/bench/results/skew-$(date -u +%Y%m%d-%H%M%S).txt
WORK=$(mktemp -d /tmp/velmora-skew-bench.XXXXXX)

# shellcheck source=scripts/test-services.sh
. "$ROOT/scripts/test-services.sh"
# shellcheck source=scripts/gui-services.sh
. "$ROOT/scripts/gui-services.sh"
# shellcheck source=bench/listener-bench.sh
. "$ROOT/bench/listener-bench.sh"
display_started=false
cleanup() {
  stop_started
  [[ "$display_started" == true ]] && stop_gui
  stop_pulse || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'log "interrupted"; exit 130' INT TERM

# The channel the clicks played into velmora_skew_SIDE land on: that side only, or the run stops.
check_channel() {
  local side=$1 probe heard left right
  "$BUILD/velmora_bench_listen_skew" --record-device "$ROOM.monitor" --seconds 3 --every-ms 250 \
    >"$WORK/probe-$side.out" 2>&1 &
  probe=$!
  PIDS+=("$probe")
  sleep 0.3
  "$BUILD/velmora_bench_click_feed" --every-ms 250 --seconds 2 2>/dev/null |
    pacat --raw --format=float32le --rate=48000 --channels=2 --latency-msec=20 \
      --device="velmora_skew_$side" --stream-name="channel check"
  wait "$probe" || true
  heard=$(sed -n 's/^clicks heard: //p' "$WORK/probe-$side.out")
  left=$(sed -n 's/^left \([0-9]*\), right.*/\1/p' <<<"$heard")
  right=$(sed -n 's/.*, right \([0-9]*\),.*/\1/p' <<<"$heard")
  log "channel check: 7 clicks played into velmora_skew_$side, heard left ${left:-?}, right ${right:-?} ($(grep '^loudest' "$WORK/probe-$side.out" || true))"
  if [[ "$side" == left && ! ("${left:-0}" -ge 5 && "${right:-1}" -eq 0) ]] ||
    [[ "$side" == right && ! ("${right:-0}" -ge 5 && "${left:-1}" -eq 0) ]]; then
    log "velmora_skew_$side does not play on its own channel only: $(cat "$WORK/probe-$side.out")"
    exit 1
  fi
}

# start_relay SIDE OPTIONS...: a relay to the sender; sets relay_port.
start_relay() {
  local side=$1
  shift
  "$BUILD/velmora_bench_jitter_relay" --to-port "$port" "$@" >"$WORK/relay-$side.out" 2>"$WORK/relay-$side.err" &
  PIDS+=($!)
  for _ in $(seq 50); do grep -q '^relay: ' "$WORK/relay-$side.out" && break; sleep 0.1; done
  relay_port=$(sed -n 's/^relay: 127.0.0.1://p' "$WORK/relay-$side.out")
  [[ -n "$relay_port" ]] || { log "the $side relay did not start: $(cat "$WORK/relay-$side.err")"; exit 1; }
}

# The sink input that process PID plays through.
sink_input_of() {
  pactl list sink-inputs | awk -v pid="$1" '
    /^Sink Input #/ { id = substr($3, 2) }
    /application\.process\.id = / { gsub(/"/, "", $3); if ($3 == pid) { print id; exit } }'
}

# start_listener SIDE: velmora-listen through the SIDE relay (relay_port), its stream moved to
# velmora_skew_SIDE.
start_listener() {
  local side=$1 pid input=""
  local -a delay=()
  [[ -n "${LISTEN_DELAY_MS:-}" ]] && delay=(--delay "$LISTEN_DELAY_MS")
  [[ -n "$SYNC" ]] && delay=(--sync "$SYNC")
  "$BUILD/velmora-listen" "http://127.0.0.1:$relay_port/?token=$token" --output device --stats "${delay[@]}" \
    >"$WORK/listen-$side.out" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  for _ in $(seq 100); do
    input=$(sink_input_of "$pid")
    [[ -n "$input" ]] && break
    sleep 0.1
  done
  [[ -n "$input" ]] || { log "velmora-listen ($side) opened no output: $(tail -3 "$WORK/listen-$side.out")"; exit 1; }
  pactl move-sink-input "$input" "velmora_skew_$side"
}

# The number after LABEL in a listener's line, "" when the line has none (awk).
# shellcheck disable=SC2016 # awk code, for awk to read
AWK_VALUE='function value(label,   at) { at = index($0, label); return at ? substr($0, at + length(label)) + 0 : "" }'

# The browser packages for LEFT_PLAYER, installed once into a cache outside the checkout.
browser_modules() {
  if [[ -n "${VELMORA_BROWSER_NODE_MODULES:-}" ]]; then
    echo "$VELMORA_BROWSER_NODE_MODULES"
  else
    "$ROOT/scripts/browser-test-deps.sh"
  fi
}

# The sink inputs of the clients that play into sink SINK (by name), one a line: the page's
# stream once the browser plays.
inputs_on() {
  local index
  index=$(pactl list short sinks | awk -v name="$1" '$2 == name { print $1 }')
  pactl list short sink-inputs | awk -v sink="$index" '$2 == sink && $3 != "-" { print $1 }'
}

# start_page: the page /listen in LEFT_PLAYER through the left relay (relay_port), its 동기화
# switch on with SYNC, playing into velmora_skew_left (PULSE_SINK; an engine that plays elsewhere
# has its stream moved there). Its lines go where velmora-listen's would, listen-left.out: they
# hold no per-second figures, and the page's own come when it stops.
start_page() {
  local modules input
  modules=$(browser_modules)
  if [[ "$LEFT_PLAYER" == webkit && -z "${DISPLAY:-}" ]]; then
    start_gui && display_started=true
  fi
  PULSE_SINK=velmora_skew_left SYNC_MS=$SYNC NODE_PATH=$modules node "$ROOT/bench/tools/listen_browser.js" \
    "$LEFT_PLAYER" "http://127.0.0.1:$relay_port/listen#token=$token" >"$WORK/listen-left.out" 2>&1 &
  page=$!
  PIDS+=("$page")
  for _ in $(seq 600); do grep -q '^playing' "$WORK/listen-left.out" && break; sleep 0.1; done
  grep -q '^playing' "$WORK/listen-left.out" || { log "the page did not start playing: $(tail -5 "$WORK/listen-left.out")"; exit 1; }
  log "page ($LEFT_PLAYER): $(grep '^playing' "$WORK/listen-left.out")"
  if [[ -z "$(inputs_on velmora_skew_left)" ]]; then
    # Not on its sink: any client's stream but velmora-listen's and pacat's is the browser's.
    for input in $(pactl list sink-inputs | awk '
      /^Sink Input #/ { id = substr($3, 2); client = 0 }
      /^[[:space:]]*Client: [0-9]/ { client = 1 }
      /application\.name = / { if (client && $0 !~ /velmora-listen|pacat|parec/) print id }'); do
      pactl move-sink-input "$input" velmora_skew_left
    done
  fi
  [[ -n "$(inputs_on velmora_skew_left)" ]] || { log "the page plays into no stream on velmora_skew_left"; exit 1; }
}

# What a listener's lines said after line FROM up to line TO: its delay target, its buffer, its
# underruns; in sync, also how far off its schedule it played, its clock offset and round trip
# to the sender (the ranges of its per-second lines), its late chunks and realignments.
listener_figures() {
  awk -v from="$2" -v to="$3" "$AWK_VALUE"'
    /^chunks / {
      t = value("target "); b = value("buffer "); u = value("underruns ")
      late = value("late chunks "); again = value("realignments ")
      if (++n == from) { u0 = u; late0 = late; again0 = again }
      if (n <= from || n > to) next
      if (lines == 0 || t < low) low = t
      if (t > high) high = t
      buffered += b; ++lines; last_t = t; last_u = u; last_late = late; last_again = again
      if (index($0, "waiting for the sender")) ++waiting
      off = value("off schedule ")
      if (off == "") next
      offset = value("clock offset "); trip = value("round trip ")
      if (synced++ == 0) { off_low = off_high = off; offset_low = offset_high = offset; trip_low = trip_high = trip }
      if (off < off_low) off_low = off
      if (off > off_high) off_high = off
      off_size += off < 0 ? -off : off
      if (offset < offset_low) offset_low = offset
      if (offset > offset_high) offset_high = offset
      if (trip < trip_low) trip_low = trip
      if (trip > trip_high) trip_high = trip
    }
    END {
      if (lines == 0) { print "no figures"; exit }
      printf "target %d-%d ms (%d at the end), buffer %.1f ms on average, underruns %d while recorded (%d in all)",
        low, high, last_t, buffered / lines, last_u - u0, last_u
      if (synced > 0)
        printf "; in sync: off schedule %+.2f to %+.2f ms (|off| %.2f ms on average), clock offset %+.3f to %+.3f ms, round trip %.1f to %.1f ms, late chunks %d, realignments %d while recorded",
          off_low, off_high, off_size / synced, offset_low, offset_high, trip_low, trip_high, last_late - late0, last_again - again0
      if (waiting > 0) printf "; waiting for the sender'\''s clock in %d of %d lines", waiting, lines
      printf "\n"
    }' "$WORK/listen-$1.out"
}

# Both listeners, every 10 s of the recording: the delay target and the buffer, averaged over
# their per-second lines, their underruns so far and, in sync, how far off its schedule each
# played (averaged too). Their lines FROM_LEFT and FROM_RIGHT were the last before the
# recording, TO_LEFT and TO_RIGHT the last within it.
listeners_by_window() {
  awk -v from_left="$1" -v from_right="$2" -v to_left="$3" -v to_right="$4" -v seconds="$DURATION" "$AWK_VALUE"'
    FNR == 1 { ++file; n = 0 }
    /^chunks / {
      if (++n <= (file == 1 ? from_left : from_right) || n > (file == 1 ? to_left : to_right)) next
      w = int((n - (file == 1 ? from_left : from_right) - 1) / 10)
      target[file, w] += value("target "); buffer[file, w] += value("buffer ")
      under[file, w] = value("underruns ")
      off = value("off schedule ")
      if (off != "") { offs[file, w] += off; ++synced[file, w] }
      ++lines[file, w]; if (w > last) last = w
    }
    END {
      for (w = 0; w <= last && w * 10 < seconds; ++w) {
        printf "%5d-%-5d s", w * 10, w * 10 + 10
        for (f = 1; f <= 2; ++f) {
          if (lines[f, w] == 0) { printf "  %s -", f == 1 ? "left" : "right"; continue }
          printf "  %s target %5.1f buffer %5.1f underruns %d", f == 1 ? "left" : "right",
            target[f, w] / lines[f, w], buffer[f, w] / lines[f, w], under[f, w]
          if (synced[f, w] > 0) printf " off %+6.2f", offs[f, w] / synced[f, w]
        }
        printf "\n"
      }
    }' "$WORK/listen-left.out" "$WORK/listen-right.out"
}

# The build at the lowest priority, also when the run itself was given a higher one.
nice -n "$((19 - $(nice)))" cmake --build "$BUILD" --target velmora-sender velmora-listen velmora_bench_jitter_relay \
  velmora_bench_click_feed velmora_bench_listen_skew >/dev/null
start_pulse
pactl load-module module-null-sink sink_name="$ROOM" rate=48000 channels=2 channel_map=front-left,front-right \
  norewinds=1 sink_properties=device.description=Velmora_skew_room >/dev/null
for side in left right; do
  pactl load-module module-remap-sink sink_name="velmora_skew_$side" master="$ROOM" channels=1 channel_map=mono \
    master_channel_map="front-$side" remix=no sink_properties="device.description=Velmora_skew_$side" >/dev/null
done

log_machine
if [[ -n "$SYNC" ]]; then
  playing="in sync: velmora-listen --sync $SYNC${LEFT_PLAYER:+, the page with SYNC_MS=$SYNC (its 동기화 switch on)}"
else
  playing="each at its own delay: velmora-listen --delay ${LISTEN_DELAY_MS:-(its default)}${LEFT_PLAYER:+, the page adaptive}"
fi
left_player=velmora-listen
[[ -n "$LEFT_PLAYER" ]] && left_player="the page /listen in $LEFT_PLAYER"
log "scenario $SCENARIO: left link ($LEFT_LINK), right link ($RIGHT_LINK); left $left_player, right velmora-listen; $playing; the chain at nice $(nice)"
log "chain: velmora_bench_click_feed (a click every $EVERY_MS ms) -> velmora-sender --input stdin -> relay -> listener (velmora-listen --output device${LEFT_PLAYER:+, or the page}) -> remap sink -> one channel of $ROOM -> its monitor"
check_channel left
check_channel right

mkfifo "$WORK/clicks"
"$BUILD/velmora_bench_click_feed" --every-ms "$EVERY_MS" >"$WORK/clicks" 2>"$WORK/feed.err" &
feed=$!
PIDS+=("$feed")
SENDER_STDIN=$WORK/clicks start_sender --input stdin
sender=${PIDS[-1]}

read -r -a left_link <<<"$LEFT_LINK"
read -r -a right_link <<<"$RIGHT_LINK"
start_relay left "${left_link[@]}"
if [[ -n "$LEFT_PLAYER" ]]; then
  start_page
else
  start_listener left
fi
start_relay right "${right_link[@]}"
start_listener right
sleep "$SETTLE_S"

# The recording runs in the background so that a signal ends the run at once.
from_left=$(grep -c '^chunks ' "$WORK/listen-left.out" || true)
from_right=$(grep -c '^chunks ' "$WORK/listen-right.out" || true)
log "== $DURATION s recorded after $SETTLE_S s of play"
: >"$WORK/skew.out"
"$BUILD/velmora_bench_listen_skew" --record-device "$ROOM.monitor" --seconds "$DURATION" --every-ms "$EVERY_MS" \
  >"$WORK/skew.out" 2>&1 &
skew=$!
PIDS+=("$skew")
tail -n +1 -f --pid="$skew" "$WORK/skew.out" >&2 &
follow=$!
PIDS+=("$follow")
skew_status=0
wait "$skew" || skew_status=$?
wait "$follow" || true
to_left=$(grep -c '^chunks ' "$WORK/listen-left.out" || true)
to_right=$(grep -c '^chunks ' "$WORK/listen-right.out" || true)
cat "$WORK/skew.out" >>"$TXT"
[[ "$skew_status" == 0 ]] || { log "the recording failed"; exit 1; }

log "the listeners' lines, every 10 s (ms; the seconds are the listeners', about those of the recording):"
listeners_by_window "$from_left" "$from_right" "$to_left" "$to_right" | tee -a "$TXT" >&2
if [[ -n "$LEFT_PLAYER" ]]; then
  stop_by_pid "$page"  # it prints the page's figures as it ends
  log "left page ($LEFT_PLAYER), its figures at the end: $(grep -v '^playing' "$WORK/listen-left.out" | tail -3 | tr '\n' ' ')"
else
  log "left listener: $(listener_figures left "$from_left" "$to_left")"
fi
log "right listener: $(listener_figures right "$from_right" "$to_right")"
for side in left right; do
  stalls=$(grep -c '^stall ' "$WORK/relay-$side.err" || true)
  [[ "$stalls" == 0 ]] || log "$side link: $stalls stalls ($(sed -n 's/^stall [0-9]*: //p' "$WORK/relay-$side.err" | sort | uniq -c | awk '{printf "%s%d of %s %s", (NR > 1 ? ", " : ""), $1, $2, $3}'))"
done
# A stream that stops for both listeners at once is the source's: say whether it still ran.
kill -0 "$feed" 2>/dev/null || log "the click feed had ended before the end: $(tail -2 "$WORK/feed.err" | tr '\n' ' ')"
kill -0 "$sender" 2>/dev/null || log "the sender had ended before the end: $(tail -3 "$WORK/sender.err" | tr '\n' ' ')"
log "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
log "results: ${TXT#"$ROOT"/}"
