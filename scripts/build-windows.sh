#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/ with mingw-w64: the libraries first
# (from Debian's source packages, cached outside the repository), then the project.
# Usage: build-windows.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
prefix=$(scripts/build-windows-libs.sh)

cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DVELMORA_MINGW_PREFIX="$prefix" \
  -DVELMORA_BUILD_BENCH=OFF "$@" >/dev/null
cmake --build build-windows -j "$(nproc)"
