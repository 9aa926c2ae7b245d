#!/usr/bin/env bash
# Builds the Debian package: dist/velmora_<version>_<arch>.deb
# A build of its own in build-deb/, with Debian's compiler flags (hardening, and source paths
# mapped away), no tests, and no build-tree place for the capture helper.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CFLAGS=$(dpkg-buildflags --get CFLAGS)
CXXFLAGS=$(dpkg-buildflags --get CXXFLAGS)
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
CPPFLAGS=$(dpkg-buildflags --get CPPFLAGS)
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS" LDFLAGS

cmake -S . -B build-deb -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF -DVELMORA_BUILD_TREE_HELPER=OFF \
  -DVELMORA_DESKTOP_FILES=ON >/dev/null
cmake --build build-deb -j "$(nproc)"
(cd build-deb && cpack -G DEB -B "$PWD/../dist" >/dev/null)
rm -rf dist/_CPack_Packages
ls dist/velmora_*.deb
