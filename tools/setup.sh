#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12: the mingw-w64 cross compiler (both its
# -posix and -win32 thread models), Wine with its 32-bit part, CMake, Ninja, GoogleTest's sources,
# Python, LLVM's dlltool and lld-link for the Microsoft linker's import library and its test, and
# clang, which a test compiles the header with for 64-bit Windows; for the native kernel build the
# host's g++, GoogleTest's libraries, pkg-config, and for its benchmark Google Benchmark, libyuv
# and swscale.
# Does nothing when all is there.
set -euo pipefail

need=()
# Both thread models: -posix for the tests, -win32 for the library and its DLL.
{ command -v i686-w64-mingw32-g++-posix && command -v i686-w64-mingw32-g++-win32; } >/dev/null ||
  need+=(g++-mingw-w64-i686)
command -v wine >/dev/null || need+=(wine wine32:i386)
dpkg -s wine32:i386 >/dev/null 2>&1 || need+=(wine32:i386)
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
[ -f /usr/src/googletest/CMakeLists.txt ] || need+=(googletest)
command -v python3 >/dev/null || need+=(python3)
command -v flock >/dev/null || need+=(util-linux)
command -v llvm-dlltool >/dev/null || need+=(llvm)
command -v lld-link >/dev/null || need+=(lld)
command -v clang >/dev/null || need+=(clang)
command -v g++ >/dev/null || need+=(g++)
command -v pkg-config >/dev/null || need+=(pkg-config)
dpkg -s libgtest-dev >/dev/null 2>&1 || need+=(libgtest-dev)
dpkg -s libbenchmark-dev >/dev/null 2>&1 || need+=(libbenchmark-dev)
dpkg -s libyuv-dev >/dev/null 2>&1 || need+=(libyuv-dev)
dpkg -s libswscale-dev >/dev/null 2>&1 || need+=(libswscale-dev)

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo dpkg --add-architecture i386
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
