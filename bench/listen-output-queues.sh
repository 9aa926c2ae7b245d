#!/usr/bin/env bash
# velmora-listen's output queue on PulseAudio: for each queue (frames per block x blocks), a
# build of the listener that asks the device for it, then the whole chain through it
# (bench/listen-latency.sh, without the browser): latency from the sink to the listener's
# output, and the listener's underruns.
#
# usage: bench/listen-output-queues.sh
# Settings (environment):
#   QUEUES ("480x4 480x2 240x4 240x2")   CLICKS (60) clicks per queue, 2 a second
#   QUEUE_BUILD_DIR (build/listen-queues)  one Release build, configured again per queue
# Each queue's figures go to its own bench/results/listen-<date>.txt.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
QUEUES=${QUEUES:-480x4 480x2 240x4 240x2}
BUILD=${QUEUE_BUILD_DIR:-$ROOT/build/listen-queues}

for queue in $QUEUES; do
  (cd "$ROOT" && cmake --preset bench -B "$BUILD" -DVELMORA_LISTEN_OUTPUT_QUEUE="$queue" >/dev/null)
  echo "== output queue $queue" >&2
  BENCH_BUILD_DIR=$BUILD BROWSER=0 CLICKS=${CLICKS:-60} "$ROOT/bench/listen-latency.sh"
done
