#!/usr/bin/env bash
# Extraction on all cores against the peers, side by side in one run, all
# writing into a RAM-backed directory: the JPEG and Flate documents of
# bench/extract.sh, a scanned-page document (grey Flate pages), and a batch
# of many small mixed documents. quarrow at 1, 2, 4, 8 and all cores
# against `mutool extract`, `pdfimages -all` and PyMuPDF (one process per
# document for the peers; quarrow takes the batch in one run with -o),
# with wall and CPU time.
# Needs: hyperfine, img2pdf, imagemagick, mupdf-tools, poppler-utils,
# python3-fitz.
#   bench/threads.sh [BUILD_DIR] [SCALE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scale=${2:-1}
cli=$(realpath "$build/quarrow")
shm=${BENCH_DIR:-/dev/shm}/quarrow-threads
mkdir -p "$shm"
cores=$(nproc)
pages() { python3 -c "import math;print(max(2, int(math.ceil($1*$scale))))"; }

jpeg=$(BENCH_DIR=${BENCH_DIR:-/dev/shm} bash bench/extract.sh "$build" make-jpeg "$scale" 2>/dev/null | tail -n1)
flate=$(BENCH_DIR=${BENCH_DIR:-/dev/shm} bash bench/extract.sh "$build" make-flate "$scale" 2>/dev/null | tail -n1)

make_scan_pdf() {
  local n; n=$(pages 40)
  local pdf=$shm/scan-$n.pdf
  if [ ! -f "$pdf" ]; then
    for i in $(seq 1 "$n"); do
      convert -size 2480x3508 xc:white -fill black -pointsize 28 \
        -draw "text 100,$((200 + i)) 'Page $i of a scanned report'" +noise Impulse \
        -colorspace Gray -depth 8 "PNG8:$shm/s$i.png" 2>/dev/null ||
        convert -size 2480x3508 xc:gray +noise Impulse -colorspace Gray -depth 8 "PNG8:$shm/s$i.png"
    done
    img2pdf "$shm"/s*.png -o "$pdf"
    rm -f "$shm"/s*.png
  fi
  echo "$pdf"
}

make_batch() {
  local n; n=$(pages 300)
  local dir=$shm/batch-$n
  if [ ! -d "$dir" ]; then
    mkdir -p "$dir"
    for i in $(seq 1 "$n"); do
      if (( i % 3 == 0 )); then
        convert -size 640x480 plasma:fractal -seed "$i" -quality 85 "$shm/b.jpg" 2>/dev/null
        img2pdf "$shm/b.jpg" -o "$dir/doc$i.pdf"
      else
        convert -size 800x600 plasma:fractal -seed "$i" -depth 8 "PNG24:$shm/b.png" 2>/dev/null
        img2pdf "$shm/b.png" -o "$dir/doc$i.pdf"
      fi
    done
    rm -f "$shm/b.jpg" "$shm/b.png"
  fi
  echo "$dir"
}

scan=$(make_scan_pdf)
batch=$(make_batch)

pymupdf=$shm/pymupdf_extract.py
cat > "$pymupdf" <<'PY'
import sys, fitz
doc = fitz.open(sys.argv[1])
out = sys.argv[2]
n = 0
for page in doc:
    for img in page.get_images(full=True):
        d = doc.extract_image(img[0])
        n += 1
        open(f"{out}/img{n}.{d['ext']}", "wb").write(d["image"])
PY

cpu_of() {  # cpu_of CMD...: user+sys seconds of one run
  /usr/bin/time -f '%U %S' "$@" 2>&1 >/dev/null | tail -n1 | awk '{print $1 + $2}'
}

for pdf in "$jpeg" "$flate" "$scan"; do
  echo "== $(basename "$pdf") ($(du -h "$pdf" | cut -f1)), $cores cores"
  args=()
  for j in 1 2 4 8 "$cores"; do
    args+=(-n "quarrow -j$j" "$cli -q -j$j $pdf $shm/o-q")
  done
  hyperfine -N --warmup 1 --runs 3 --export-json "$shm/t.json" \
    -p "sh -c 'rm -rf $shm/o-q $shm/o-m $shm/o-p $shm/o-f; mkdir -p $shm/o-m $shm/o-p $shm/o-f'" \
    "${args[@]}" \
    -n mutool "sh -c 'cd $shm/o-m && mutool extract $pdf'" \
    -n pymupdf "/usr/bin/python3 $pymupdf $pdf $shm/o-f" >/dev/null
  # pdfimages takes minutes on Flate pages: one timed run.
  rm -rf "$shm/o-p"; mkdir -p "$shm/o-p"
  tp=$(/usr/bin/time -f '%e' pdfimages -all "$pdf" "$shm/o-p/img" 2>&1 | tail -n1)
  rm -rf "$shm/o-q"
  c1=$(cpu_of "$cli" -q -j1 "$pdf" "$shm/o-q"); rm -rf "$shm/o-q"
  cn=$(cpu_of "$cli" -q -j"$cores" "$pdf" "$shm/o-q"); rm -rf "$shm/o-q"
  python3 - "$shm/t.json" "$c1" "$cn" "$tp" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
r["pdfimages -all (1 run)"] = float(sys.argv[4])
one = r["quarrow -j1"]
for k, v in r.items():
    extra = f"  speed-up {one / v:.2f}x" if k.startswith("quarrow") else f"  {k} / quarrow -j1 {v / one:.2f}x"
    print(f"  {k:16s} {v:8.3f} s{extra}")
allc = [k for k in r if k.startswith("quarrow")][-1]
print(f"  all cores / mutool = {r[allc] / r['mutool']:.3f}x   CPU all cores / one thread = "
      f"{float(sys.argv[3]) / max(float(sys.argv[2]), 1e-9):.2f}x")
PY
done

echo "== batch of $(ls "$batch" | wc -l) documents"
hyperfine -N --warmup 1 --runs 3 --export-json "$shm/b.json" \
  -p "sh -c 'rm -rf $shm/o-q $shm/o-m; mkdir -p $shm/o-m'" \
  -n "quarrow -o (all cores)" "sh -c '$cli -q -o $shm/o-q $batch/*.pdf >/dev/null'" \
  -n "quarrow -o -j1" "sh -c '$cli -q -j1 -o $shm/o-q $batch/*.pdf >/dev/null'" \
  -n "mutool per document" "sh -c 'cd $shm/o-m && for f in $batch/*.pdf; do mutool extract \$f >/dev/null; done'" >/dev/null
python3 - "$shm/b.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for k, v in r.items():
    print(f"  {k:24s} {v:8.3f} s")
print(f"  quarrow all cores / mutool = {r['quarrow -o (all cores)'] / r['mutool per document']:.3f}x")
PY
rm -rf "$shm/o-q" "$shm/o-m" "$shm/o-p" "$shm/o-f"
