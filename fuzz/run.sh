#!/usr/bin/env bash
# Builds every fuzz target (fuzz/NAME_fuzz.cpp) with clang under AddressSanitizer+UBSan in BUILD and
# runs each for SECONDS from its seeds in fuzz/corpus/NAME_fuzz/. New inputs go to
# BUILD/fuzz-corpus/NAME_fuzz/, never into the committed seeds. A crash, a sanitizer report, a leak or
# a timeout stops with a non-zero status; the input that caused it is BUILD/fuzz-findings/NAME_fuzz-*.
#   fuzz/run.sh [SECONDS] [BUILD]     (defaults: 300, build-fuzz)
set -euo pipefail
seconds="${1:-300}"
build="${2:-build-fuzz}"
cd "$(dirname "$0")/.."

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DLUMAQC_FUZZ=ON -DLUMAQC_BENCH=OFF \
  -DCMAKE_C_COMPILER="${FUZZ_CC:-clang-14}" -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++-14}"
targets=()
for source in fuzz/*_fuzz.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build "$build" -j "${JOBS:-2}" --target "${targets[@]}"

mkdir -p "$build/fuzz-findings"
for target in "${targets[@]}"; do
  work="$build/fuzz-corpus/$target"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
  echo "== $target: ${seconds} s"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=3072 -print_final_stats=1 \
    -artifact_prefix="$build/fuzz-findings/$target-" "$work" "${seeds[@]}"
done
