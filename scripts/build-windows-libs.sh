#!/usr/bin/env bash
# Builds the Windows (mingw-w64) libraries the sender needs from Debian's source packages into
# a prefix outside the repository, and prints that prefix. The prefix is named by a hash of the
# package versions, the compiler and this recipe, so a finished one is reused as it is; the
# link ~/.cache/velmora/mingw-current always names the current one (the windows preset's
# VELMORA_MINGW_PREFIX), so a build configured against it never holds a stale path.
# Usage: build-windows-libs.sh   (needs `install-deps.sh windows` first)
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/velmora"
cross=x86_64-w64-mingw32
cc="$cross-gcc-posix"
cxx="$cross-g++-posix"

# Source package name and the upstream version we build against.
packages=(imgui=1.86 glfw3=3.3.8 qr-code-generator=1.8.0 libstb=0.0~git20220908 googletest=1.12)

candidate_version() {  # source package name -> newest Debian version with the wanted upstream
  local name=$1 upstream=$2
  apt-cache showsrc "$name" | awk -v up="$upstream" '
    /^Version: / { v = $2; sub(/^[0-9]+:/, "", v); if (index(v, up) == 1) print $2 }' | sort -V | tail -1
}

pinned=()
for entry in "${packages[@]}"; do
  name=${entry%%=*}
  version=$(candidate_version "$name" "${entry#*=}")
  if [[ -z "$version" ]]; then
    echo "build-windows-libs: no source package $name ${entry#*=} (is the deb-src entry there?)" >&2
    exit 1
  fi
  pinned+=("$name=$version")
done

key=$( {
  printf '%s\n' "${pinned[@]}"
  "$cxx" --version | head -1
  # Contents only: the checkout's location must not change the key, or every fresh clone
  # would build the libraries again.
  cat "$0" "$repo/cmake/mingw-w64-x86_64.cmake"
} | sha256sum | cut -c1-16)
prefix="$cache_root/mingw-$key"
current="$HOME/.cache/velmora/mingw-current"
name_current() {
  mkdir -p "$(dirname "$current")"
  ln -sfn "$prefix" "$current"
}
if [[ -f "$prefix/.complete" ]]; then
  name_current
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/.libs-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
rm -rf "$prefix"
mkdir -p "$prefix/include" "$prefix/lib/pkgconfig"
jobs=$(nproc)

echo "Building the Windows libraries into $prefix" >&2
cd "$work"
# The mirror may lack a package's Debian part; the original tarball is what gets compiled, so
# unpack that alone (its checksum is still checked against the .dsc) when the rest is missing.
apt-get source --download-only -qq "${pinned[@]}" >apt-source.log 2>&1 || true
unpack() {  # name version -> directory of the unpacked source
  local name=$1 version=$2 dsc
  dsc="${name}_${version}.dsc"
  [[ -f "$dsc" ]] || { cat apt-source.log >&2; echo "build-windows-libs: $dsc not fetched" >&2; return 1; }
  if dpkg-source -x "$dsc" "src-$name" >/dev/null 2>&1; then
    echo "$work/src-$name"
    return
  fi
  local orig
  orig=$(awk '/^Files:/ { files = 1; next } /^[^ ]/ { files = 0 } files && $3 ~ /orig\.tar/ { print $1, $3 }' "$dsc")
  echo "${orig% *}  ${orig#* }" | md5sum -c --quiet - >&2
  mkdir "src-$name"
  tar -xf "${orig#* }" -C "src-$name" --strip-components=1
  echo "$work/src-$name"
}

declare -A source_dir
for entry in "${pinned[@]}"; do
  source_dir[${entry%%=*}]=$(unpack "${entry%%=*}" "${entry#*=}")
done
stb_src=${source_dir[libstb]}
imgui_src=${source_dir[imgui]}
glfw_src=${source_dir[glfw3]}
qr_src=${source_dir[qr-code-generator]}
gtest_src=${source_dir[googletest]}

opt=(-O2 -DNDEBUG)

# stb: the three single-file parts the window uses (images, fonts, rectangle packing).
mkdir -p "$prefix/include/stb" stb
cp "$stb_src"/stb_image.h "$stb_src"/stb_truetype.h "$stb_src"/stb_rect_pack.h "$prefix/include/stb/"
printf '#define STB_IMAGE_IMPLEMENTATION\n#define STB_TRUETYPE_IMPLEMENTATION\n#define STB_RECT_PACK_IMPLEMENTATION\n#include "stb_rect_pack.h"\n#include "stb_truetype.h"\n#include "stb_image.h"\n' >stb/stb.c
"$cc" "${opt[@]}" -I"$prefix/include/stb" -c stb/stb.c -o stb/stb.o
"$cross-ar" rcs "$prefix/lib/libstb.a" stb/stb.o
cat >"$prefix/lib/pkgconfig/stb.pc" <<EOF
prefix=$prefix
Name: stb
Description: single-file public domain libraries
Version: ${pinned[3]#*=}
Cflags: -I\${prefix}/include/stb
Libs: -L\${prefix}/lib -lstb
EOF

# GLFW with its own CMake build.
cmake -S "$glfw_src" -B glfw -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF \
  -DCMAKE_C_COMPILER_LAUNCHER= >glfw.log 2>&1 || { cat glfw.log >&2; exit 1; }
cmake --build glfw -j "$jobs" >>glfw.log 2>&1 || { cat glfw.log >&2; exit 1; }
cmake --install glfw >>glfw.log 2>&1

# GoogleTest and GoogleMock for the unit tests that run under Wine.
cmake -S "$gtest_src" -B gtest -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-w64-x86_64.cmake" -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >gtest.log 2>&1 || { cat gtest.log >&2; exit 1; }
cmake --build gtest -j "$jobs" >>gtest.log 2>&1 || { cat gtest.log >&2; exit 1; }
cmake --install gtest >>gtest.log 2>&1

# Dear ImGui: the core and the GLFW and OpenGL 3 backends, with stb from the library above
# (the way Debian builds it).
mkdir -p imgui "$prefix/include/imgui/backends"
imgui_flags=("${opt[@]}" -I"$imgui_src" -I"$prefix/include"
  -DIMGUI_DISABLE_STB_RECT_PACK_IMPLEMENTATION '-DIMGUI_STB_RECT_PACK_FILENAME=<stb/stb_rect_pack.h>'
  -DIMGUI_DISABLE_STB_TRUETYPE_IMPLEMENTATION '-DIMGUI_STB_TRUETYPE_FILENAME=<stb/stb_truetype.h>')
imgui_objects=()
for source in "$imgui_src"/imgui.cpp "$imgui_src"/imgui_draw.cpp "$imgui_src"/imgui_tables.cpp \
  "$imgui_src"/imgui_widgets.cpp "$imgui_src"/imgui_demo.cpp \
  "$imgui_src"/backends/imgui_impl_glfw.cpp "$imgui_src"/backends/imgui_impl_opengl3.cpp; do
  object="imgui/$(basename "$source" .cpp).o"
  "$cxx" "${imgui_flags[@]}" -c "$source" -o "$object" &
  imgui_objects+=("$object")
done
wait
"$cross-ar" rcs "$prefix/lib/libimgui.a" "${imgui_objects[@]}"
cp "$imgui_src"/*.h "$prefix/include/imgui/"
cp "$imgui_src"/backends/imgui_impl_glfw.h "$imgui_src"/backends/imgui_impl_opengl3.h \
  "$imgui_src"/backends/imgui_impl_opengl3_loader.h "$prefix/include/imgui/backends/"
cat >"$prefix/lib/pkgconfig/imgui.pc" <<EOF
prefix=$prefix
Name: imgui
Description: Dear ImGui with the GLFW and OpenGL 3 backends
Version: ${pinned[0]#*=}
Requires.private: stb
Cflags: -I\${prefix}/include/imgui
Libs: -L\${prefix}/lib -limgui -lstb
EOF

# QR Code generator, C++ part.
mkdir -p qr "$prefix/include/qrcodegen"
"$cxx" "${opt[@]}" -std=c++17 -c "$qr_src/cpp/qrcodegen.cpp" -o qr/qrcodegen.o
"$cross-ar" rcs "$prefix/lib/libqrcodegencpp.a" qr/qrcodegen.o
cp "$qr_src/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
Name: qrcodegencpp
Description: QR Code generator library (C++)
Version: ${pinned[2]#*=}
Cflags: -I\${prefix}/include -I\${prefix}/include/qrcodegen
Libs: -L\${prefix}/lib -lqrcodegencpp
EOF

# Boost's header-only parts from the Debian package, through a directory that holds nothing
# else: the whole of /usr/include would shadow mingw's own C headers.
mkdir -p "$prefix/boost-include"
ln -s /usr/include/boost "$prefix/boost-include/boost"

# The licences of what the programs link statically, shipped with them.
mkdir -p "$prefix/licenses"
cp "$imgui_src/LICENSE.txt" "$prefix/licenses/imgui.txt"
cp "$glfw_src/LICENSE.md" "$prefix/licenses/glfw.txt"
cp "$stb_src/LICENSE" "$prefix/licenses/stb.txt"
sed -n '1,/^ \*\//p' "$qr_src/cpp/qrcodegen.cpp" >"$prefix/licenses/qrcodegen.txt"
for runtime in gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev; do
  if [[ -f "/usr/share/doc/$runtime/copyright" ]]; then
    cp "/usr/share/doc/$runtime/copyright" "$prefix/licenses/$runtime.txt"
  fi
done

printf '%s\n' "${pinned[@]}" >"$prefix/versions.txt"
touch "$prefix/.complete"
# Prefixes of earlier versions or recipes are of no further use (the link to the current one
# matches the pattern too, and is made anew below).
for old in "$cache_root"/mingw-*; do
  if [[ "$old" != "$prefix" && ! -L "$old" && -f "$old/.complete" ]]; then
    rm -rf "$old"
  fi
done
name_current
echo "$prefix"
