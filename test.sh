#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test through the presets in
# CMakePresets.json. The servers the tests need (private PulseAudio or PipeWire, a virtual
# display, Wine as an English and as a Korean Windows) are CTest fixtures: each pass starts and
# stops its own. VELMORA_TEST_WINDOWS=0 leaves the Windows pass out.
set -uo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh test || exit 1
windows=${VELMORA_TEST_WINDOWS:-1}
if [[ "$windows" != 0 ]]; then
  scripts/install-deps.sh windows || exit 1
fi

status=0
stage() {  # name, command...
  local name=$1 start=$SECONDS
  shift
  echo "test.sh: $name" >&2
  "$@" || { status=1; echo "test.sh: $name FAILED" >&2; }
  echo "test.sh: $name took $((SECONDS - start)) s" >&2
}

# Everything in the dev build: unit, end-to-end, real audio on PulseAudio, windows, browser, lint.
stage "dev" cmake --workflow --preset dev
# The real-audio tests once more on PipeWire with its pulse server (what current desktops run).
stage "real audio on PipeWire" ctest --preset pipewire
# The Debian package built with Debian's flags, then installed, run from PATH and purged.
stage "package" cmake --workflow --preset package
# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer.
stage "asan" cmake --workflow --preset asan
# The hub and the queue under ThreadSanitizer: their locking is where a race would hide.
stage "tsan" cmake --workflow --preset tsan
# The fuzz targets: each stored corpus replayed, then each target fuzzed briefly.
stage "fuzz" cmake --workflow --preset fuzz
stage "fuzz briefly" scripts/fuzz-briefly.sh
# The Windows programs cross-built against libraries made from Debian's source packages, then
# tested under Wine as an English and as a Korean Windows.
if [[ "$windows" != 0 ]]; then
  stage "windows libraries" scripts/build-windows-libs.sh
  stage "windows" cmake --workflow --preset windows
fi

echo "test.sh: finished in $SECONDS s with status $status" >&2
exit "$status"
