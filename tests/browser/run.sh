#!/usr/bin/env bash
# Runs the browser tests against a build. The npm packages come from a cache outside the repo
# (scripts/browser-test-deps.sh installs them when missing, or VELMORA_BROWSER_NODE_MODULES names
# a folder that has them). Exit 77 (skipped) when Chromium is absent.
# Usage: run.sh BUILD_DIR
set -euo pipefail
build_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -x "${VELMORA_CHROMIUM:-/usr/bin/chromium}" ]]; then
  echo "browser tests skipped: no Chromium (Debian package chromium)" >&2
  exit 77
fi
if [[ -z "${VELMORA_BROWSER_NODE_MODULES:-}" || ! -d "$VELMORA_BROWSER_NODE_MODULES" ]]; then
  VELMORA_BROWSER_NODE_MODULES=$("$here/../../scripts/browser-test-deps.sh")
fi
exec env NODE_PATH="$VELMORA_BROWSER_NODE_MODULES" node --test-reporter=spec "$here/listen_page_test.js" "$build_dir"
