#!/usr/bin/env bash
# Installs the browser tests' npm packages (tests/browser/package-lock.json) into a cache
# outside the repo, keyed by the lock file, only when that exact set is missing; prints the
# node_modules folder. Usage: dir=$(scripts/browser-test-deps.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

lock=tests/browser/package-lock.json
key=$(sha256sum "$lock" | cut -c1-16)
dir="${XDG_CACHE_HOME:-$HOME/.cache}/velmora/browser-tests-$key"
if [[ ! -f "$dir/installed" ]]; then
  rm -rf "$dir"
  mkdir -p "$dir"
  cp tests/browser/package.json "$lock" "$dir/"
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >&2)
  touch "$dir/installed"
fi
echo "$dir/node_modules"
