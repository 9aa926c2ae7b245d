#!/usr/bin/env bash
# Fan-out and latency figures of velmora-sender, each next to the raw-socket floor broadcaster
# under the same feeder and load generator. Usage: bench/run.sh [scenario]
#   realtime    N = 1, 100, 1000, 2000 receivers at 50 chunks/s, then the largest N without drops
#               (searched for the sender and for the floor)
#   saturation  100 receivers: stdin unpaced (as fast as it is taken), then paced at rising
#               rates to find the fastest feed every receiver keeps up with
#   idle        no receivers: sender RSS and CPU, quiet stdin and real-time stdin
#   startup     spawn to the three ready lines, many runs
#   latency     100 receivers at 50 chunks/s, longer window
#   profile     perf profiles of the sender and the floor at PROFILE_N receivers (not in "all")
#   soak        SOAK_N receivers joining and leaving at random for SOAK_S seconds, with health
#               polling; one row a minute of sender RSS, descriptors, threads and drops (not in "all")
#   all         realtime saturation idle startup latency (default)
# Results: bench/results/<scenario>-<date>.json and .txt. Traffic goes to 127.0.0.1 only.
#
# Settings (environment):
#   BENCH_BUILD_DIR   build tree (default build/bench, the bench preset)   SKIP_BUILD=1  use it as it is
#   BENCH_NICE        nice value for every measured process (default -10 as root, else 0)
#   WARMUP_S (2) REALTIME_S (10) REALTIME_LONG_S (30, used at the largest listed N)
#   REALTIME_SIZES ("1 100 1000 2000") SEARCH_MAX_N (8000) SEARCH_RUNS (4) SEARCH_S (10)
#   SATURATION_S (10) SATURATION_RATES ("100 200 400 800 1600 3200" chunks/s) SATURATION_STEP_S (5)
#   IDLE_S (10) STARTUP_RUNS (40) LATENCY_S (20) PROFILE_S (20) PROFILE_N (300)
#   SOAK_S (1800) SOAK_N (200) SOAK_LEAVES_PER_S (2) SOAK_HEALTH_HZ (2) SOAK_RANDOM_STATE (random, printed)
#   FLOOR_ARGS        extra floor options, e.g. "--no-delay" (each frame sent at once, as the sender does)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}
RESULTS=$ROOT/bench/results
SCENARIO=${1:-all}
DATE=$(date -u +%Y%m%d-%H%M%S)
if [[ $(id -u) == 0 ]]; then NICE=${BENCH_NICE:--10}; else NICE=${BENCH_NICE:-0}; fi
WARMUP_S=${WARMUP_S:-2}
REALTIME_S=${REALTIME_S:-10}
REALTIME_LONG_S=${REALTIME_LONG_S:-30}
REALTIME_SIZES=${REALTIME_SIZES:-1 100 1000 2000}
SEARCH_MAX_N=${SEARCH_MAX_N:-8000}
SEARCH_RUNS=${SEARCH_RUNS:-4}
SEARCH_S=${SEARCH_S:-10}
SATURATION_S=${SATURATION_S:-10}
SATURATION_RATES=${SATURATION_RATES:-100 200 400 800 1600 3200}
SATURATION_STEP_S=${SATURATION_STEP_S:-5}
PROFILE_N=${PROFILE_N:-300}
FEED_RATE=50
IDLE_S=${IDLE_S:-10}
STARTUP_RUNS=${STARTUP_RUNS:-40}
LATENCY_S=${LATENCY_S:-20}
PROFILE_S=${PROFILE_S:-20}
SOAK_S=${SOAK_S:-1800}
SOAK_N=${SOAK_N:-200}
SOAK_LEAVES_PER_S=${SOAK_LEAVES_PER_S:-2}
SOAK_HEALTH_HZ=${SOAK_HEALTH_HZ:-2}

WORK=$(mktemp -d /tmp/velmora-bench.XXXXXX)
TARGET_PID=""
FEED_PID=""
LOAD_AT_START=""
PAYLOAD=""
RUN_LINES=()

cleanup() {
  stop_target
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

log() { echo "$*" | tee -a "$TXT" >&2; }

build() {
  if [[ ${SKIP_BUILD:-0} == 1 ]]; then return; fi
  (cd "$ROOT" && cmake --preset bench -B "$BUILD" >/dev/null && cmake --build "$BUILD" --target velmora-sender \
    velmora_bench_load velmora_bench_feed velmora_bench_floor velmora_bench_startup_timer velmora_bench_soak)
}

machine_json() {
  jq -cn --arg cpu "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')" \
    --arg kernel "$(uname -r)" --argjson nproc "$(nproc)" \
    --argjson mem_kb "$(awk '/MemTotal/ {print $2}' /proc/meminfo)" \
    --arg loadavg "$LOAD_AT_START" \
    '{cpu:$cpu, nproc:$nproc, mem_total_kb:$mem_kb, kernel:$kernel, loadavg_at_start:$loadavg}'
}

# start_target sender|floor realtime|saturate|quiet  -> TARGET_PID, FEED_PID, PAYLOAD
start_target() {
  local kind=$1 feed=$2
  local dir
  dir=$(mktemp -d "$WORK/$kind.XXXX")
  mkfifo "$dir/pcm"
  local -a command
  if [[ $kind == sender ]]; then
    command=("$BUILD/velmora-sender" --no-gui --input stdin --port 0)
  else
    local -a floor_args
    read -r -a floor_args <<<"${FLOOR_ARGS:-}"
    command=("$BUILD/velmora_bench_floor" --port 0 "${floor_args[@]}")
  fi
  nice -n "$NICE" "${command[@]}" <"$dir/pcm" >"$dir/out" 2>"$dir/err" &
  TARGET_PID=$!
  if [[ $feed == quiet ]]; then
    # Holds the pipe open without writing: a source that is running but silent.
    sleep 100000 >"$dir/pcm" &
  else
    nice -n "$NICE" "$BUILD/velmora_bench_feed" --mode "$feed" --rate "$FEED_RATE" >"$dir/pcm" 2>"$dir/feed.err" &
  fi
  FEED_PID=$!
  local waited=0
  until [[ $(grep -c '' "$dir/out" 2>/dev/null) -ge 3 ]]; do
    if ! kill -0 "$TARGET_PID" 2>/dev/null || ((waited >= 100)); then
      echo "$kind did not print its ready lines:" >&2
      cat "$dir/out" "$dir/err" >&2
      stop_target
      return 1
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  PAYLOAD=$(grep '^Payload: ' "$dir/out")
}

stop_target() {
  local pid
  for pid in $TARGET_PID $FEED_PID; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in $TARGET_PID $FEED_PID; do
    wait "$pid" 2>/dev/null || true
  done
  TARGET_PID=""
  FEED_PID=""
}

# measure KIND FEED N DURATION LABEL: one load run, its JSON line appended to RUN_LINES
measure() {
  local kind=$1 feed=$2 n=$3 duration=$4 label=$5
  start_target "$kind" "$feed" || return 1
  local load_avg json
  load_avg=$(cut -d' ' -f1 /proc/loadavg)
  json=$(nice -n "$NICE" "$BUILD/velmora_bench_load" --payload-line "$PAYLOAD" --receivers "$n" \
    --duration "$duration" --warmup "$WARMUP_S" --watch "target=$TARGET_PID" --label "$label" 2>>"$TXT")
  stop_target
  json=$(jq -c --arg kind "$kind" --arg feed "$feed" --argjson n "$n" --argjson load "$load_avg" \
    --argjson rate "$FEED_RATE" '. + {kind:$kind, feed:$feed, feed_rate:$rate, n:$n, loadavg_1m_before:$load}' <<<"$json")
  RUN_LINES+=("$json")
  LAST_JSON=$json
}

clean_run() {
  jq -e '.receivers_failed == 0 and .receivers_dropped == 0 and .sequence_gaps == 0
         and .connected_at_end == .receivers_requested' <<<"$1" >/dev/null
}

write_results() {
  local scenario=$1 summary=$2
  local runs
  runs=$(printf '%s\n' "${RUN_LINES[@]}" | jq -cs '.')
  jq -n --arg scenario "$scenario" --arg date "$DATE" --argjson machine "$(machine_json)" \
    --argjson runs "$runs" --argjson summary "$summary" --argjson nice "$NICE" \
    '{scenario:$scenario, date:$date, nice:$nice, machine:$machine, summary:$summary, runs:$runs}' \
    >"$RESULTS/$scenario-$DATE.json"
  # Relative to the checkout: the recorded text then reads the same from any clone.
  log "results: ${RESULTS#"$ROOT"/}/$scenario-$DATE.json"
}

# Table rows pairing each sender run with the floor run of the same N.
pair_table() {
  printf '%s\n' "${RUN_LINES[@]}" | jq -rs '
    def r(x): (x * 100 | round) / 100;
    (map(select(.kind == "floor")) | map({key: (.n | tostring), value: .}) | from_entries) as $floor
    | map(select(.kind == "sender")) | .[]
    | . as $s | ($floor[$s.n | tostring]) as $f
    | [ $s.n, "\($s.connected_at_end)/\($s.receivers_dropped)/\($s.receivers_failed)",
        r($s.watched.target.cpu_percent // 0),
        (if $s.n > 0 then r(($s.watched.target.cpu_percent // 0) / $s.n * 1000) / 1000 else "-" end),
        (if $s.n > 0 then r((($s.watched.target.rss_kb_end // 0) - ($s.watched.target.rss_kb_before_connect // 0)) / $s.n) else "-" end),
        (if $s.n > 0 and $s.watched.target.rss_anon_kb_before_connect then r(($s.watched.target.rss_anon_kb_end - $s.watched.target.rss_anon_kb_before_connect) / $s.n) else "-" end),
        r($s.latency_ns.p50 / 1000), r($s.latency_ns.p99 / 1000), r($s.latency_ns.max / 1000),
        (if $f then "\($f.connected_at_end)/\($f.receivers_dropped)/\($f.receivers_failed)" else "-" end),
        (if $f then r($f.watched.target.cpu_percent // 0) else "-" end),
        (if $f then r($f.latency_ns.p50 / 1000) else "-" end),
        (if $f then r($f.latency_ns.p99 / 1000) else "-" end),
        (if $f and ($f.watched.target.cpu_percent // 0) > 0 then r(($s.watched.target.cpu_percent // 0) / $f.watched.target.cpu_percent) else "-" end),
        $s.loadavg_1m_before ]
    | @tsv' | {
    echo -e "N\tsender conn/drop/fail\tcpu%\tcpu%/rcv\tKB/rcv\tanonKB/rcv\tp50us\tp99us\tmaxus\tfloor conn/drop/fail\tfloor cpu%\tfloor p50us\tfloor p99us\tcpu ratio\tload1m"
    cat
  } | column -t -s $'\t' | tee -a "$TXT" >&2
}

scenario_realtime() {
  local largest n duration
  largest=$(tr ' ' '\n' <<<"$REALTIME_SIZES" | sort -n | tail -1)
  for n in $REALTIME_SIZES; do
    duration=$REALTIME_S
    [[ $n == "$largest" ]] && duration=$REALTIME_LONG_S
    for kind in sender floor; do
      log "== realtime $kind N=$n ${duration}s"
      measure "$kind" realtime "$n" "$duration" "realtime-$kind-$n" || true
    done
  done
  pair_table

  # Largest N without drops, for the sender and then the floor under the same rules: double
  # from the largest clean listed size, then bisect, bounded.
  local summary='{}' kind
  for kind in sender floor; do
    search_largest "$kind"
    summary=$(jq -c --arg kind "$kind" --argjson good "$SEARCH_GOOD" --argjson bad "$SEARCH_BAD" \
      '. + {($kind): {largest_clean_n:$good, smallest_failing_n:$bad}}' <<<"$summary")
  done
  write_results realtime "$summary"
}

# search_largest KIND -> SEARCH_GOOD, SEARCH_BAD (0: none found)
search_largest() {
  local kind=$1 good=0 bad=0 runs=0 n line
  for line in "${RUN_LINES[@]}"; do
    if jq -e --arg kind "$kind" '.kind == $kind' <<<"$line" >/dev/null && clean_run "$line"; then
      n=$(jq '.n' <<<"$line")
      ((n > good)) && good=$n
    fi
  done
  while ((runs < SEARCH_RUNS)) && ((good > 0)); do
    if ((bad == 0)); then n=$((good * 2)); else n=$(((good + bad) / 2)); fi
    ((n > SEARCH_MAX_N)) && n=$SEARCH_MAX_N
    ((n <= good)) && break
    ((bad > 0 && bad - good <= good / 10)) && break
    log "== search $kind N=$n ${SEARCH_S}s"
    runs=$((runs + 1))
    if measure "$kind" realtime "$n" "$SEARCH_S" "search-$kind-$n" && clean_run "$LAST_JSON"; then
      good=$n
      ((n == SEARCH_MAX_N)) && break
    else
      bad=$n
    fi
  done
  log "$kind: largest clean N found: $good (first failing: ${bad:-none}, bounded by $SEARCH_MAX_N)"
  SEARCH_GOOD=$good
  SEARCH_BAD=$bad
}

scenario_saturation() {
  local kind rate
  for kind in sender floor; do
    log "== saturation $kind N=100 unpaced ${SATURATION_S}s"
    measure "$kind" saturate 100 "$SATURATION_S" "saturation-$kind-100-unpaced" || true
  done
  # Unpaced, the source outruns any receiver and everyone ends up lagged; the paced ramp
  # finds the fastest feed all 100 receivers still keep up with.
  for kind in sender floor; do
    for rate in $SATURATION_RATES; do
      log "== saturation $kind N=100 at $rate chunks/s ${SATURATION_STEP_S}s"
      FEED_RATE=$rate
      if ! measure "$kind" realtime 100 "$SATURATION_STEP_S" "saturation-$kind-100-rate$rate" ||
        ! clean_run "$LAST_JSON"; then
        break
      fi
    done
    FEED_RATE=50
  done
  printf '%s\n' "${RUN_LINES[@]}" | jq -r '[.kind, (if .feed == "saturate" then "unpaced" else .feed_rate end),
      "\(.connected_at_end)/\(.receivers_dropped)", .min_receiver_messages_per_s, .messages_per_s,
      .watched.target.cpu_percent, .loadgen_cpu_percent, (.latency_ns.p50 / 1000 | round)] | @tsv' | {
    echo -e "kind\tfeed chunks/s\tconn/drop\tmin chunks/s per receiver\ttotal msg/s\ttarget cpu%\tloadgen cpu%\tp50us"
    cat
  } | column -t -s $'\t' | tee -a "$TXT" >&2
  write_results saturation "$(printf '%s\n' "${RUN_LINES[@]}" | jq -s '
    map(select(.feed == "realtime" and .receivers_dropped == 0 and .connected_at_end == .receivers_requested))
    | group_by(.kind) | map({key: .[0].kind, value: (map(.feed_rate) | max)}) | from_entries
    | {fastest_clean_feed_rate: .}')"
}

scenario_idle() {
  for kind in sender floor; do
    for feed in quiet realtime; do
      log "== idle $kind stdin=$feed ${IDLE_S}s"
      measure "$kind" "$feed" 0 "$IDLE_S" "idle-$kind-$feed" || true
    done
  done
  printf '%s\n' "${RUN_LINES[@]}" | jq -r '"\(.kind) stdin=\(.feed): rss \(.watched.target.rss_kb_end) kB (anon \(.watched.target.rss_anon_kb_end), files \(.watched.target.rss_file_kb_end)), hwm \(.watched.target.hwm_kb_end) kB, cpu \(.watched.target.cpu_percent)% of one core, threads \(.watched.target.threads)"' | tee -a "$TXT" >&2
  write_results idle '{}'
}

scenario_startup() {
  local json args
  read -r -a args <<<"${STARTUP_ARGS:---no-gui --input mock --port 0}"
  log "== startup sender ${args[*]} x$STARTUP_RUNS"
  json=$(nice -n "$NICE" "$BUILD/velmora_bench_startup_timer" --runs "$STARTUP_RUNS" --lines 3 -- \
    "$BUILD/velmora-sender" "${args[@]}" 2>>"$TXT") || true
  RUN_LINES+=("$(jq -c '. + {kind:"sender"}' <<<"$json")")
  log "== startup floor x$STARTUP_RUNS (spawn and exec cost of a trivial program)"
  json=$(nice -n "$NICE" "$BUILD/velmora_bench_startup_timer" --runs "$STARTUP_RUNS" --lines 3 -- \
    "$BUILD/velmora_bench_floor" --port 0 --input timer 2>>"$TXT") || true
  RUN_LINES+=("$(jq -c '. + {kind:"floor"}' <<<"$json")")
  printf '%s\n' "${RUN_LINES[@]}" | jq -r '"\(.kind): median \(.median_ms) ms, p90 \(.p90_ms) ms, min \(.min_ms), max \(.max_ms), failures \(.failures)"' | tee -a "$TXT" >&2
  write_results startup '{}'
}

scenario_latency() {
  for kind in sender floor; do
    log "== latency $kind N=100 ${LATENCY_S}s"
    measure "$kind" realtime 100 "$LATENCY_S" "latency-$kind-100" || true
  done
  pair_table
  write_results latency '{}'
}

scenario_profile() {
  command -v perf >/dev/null || { log "perf is not installed"; return 1; }
  local kind data perf_pid json
  for kind in sender floor; do
    log "== profile $kind N=$PROFILE_N ${PROFILE_S}s"
    start_target "$kind" realtime
    data=$WORK/perf-$kind.data
    perf record -F 499 -g -o "$data" -p "$TARGET_PID" 2>>"$TXT" >/dev/null &
    perf_pid=$!
    json=$(nice -n "$NICE" "$BUILD/velmora_bench_load" --payload-line "$PAYLOAD" --receivers "$PROFILE_N" \
      --duration "$PROFILE_S" --warmup "$WARMUP_S" --watch "target=$TARGET_PID" \
      --label "profile-$kind-$PROFILE_N" 2>>"$TXT")
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
    stop_target
    RUN_LINES+=("$(jq -c --arg kind "$kind" --argjson n "$PROFILE_N" '. + {kind:$kind, n:$n}' <<<"$json")")
    {
      echo "== $kind: self time by symbol (samples of all threads, user and kernel)"
      perf report -i "$data" --no-children --stdio --sort symbol -F overhead,sym -g none --percent-limit 0.5 \
        2>/dev/null | grep -v '^#' | grep -v '^$' | sed 's/ *$//' | cut -c1-160 | sort -t% -k1,1 -rn | head -70
      echo "== $kind: self time by shared object"
      perf report -i "$data" --no-children --stdio --sort dso -F overhead,dso -g none 2>/dev/null |
        grep -v '^#' | grep -v '^$' | sed 's/ *$//' | head -12
      echo "== $kind: self time by thread"
      perf report -i "$data" --no-children --stdio --sort tid -g none 2>/dev/null |
        grep -v '^#' | grep -v '^$' | sed 's/ *$//' | head -12
      echo "== $kind: callers of the hottest kernel entry points (inclusive, by symbol)"
      perf report -i "$data" --children --stdio --sort symbol -F children,overhead,sym -g none --percent-limit 4 \
        2>/dev/null | grep -v '^#' | grep -v '^$' | sed 's/ *$//' | cut -c1-160 | sort -t% -k1,1 -rn | head -40
    } | tee -a "$TXT" >&2 || true
  done
  write_results profile '{}'
}

scenario_soak() {
  local json random_state_args=()
  [[ -n ${SOAK_RANDOM_STATE:-} ]] && random_state_args=(--random-state "$SOAK_RANDOM_STATE")
  log "== soak sender N=$SOAK_N ${SOAK_S}s, $SOAK_LEAVES_PER_S leaves/s, health $SOAK_HEALTH_HZ Hz"
  start_target sender realtime
  # Rows go to the terminal as they come, as well as to the text file: the run is long.
  json=$(nice -n "$NICE" "$BUILD/velmora_bench_soak" --payload-line "$PAYLOAD" --pid "$TARGET_PID" \
    --receivers "$SOAK_N" --duration "$SOAK_S" --leaves-per-s "$SOAK_LEAVES_PER_S" \
    --health-hz "$SOAK_HEALTH_HZ" "${random_state_args[@]}" 2> >(tee -a "$TXT" >&2))
  # Not reaped yet, a dead sender is still a zombie that kill -0 would find.
  local alive=true state
  state=$(awk '{print $3}' "/proc/$TARGET_PID/stat" 2>/dev/null || echo gone)
  [[ $state != Z && $state != gone ]] || alive=false
  stop_target
  RUN_LINES+=("$(jq -c --argjson rate "$FEED_RATE" --argjson alive "$alive" \
    '. + {kind:"sender", feed:"realtime", feed_rate:$rate, sender_alive_at_end:$alive}' <<<"$json")")
  local summary
  summary=$(jq -c '.rows as $r | {
      first: $r[0], last: $r[-1],
      max_rss_kb: ($r | map(.rss_kb // 0) | max), max_rss_anon_kb: ($r | map(.rss_anon_kb // 0) | max),
      max_fds: ($r | map(.fds // 0) | max), max_threads: ($r | map(.threads // 0) | max),
      totals: .totals, random_state: .random_state, sender_alive_at_end: .sender_alive_at_end}' <<<"${RUN_LINES[0]}")
  jq -r '"totals: \(.totals.joins) joins (\(.totals.join_failures) failed), \(.totals.leaves) leaves, \(.totals.drops) drops, \(.totals.sequence_gaps) sequence gaps, \(.totals.protocol_errors) protocol errors, \(.totals.polls) polls (\(.totals.poll_failures) failed, max \(.totals.poll_max_ms) ms); max rss \(.max_rss_kb) kB, max fds \(.max_fds); sender alive at end: \(.sender_alive_at_end)"' \
    <<<"$summary" | tee -a "$TXT" >&2
  write_results soak "$summary"
}

main() {
  mkdir -p "$RESULTS"
  local scenarios
  case $SCENARIO in
    all) scenarios="realtime saturation idle startup latency" ;;
    realtime | saturation | idle | startup | latency | profile | soak) scenarios=$SCENARIO ;;
    *) echo "unknown scenario '$SCENARIO'" >&2; exit 2 ;;
  esac
  TXT=/dev/null
  build
  for scenario in $scenarios; do
    TXT=$RESULTS/$scenario-$DATE.txt
    : >"$TXT"
    LOAD_AT_START=$(cut -d' ' -f1-3 /proc/loadavg)
    log "velmora fan-out bench: $scenario, $DATE, nice $NICE, $(nproc) cpus, load $LOAD_AT_START"
    RUN_LINES=()
    "scenario_$scenario"
  done
}

main
