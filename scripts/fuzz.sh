#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer and runs each for a bounded time, seeded with
# the committed corpus (fuzz/corpus/<target>/) and given the target's
# dictionary of tokens when it has one (fuzz/<target>.dict). Fails on any
# finding.
#   scripts/fuzz.sh [TOTAL_SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
total=${1:-60}
build=build-fuzz
jobs=$(nproc 2>/dev/null || echo 2)
CC=clang CXX=clang++ cmake -S . -B "$build" -DQUARROW_BUILD_FUZZ=ON -DQUARROW_BUILD_TESTS=OFF \
  -DQUARROW_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARROW_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_pdf fuzz_inflate fuzz_png fuzz_inline fuzz_security fuzz_function fuzz_ccitt \
  fuzz_jpeg fuzz_jbig2
targets=(pdf inflate png inline security function ccitt jpeg jbig2)
per=$(( total / ${#targets[@]} ))
((per > 0)) || per=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for t in "${targets[@]}"; do
  work=$(mktemp -d)
  cp -r fuzz/corpus/$t/. "$work"/ 2>/dev/null || true
  [ "$t" = pdf ] && cp examples/sample.pdf "$work"/
  dict=()
  [ -f fuzz/$t.dict ] && dict=(-dict=fuzz/$t.dict)
  echo "-- fuzz_$t for ${per}s"
  "$build/fuzz/fuzz_$t" "${dict[@]}" -max_total_time="$per" -max_len=65536 -timeout=60 \
    -rss_limit_mb=4096 -artifact_prefix="$build/crash-$t-" -print_final_stats=1 "$work" 2>&1 |
    tail -n 12
  rm -rf "$work"
done
