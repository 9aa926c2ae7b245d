#!/usr/bin/env bash
# Installs what is missing, builds the release preset into build/release (the sender, its helper
# and velmora-listen) and runs velmora-sender with the options given, e.g. ./run.sh --no-gui --input mock
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release
exec ./build/release/velmora-sender "$@"
