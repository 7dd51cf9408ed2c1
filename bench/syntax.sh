#!/usr/bin/env bash
# The readers of PDF syntax (lexer, dictionary reader, filter chain, page
# walk) against an older build, in instructions (callgrind; the machine's
# timings swing too much for a 2% bound), both builds in the same run:
#   load  - `quarrow -count` of bench_load's 100,000-page document
#   jpeg  - `quarrow -j1` of the JPEG document (extract.sh make-jpeg)
#   flate - `quarrow -j1` of the Flate document (extract.sh make-flate)
#   list  - `quarrow --list` of 3,000 pages of one 8 x 8 image each, every
#           second one Indexed over a Flate palette stream
# Needs: valgrind; img2pdf and imagemagick (extract.sh); python3 with pikepdf.
#   bench/syntax.sh OLD_BUILD NEW_BUILD [SCALE]   (SCALE as for extract.sh; default 0.1)
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
scale=${3:-0.1}
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$shm"

load_pdf=$shm/bench_load_100000.pdf
if [ ! -f "$load_pdf" ]; then
  "$new/bench/bench_load" "$shm" >/dev/null
fi
jpeg_pdf=$(bash bench/extract.sh "$new" make-jpeg "$scale")
flate_pdf=$(bash bench/extract.sh "$new" make-flate "$scale")
list_pdf=$shm/list-3000.pdf
py=python3
for p in python3 /usr/bin/python3; do
  if "$p" -c 'import pikepdf' 2>/dev/null; then py=$p; break; fi
done
if [ ! -f "$list_pdf" ]; then
  "$py" - "$list_pdf" <<'PY'
import sys, zlib
import pikepdf
pdf = pikepdf.new()
pal = pdf.make_stream(zlib.compress(bytes(range(256)) * 3), Filter=pikepdf.Name.FlateDecode)
for i in range(3000):
    pix = bytes((i + k) % 256 for k in range(64))
    cs = pikepdf.Array([pikepdf.Name.Indexed, pikepdf.Name.DeviceRGB, 255, pal]) if i % 2 else pikepdf.Name.DeviceGray
    img = pdf.make_stream(zlib.compress(pix), Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image,
                          Width=8, Height=8, BitsPerComponent=8, ColorSpace=cs,
                          Filter=pikepdf.Name.FlateDecode)
    page = pdf.add_blank_page(page_size=(72, 72))
    page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=img))
    page.Contents = pdf.make_stream(b"q 72 0 0 72 0 0 cm /Im0 Do Q")
pdf.save(sys.argv[1])
PY
fi

# Instructions of one run of the program of build $1 with the rest as arguments.
instructions() {
  local b=$1
  shift
  LD_LIBRARY_PATH=$b valgrind --tool=callgrind --callgrind-out-file=/dev/null "$b/quarrow" "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}

printf '%-6s %16s %16s %9s\n' job old new new/old
row() {
  local name=$1
  shift
  rm -rf "$shm/o-old" "$shm/o-new"
  local a b
  a=$(instructions "$old" "${@/OUT/$shm/o-old}")
  b=$(instructions "$new" "${@/OUT/$shm/o-new}")
  printf '%-6s %16s %16s %9s\n' "$name" "$a" "$b" "$(python3 -c "print(f'{$b/$a:.4f}')")"
}
row load -count "$load_pdf"
row jpeg -j1 -q "$jpeg_pdf" OUT
row flate -j1 -q "$flate_pdf" OUT
row list --list "$list_pdf"
rm -rf "$shm/o-old" "$shm/o-new"
