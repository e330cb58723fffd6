#!/usr/bin/env bash
# Installs what is missing, builds the library with its simulated card and tests, and runs every
# test under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
