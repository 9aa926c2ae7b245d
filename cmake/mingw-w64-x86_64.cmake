# Cross-compiles for 64-bit Windows with Debian's mingw-w64 (posix threads: std::thread and
# std::mutex need them). The C and C++ runtimes and winpthreads are linked statically, so the
# programs need no DLL beside them.
#
# VELMORA_MINGW_PREFIX (cache variable or environment) names the prefix that
# scripts/build-windows-libs.sh fills with the third-party libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_AR x86_64-w64-mingw32-ar CACHE FILEPATH "")
set(CMAKE_RANLIB x86_64-w64-mingw32-ranlib CACHE FILEPATH "")

if(NOT VELMORA_MINGW_PREFIX AND DEFINED ENV{VELMORA_MINGW_PREFIX})
  set(VELMORA_MINGW_PREFIX "$ENV{VELMORA_MINGW_PREFIX}")
endif()
# Try-compile projects read this file again and need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELMORA_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
if(VELMORA_MINGW_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${VELMORA_MINGW_PREFIX}")
  # pkg-config looks in the prefix only, never at the build machine's Linux libraries.
  set(ENV{PKG_CONFIG_LIBDIR} "${VELMORA_MINGW_PREFIX}/lib/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(Boost_INCLUDE_DIR "${VELMORA_MINGW_PREFIX}/boost-include" CACHE PATH "")
  set(Boost_NO_BOOST_CMAKE ON CACHE BOOL "")
  set(Boost_NO_SYSTEM_PATHS ON CACHE BOOL "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
