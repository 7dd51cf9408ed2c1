#!/usr/bin/env bash
# End-to-end cost of decryption: `quarrow` on the JPEG and the Flate
# documents of bench/extract.sh, plain and encrypted by qpdf with 256-bit
# AES (empty user password), medians side by side in one run, writing into
# a RAM-backed directory. The goal: encrypted at most 1.10 x plain.
# Needs: hyperfine, qpdf, and what bench/extract.sh needs to make the files.
#   bench/crypt.sh [BUILD_DIR] [SCALE]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scale=${2:-1}
cli=$(realpath "$build/quarrow")
shm=${BENCH_DIR:-/dev/shm}/quarrow-bench
mkdir -p "$shm"
for kind in jpeg flate; do
  pdf=$(bench/extract.sh "$build" "make-$kind" "$scale" | tail -n1)
  enc=${pdf%.pdf}-aes256.pdf
  [ -f "$enc" ] || qpdf --stream-data=preserve --encrypt '' owner-pw 256 -- "$pdf" "$enc"
  echo "== $kind: $pdf ($(du -h "$pdf" | cut -f1)), encrypted $(du -h "$enc" | cut -f1)"
  hyperfine -N --warmup 1 --runs 9 --export-json "$shm/crypt-$kind.json" \
    -p "rm -rf $shm/o-c" \
    -n plain "$cli $pdf $shm/o-c" \
    -n aes256 "$cli $enc $shm/o-c" >/dev/null
  python3 - "$shm/crypt-$kind.json" <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
print(f"median s: plain {r['plain']:.3f}  aes256 {r['aes256']:.3f}  ratio {r['aes256']/r['plain']:.3f}")
PY
done
rm -rf "$shm/o-c"
