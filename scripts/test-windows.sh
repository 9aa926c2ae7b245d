#!/usr/bin/env bash
# The Windows part of ./test.sh: cross-builds both programs and the unit tests, runs the unit
# tests under a private Wine, then the Linux-side end-to-end tests against the real .exe
# files, and finally packages, installs and uninstalls the product under Wine. Then the
# tests that touch text and paths run again with Wine as a Korean Windows (code page 949, a
# Hangul user profile folder), and the installer once more, into a Hangul folder, where it
# must choose Korean.
# Needs the Linux build's end-to-end test program (build/velmora_e2e_tests).
# Usage: test-windows.sh [LINUX_BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
linux_build=${1:-build}

scripts/build-windows.sh -DCMAKE_CROSSCOMPILING_EMULATOR=/usr/lib/wine/wine64

# shellcheck source=scripts/wine-services.sh
. scripts/wine-services.sh

version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
status=0

check() {  # description, command...
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    echo "test-windows: check failed: $what" >&2
    status=1
  fi
}

e2e() {  # program directory, gtest filter
  VELMORA_TEST_PROGRAM_DIR="$1" VELMORA_TEST_PROGRAM_SUFFIX=.exe VELMORA_TEST_EXE_LAUNCHER="$VELMORA_WINE" \
    "$linux_build/velmora_e2e_tests" --gtest_filter="$2" || status=$?
}

# A silent install into FOLDER (a Windows path on drive C:), the installed sender serving and
# streaming and finding its helper beside it, the language the installer chose (a Windows
# language number: 1033 English, 1042 Korean), and a silent uninstall that leaves nothing.
install_and_check() {  # folder, language
  local folder=$1 language=$2
  local install_dir="$WINEPREFIX/drive_c/${folder#C:\\}"
  local start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
  "$VELMORA_WINE" "dist/velmora-$version-setup.exe" /S "/D=$folder" || status=$?
  check "both programs installed" test -f "$install_dir/velmora-sender.exe" -a -f "$install_dir/velmora-windows-capture.exe"
  check "Start-menu entry" test -f "$start_menu"
  check "uninstaller registered" "$VELMORA_WINE" reg query "$uninstall_key" /v UninstallString
  check "the installer chose language $language" \
    bash -c "'$VELMORA_WINE' reg query '$uninstall_key' /v 'Installer Language' | tr -d '\r' | grep -qE 'REG_SZ +$language\$'"
  e2e "$install_dir" 'MockSender.*:SenderStartup.PrintsReadyLinesThenServesAtOnce:CaptureProgram.TheWindowsHelperThatCannotRecordReportsWhy'
  # _?= runs the uninstaller in place, so the call returns when it is done.
  "$VELMORA_WINE" "$folder\\uninstall.exe" /S "_?=$folder" || status=$?
  check "programs removed" test ! -e "$install_dir/velmora-sender.exe" -a ! -e "$install_dir/velmora-windows-capture.exe"
  check "Start-menu entry removed" test ! -e "$start_menu"
  check "uninstaller unregistered" bash -c "! '$VELMORA_WINE' reg query '$uninstall_key'"
}

# Shipping: the zip and the installer.
scripts/package-windows.sh >/dev/null
listing=$(unzip -l "dist/velmora-$version-windows-x64.zip")
for packed in velmora-sender.exe velmora-windows-capture.exe README.md README.ko.md licenses/imgui.txt; do
  if [[ "$listing" != *"$packed"* ]]; then
    echo "test-windows: the zip lacks $packed" >&2
    status=1
  fi
done
check "the sender carries its icon" bash -c "x86_64-w64-mingw32-objdump -h build-windows/velmora-sender.exe | grep -q '\.rsrc'"

# English Windows.
(
  trap 'stop_wine || true' EXIT
  start_wine en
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
  # routes and the stream, the sources, capture programs, the status file and the helper search,
  # the input device on the test sink's monitor, and the windows on the virtual display. Left
  # out: what needs Linux itself (the Linux helper, signals, shell fixtures as capture programs).
  filter='SenderStartup.*:SilentSender.*:MockSender.*:StdinSource.*:CaptureProgram.*:StatusFile.*:InputDevice.*'
  # The windows: the sender's own main and error windows, and the demo's pictures, whose Hangul
  # checks show that the system's font lookup found a face with Hangul.
  filter+=':WindowTest.*:*StatusColourTest.*:LateStatusTextTest.*:ErrorWindowTest.*'
  filter+=':WindowModeTest.MainWindowShowsThePrintedPairingUrlAndClosesWithSuccess'
  filter+=':Failures/StartFailureWindowTest.ShowsTheMessageNoReadyLinesAndExitsWithSuccessOnClose/BusyPort'
  e2e "$PWD/build-windows" "$filter"

  install_and_check 'C:\Velmora' 1033
  exit "$status"
) || status=1

# Korean Windows: what touches text and paths once more, and the installer into a Hangul folder.
(
  trap 'stop_wine || true' EXIT
  start_wine ko
  code_pages=$("$VELMORA_WINE" build-windows/velmora_code_pages.exe | tr -d '\r')
  if [[ "$code_pages" != "acp 949 oem 949 ui 0412" ]]; then
    echo "test-windows: Wine did not start as a Korean Windows ($code_pages); is ko_KR.UTF-8 generated?" >&2
    exit 1
  fi
  check "the user profile folder has the Hangul name" test -d "$WINEPREFIX/drive_c/users/사용자"
  ctest --test-dir build-windows --output-on-failure --timeout 600 -j "$(nproc)" --repeat until-pass:2 \
    -R '^(WideText|MessageTable|PathText|ErrorChain|ErrorReport)\.' || status=$?
  filter='SenderStartup.*:CaptureProgram.*:StatusFile.*:ErrorWindowTest.*'
  filter+=':Failures/StartFailureWindowTest.ShowsTheMessageNoReadyLinesAndExitsWithSuccessOnClose/BusyPort'
  e2e "$PWD/build-windows" "$filter"
  install_and_check 'C:\벨모라' 1042
  exit "$status"
) || status=1

echo "test-windows: finished in ${SECONDS}s with status $status" >&2
exit "$status"
