#!/usr/bin/env bash
# End-to-end extraction against the peers, side by side in one run, all
# writing into a RAM-backed directory:
#   jpeg  - a few hundred MB of JPEG pages: quarrow vs `mutool extract`, and
#           quarrow's time as a multiple of copying the file once;
#   flate - large Flate RGB images with PNG predictors: quarrow vs
#           `mutool extract` and `pdfimages -png`, with peak RSS and output size.
# Needs: hyperfine, img2pdf, imagemagick, mupdf-tools, poppler-utils.
#   bench/extract.sh [BUILD_DIR] [jpeg|flate|all|make-jpeg|make-flate] [SCALE]
# (make-*: only write the document, and print its path.)
# SCALE multiplies the number of pages (default 1; 0.1 for a smoke run).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
scale=${3:-1}
cli=$(realpath "$build/quarrow")
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$shm"
pages() { python3 -c "import math;print(max(2, int(math.ceil($1*$scale))))"; }

make_jpeg_pdf() {
  local n; n=$(pages 60)
  local pdf=$shm/jpeg-$n.pdf
  if [ ! -f "$pdf" ]; then
    for i in $(seq 1 "$n"); do
      convert -size 2400x1800 plasma:fractal -seed "$i" +noise Gaussian -quality 92 "$shm/j$i.jpg" 2>/dev/null ||
        convert -size 2400x1800 xc:gray +noise Random -quality 92 "$shm/j$i.jpg"
    done
    img2pdf "$shm"/j*.jpg -o "$pdf"
    rm -f "$shm"/j*.jpg
  fi
  echo "$pdf"
}

make_flate_pdf() {
  local n; n=$(pages 30)
  local pdf=$shm/flate-$n.pdf
  if [ ! -f "$pdf" ]; then
    for i in $(seq 1 "$n"); do
      convert -seed "$i" -size 2000x1500 plasma:fractal -blur 0x1 -depth 8 "PNG24:$shm/p$i.png"
    done
    img2pdf "$shm"/p*.png -o "$pdf"
    rm -f "$shm"/p*.png
  fi
  echo "$pdf"
}

rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n1; }
outsize() { du -sb "$1" | cut -f1; }

run_jpeg() {
  local pdf; pdf=$(make_jpeg_pdf)
  echo "== JPEG pass-through: $pdf ($(du -h "$pdf" | cut -f1))"
  hyperfine -N --warmup 1 --runs 5 --export-json "$shm/jpeg.json" \
    -p "sh -c 'rm -rf $shm/o-q $shm/o-m $shm/o-cp; mkdir -p $shm/o-m'" \
    -n quarrow "$cli $pdf $shm/o-q" \
    -n mutool "sh -c 'cd $shm/o-m && mutool extract $pdf'" \
    -n copy "cp $pdf $shm/o-cp"
  python3 - "$shm/jpeg.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"median s: quarrow {r['quarrow']:.3f}  mutool {r['mutool']:.3f}  copy {r['copy']:.3f}")
print(f"mutool / quarrow = {r['mutool']/r['quarrow']:.2f}x   quarrow / copy = {r['quarrow']/r['copy']:.2f}x")
PY
}

run_flate() {
  local pdf; pdf=$(make_flate_pdf)
  echo "== Flate RGB with predictors: $pdf ($(du -h "$pdf" | cut -f1))"
  hyperfine -N --warmup 1 --runs 3 --export-json "$shm/flate.json" \
    -p "sh -c 'rm -rf $shm/o-q $shm/o-m; mkdir -p $shm/o-m'" \
    -n quarrow "$cli $pdf $shm/o-q" \
    -n mutool "sh -c 'cd $shm/o-m && mutool extract $pdf'"
  # pdfimages takes minutes here: one timed run, which also gives its RSS.
  rm -rf "$shm/o-p"; mkdir -p "$shm/o-p"
  local tp
  tp=$(/usr/bin/time -f '%e %M' pdfimages -png "$pdf" "$shm/o-p/img" 2>&1 | tail -n1)
  echo "pdfimages -png, one run: ${tp%% *} s"
  python3 - "$shm/flate.json" "${tp%% *}" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
p = float(sys.argv[2])
print(f"median s: quarrow {r['quarrow']:.3f}  mutool {r['mutool']:.3f}  pdfimages {p:.3f}")
print(f"mutool / quarrow = {r['mutool']/r['quarrow']:.2f}x   pdfimages / quarrow = {p/r['quarrow']:.2f}x")
PY
  rm -rf "$shm/o-q" "$shm/o-m"; mkdir -p "$shm/o-m"
  local rq rm_
  rq=$(rss "$cli" "$pdf" "$shm/o-q")
  rm_=$(cd "$shm/o-m" && rss mutool extract "$pdf")
  echo "peak RSS KiB: quarrow $rq  mutool $rm_  pdfimages ${tp##* }"
  echo "output bytes: quarrow $(outsize "$shm/o-q")  mutool $(outsize "$shm/o-m")  pdfimages $(outsize "$shm/o-p")"
}

case $which in
  make-jpeg) make_jpeg_pdf ;;
  make-flate) make_flate_pdf ;;
  jpeg) run_jpeg ;;
  flate) run_flate ;;
  all) run_jpeg; run_flate ;;
esac
