#!/usr/bin/env bash
# Builds the Debian package, dist/velmora_<version>_<arch>.deb, with the package preset: Debian's
# compiler flags (hardening, and source paths mapped away), no tests, and no build-tree place for
# the capture helper.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh package
cmake --preset package >/dev/null
cmake --build --preset package
ls dist/velmora_*.deb
