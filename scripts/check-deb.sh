#!/usr/bin/env bash
# Checks the Debian package the way a user gets it: lints it, installs it into this machine,
# runs the installed sender from PATH against the test PulseAudio server and the installed
# listener from PATH against the installed sender, validates the installed desktop files and
# manual pages, then purges the package and checks that nothing of it is left.
# Whatever step fails, the package is purged again on the way out.
#
# Usage: scripts/check-deb.sh [DEB [E2E_TEST_PROGRAM]]
#   DEB               default: dist/velmora_<project version>_<arch>.deb (scripts/package-deb.sh)
#   E2E_TEST_PROGRAM  the end-to-end test program of a test build (default build/dev/velmora_e2e_tests)
# Needs root or sudo, and PULSE_SERVER from scripts/test-services.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
deb=$(realpath "${1:-dist/velmora_${version}_$(dpkg --print-architecture).deb}")
e2e_tests=$(realpath "${2:-build/dev/velmora_e2e_tests}")
repo_root=$PWD
app_id=io.github.velmora.Sender
helper=/usr/libexec/velmora/velmora-linux-capture

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
apt_get() {
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@"
}
package_state() { dpkg-query -W -f='${db:Status-Status}' velmora 2>/dev/null || true; }
fail() {
  echo "check-deb: $*" >&2
  exit 1
}
# Every path whose name says velmora, where the package puts files.
velmora_paths() {
  find /usr/bin /usr/libexec /usr/share/applications /usr/share/icons/hicolor /usr/share/metainfo \
    /usr/share/man/man1 /usr/share/doc /usr/lib/systemd/user -iname '*velmora*' 2>/dev/null | sort
}

# One check at a time on a machine: another run's purge must not pull the package away
# from under this one, nor its install look like a package the user had.
exec {machine_lock}>/tmp/velmora-check-deb.lock
flock -w 1800 "$machine_lock" || fail "another package check holds the machine"

if [[ -n "$(package_state)" && "$(package_state)" != not-installed ]]; then
  fail "a velmora package is already on this machine ($(package_state)); remove it before checking"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-check-deb.XXXXXX")
installed=0
pulled_in=()  # packages the install brings in besides velmora; removed with it
cleanup() {
  if ((installed)); then
    apt_get purge -y -qq velmora "${pulled_in[@]}" >/dev/null 2>&1 ||
      "${sudo_cmd[@]}" dpkg --purge velmora "${pulled_in[@]}" >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

echo "== package $(basename "$deb"): $(du -k "$deb" | cut -f1) KiB, installed size $(dpkg-deb -f "$deb" Installed-Size) KiB"
echo "Depends: $(dpkg-deb -f "$deb" Depends)"
[[ "$(basename "$deb")" == "velmora_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "the package is not named after version $version"

echo "== lintian"
# Lintian's tags are its verdict; errors fail the check, warnings are shown.
lintian --fail-on error --display-info "$deb" || fail "lintian reports errors"

echo "== no build paths in the programs"
dpkg-deb -x "$deb" "$work/root"
for program in "$work/root/usr/bin/velmora-sender" "$work/root/usr/bin/velmora-listen" "$work/root$helper"; do
  [[ -x "$program" ]] || fail "missing in the package: ${program#"$work/root"}"
  if strings -a "$program" | grep -F "$repo_root"; then
    fail "${program#"$work/root"} holds a path of this machine"
  fi
done

echo "== install"
before=$(velmora_paths)
mapfile -t pulled_in < <(apt_get install -s --no-install-recommends "$deb" 2>/dev/null |
  awk '/^Inst / && $2 != "velmora" {print $2}')
((${#pulled_in[@]} == 0)) || echo "the install also brings in (removed again afterwards): ${pulled_in[*]}"
installed=1
apt_get install -y -qq --no-install-recommends "$deb" >/dev/null
[[ "$(package_state)" == installed ]] || fail "the package did not install"

[[ "$(command -v velmora-sender)" == /usr/bin/velmora-sender ]] ||
  fail "velmora-sender on PATH is $(command -v velmora-sender || echo nothing)"
[[ "$(velmora-sender --version)" == "velmora-sender $version" ]] ||
  fail "--version prints '$(velmora-sender --version)', expected 'velmora-sender $version'"
[[ "$(velmora-sender --help | head -n 3)" == $'PC Velmora Sender\n\nUsage:' ]] || fail "--help prints no usage text"
[[ -x "$helper" ]] || fail "no installed helper at $helper"
[[ "$(command -v velmora-listen)" == /usr/bin/velmora-listen ]] ||
  fail "velmora-listen on PATH is $(command -v velmora-listen || echo nothing)"
[[ "$(velmora-listen --help | head -n 3)" == $'PC Velmora Listener\n\nUsage:' ]] ||
  fail "velmora-listen --help prints no usage text"

echo "== installed sender streams through the installed helper; installed listener receives it"
output=$(env -u VELMORA_CAPTURE_HELPER VELMORA_INSTALLED_SENDER="$(command -v velmora-sender)" \
  VELMORA_INSTALLED_HELPER="$helper" VELMORA_INSTALLED_LISTENER="$(command -v velmora-listen)" \
  "$e2e_tests" --gtest_filter='InstalledPackage.*' 2>&1) ||
  fail "the installed programs failed their end-to-end tests:"$'\n'"$output"
grep -q '^\[  PASSED  \] 2 tests' <<<"$output" && ! grep -q SKIPPED <<<"$output" ||
  fail "the end-to-end tests of the installed programs did not all run:"$'\n'"$output"
grep '^\[       OK \]' <<<"$output"

echo "== desktop entry, metainfo, icons, manual pages, user service"
desktop-file-validate "/usr/share/applications/$app_id.desktop"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
  fail "$(appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml")"
for size in 16 22 24 32 48 64 128 256 512; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
  [[ "$(identify -format '%m %wx%h' "$icon")" == "PNG ${size}x${size}" ]] || fail "icon $icon is wrong"
done
# Each page with an option it must describe: velmora-listen's is made from the README.
for page_and_option in velmora-sender:--version velmora-listen:--fixed-delay; do
  program=${page_and_option%%:*}
  [[ "$(man -w "$program")" == "/usr/share/man/man1/$program.1.gz" ]] || fail "man finds no page for $program"
  scripts/check-manual-page.sh "/usr/share/man/man1/$program.1.gz" "${page_and_option#*:}" ||
    fail "the manual page of $program is faulty"
done
unit=/usr/lib/systemd/user/velmora-sender.service
systemd-analyze verify "$unit" || fail "systemd-analyze rejects $unit"
[[ ! -e /etc/systemd/user/default.target.wants/velmora-sender.service ]] || fail "the user service is enabled"

echo "== purge"
apt_get purge -y -qq velmora "${pulled_in[@]}" >/dev/null
installed=0
[[ "$(package_state)" == "" || "$(package_state)" == not-installed ]] || fail "velmora is still known to dpkg"
while read -r entry; do
  path=/${entry#./}
  [[ -d "$work/root/${entry#./}" && ! -L "$work/root/${entry#./}" ]] && continue
  [[ ! -e "$path" ]] || fail "left behind: $path"
done < <(cd "$work/root" && find . -mindepth 1)
after=$(velmora_paths)
[[ "$after" == "$before" ]] || fail "left behind:"$'\n'"$(comm -13 <(echo "$before") <(echo "$after"))"
echo "check-deb: all checks passed"
