#!/usr/bin/env bash
# The hostile documents of tests/support/hostile.cpp through the program:
# peak RSS and wall time of each, at the default thread count and with -j1,
# and the files written. Each run is cut off after LIMIT seconds (default
# 120), reported as "timeout".
#   bench/hostile.sh [BUILD_DIR] [LIMIT]
# The documents are written by the build's make_hostile (tests on).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
limit=${2:-120}
cli=$(realpath "$build/quarrow")
maker=$(realpath "$build/tests/make_hostile")
work=${BENCH_DIR:-/dev/shm}/quarrow-hostile
rm -rf "$work"
mkdir -p "$work/in"
"$maker" "$work/in" >/dev/null
printf '%-28s %9s %6s  %8s %9s %6s  %8s\n' document bytes files seconds "peak MiB" files "-j1 s"
for pdf in "$work"/in/*.pdf; do
  name=$(basename "$pdf" .pdf)
  row=$(printf '%-28s %9s' "$name" "$(stat -c %s "$pdf")")
  for j in default 1; do
    out=$work/out-$name-$j
    rm -rf "$out"
    args=(-q)
    [ "$j" = 1 ] && args+=(-j 1)
    if /usr/bin/time -f '%e %M' -o "$work/time" timeout "$limit" "$cli" "${args[@]}" "$pdf" "$out" \
      >/dev/null 2>&1 || [ -s "$work/time" ]; then
      read -r secs kib < <(tail -n 1 "$work/time")
      files=$(find "$out" -type f 2>/dev/null | wc -l)
      if grep -q "status 124" "$work/time"; then secs=timeout; fi
    else
      secs=failed kib=0 files=0
    fi
    if [ "$j" = default ]; then
      row+=$(printf ' %6s  %8s %9s' "$files" "$secs" "$((kib / 1024))")
    else
      row+=$(printf ' %6s  %8s' "$files" "$secs")
    fi
    rm -rf "$out"
  done
  echo "$row"
done
rm -rf "$work"
