#!/usr/bin/env bash
# One large Flate image on one thread and on six, side by side in one run:
# hyperfine medians of -j1 and -j6 on a generated 64-megapixel RGB
# document (bench/big_image.py), with and without PNG predictors, the
# ratio printed; then the peak RSS of each. With OLD_BUILD, that build's
# figures in the same runs. Documents are made once in BENCH_DIR (default
# /dev/shm).
# Needs: hyperfine.
#   bench/big_image.sh [BUILD_DIR] [W H]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
w=${2:-8000}
h=${3:-8000}
dir=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$dir"
builds=(${OLD_BUILD:+"$OLD_BUILD"} "$build")
out=$dir/o-big

for kind in predictor plain; do
  pdf=$dir/big-$kind-${w}x$h.pdf
  pdf_args=()
  [ "$kind" = predictor ] && pdf_args=(--predictor)
  [ -f "$pdf" ] || python3 bench/big_image.py "$pdf" "${pdf_args[@]}" "$w" "$h"
  echo "== $(basename "$pdf") ($(du -h "$pdf" | cut -f1)), medians"
  args=()
  for b in "${builds[@]}"; do
    for j in 1 6; do args+=(-n "$b -j$j" "$b/quarrow -q -j$j $pdf $out"); done
  done
  hyperfine -N --warmup 1 --runs 5 --export-json "$dir/big.json" \
    -p "sh -c 'rm -rf $out; mkdir -p $out'" "${args[@]}" >/dev/null
  python3 - "$dir/big.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for k, v in r.items():
    if k.endswith("-j6"):
        one = r[k[:-1] + "1"]
        print(f"{k[:-4]}: -j1 {one:.3f} s  -j6 {v:.3f} s  {one / v:.2f}x")
PY
  for b in "${builds[@]}"; do
    for j in 1 6; do
      rm -rf "$out"; mkdir -p "$out"
      echo "$b -j$j peak RSS: $(/usr/bin/time -f '%M' "$b/quarrow" -q -j$j "$pdf" "$out" 2>&1 >/dev/null | tail -n1) KiB"
    done
  done
done
rm -rf "$out"
