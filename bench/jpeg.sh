#!/usr/bin/env bash
# JPEG decoding side by side, in one run, into a RAM-backed directory:
#   codec - bench_jpeg: our decoder against libjpeg-turbo's on photo-like
#           pictures of 4 to 24 megapixels (4:2:0 and 4:4:4, baseline and
#           progressive);
#   pdf   - `quarrow --jpeg png -j 1` against `pdfimages -png` and
#           `mutool extract -r` on extract.sh's JPEG document (RGB JPEG
#           pages) and on the same pages as CMYK JPEGs, which mutool has to
#           decode too (it writes RGB JPEGs as stored, even with -r).
# Needs: hyperfine, img2pdf, imagemagick, mupdf-tools, poppler-utils.
#   bench/jpeg.sh [BUILD_DIR] [codec|pdf|all] [SCALE]
# SCALE multiplies the number of pages (default 0.25: 15 pages).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
scale=${3:-0.25}
cli=$(realpath "$build/quarrow")
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$shm"

make_cmyk_pdf() {
  local rgb=$1 pdf=${1%.pdf}-cmyk.pdf
  if [ ! -f "$pdf" ]; then
    rm -rf "$shm/cmyk" && mkdir -p "$shm/cmyk/src"
    (cd "$shm/cmyk/src" && mutool extract "$rgb" >/dev/null 2>&1)
    for f in "$shm"/cmyk/src/*.jpg; do
      convert "$f" -colorspace CMYK -quality 92 "$shm/cmyk/$(basename "$f")"
    done
    img2pdf "$shm"/cmyk/*.jpg -o "$pdf"
    rm -rf "$shm/cmyk"
  fi
  echo "$pdf"
}

run_pdf() {
  local pdf=$1
  echo "== $pdf ($(du -h "$pdf" | cut -f1)), one thread"
  rm -rf "$shm/o-q" "$shm/o-p" "$shm/o-m"
  mkdir -p "$shm/o-p" "$shm/o-m"
  # Each run writes the same files over the last run's.
  hyperfine -N --warmup 1 --runs 3 --export-json "$shm/jpegmode.json" \
    -n quarrow "$cli -q -j 1 --jpeg png $pdf $shm/o-q" \
    -n pdfimages "pdfimages -png $pdf $shm/o-p/img" \
    -n mutool "sh -c 'cd $shm/o-m && mutool extract -r $pdf'"
  python3 - "$shm/jpegmode.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
q = r["quarrow"]
print(f"median s: quarrow {q:.3f}  pdfimages {r['pdfimages']:.3f}  mutool {r['mutool']:.3f}")
print(f"pdfimages / quarrow = {r['pdfimages']/q:.2f}x   mutool / quarrow = {r['mutool']/q:.2f}x")
PY
  echo "files: quarrow $(ls "$shm/o-q" | sed 's/.*\.//' | sort | uniq -c | tr '\n' ' ')" \
    "pdfimages $(ls "$shm/o-p" | sed 's/.*\.//' | sort | uniq -c | tr '\n' ' ')" \
    "mutool $(ls "$shm/o-m" | sed 's/.*\.//' | sort | uniq -c | tr '\n' ' ')"
}

case $which in
  codec) "$build/bench/bench_jpeg" 5 ;;
  pdf | all)
    [ "$which" = all ] && "$build/bench/bench_jpeg" 5
    rgb=$(bash bench/extract.sh "$build" make-jpeg "$scale")
    run_pdf "$rgb"
    run_pdf "$(make_cmyk_pdf "$rgb")"
    ;;
esac
