#!/usr/bin/env bash
# Pixel conversion of the common colour spaces, this build against an older
# one, side by side: one document per space (8-bit grey, RGB, CMYK, Indexed
# over RGB, and a Separation through a type 2 tint transform), each page one
# 1200 x 1200 Flate image, written with pikepdf. For each document:
#   - wall time of both programs on one thread (hyperfine, medians), and the
#     ratio new / old;
#   - instructions of the whole run (callgrind), new / old: both write the
#     same files (but for the Separation document, which an old build without
#     tint transforms writes as grey), so the difference is the program's
#     own work.
# Needs: hyperfine, valgrind, python3-pikepdf.
#   bench/colours.sh OLD_BUILD_DIR [NEW_BUILD_DIR] [PAGES]
# An old build whose program lacks -j (a single-threaded one) is run as is.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "${1:?usage: bench/colours.sh OLD_BUILD_DIR [NEW_BUILD_DIR] [PAGES]}")
new=$(realpath "${2:-build}")
pages=${3:-4}
dir=${BENCH_DIR:-/dev/shm}/quarrow-colours
mkdir -p "$dir"

/usr/bin/python3 - "$dir" "$pages" <<'EOF'
import sys, zlib
from pathlib import Path
import pikepdf

out, pages = Path(sys.argv[1]), int(sys.argv[2])
W = H = 1200

def samples(n, seed):
    # a smooth field with some noise: compresses as photos do
    row = bytes(((x * 3 + seed * 40) ^ (x >> 3)) & 0xFF for x in range(n // H + 1))
    return b"".join(row[y % 7 : y % 7 + n // H] for y in range(H))[:n]

def doc(name, n, cs, **extra):
    path = out / f"{name}.pdf"
    if path.exists():
        return
    pdf = pikepdf.new()
    for p in range(pages):
        img = pikepdf.Stream(pdf, zlib.compress(samples(n * W * H, p), 6))
        img.Type, img.Subtype = pikepdf.Name.XObject, pikepdf.Name.Image
        img.Width, img.Height, img.BitsPerComponent = W, H, 8
        img.ColorSpace, img.Filter = cs(pdf), pikepdf.Name.FlateDecode
        page = pdf.add_blank_page(page_size=(W, H))
        page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=img))
        page.Contents = pdf.make_stream(f"q {W} 0 0 {H} 0 0 cm /Im0 Do Q".encode())
    pdf.save(path)

name = pikepdf.Name
doc("grey", 1, lambda pdf: name.DeviceGray)
doc("rgb", 3, lambda pdf: name.DeviceRGB)
doc("cmyk", 4, lambda pdf: name.DeviceCMYK)
palette = bytes((i * 7 + c * 85) & 0xFF for i in range(256) for c in range(3))
doc("indexed", 1, lambda pdf: pikepdf.Array([name.Indexed, name.DeviceRGB, 255, pikepdf.String(palette)]))

def separation(pdf):
    fn = pdf.make_indirect(pikepdf.Dictionary(FunctionType=2, Domain=[0, 1], C0=[0, 0, 0, 0],
                                              C1=[0.1, 0.9, 0.3, 0.2], N=1))
    return pikepdf.Array([name.Separation, name("/Spot"), name.DeviceCMYK, fn])

doc("separation", 1, separation)
EOF

opts() {  # the options that make BUILD's program run on one thread, quietly
  if "$1/quarrow" --help 2>&1 | grep -q -- ' -j N'; then echo "-q -j1"; fi
}

instructions() {  # instructions BUILD PDF: Ir of one extraction (callgrind)
  local cg="$dir/cg.out"
  rm -rf "$dir/o"
  # shellcheck disable=SC2046
  valgrind --tool=callgrind --callgrind-out-file="$cg" "$1/quarrow" $(opts "$1") "$2" "$dir/o" \
    >/dev/null 2>&1
  callgrind_annotate "$cg" | sed -n 's/^ *\([0-9,]*\) (100.0%) *PROGRAM TOTALS.*/\1/p' | tr -d ,
  rm -rf "$cg" "$dir/o"
}

printf '| document | old (s) | new (s) | new / old | Ir old | Ir new | new / old |\n'
printf '|---|---|---|---|---|---|---|\n'
for name in grey rgb cmyk indexed separation; do
  pdf=$dir/$name.pdf
  hyperfine -w 1 -r "${RUNS:-7}" --export-json "$dir/h.json" \
    "$old/quarrow $(opts "$old") $pdf $dir/o1; rm -rf $dir/o1" \
    "$new/quarrow $(opts "$new") $pdf $dir/o2; rm -rf $dir/o2" >/dev/null
  read -r to tn < <(python3 -c "import json;r=json.load(open('$dir/h.json'))['results'];print(r[0]['median'],r[1]['median'])")
  io=$(instructions "$old" "$pdf")
  in=$(instructions "$new" "$pdf")
  python3 -c "print('| $name | %.3f | %.3f | %.2f | %d | %d | %.3f |' % ($to, $tn, $tn / $to, $io, $in, $in / $io))"
done
rm -rf "$dir/o" "$dir/o1" "$dir/o2" "$dir/h.json"
