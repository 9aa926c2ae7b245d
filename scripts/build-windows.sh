#!/usr/bin/env bash
# Cross-builds the Windows programs into build-windows/ with mingw-w64: the libraries first
# (from Debian's source packages, cached outside the repository), then the project.
# Usage: build-windows.sh [extra cmake arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
prefix=$(scripts/build-windows-libs.sh)

# A configuration made against another library prefix (the libraries were rebuilt under a new
# key) would keep finding the old one's paths in its cache.
if [[ -f build-windows/CMakeCache.txt ]] && ! grep -qx "VELMORA_MINGW_PREFIX:[A-Z]*=$prefix" build-windows/CMakeCache.txt; then
  rm -rf build-windows/CMakeCache.txt build-windows/CMakeFiles
fi
# These programs are the ones the zip and the installer ship, so they carry no path of this
# machine: the helper is found beside the sender, where this build puts it as well.
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" -DVELMORA_MINGW_PREFIX="$prefix" \
  -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_TREE_HELPER=OFF "$@" >/dev/null
cmake --build build-windows -j "$(nproc)"
