#!/usr/bin/env bash
# Memory and throughput at scale, side by side in one run: peak RSS of one
# thread against mutool and pdfimages, JPEG pass-through against cp and
# mutool, --list against pdfimages -list, -count, the default thread count
# under taskset, and documents of 100 MB, 1 GB and 10 GB whose image data
# are holes (bench/sparse_pdf.py). With OLD_BUILD, that build's figures in
# the same run. Documents: those of bench/extract.sh (JPEG 0.2 and 1,
# Flate), a 1 GB Flate document (ten 2000 x 1500 RGB pages repeated) and
# the sparse ones, made in SPARSE_DIR (default build-large: a real disk,
# since a hole of tmpfs takes memory when read).
# small: 10,000 pages of one 200 x 150 Flate image each (bench/small_pages.py)
# with -j1 and -j6, and -j6 under taskset -c 0-5 (six cores), with the CPU
# time and cores' worth of each and the load average.
# Needs: hyperfine, img2pdf, imagemagick, mupdf-tools, poppler-utils.
#   bench/scale.sh [BUILD_DIR] [rss|copy|list|count|taskset|large|small|all]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
sparse=${SPARSE_DIR:-build-large}
mkdir -p "$shm" "$sparse"
builds=(${OLD_BUILD:+"$OLD_BUILD"} "$build")
jpeg_small=$(bash bench/extract.sh "$build" make-jpeg 0.2 | tail -n1)
jpeg=$(bash bench/extract.sh "$build" make-jpeg 1 | tail -n1)
flate=$(bash bench/extract.sh "$build" make-flate 1 | tail -n1)

flate_1g() {
  local pdf=$shm/flate-1g.pdf
  if [ ! -f "$pdf" ]; then
    local files=()
    for i in $(seq 1 10); do
      convert -seed "$i" -size 2000x1500 plasma:fractal -blur 0x1 -depth 8 "PNG24:$shm/g$i.png"
    done
    for r in $(seq 1 36); do for i in $(seq 1 10); do files+=("$shm/g$i.png"); done; done
    img2pdf "${files[@]}" -o "$pdf"
    rm -f "$shm"/g*.png
  fi
  echo "$pdf"
}

rss() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -n1; }
out() { rm -rf "$shm/o-s"; mkdir -p "$shm/o-s"; }

run_rss() {
  local big; big=$(flate_1g)
  echo "== peak RSS KiB, one thread (quarrow -j1; mutool extract; pdfimages -j for JPEG, -png for Flate)"
  for pdf in "$jpeg_small" "$jpeg" "$flate" "$big"; do
    local line="$(basename "$pdf") ($(du -h "$pdf" | cut -f1)):"
    for b in "${builds[@]}"; do out; line+=" $b $(rss "$b/quarrow" -q -j1 "$pdf" "$shm/o-s")"; done
    out; line+=" mutool $(cd "$shm/o-s" && rss mutool extract "$pdf")"
    case $pdf in
      *jpeg*) out; line+=" pdfimages $(rss pdfimages -j "$pdf" "$shm/o-s/i")" ;;
      *) if [ "$pdf" = "$flate" ]; then out; line+=" pdfimages $(rss pdfimages -png "$pdf" "$shm/o-s/i")"; fi ;;
    esac
    echo "$line"
  done
  for b in "${builds[@]}"; do
    out; echo "$b default threads on $(basename "$big"): $(rss "$b/quarrow" -q "$big" "$shm/o-s") KiB"
  done
}

run_copy() {
  echo "== JPEG pass-through: $jpeg ($(du -h "$jpeg" | cut -f1)), medians"
  local args=()
  for b in "${builds[@]}"; do
    args+=(-n "$b -j1" "$b/quarrow -q -j1 $jpeg $shm/o-s" -n "$b" "$b/quarrow -q $jpeg $shm/o-s")
  done
  hyperfine -N --warmup 1 --runs 7 --export-json "$shm/copy.json" \
    -p "sh -c 'rm -rf $shm/o-s; mkdir -p $shm/o-s'" "${args[@]}" \
    -n mutool "sh -c 'cd $shm/o-s && mutool extract $jpeg'" -n cp "cp $jpeg $shm/o-s/copy.pdf" >/dev/null
  python3 - "$shm/copy.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
for k, v in r.items():
    print(f"{k}: {v:.3f} s  {v / r['cp']:.2f}x cp  {r['mutool'] / v:.2f}x mutool's speed")
PY
}

run_list() {
  echo "== --list --json against pdfimages -list, medians"
  for pdf in "$jpeg_small" "$jpeg" "$flate"; do
    local args=()
    for b in "${builds[@]}"; do args+=(-n "$b" "$b/quarrow --list --json $pdf"); done
    hyperfine -N --warmup 2 --runs 15 --export-json "$shm/list.json" "${args[@]}" \
      -n pdfimages "pdfimages -list $pdf" >/dev/null
    python3 - "$shm/list.json" "$(basename "$pdf")" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(sys.argv[2] + ": " + "  ".join(f"{k} {v * 1000:.1f} ms ({v / r['pdfimages']:.2f}x)" for k, v in r.items()))
PY
  done
}

run_count() {
  echo "== -count, medians"
  for pdf in "$flate" "$jpeg"; do
    local args=()
    for b in "${builds[@]}"; do args+=(-n "$b" "$b/quarrow -count $pdf"); done
    hyperfine -N --warmup 1 --runs 5 --export-json "$shm/count.json" "${args[@]}" >/dev/null
    python3 - "$shm/count.json" "$(basename "$pdf")" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(sys.argv[2] + ": " + "  ".join(f"{k} {v:.3f} s" for k, v in r.items()))
PY
  done
}

run_taskset() {
  echo "== taskset -c 0-1 on $(basename "$flate"): peak RSS KiB and wall s"
  for b in "${builds[@]}"; do
    for j in "" "-j2"; do
      out; echo "$b ${j:-default}: $(/usr/bin/time -f '%M KiB %e s' taskset -c 0-1 "$b/quarrow" -q $j "$flate" "$shm/o-s" 2>&1 >/dev/null | tail -n1)"
    done
  done
}

run_large() {
  echo "== sparse documents in $sparse: wall s, s per page, peak RSS KiB (-j1)"
  for pages in 10 100 1000; do
    local pdf=$sparse/sparse-$pages.pdf
    [ -f "$pdf" ] || python3 bench/sparse_pdf.py "$pdf" "$pages"
    cat "$pdf" >/dev/null  # into the page cache first: the figures are of our own cost
    for b in "${builds[@]}"; do
      if [ "$b" != "$build" ] && [ "$pages" -gt 100 ]; then continue; fi  # the old build reads it all
      out
      local t; t=$(/usr/bin/time -f '%e %M' "$b/quarrow" -q -j1 "$pdf" "$shm/o-s" 2>&1 >/dev/null | tail -n1)
      python3 -c "import sys; e, m = sys.argv[1].split(); print(f'{sys.argv[2]} {sys.argv[3]} pages ({int(sys.argv[3]) * 10} MB): {float(e):.2f} s  {float(e) / int(sys.argv[3]) * 1000:.2f} ms/page  {m} KiB')" "$t" "$b" "$pages"
    done
  done
}

run_small() {
  local pdf=$shm/small-10000.pdf
  [ -f "$pdf" ] || python3 bench/small_pages.py "$pdf" 10000
  echo "== $(basename "$pdf"): medians, load average $(cut -d' ' -f1-3 /proc/loadavg)"
  local args=()
  for b in "${builds[@]}"; do
    args+=(-n "$b -j1" "$b/quarrow -q -j1 $pdf $shm/o-s" -n "$b -j6" "$b/quarrow -q -j6 $pdf $shm/o-s")
    args+=(-n "$b -j6 on 0-5" "taskset -c 0-5 $b/quarrow -q -j6 $pdf $shm/o-s")
  done
  hyperfine -N --warmup 1 --runs 7 --export-json "$shm/small.json" -p "rm -rf $shm/o-s" "${args[@]}" >/dev/null
  python3 - "$shm/small.json" <<'PY'
import json, sys
res = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
for k, x in res.items():
    one = res[k.split(" -j")[0] + " -j1"]["median"]
    cpu = x["user"] + x["system"]  # means, as is x["mean"]
    print(f"{k}: {x['median']:.3f} s  {one / x['median']:.2f}x  CPU {cpu:.2f} s, {cpu / x['mean']:.1f} cores")
PY
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
}

case $which in
  rss) run_rss ;;
  copy) run_copy ;;
  list) run_list ;;
  count) run_count ;;
  taskset) run_taskset ;;
  large) run_large ;;
  small) run_small ;;
  all) run_rss; run_copy; run_list; run_count; run_taskset; run_large ;;
esac
