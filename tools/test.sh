#!/usr/bin/env bash
# Installs what is missing, builds the library with its simulated card and tests, and runs every
# test under Wine; then builds the pixel kernels natively and runs their tests (the benchmark is
# built there too, but not run).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh
build=${BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-mingw.cmake
cmake --build "$build"
status=0
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" || status=$?

# The native kernel tests run whatever the Windows tests gave; the script fails if either did.
native=${NATIVE_BUILD_DIR:-$build-native}
cmake -S native -B "$native" -G Ninja
cmake --build "$native"
ctest --test-dir "$native" --output-on-failure -j "$(nproc)" || status=$?
exit $status
