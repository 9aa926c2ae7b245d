#!/usr/bin/env bash
# Installs what is missing, builds everything into build/, starts the servers the tests need
# (a private PulseAudio daemon and a virtual X display, each in its own temporary directory),
# runs every test with ctest, then stops those servers by pid.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"

# shellcheck source=scripts/test-services.sh
. scripts/test-services.sh
# shellcheck source=scripts/gui-services.sh
. scripts/gui-services.sh
cleanup() {
  stop_gui || true
  stop_pulse || true
}
trap cleanup EXIT
start_pulse
start_gui

status=0
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" || status=$?

# The hub and the queue once more under ThreadSanitizer: their locking is where a race would hide.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON \
  -DVELMORA_BUILD_GUI=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target velmora_pipeline_race_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/velmora_pipeline_race_tests \
  --gtest_filter='Hub/HubScenario.*:HubWaiting.*:ForwardChunks.*:ChunkQueue.*:TestToneTask.*' || status=$?

# The Windows programs: cross-built, unit-tested and driven end to end under Wine.
scripts/test-windows.sh build || status=$?

exit "$status"
