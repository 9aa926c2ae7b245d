#!/usr/bin/env bash
# Runs the browser tests; ./test.sh passes the cached npm packages in VELMORA_BROWSER_NODE_MODULES
# (scripts/browser-test-deps.sh). Exit 77 (skipped) when Chromium or the packages are absent.
set -euo pipefail
build_dir=$1
if [[ -z "${VELMORA_BROWSER_NODE_MODULES:-}" || ! -d "$VELMORA_BROWSER_NODE_MODULES" ]]; then
  echo "browser tests skipped: VELMORA_BROWSER_NODE_MODULES not set (./test.sh installs the packages)" >&2
  exit 77
fi
if [[ ! -x "${VELMORA_CHROMIUM:-/usr/bin/chromium}" ]]; then
  echo "browser tests skipped: no Chromium (Debian package chromium)" >&2
  exit 77
fi
run=(env NODE_PATH="$VELMORA_BROWSER_NODE_MODULES" node --test-reporter=spec "$(dirname "$0")/listen_page_test.js" "$build_dir")
# The browser plays into the listener's test sink: hold the lock the other sound tests share.
if [[ -n "${VELMORA_PULSE_DIR:-}" ]]; then
  exec flock "$VELMORA_PULSE_DIR/velmora-test-sink.lock" "${run[@]}"
fi
exec "${run[@]}"
