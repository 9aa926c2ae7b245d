#!/usr/bin/env bash
# Installs what is missing, builds a Release into build/ and runs velmora-sender with the
# options given, e.g. ./run.sh --no-gui --input mock
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DVELMORA_DESKTOP_FILES=OFF >/dev/null
cmake --build build --target velmora-sender velmora-linux-capture
exec ./build/velmora-sender "$@"
