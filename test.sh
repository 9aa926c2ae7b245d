#!/usr/bin/env bash
# Installs what is missing, builds everything into build/, starts the servers the tests need
# (a private PulseAudio daemon and a virtual X display, each in its own temporary directory),
# runs every test with ctest, builds the Debian package and checks it installed (then purges it),
# runs the real-audio tests once more on a private PipeWire stack,
# then stops those servers by pid.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test

scripts/check-layers.sh

# The browser tests' npm packages, cached outside the repo and installed only when missing.
VELMORA_BROWSER_NODE_MODULES=$(scripts/browser-test-deps.sh)
export VELMORA_BROWSER_NODE_MODULES

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WARNINGS_AS_ERRORS=ON \
  -DVELMORA_BUILD_TESTS=ON -DVELMORA_BUILD_BENCH=ON -DVELMORA_BUILD_GUI=ON
cmake --build build -j "$jobs"

# shellcheck source=scripts/test-services.sh
. scripts/test-services.sh
# shellcheck source=scripts/gui-services.sh
. scripts/gui-services.sh
cleanup() {
  stop_gui || true
  stop_pipewire || true
  stop_pulse || true
}
trap cleanup EXIT
start_pulse
start_gui

status=0
ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" || status=$?

# The Debian package: built, linted, installed into this machine, run from PATH against the test
# audio server, checked, and purged again (also when a check fails).
package_start=$SECONDS
if scripts/package-deb.sh; then
  scripts/check-deb.sh || status=$?
else
  status=1
fi
echo "test.sh: packaging and the installed-package check took $((SECONDS - package_start)) s"

# The tests that capture real audio, again on PipeWire with its pulse server (what current
# desktops run): the same programs and tests, another server behind PULSE_SERVER.
real_audio_tests='DefaultMode\.|LinuxCaptureHelper\.|DeviceSourceOnPulseAudio\.|StreamContinuity\.'
stop_pulse
if start_pipewire; then
  echo "Real-audio tests on PipeWire:"
  ctest --test-dir build --output-on-failure --timeout 600 -j "$jobs" -R "$real_audio_tests" || status=$?
  stop_pipewire
else
  status=1
fi

# The hub and the queue once more under ThreadSanitizer: their locking is where a race would hide.
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TSAN=ON -DVELMORA_WARNINGS_AS_ERRORS=ON \
  -DVELMORA_BUILD_GUI=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-tsan -j "$jobs" --target velmora_pipeline_race_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ./build-tsan/velmora_pipeline_race_tests \
  --gtest_filter='Hub/HubScenario.*:HubWaiting.*:ForwardChunks.*:ChunkQueue.*:TestToneTask.*' || status=$?

exit "$status"
