#!/usr/bin/env bash
# JPEG decoding side by side, in one run, into a RAM-backed directory:
#   codec - bench_jpeg: our decoder against libjpeg-turbo's on photo-like
#           pictures of 4 to 24 megapixels (4:2:0 and 4:4:4, baseline and
#           progressive);
#   pdf   - the JPEG modes at one thread against `pdfimages -png` and
#           MuPDF where MuPDF decodes the JPEGs (`mutool extract -r` writes
#           RGB JPEGs as stored, so it is not timed on them):
#           - extract.sh's JPEG document (RGB JPEG pages): `quarrow --jpeg
#             png` (and with `--png native`) against `mutool draw` at the
#             pages' 96 dpi, which renders each page to exactly its image's
#             pixels (a decode, an identity draw and an RGB PNG a page);
#           - the same pages as CMYK JPEGs: `quarrow --jpeg png` against
#             `mutool extract -r`, which decodes and converts them;
#           - the same RGB JPEGs with soft masks (bench/smask_pdf.py):
#             `quarrow --jpeg masked` against `mutool extract -a` of the
#             image objects, both writing each decoded JPEG with its alpha.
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

make_smask_pdf() {
  local rgb=$1 pdf=${1%.pdf}-smask.pdf
  if [ ! -f "$pdf" ]; then
    rm -rf "$shm/smask" && mkdir -p "$shm/smask"
    (cd "$shm/smask" && mutool extract "$rgb" >/dev/null 2>&1)
    python3 bench/smask_pdf.py "$pdf" "$shm"/smask/*.jpg
    rm -rf "$shm/smask"
  fi
  echo "$pdf"
}

# run_pdf PDF QUARROW_OPTIONS MUTOOL_NAME MUTOOL_COMMAND (run in the
# output folder): hyperfine medians, one thread each.
run_pdf() {
  local pdf=$1 qopts=$2 mname=$3 mcmd=$4
  echo "== $pdf ($(du -h "$pdf" | cut -f1)), one thread"
  rm -rf "$shm/o-q" "$shm/o-n" "$shm/o-p" "$shm/o-m"
  mkdir -p "$shm/o-p" "$shm/o-m"
  # Each run writes the same files over the last run's.
  hyperfine -N --warmup 1 --runs 3 --export-json "$shm/jpegmode.json" \
    -n quarrow "$cli -q -j 1 $qopts $pdf $shm/o-q" \
    -n native "$cli -q -j 1 $qopts --png native $pdf $shm/o-n" \
    -n pdfimages "pdfimages -png $pdf $shm/o-p/img" \
    -n mutool "sh -c 'cd $shm/o-m && $mcmd'"
  python3 - "$shm/jpegmode.json" "$qopts" "$mname" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
q, n = r["quarrow"], r["native"]
print(f"median s: quarrow {sys.argv[2]} {q:.3f}  (--png native {n:.3f})  "
      f"pdfimages -png {r['pdfimages']:.3f}  {sys.argv[3]} {r['mutool']:.3f}")
print(f"pdfimages / quarrow = {r['pdfimages']/q:.2f}x ({r['pdfimages']/n:.2f}x native)   "
      f"mutool / quarrow = {r['mutool']/q:.2f}x ({r['mutool']/n:.2f}x native)")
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
    # img2pdf sets the pages at 96 dpi: rendered at 96, a page is its image.
    run_pdf "$rgb" "--jpeg png" "mutool draw -r 96" "mutool draw -q -r 96 -o p%d.png $rgb"
    cmyk=$(make_cmyk_pdf "$rgb")
    run_pdf "$cmyk" "--jpeg png" "mutool extract -r" "mutool extract -r $cmyk"
    smask=$(make_smask_pdf "$rgb")
    # smask_pdf.py numbers page i's image 10 + 4i: mutool extracts those
    # alone (with -a, each merged with its mask), not the masks as well.
    objs=$(python3 -c "import sys; print(' '.join(str(10 + 4 * i) for i in range(int(sys.argv[1]))))" \
      "$(pdfinfo "$smask" | awk '/^Pages:/ {print $2}')")
    run_pdf "$smask" "--jpeg masked" "mutool extract -a" "mutool extract -a $smask $objs"
    ;;
esac
