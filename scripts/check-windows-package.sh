#!/usr/bin/env bash
# Checks what Windows users get (scripts/package-windows.sh makes it in dist/):
#   check-windows-package.sh zip
#       the zip holds both programs side by side, the READMEs and the licences
#   check-windows-package.sh installer FOLDER LANGUAGE E2E_TESTS
#       a silent install into FOLDER (a Windows path on drive C:) under the Wine of WINEPREFIX,
#       the installed sender serving and streaming and finding its helper beside it (the
#       end-to-end test program E2E_TESTS of a Linux build drives it), the language the
#       installer chose (a Windows language number: 1033 English, 1042 Korean), and a silent
#       uninstall that leaves nothing behind.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
status=0
check() {  # description, command...
  local what=$1
  shift
  if ! "$@" >/dev/null 2>&1; then
    echo "check-windows-package: failed: $what" >&2
    status=1
  fi
}

case "${1:-}" in
  zip)
    listing=$(unzip -l "dist/velmora-$version-windows-x64.zip")
    for packed in velmora-sender.exe velmora-windows-capture.exe README.md README.ko.md licenses/imgui.txt; do
      if [[ "$listing" != *"$packed"* ]]; then
        echo "check-windows-package: the zip lacks $packed" >&2
        status=1
      fi
    done
    ;;
  installer)
    folder=${2:?a Windows folder}
    language=${3:?a Windows language number}
    e2e_tests=${4:?the end-to-end test program}
    wine=${VELMORA_WINE:-/usr/lib/wine/wine64}
    install_dir="$WINEPREFIX/drive_c/${folder#C:\\}"
    start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Velmora.lnk"
    uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Velmora'
    "$wine" "dist/velmora-$version-setup.exe" /S "/D=$folder" || status=$?
    check "both programs installed" test -f "$install_dir/velmora-sender.exe" -a -f "$install_dir/velmora-windows-capture.exe"
    check "Start-menu entry" test -f "$start_menu"
    check "uninstaller registered" "$wine" reg query "$uninstall_key" /v UninstallString
    check "the installer chose language $language" \
      bash -c "'$wine' reg query '$uninstall_key' /v 'Installer Language' | tr -d '\r' | grep -qE 'REG_SZ +$language\$'"
    VELMORA_TEST_PROGRAM_DIR="$install_dir" VELMORA_TEST_PROGRAM_SUFFIX=.exe VELMORA_TEST_EXE_LAUNCHER="$wine" \
      "$e2e_tests" --gtest_filter='MockSender.*:SenderStartup.PrintsReadyLinesThenServesAtOnce:CaptureProgram.TheWindowsHelperThatCannotRecordReportsWhy' ||
      status=1
    # _?= runs the uninstaller in place, so the call returns when it is done.
    "$wine" "$folder\\uninstall.exe" /S "_?=$folder" || status=$?
    check "programs removed" test ! -e "$install_dir/velmora-sender.exe" -a ! -e "$install_dir/velmora-windows-capture.exe"
    check "Start-menu entry removed" test ! -e "$start_menu"
    check "uninstaller unregistered" bash -c "! '$wine' reg query '$uninstall_key'"
    ;;
  *)
    echo "usage: $0 zip | installer FOLDER LANGUAGE E2E_TESTS" >&2
    exit 2
    ;;
esac
exit "$status"
