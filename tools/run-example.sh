#!/usr/bin/env bash
# Installs what is missing, builds the SDK (the library, its import libraries and the example
# application, all that cmake --install lays out), and runs the example under Wine. It writes the
# cropped picture to <build>/examples/tormeli_example.bmp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
./tools/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
cmake --build "$build" --target tormeli_sdk
build=$(cd "$build" && pwd)
cd "$build/examples"
# The tests' Wine prefix serves the example too.
TORMELI_WINE_BUILD_DIR="$build/tests" "$root/cmake/wine-run.sh" ./tormeli_example.exe tormeli_example.bmp
echo "Picture: $build/examples/tormeli_example.bmp"
