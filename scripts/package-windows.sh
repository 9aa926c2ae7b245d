#!/usr/bin/env bash
# Packages a Windows build (BUILD_DIR, default build/windows, the windows preset's) into dist/:
# velmora-<version>-windows-x64.zip (both programs side by side, the READMEs and the licences)
# and the NSIS installer velmora-<version>-setup.exe.
# Usage: package-windows.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/windows}")

version=$(sed -n 's/^project(velmora VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
prefix=$(scripts/build-windows-libs.sh)
name="velmora-$version-windows-x64"

stage=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir -p "$stage/$name" dist
for program in velmora-sender.exe velmora-windows-capture.exe; do
  x86_64-w64-mingw32-strip -o "$stage/$name/$program" "$build/$program"
done
cp README.md README.ko.md "$stage/$name/"
cp -r "$prefix/licenses" "$stage/$name/licenses"
# The program's icon, as the build made it, for the Start-menu entry and the uninstaller.
cp "$build/src/velmora.ico" "$stage/$name/velmora.ico"

rm -f "dist/$name.zip" "dist/velmora-$version-setup.exe"
(cd "$stage" && zip -qr -X "$OLDPWD/dist/$name.zip" "$name")
makensis -V2 -DVERSION="$version" -DSTAGE="$stage/$name" -DOUTFILE="$PWD/dist/velmora-$version-setup.exe" \
  packaging/windows/velmora.nsi
echo "dist/$name.zip"
echo "dist/velmora-$version-setup.exe"
