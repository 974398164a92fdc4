#!/usr/bin/env bash
# Configures and builds in Release into build/ (or $BUILD_DIR); further arguments go to cmake
# (-DORVANTA_BUILD_TESTS=OFF, -DORVANTA_BUILD_BENCH=ON).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
cmake --build "$build" -j"$(nproc)"
