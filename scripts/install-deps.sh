#!/usr/bin/env bash
# Installs the Debian packages that are missing. Usage: install-deps.sh build|package|test|windows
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
  python3 procps iproute2
  chromium firefox-esr webkit2gtk-driver
  clang-14 libclang-rt-14-dev
)
# Making the .deb (icons, shared-library dependencies) and checking it as an installed package.
package_packages=(
  imagemagick dpkg-dev file gzip
  lintian desktop-file-utils appstream man-db systemd
)
# The cross toolchain, Wine to run its output, the installer compiler, the tools that unpack
# Debian source packages (the Windows libraries are built from them) and the locale data that
# lets Wine run as a Korean Windows does (code page 949).
windows_packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools
  wine64 nsis dpkg-dev zip unzip imagemagick locales
)

mode="${1:-build}"
case "$mode" in
  build) wanted=("${build_packages[@]}") ;;
  package) wanted=("${build_packages[@]}" "${package_packages[@]}") ;;
  test) wanted=("${build_packages[@]}" "${test_packages[@]}" "${package_packages[@]}") ;;
  windows) wanted=("${windows_packages[@]}") ;;
  *) echo "usage: install-deps.sh build|package|test|windows" >&2; exit 2 ;;
esac

# The Windows libraries are built from Debian's source packages: the same mirror and suites
# as the machine's binary entries, written the same way, in a file of their own.
add_source_entries() {
  local binary_list=/etc/apt/sources.list.d/debian.sources
  local source_list=/etc/apt/sources.list.d/debian-src.sources
  [[ -f "$source_list" || ! -f "$binary_list" ]] && return 1
  sed 's/^Types: deb$/Types: deb-src/' "$binary_list" | "${sudo_cmd[@]}" tee "$source_list" >/dev/null
}

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
apt_updated=false
if [[ "$mode" == "windows" ]] && add_source_entries; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt_updated=true
fi

# Wine takes its code page from the Unix locale, and quietly stays with 1252 when the locale is
# not there: the Korean runs need ko_KR.UTF-8 generated.
korean_locale_missing() {
  [[ "$mode" == "windows" ]] && ! locale -a 2>/dev/null | grep -qix 'ko_KR\.utf-\?8'
}
generate_korean_locale() {
  if korean_locale_missing; then
    echo "Generating the locale ko_KR.UTF-8" >&2
    "${sudo_cmd[@]}" localedef -i ko_KR -f UTF-8 ko_KR.UTF-8
  fi
}

missing=()
for package in "${wanted[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
# The browser tests run on Node; a machine may have Node from elsewhere, which then serves.
if [[ "$mode" == "test" ]] && ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]} == 0)); then
  generate_korean_locale
  exit 0
fi

echo "Installing: ${missing[*]}" >&2
if [[ "$apt_updated" == false ]]; then
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
fi
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
generate_korean_locale
