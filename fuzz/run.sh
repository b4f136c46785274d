#!/usr/bin/env bash
# Usage: fuzz/run.sh [SECONDS]
# Builds every libFuzzer target of fuzz/CMakeLists.txt with clang-14 (address
# and undefined-behaviour sanitizers) in ./build-fuzz and runs each for SECONDS
# (default 60), starting from its seeds in fuzz/corpus/<name>/. Inputs that
# reach new code are kept in build-fuzz/corpus/<name>/ for the next run; a
# crashing input is written to build-fuzz/artifacts/ and ends the run with a
# failure.
set -euo pipefail
seconds="${1:-60}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-fuzz"

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-14 -DONDREL_FUZZ=ON -DONDREL_BUILD_TESTS=OFF \
  "${launcher[@]}" >/dev/null
cmake --build "$build" --target fuzz --parallel "${ONDREL_JOBS:-$(nproc)}"

mkdir -p "$build/artifacts" "$build/logs"
for target in "$build"/fuzz/fuzz-*; do
  name="${target##*/fuzz-}"
  work="$build/corpus/$name"
  log="$build/logs/$name.log"
  mkdir -p "$work"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
    -artifact_prefix="$build/artifacts/$name-")
  if [ -f "$root/fuzz/$name.dict" ]; then options+=(-dict="$root/fuzz/$name.dict"); fi
  echo "== fuzzing $name for ${seconds}s (log: $log)"
  status=0
  "$target" "${options[@]}" "$work" "$root/fuzz/corpus/$name" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$log" >&2
    echo "== $name failed (exit $status); the input is in $build/artifacts/" >&2
    exit "$status"
  fi
  grep -E '^(Done [0-9]+ runs|stat::(number_of_executed_units|peak_rss_mb))' "$log"
done
