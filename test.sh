#!/usr/bin/env bash
# Installs what is missing, builds everything into build/, starts the servers the tests need
# (a private PulseAudio daemon and a virtual X display, each in its own temporary directory),
# runs every test with ctest, builds the Debian package and checks it installed (then purges it),
# runs the real-audio tests once more on a private PipeWire stack, then the hub under
# ThreadSanitizer, the whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and the
# fuzz targets briefly, then stops those servers by pid.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test

scripts/check-layers.sh

# The browser tests' npm packages, cached outside the repo and installed only when missing.
VELMORA_BROWSER_NODE_MODULES=$(scripts/browser-test-deps.sh)
export VELMORA_BROWSER_NODE_MODULES

jobs=$(nproc)
# The compiler cache keys on paths relative to the checkout, so a fresh clone elsewhere (as CI
# makes) reuses what an earlier run compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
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

# The whole suite once more under AddressSanitizer and UndefinedBehaviorSanitizer, against the
# same PulseAudio server. Without a display the window tests skip themselves; every other test runs.
# -O1: the sanitizers check the same, and the build is quicker than at -O2.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" -DVELMORA_ASAN=ON \
  -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(
  unset DISPLAY
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
  ctest --test-dir build-asan --output-on-failure --timeout 600 -j "$jobs"
) || status=$?

# The tests that capture real audio, again on PipeWire with its pulse server (what current
# desktops run): the same programs and tests, another server behind PULSE_SERVER.
real_audio_tests='DefaultMode\.|LinuxCaptureHelper\.|DeviceSourceOnPulseAudio\.|InputDevice\.|StreamContinuity\.'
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

# The fuzz targets (clang's libFuzzer): replay each stored corpus, then fuzz each briefly from it.
# New inputs go to a temporary directory, so the corpora in the repository stay as they are.
CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1" \
  -DVELMORA_FUZZ=ON -DVELMORA_BUILD_GUI=OFF -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target velmora_fuzz_targets
fuzz_seconds=${VELMORA_FUZZ_SECONDS:-20}
fuzz_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  echo "fuzz: $target (replay, then ${fuzz_seconds} s)"
  mkdir -p "$fuzz_dir/$target"
  "./build-fuzz/$target" -runs=0 "$corpus" >"$fuzz_dir/$target.replay.log" 2>&1 &&
    "./build-fuzz/$target" -max_total_time="$fuzz_seconds" -print_final_stats=1 \
      -artifact_prefix="$fuzz_dir/$target-" "$fuzz_dir/$target" "$corpus" >"$fuzz_dir/$target.log" 2>&1 || {
    status=1
    echo "fuzz: $target failed; its log:" >&2
    tail -n 60 "$fuzz_dir/$target.replay.log" "$fuzz_dir/$target.log" 2>/dev/null >&2
    continue
  }
  grep -E "stat::number_of_executed_units|cov:" "$fuzz_dir/$target.log" | tail -n 2
done
if [ "$status" -eq 0 ]; then
  rm -rf "$fuzz_dir"
fi

# The Windows programs: cross-built, unit-tested and driven end to end under Wine
# (VELMORA_TEST_WINDOWS=0 leaves them out, for a quicker run of the Linux suite alone).
# The Windows input device reads the test sink's monitor through Wine's PulseAudio driver.
if [[ "${VELMORA_TEST_WINDOWS:-1}" != 0 ]]; then
  if start_pulse; then
    scripts/test-windows.sh build || status=$?
  else
    status=1
  fi
fi

exit "$status"
