#!/usr/bin/env bash
# Runs every fuzz target (or the ones named) for SECONDS each over its corpus, in parallel.
# Usage: scripts/fuzz.sh SECONDS [target...]
# New inputs go to build-fuzz/corpus/<target>; crashes to build-fuzz/findings/<target>.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$top/build-fuzz}
seconds=${1:?seconds per target}
shift
"$top/scripts/install-deps.sh" clang libclang-rt-14-dev
CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DORVANTA_FUZZ=ON -DORVANTA_BUILD_TESTS=OFF -DORVANTA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  mapfile -t targets < <(cd "$build/fuzz" && ls -- *_fuzz)
fi
status=0
pids=()
for target in "${targets[@]}"; do
  name=${target%_fuzz}
  mkdir -p "$build/corpus/$name" "$build/findings/$name"
  (cd "$build/findings/$name" &&
    "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 "$build/corpus/$name" "$top/fuzz/corpus/$name" \
      >"$build/findings/$name/log.txt" 2>&1) &
  pids+=($!)
done
for i in "${!pids[@]}"; do
  if wait "${pids[$i]}"; then
    echo "${targets[$i]}: clean ($(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$build/findings/${targets[$i]%_fuzz}/log.txt"))"
  else
    echo "${targets[$i]}: FINDING, see $build/findings/${targets[$i]%_fuzz}"
    status=1
  fi
done
exit $status
