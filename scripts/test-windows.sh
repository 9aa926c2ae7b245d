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
# Two tests stay with Linux, where they run the same code: the tone task's overdue-tick test
# drives a manual clock through Asio's timer queue, which under Wine waits out each step in
# real time (47 s on a quiet machine, over 6 minutes on a busy one); the stalled-receiver test
# needs the loopback send buffer to fill, which Wine's socket layer does not always let happen
# within the test's bound.
# Each test is its own Wine process; on a loaded machine one such start now and then ends
# without running the test at all, so a test that fails is given one more start.
ctest --test-dir build-windows --output-on-failure --timeout 600 -j "$(nproc)" --repeat until-pass:2 \
  -E 'TestToneTask\.OverdueTicksFireBackToBackWithoutShiftingTheSchedule|StreamService\.StalledReceiverIsDroppedWhileAHealthyOneGetsEverything' ||
  status=$?

# The same end-to-end tests as on Linux, with the Windows programs under Wine: start-up, the
# routes and the stream, the sources, capture programs and the helper search, the input device
# on the test sink's monitor, and the windows on the virtual display. Left out: what needs
# Linux itself (the Linux helper, signals, shell fixtures as capture programs).
e2e_filter='SenderStartup.*:SilentSender.*:MockSender.*:StdinSource.*:CaptureProgram.*:InputDevice.*'
# The windows: the sender's own main and error windows, and the demo's pictures, whose Hangul
# checks show that the system's font lookup found a face with Hangul.
e2e_filter+=':WindowTest.*:*StatusColourTest.*:LateStatusTextTest.*:ErrorWindowTest.*'
e2e_filter+=':WindowModeTest.MainWindowShowsThePrintedPairingUrlAndClosesWithSuccess'
e2e_filter+=':Failures/StartFailureWindowTest.ShowsTheMessageNoReadyLinesAndExitsWithSuccessOnClose/BusyPort'
VELMORA_TEST_PROGRAM_DIR="$PWD/build-windows" VELMORA_TEST_PROGRAM_SUFFIX=.exe \
  VELMORA_TEST_EXE_LAUNCHER="$VELMORA_WINE" \
  "$linux_build/velmora_e2e_tests" --gtest_filter="$e2e_filter" || status=$?

# Shipping: the zip and the installer, then a silent install under Wine, the installed
# sender serving and streaming, and a silent uninstall that leaves nothing behind.
scripts/package-windows.sh >/dev/null
version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
listing=$(unzip -l "dist/velmora-$version-windows-x64.zip")
for packed in velmora-sender.exe velmora-windows-capture.exe README.md licenses/imgui.txt; do
  if [[ "$listing" != *"$packed"* ]]; then
    echo "test-windows: the zip lacks $packed" >&2
    status=1
  fi
done
install_dir="$WINEPREFIX/drive_c/Velmora"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
check() {  # description, command...
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    echo "test-windows: installer check failed: $what" >&2
    status=1
  fi
}
check "the sender carries its icon" bash -c "x86_64-w64-mingw32-objdump -h build-windows/velmora-sender.exe | grep -q '\.rsrc'"
"$VELMORA_WINE" "dist/velmora-$version-setup.exe" /S '/D=C:\Velmora' || status=$?
check "both programs installed" test -f "$install_dir/velmora-sender.exe" -a -f "$install_dir/velmora-windows-capture.exe"
check "Start-menu entry" test -f "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
check "uninstaller registered" "$VELMORA_WINE" reg query "$uninstall_key" /v UninstallString
VELMORA_TEST_PROGRAM_DIR="$install_dir" VELMORA_TEST_PROGRAM_SUFFIX=.exe VELMORA_TEST_EXE_LAUNCHER="$VELMORA_WINE" \
  "$linux_build/velmora_e2e_tests" --gtest_filter='MockSender.*:SenderStartup.PrintsReadyLinesThenServesAtOnce' ||
  status=$?
# _?= runs the uninstaller in place, so the call returns when it is done.
"$VELMORA_WINE" 'C:\Velmora\uninstall.exe' /S '_?=C:\Velmora' || status=$?
check "programs removed" test ! -e "$install_dir/velmora-sender.exe" -a ! -e "$install_dir/velmora-windows-capture.exe"
check "Start-menu entry removed" test ! -e "$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
check "uninstaller unregistered" bash -c "! '$VELMORA_WINE' reg query '$uninstall_key'"

echo "test-windows: finished in ${SECONDS}s with status $status" >&2
exit "$status"
