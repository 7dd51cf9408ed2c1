#!/usr/bin/env bash
# The loader's whole-file scan where it shows: `--list --json` against
# `pdfimages -list` on the documents of bench/extract.sh (JPEG 0.2 and 1,
# Flate), and JPEG pass-through of the 264 MB JPEG document against one `cp`
# of it, side by side with hyperfine (medians). With OLD_BUILD, that
# build's figures in the same runs. Output goes to a folder of its own
# (LOADSCAN_OUT, default /dev/shm/quarrow-loadscan), so runs of the other
# benchmarks beside it are not disturbed.
# Needs: hyperfine, img2pdf, imagemagick, poppler-utils.
#   bench/loadscan.sh [BUILD_DIR] [list|copy|all] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
which=${2:-all}
runs=${3:-21}
out=${LOADSCAN_OUT:-/dev/shm/quarrow-loadscan}
mkdir -p "$out"
builds=(${OLD_BUILD:+"$OLD_BUILD"} "$build")
jpeg_small=$(bash bench/extract.sh "$build" make-jpeg 0.2 | tail -n1)
jpeg=$(bash bench/extract.sh "$build" make-jpeg 1 | tail -n1)
flate=$(bash bench/extract.sh "$build" make-flate 1 | tail -n1)

medians() {  # json, reference command name, label
  python3 - "$@" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
ref = r[sys.argv[2]]
print(sys.argv[3] + ": " + "  ".join(f"{k} {v * 1000:.1f} ms ({v / ref:.2f}x)" for k, v in r.items()))
PY
}

run_list() {
  echo "== --list --json against pdfimages -list, medians of $runs"
  for pdf in "$jpeg_small" "$jpeg" "$flate"; do
    local args=()
    for b in "${builds[@]}"; do args+=(-n "$b" "$b/quarrow --list --json $pdf"); done
    hyperfine -N --warmup 3 --runs "$runs" --export-json "$out/list.json" "${args[@]}" \
      -n pdfimages "pdfimages -list $pdf" >/dev/null
    medians "$out/list.json" pdfimages "$(basename "$pdf") ($(du -h "$pdf" | cut -f1))"
  done
}

run_copy() {
  echo "== JPEG pass-through of $(basename "$jpeg") ($(du -h "$jpeg" | cut -f1)) against cp, medians of $runs"
  local args=()
  for b in "${builds[@]}"; do
    args+=(-n "$b -j1" "$b/quarrow -q -j1 $jpeg $out/o" -n "$b" "$b/quarrow -q $jpeg $out/o")
  done
  hyperfine -N --warmup 2 --runs "$runs" --export-json "$out/copy.json" \
    -p "sh -c 'rm -rf $out/o; mkdir -p $out/o'" "${args[@]}" -n cp "cp $jpeg $out/o/copy.pdf" >/dev/null
  medians "$out/copy.json" cp "pass-through"
}

case $which in
  list) run_list ;;
  copy) run_copy ;;
  all) run_list; run_copy ;;
esac
rm -rf "$out/o"
