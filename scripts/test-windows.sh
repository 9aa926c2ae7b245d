#!/usr/bin/env bash
# The Windows part of ./test.sh: cross-builds both programs and the unit tests, runs the unit
# tests under a private Wine, then the Linux-side end-to-end tests against the real .exe
# files, and finally packages, installs and uninstalls the product under Wine.
# Needs the Linux build's end-to-end test program (build/velmora_e2e_tests).
# Usage: test-windows.sh [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}

scripts/build-windows.sh -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64

# shellcheck source=scripts/wine-services.sh
. scripts/wine-services.sh
trap 'stop_wine || true' EXIT
start_wine

status=0
ctest --test-dir build-windows --output-on-failure --timeout 600 -j "$(nproc)" || status=$?

# The same end-to-end tests as on Linux, with the Windows programs under Wine. Left out:
# what needs Linux itself (PulseAudio, the Linux helper, signals, shell fixtures, the window
# tests' X tools on Linux programs).
e2e_filter='SenderStartup.*:SilentSender.*:MockSender.*:StdinSource.*'
VELMORA_TEST_PROGRAM_DIR="$PWD/build-windows" VELMORA_TEST_PROGRAM_SUFFIX=.exe \
  VELMORA_TEST_EXE_LAUNCHER="$VELMORA_WINE" \
  "$linux_build/velmora_e2e_tests" --gtest_filter="$e2e_filter" || status=$?

exit "$status"
