#!/usr/bin/env bash
# --list with placements against the listing before them and against
# `pdfimages -list`, with hyperfine, on four documents written here:
#   handles - 200 pages, 400 Flate images of 600 x 600 drawn once each (the
#             document of bench_handles);
#   jpeg    - 60 pages of one JPEG each (img2pdf; bench/extract.sh's);
#   draws   - 100 pages, each drawing 4 images 500 times under q/cm/Q
#             inside a Form, with 40 KB of text operators (content read
#             for placements is the cost here);
#   inline  - 100 pages of 300 small inline images each.
# Medians of RUNS runs, side by side in one hyperfine call per document.
# Needs: hyperfine, poppler-utils, python3.
#   bench/list.sh OLD_BUILD NEW_BUILD [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "${1:?usage: bench/list.sh OLD_BUILD NEW_BUILD [RUNS]}")
new=$(realpath "${2:?usage: bench/list.sh OLD_BUILD NEW_BUILD [RUNS]}")
runs=${3:-10}
dir=${BENCH_DIR:-/dev/shm}/quarrow-bench-list
mkdir -p "$dir"

python3 - "$dir" <<'PY'
import os, sys, zlib
d = sys.argv[1]

def write(path, objs):
    out = bytearray(b"%PDF-1.5\n")
    off = {}
    for n in sorted(objs):
        off[n] = len(out)
        b = objs[n]
        if isinstance(b, tuple):
            dct, data = b
            out += b"%d 0 obj\n<< %s /Length %d >>\nstream\n" % (n, dct.encode(), len(data))
            out += data + b"\nendstream\nendobj\n"
        else:
            out += b"%d 0 obj\n%s\nendobj\n" % (n, b.encode())
    size = max(objs) + 1
    x = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % off[n]) if n in off else b"0000000000 65535 f \n"
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
    open(path, "wb").write(out)

def doc(path, pages, shared, page):
    """shared: {num: body}; page(i) -> (resources, content, {num: body}) with
    numbers from 100 + 10 i."""
    objs = {1: "<< /Type /Catalog /Pages 2 0 R >>", 3: "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"}
    objs.update(shared)
    kids = []
    for i in range(pages):
        base = 100 + 10 * i
        res, content, more = page(i, base)
        objs.update(more)
        objs[base] = ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources %s "
                      "/Contents %d 0 R >>" % (res, base + 1))
        objs[base + 1] = ("/Filter /FlateDecode", zlib.compress(content))
        kids.append("%d 0 R" % base)
    objs[2] = "<< /Type /Pages /Kids [%s] /Count %d >>" % (" ".join(kids), pages)
    write(path, objs)

gray = ("/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceGray "
        "/BitsPerComponent 8 /Filter /FlateDecode", zlib.compress(bytes(range(64)) * 64))

# draws: 4 images shared by every page; a Form per page draws them 500
# times; 1,200 lines of text beside.
def draws(i, base):
    body = " ".join("q %d 0 0 %d %d %d cm /I%d Do Q" % (10 + j % 7, 10 + j % 5, j % 600,
                                                        (j * 7) % 780, j % 4) for j in range(500))
    form = ("/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /XObject << /I0 4 0 R "
            "/I1 5 0 R /I2 6 0 R /I3 7 0 R >> >> /Filter /FlateDecode", zlib.compress(body.encode()))
    text = "BT /F1 10 Tf 72 720 Td " + " ".join(
        "(%d Lorem ipsum dolor sit amet) Tj 0 -12 Td" % j for j in range(1200)) + " ET"
    res = "<< /Font << /F1 3 0 R >> /XObject << /Fm %d 0 R >> >>" % (base + 2)
    return res, ("q /Fm Do Q " + text).encode(), {base + 2: form}

doc(os.path.join(d, "draws.pdf"), 100, {4: gray, 5: gray, 6: gray, 7: gray}, draws)

# inline: 300 inline images of 4 x 4 a page.
# Samples that differ, so that the content does not shrink past the
# 20 x the content decoder accepts.
def inline(i, base):
    body = "\n".join("q 8 0 0 8 %d %d cm BI /W 4 /H 4 /BPC 8 /CS /G ID %s EI Q" % (
        (j % 70) * 8, (j // 70) * 8, "".join(chr(33 + (i * 7919 + j * 131 + k * 17) % 90)
                                             for k in range(16))) for j in range(300))
    return "<< >>", body.encode("latin-1"), {}

doc(os.path.join(d, "inline.pdf"), 100, {}, inline)
PY

[ -f "$dir/jpeg.pdf" ] || cp "$(BENCH_DIR=$dir bash bench/extract.sh "$new" make-jpeg 1 | tail -n1)" "$dir/jpeg.pdf"
if [ ! -f "$dir/handles.pdf" ]; then
  # bench_handles removes its document; the same one, kept.
  python3 - "$dir/handles.pdf" <<'PY'
import sys, zlib
out = bytearray(b"%PDF-1.4\n"); off = {}; objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
kids = []
n = 10
for p in range(200):
    page, cont, a, b = n, n + 1, n + 2, n + 3
    n += 4
    for k, num in enumerate((a, b)):
        data = zlib.compress(bytes(((x * (p + 1) + k) & 255) for x in range(600 * 3)) * 600, 1)
        objs[num] = b"<< /Type /XObject /Subtype /Image /Width 600 /Height 600 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length %d >>\nstream\n" % len(data) + data + b"\nendstream"
    c = b"q 300 0 0 300 0 0 cm /A Do Q q 300 0 0 300 300 400 cm /B Do Q"
    objs[cont] = b"<< /Length %d >>\nstream\n" % len(c) + c + b"\nendstream"
    objs[page] = b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /A %d 0 R /B %d 0 R >> >> /Contents %d 0 R >>" % (a, b, cont)
    kids.append(b"%d 0 R" % page)
objs[2] = b"<< /Type /Pages /Kids [" + b" ".join(kids) + b"] /Count 200 >>"
for k in sorted(objs):
    off[k] = len(out); out += b"%d 0 obj\n" % k + objs[k] + b"\nendobj\n"
size = max(objs) + 1; x = len(out)
out += b"xref\n0 %d\n0000000000 65535 f \n" % size
for k in range(1, size):
    out += (b"%010d 00000 n \n" % off[k]) if k in off else b"0000000000 65535 f \n"
out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (size, x)
open(sys.argv[1], "wb").write(out)
PY
fi

for doc in handles jpeg draws inline; do
  pdf=$dir/$doc.pdf
  echo "== $doc ($(du -h "$pdf" | cut -f1), $("$new/quarrow" -count "$pdf") images, $("$new/quarrow" --list "$pdf" | tail -n +2 | wc -l) placement rows; pdfimages: $(pdfimages -list "$pdf" 2>/dev/null | tail -n +3 | wc -l) rows)"
  hyperfine -N -w 2 -r "$runs" --export-json "$dir/$doc.json" \
    -n "before: --list" "$old/quarrow --list $pdf" \
    -n "placements: --list" "$new/quarrow --list $pdf" \
    -n "placements: --list --json" "$new/quarrow --list --json $pdf" \
    -n "pdfimages -list" "pdfimages -list $pdf" >/dev/null 2>&1
  # Medians: the machine is shared, and a mean takes in every other job's
  # bursts.
  python3 - "$dir/$doc.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
base = r[0]["median"]
print("| command | median | min | max | against before |")
print("|---|---|---|---|---|")
for x in r:
    print("| %s | %.1f ms | %.1f ms | %.1f ms | %.2fx |" % (
        x["command"], x["median"] * 1e3, x["min"] * 1e3, x["max"] * 1e3, x["median"] / base))
PY
done
