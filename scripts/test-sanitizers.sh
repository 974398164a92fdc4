#!/usr/bin/env bash
# Builds the whole test suite with AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer
# (clang) and runs it headless; any report fails the run.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SANITIZER_BUILD_DIR:-$top/build-sanitizers}
"$top/scripts/install-deps.sh" --tests --cluster clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_SANITIZE=ON -DORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)"

export QT_QPA_PLATFORM=offscreen
# LeakSanitizer runs with AddressSanitizer; no suppressions are needed.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
cd "$build"
ctest --output-on-failure -j"$(nproc)"
