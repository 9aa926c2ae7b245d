#!/usr/bin/env bash
# Runs the browser tests in one engine against a build. The npm packages come from a cache
# outside the repo (scripts/browser-test-deps.sh installs them when missing, or
# VELMORA_BROWSER_NODE_MODULES names a folder that has them). The display for WebKit's window
# comes from the display fixture (VELMORA_DISPLAY_FILE) or DISPLAY. Exit 77 (skipped) when the
# engine is not installed.
# Usage: run.sh BUILD_DIR chromium|firefox|webkit
set -euo pipefail
build_dir=$1
engine=${2:-chromium}
here=$(cd "$(dirname "$0")" && pwd)
if [[ -n "${VELMORA_DISPLAY_FILE:-}" && -s "$VELMORA_DISPLAY_FILE" ]]; then
  DISPLAY=$(<"$VELMORA_DISPLAY_FILE")
  export DISPLAY
fi
if ! reason=$(node -e 'const r = require(process.argv[1]).missing(process.argv[2]); if (r) { console.log(r); process.exit(1); }' \
  "$here/engines.js" "$engine"); then
  echo "browser tests in $engine skipped: $reason" >&2
  exit 77
fi
if [[ -z "${VELMORA_BROWSER_NODE_MODULES:-}" || ! -d "$VELMORA_BROWSER_NODE_MODULES" ]]; then
  VELMORA_BROWSER_NODE_MODULES=$("$here/../../scripts/browser-test-deps.sh")
fi
exec env NODE_PATH="$VELMORA_BROWSER_NODE_MODULES" node --test-reporter=spec "$here/listen_page_test.js" "$build_dir" "$engine"
