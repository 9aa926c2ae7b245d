#!/usr/bin/env bash
# Installs the Debian packages that are missing. Usage: install-deps.sh build|package|test
set -euo pipefail

build_packages=(
  build-essential cmake ninja-build pkg-config ccache
  libboost-dev libqrcodegencpp-dev
  libimgui-dev libglfw3-dev libgl-dev libstb-dev libfontconfig1-dev fonts-nanum fonts-dejavu-core
  librtaudio-dev libpulse-dev
)
test_packages=(
  libgtest-dev libgmock-dev libbenchmark-dev
  pulseaudio pulseaudio-utils
  pipewire pipewire-pulse wireplumber dbus-daemon
  xvfb xauth openbox wmctrl xdotool imagemagick zbar-tools librsvg2-bin libgl1-mesa-dri
  python3 procps
  chromium
  clang-14 libclang-rt-14-dev
)
# Making the .deb (icons, shared-library dependencies) and checking it as an installed package.
package_packages=(
  imagemagick dpkg-dev file gzip
  lintian desktop-file-utils appstream man-db systemd
)

wanted=("${build_packages[@]}")
case "${1:-build}" in
  package) wanted+=("${package_packages[@]}") ;;
  test) wanted+=("${test_packages[@]}" "${package_packages[@]}") ;;
esac

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# The browser tests run on Node; a machine may have Node from elsewhere, which then serves.
if [[ "${1:-build}" == "test" ]] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
