#!/usr/bin/env bash
# The parallel window on a document that mixes JPEG and Flate pages (two
# JPEG pages, 2400 x 1800, then one Flate RGB page, 2000 x 1500, with PNG
# predictors): quarrow -j 1, 2, 4, 8 and the default, wall time (median of
# hyperfine) and peak RSS (/usr/bin/time), and the speed-up over -j1 as a
# fraction of N, with the CPU time of each run and the cores' worth it
# had (CPU time over wall time): a run that does the work of -j1 on fewer
# cores than it asked for was held back by the machine, not by the window.
# The load average before and after, and for -j1 and -j8 the involuntary
# context switches (preempted by other processes) against the voluntary
# ones (waits of its own). With OLD_BUILD, the same for that build in the
# same run.
# Needs: hyperfine, img2pdf, imagemagick.
#   bench/window.sh [BUILD_DIR] [PAGES]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
n=${2:-48}
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$shm"
pdf=$shm/mixed-$n.pdf
if [ ! -f "$pdf" ]; then
  files=()
  for i in $(seq 1 "$n"); do
    f=$(printf '%s/m%03d' "$shm" "$i")
    if (( i % 3 == 0 )); then
      convert -seed "$i" -size 2000x1500 plasma:fractal -blur 0x1 -depth 8 "PNG24:$f.png"
      files+=("$f.png")
    else
      convert -size 2400x1800 plasma:fractal -seed "$i" +noise Gaussian -quality 92 "$f.jpg"
      files+=("$f.jpg")
    fi
  done
  img2pdf "${files[@]}" -o "$pdf"
  rm -f "${files[@]}"
fi
echo "== $pdf ($(du -hL "$pdf" | cut -f1)), $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for b in ${OLD_BUILD:+"$OLD_BUILD"} "$build"; do
  cli=$(realpath "$b/quarrow")
  args=()
  for j in 1 2 4 8 0; do
    args+=(-n "j$j" "$cli -q -j $j $pdf $shm/o-w")
  done
  hyperfine -N --warmup 1 --runs 5 --export-json "$shm/window.json" -p "rm -rf $shm/o-w" "${args[@]}" >/dev/null
  echo "-- $b"
  python3 - "$shm/window.json" <<'PY'
import json, sys
res = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
r = {k: x["median"] for k, x in res.items()}
cpu = {k: x["user"] + x["system"] for k, x in res.items()}  # means, as is x["mean"]
one = r["j1"]
for j in (1, 2, 4, 8):
    k = f"j{j}"
    print(f"-j{j}: {r[k]:.3f} s  speed-up {one / r[k]:.2f}x = {one / r[k] / j:.2f} N"
          f"  CPU {cpu[k]:.2f} s, {cpu[k] / res[k]['mean']:.1f} cores")
print(f"default: {r['j0']:.3f} s  CPU {cpu['j0']:.2f} s, {cpu['j0'] / res['j0']['mean']:.1f} cores")
PY
  for j in 1 8 0; do
    rm -rf "$shm/o-w"
    echo "-j$j $(/usr/bin/time -f 'peak RSS %M KiB, %e s, switches %c involuntary %w voluntary' "$cli" -q -j "$j" "$pdf" "$shm/o-w" 2>&1 >/dev/null | tail -n1)"
  done
  echo "load average $(cut -d' ' -f1-3 /proc/loadavg)"
done
