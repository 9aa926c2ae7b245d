#!/usr/bin/env bash
# Cross-builds the Windows programs with mingw-w64 into build/windows (the windows preset): the
# libraries first, from Debian's source packages into a cache outside the repository, then the
# project. `ctest --preset windows` then tests them under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh windows
scripts/build-windows-libs.sh >/dev/null
cmake --preset windows >/dev/null
cmake --build --preset windows
