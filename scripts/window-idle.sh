#!/usr/bin/env bash
# Measures the main window at rest: CPU time over a window of SECONDS (default 20) after it
# has settled, and its memory. Needs a built velmora_gui_demo; starts its own virtual display.
# Usage: scripts/window-idle.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
seconds=${2:-20}
demo="$build_dir/velmora_gui_demo"
[ -x "$demo" ] || { echo "window-idle: $demo is not built" >&2; exit 1; }

. scripts/gui-services.sh
start_gui
demo_pid=""
cleanup() {
    set +e
    [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null && wait "$demo_pid" 2>/dev/null
    stop_gui
}
trap cleanup EXIT

"$demo" main >/dev/null 2>&1 &
demo_pid=$!
sleep 3

ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
demo_start=$(ticks "$demo_pid")
xvfb_start=$(ticks "$VELMORA_XVFB_PID")
sleep "$seconds"
demo_end=$(ticks "$demo_pid")
xvfb_end=$(ticks "$VELMORA_XVFB_PID")

awk -v d=$((demo_end - demo_start)) -v x=$((xvfb_end - xvfb_start)) -v hz="$hz" -v s="$seconds" \
    'BEGIN { printf "window CPU: %.2f %% of one core over %d s (Xvfb: %.2f %%)\n", 100*d/hz/s, s, 100*x/hz/s }'
grep -E '^(VmRSS|VmHWM)' "/proc/$demo_pid/status" | sed 's/^/window /'
