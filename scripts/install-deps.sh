#!/usr/bin/env bash
# Installs the Debian packages that are missing. Usage: install-deps.sh build|test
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
  xvfb xauth openbox wmctrl xdotool imagemagick zbar-tools librsvg2-bin libgl1-mesa-dri
  python3 procps
  clang-14 libclang-rt-14-dev
)

wanted=("${build_packages[@]}")
if [[ "${1:-build}" == "test" ]]; then
  wanted+=("${test_packages[@]}")
fi

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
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
