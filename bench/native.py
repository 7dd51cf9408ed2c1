#!/usr/bin/env python3
"""The native PNG mode against the RGBA mode and the peers, side by side in
one run: bytes of PNG files written, and time on one thread.

  python3 bench/native.py BUILD_DIR [--scale S] [--runs N] [--real FILE_OR_DIR ...]
                          [--images DIR ...] [--sets NAME ...] [--kinds]

Document sets (written into $BENCH_DIR, default /dev/shm, under
quarrow-native/):
  small - five pages of small grey (8 and 2-bit), palette (4-bit) and 1-bit
          images, Flate-coded;
  scan  - pages of 2480 x 3508 1-bit scans in CCITT Group 4 (text-like
          blocks and specks, via ImageMagick and img2pdf);
  photo - bench/extract.sh's Flate RGB photographs (2000 x 1500 with PNG
          predictors), 30 x SCALE pages;
  real  - the PDF files given with --real (a .pdf.gz is unpacked first);
  images - one PDF per image file (PNG, JPEG, GIF, TIFF of 2 KB or more,
          each content once) found under the folders given with --images,
          made by img2pdf where it takes the file (no alpha), else by
          ImageMagick's convert (alpha as a soft mask).
For each set: the PNG bytes of `quarrow --png rgba`, `quarrow --png native`,
`pdfimages -png -j -jp2` (JPEG and JPEG 2000 kept as stored, so only its
PNGs count) and `mutool extract` (its .png files); the median time of
--runs runs at -j1 of both quarrow modes and of pdfimages -png. --sets
measures only the sets named (default all). --kinds adds, for the real and
images sets, where the PNG bytes are: by the kind of image the PDF holds
(colour family, depth, alpha) the bytes of each side, pdfimages' soft and
stencil masks (files of their own) counted with the image they mask, and
by the form native writes, the bytes of both quarrow modes. Needs
poppler-utils, mupdf-tools, imagemagick, img2pdf.
"""

from __future__ import annotations

import argparse
import collections
import concurrent.futures
import gzip
import json
import os
import shutil
import statistics
import subprocess
import sys
import time
import zlib
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def pdf_of(pages):
    """A PDF of pages, each a list of (entries, stored bytes) images."""
    objs = {1: b"<< /Type /Catalog /Pages 2 0 R >>"}
    kids, num = [], 3
    for imgs in pages:
        page, content, num = num, num + 1, num + 2
        xobjs, text = [], b""
        for k, (entries, data) in enumerate(imgs):
            objs[num] = (
                f"<< /Type /XObject /Subtype /Image {entries} /Length {len(data)} >>\nstream\n".encode()
                + data
                + b"\nendstream"
            )
            xobjs.append(f"/Im{k} {num} 0 R")
            text += f"q 10 0 0 10 {20 * k} 0 cm /Im{k} Do Q\n".encode()
            num += 1
        objs[page] = (
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject"
            f" << {' '.join(xobjs)} >> >> /Contents {content} 0 R >>"
        ).encode()
        objs[content] = f"<< /Length {len(text)} >>\nstream\n".encode() + text + b"\nendstream"
        kids.append(f"{page} 0 R")
    objs[2] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(kids)} >>".encode()
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offs = {}
    for n in sorted(objs):
        offs[n] = len(out)
        out += f"{n} 0 obj\n".encode() + objs[n] + b"\nendobj\n"
    x = len(out)
    size = max(objs) + 1
    out += f"xref\n0 {size}\n0000000000 65535 f \n".encode()
    for n in range(1, size):
        out += f"{offs[n]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{x}\n%%EOF\n".encode()
    return bytes(out)


def rng(seed):
    state = [seed * 2654435761 % 2**32 or 1]

    def next_():
        v = state[0]
        v ^= (v << 13) & 0xFFFFFFFF
        v ^= v >> 17
        v ^= (v << 5) & 0xFFFFFFFF
        state[0] = v
        return v

    return next_


def bilevel_rows(w, h, seed, glyph=9):
    """Packed 1-bit rows (1 = white) of text-like black blocks and specks."""
    r = rng(seed)
    row_bytes = (w + 7) // 8
    bits = bytearray(b"\xff" * row_bytes * h)
    line = 3 * glyph
    for top in range(2 * glyph, h - line, line):
        x = 2 * glyph
        while x < w - 3 * glyph:
            gw = glyph // 2 + r() % glyph
            if r() % 7 == 0:
                x += gw
                continue
            for y in range(top, top + glyph):
                for xx in range(x, x + gw):
                    if (r() & 3) or (xx - x) in (0, gw - 1):
                        bits[y * row_bytes + xx // 8] &= ~(0x80 >> (xx % 8)) & 0xFF
            x += gw + 2
    for _ in range(w * h // 4000):  # specks
        y, xx = r() % h, r() % w
        bits[y * row_bytes + xx // 8] &= ~(0x80 >> (xx % 8)) & 0xFF
    return bytes(bits)


def make_small(d: Path) -> Path:
    path = d / "small.pdf"
    if path.exists():
        return path
    pal = bytes(v for i in range(16) for v in ((i * 17) & 255, (i * 53) & 255, (i * 91) & 255))
    pages = []
    for p in range(5):
        grey8 = bytes((x + y + p) & 255 for y in range(64) for x in range(64))
        grey2 = bytes(((x // 4 + y // 8 + p) & 3) * 0x55 for y in range(32) for x in range(8))
        idx = bytes((((2 * x) // 10 + y // 10 + p) % 16) << 4 | (((2 * x + 1) // 10 + y // 10 + p) % 16)
                    for y in range(80) for x in range(50))
        pages.append([
            ("/Width 64 /Height 64 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
             zlib.compress(grey8)),
            ("/Width 32 /Height 32 /BitsPerComponent 2 /ColorSpace /DeviceGray /Filter /FlateDecode",
             zlib.compress(grey2)),
            ("/Width 100 /Height 80 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 15 <"
             + pal.hex() + ">] /Filter /FlateDecode", zlib.compress(idx)),
            ("/Width 200 /Height 100 /BitsPerComponent 1 /ColorSpace /DeviceGray /Filter /FlateDecode",
             zlib.compress(bilevel_rows(200, 100, p + 1, 7))),
        ])
    path.write_bytes(pdf_of(pages))
    return path


def make_scan(d: Path, pages: int) -> Path:
    path = d / f"scan-{pages}.pdf"
    if path.exists():
        return path
    tifs = []
    for p in range(pages):
        w, h = 2480, 3508
        pbm = d / f"s{p}.pbm"
        rows = bilevel_rows(w, h, p + 7, 24)
        pbm.write_bytes(f"P4\n{w} {h}\n".encode() + bytes(b ^ 0xFF for b in rows))  # PBM: 1 = black
        tif = d / f"s{p}.tif"
        subprocess.run(["convert", str(pbm), "-compress", "Group4", str(tif)], check=True)
        pbm.unlink()
        tifs.append(str(tif))
    subprocess.run(["img2pdf", *tifs, "-o", str(path)], check=True)
    for t in tifs:
        os.unlink(t)
    return path


def make_photo(build: str, scale: float) -> Path:
    out = subprocess.run(["bash", str(ROOT / "bench/extract.sh"), build, "make-flate", str(scale)],
                         check=True, capture_output=True, text=True).stdout
    return Path(out.strip().splitlines()[-1])


def real_files(args, d: Path):
    files = []
    for a in args:
        p = Path(a)
        for f in sorted(p.rglob("*")) if p.is_dir() else [p]:
            if f.name.endswith(".pdf.gz"):
                u = d / "real" / f.name[:-3]
                u.parent.mkdir(exist_ok=True)
                if not u.exists():
                    u.write_bytes(gzip.decompress(f.read_bytes()))
                files.append(u)
            elif f.suffix.lower() == ".pdf" and f.is_file():
                files.append(f)
    return files


IMAGE_SUFFIXES = {".png", ".jpg", ".jpeg", ".gif", ".tif", ".tiff"}


def image_pdfs(dirs, d: Path):
    """One PDF per distinct image file under dirs, made once into d/images."""
    import hashlib

    out_dir = d / "images"
    out_dir.mkdir(exist_ok=True)
    seen, files = set(), []
    for top in dirs:
        for f in sorted(Path(top).rglob("*")):
            if f.suffix.lower() not in IMAGE_SUFFIXES or not f.is_file():
                continue
            if f.stat().st_size < 2048:
                continue
            data = f.read_bytes()
            h = hashlib.sha1(data).hexdigest()[:16]
            if h in seen:
                continue
            seen.add(h)
            pdf = out_dir / f"{h}.pdf"
            if not pdf.exists():
                r = subprocess.run(["img2pdf", str(f), "-o", str(pdf)], capture_output=True)
                if r.returncode != 0:
                    pdf.unlink(missing_ok=True)
                    subprocess.run(["convert", str(f) + "[0]", str(pdf)], capture_output=True)
            if pdf.exists() and pdf.stat().st_size > 0:
                files.append(pdf)
    return files


def png_bytes(folder: Path) -> int:
    return sum(f.stat().st_size for f in folder.rglob("*.png"))


def run(cmd, cwd=None):
    subprocess.run(cmd, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def timed(cmd_for, out: Path, runs: int) -> float:
    ts = []
    for _ in range(runs):
        shutil.rmtree(out, ignore_errors=True)
        out.mkdir(parents=True)
        t = time.perf_counter()
        for cmd, cwd in cmd_for(out):
            run(cmd, cwd)
        ts.append(time.perf_counter() - t)
    return statistics.median(ts)


def measure(name, files, cli, work: Path, runs: int, time_it: bool):
    tools = {
        "rgba": lambda o: [([cli, "-q", "-j1", "--png", "rgba", str(f), str(o / str(i))], None)
                           for i, f in enumerate(files)],
        "native": lambda o: [([cli, "-q", "-j1", "--png", "native", str(f), str(o / str(i))], None)
                             for i, f in enumerate(files)],
        "pdfimages": lambda o: [(["pdfimages", "-png", "-j", "-jp2", str(f), str(o / f"{i}-")], None)
                                for i, f in enumerate(files)],
        # mutool names its files by object number: a folder per document.
        "mutool": lambda o: [(["sh", "-c", f"mkdir -p {i} && cd {i} && mutool extract '{Path(f).resolve()}'"],
                              str(o)) for i, f in enumerate(files)],
    }
    sizes, times = {}, {}
    for t, cmd_for in tools.items():
        o = work / f"out-{name}-{t}"
        n = runs if time_it and t in ("rgba", "native", "pdfimages") else 1
        secs = timed(cmd_for, o, n)
        if time_it and t != "mutool":
            times[t] = secs
        sizes[t] = png_bytes(o)
        shutil.rmtree(o, ignore_errors=True)
    return sizes, times


NATIVE_FORMS = {0: "grey", 2: "rgb", 3: "palette", 4: "grey+alpha", 6: "rgba"}


def kind_of(family: str, bpc: int, alpha: bool) -> str:
    """The common name of an image kind: colour family, depth, alpha."""
    if family == "stencil":
        return "stencil mask"
    return f"{family} {bpc}-bit" + (" + alpha" if alpha else "")


def family_of(colour: str, comps: int) -> str:
    c = colour.lower()
    if c.startswith("index"):
        return "indexed"
    return {1: "grey", 3: "rgb", 4: "cmyk"}.get(comps, f"{comps}-comp")


def ours_kinds(cli: str, pdf: Path, out: Path):
    """(source kind, native form, rgba bytes, native bytes) of each PNG we write."""
    listing = subprocess.run([cli, "--list", "--json", "--png", "native", str(pdf)],
                             capture_output=True, text=True)
    try:
        images = {i["index"]: i for i in json.loads(listing.stdout)["images"]}
    except (json.JSONDecodeError, KeyError):
        return []
    sizes = {}
    for mode in ("rgba", "native"):
        o = out / mode
        shutil.rmtree(o, ignore_errors=True)
        run([cli, "-q", "-j1", "--png", mode, "--manifest", str(out / f"{mode}.json"), str(pdf), str(o)])
        try:
            files = json.loads((out / f"{mode}.json").read_text())["files"]
        except (OSError, json.JSONDecodeError, KeyError):
            files = []
        sizes[mode] = {f["index"]: f["size"] for f in files if f["name"].endswith(".png")}
        shutil.rmtree(o, ignore_errors=True)
    rows = []
    for idx, rgba in sizes["rgba"].items():
        i = images.get(idx)
        if i is None:
            continue
        # an image mask has no colour space
        fam = family_of(i["colorspace"], i["components"]) if i["colorspace"] else "stencil"
        form = NATIVE_FORMS.get(i.get("native_color_type"), "?") + str(i.get("native_bit_depth", ""))
        rows.append((kind_of(fam, i["bits_per_component"], i["has_alpha"]), form, rgba,
                     sizes["native"].get(idx, 0)))
    return rows


def pdfimages_kinds(pdf: Path, out: Path):
    """(source kind, bytes) of each image pdfimages -png -j -jp2 writes as PNG,
    a mask's file added to the image before it."""
    shutil.rmtree(out, ignore_errors=True)
    out.mkdir(parents=True)
    run(["pdfimages", "-png", "-j", "-jp2", str(pdf), str(out / "p")])
    listing = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True,
                             errors="replace").stdout.splitlines()[2:]
    rows = []
    for line in listing:
        f = line.split()
        if len(f) < 14 or not f[1].isdigit():
            continue
        num, typ, colour, comps, bpc = int(f[1]), f[2], f[5], int(f[6]), int(f[7])
        png = out / f"p-{num:03d}.png"
        size = png.stat().st_size if png.exists() else 0
        if typ in ("smask", "mask") and rows:
            k, b = rows[-1]
            if not k.endswith("alpha") and not k.startswith("stencil"):
                k += " + alpha"
            rows[-1] = (k, b + size)
            continue
        fam = "stencil" if typ == "stencil" else family_of(colour, comps)
        if colour == "icc" and comps == 1:
            fam = "grey"
        rows.append((kind_of(fam, bpc, False), size))
    shutil.rmtree(out, ignore_errors=True)
    return [r for r in rows if r[1] > 0]


def kinds(name, files, cli, work: Path):
    def one(k_f):
        k, f = k_f
        d = work / f"kinds-{name}-{k}"
        try:
            return ours_kinds(cli, f, d), pdfimages_kinds(f, d / "pdfimages")
        finally:
            shutil.rmtree(d, ignore_errors=True)

    by_kind = collections.defaultdict(lambda: [0, 0, 0, 0, 0])  # ours n, rgba, native, theirs n, theirs
    by_form = collections.defaultdict(lambda: [0, 0, 0])
    with concurrent.futures.ThreadPoolExecutor(6) as pool:
        for mine, theirs in pool.map(one, enumerate(files)):
            for kind, form, rgba, native in mine:
                v = by_kind[kind]
                v[0] += 1
                v[1] += rgba
                v[2] += native
                w = by_form[form]
                w[0] += 1
                w[1] += rgba
                w[2] += native
            for kind, size in theirs:
                by_kind[kind][3] += 1
                by_kind[kind][4] += size
    ratio = lambda x, y: f"{x / y:.3f}" if y else "-"
    print(f"\n{name}, by the kind of image the PDF holds:\n")
    print("| kind | our PNGs | rgba bytes | native bytes | native / rgba | pdfimages PNGs |"
          " pdfimages bytes | native / pdfimages |")
    print("|---|---|---|---|---|---|---|---|")
    for k, v in sorted(by_kind.items(), key=lambda kv: -max(kv[1][1], kv[1][4])):
        print(f"| {k} | {v[0]:,} | {v[1]:,} | {v[2]:,} | {ratio(v[2], v[1])} | {v[3]:,} | {v[4]:,}"
              f" | {ratio(v[2], v[4])} |")
    print(f"\n{name}, by the form native writes:\n")
    print("| native form | PNGs | rgba bytes | native bytes | native / rgba |")
    print("|---|---|---|---|---|")
    for k, v in sorted(by_form.items(), key=lambda kv: -kv[1][1]):
        print(f"| {k} | {v[0]:,} | {v[1]:,} | {v[2]:,} | {ratio(v[2], v[1])} |")
    sys.stdout.flush()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--scale", type=float, default=0.2)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--real", nargs="*", default=[])
    ap.add_argument("--images", nargs="*", default=[])
    ap.add_argument("--sets", nargs="*", default=["small", "scan", "photo", "real", "images"])
    ap.add_argument("--kinds", action="store_true")
    a = ap.parse_args()
    cli = str(Path(a.build, "quarrow").resolve())
    work = Path(os.environ.get("BENCH_DIR", "/dev/shm")) / "quarrow-native"
    work.mkdir(parents=True, exist_ok=True)
    os.environ["BENCH_DIR"] = str(work)
    sets = []
    if "small" in a.sets:
        sets.append(("small", [make_small(work)], True))
    if "scan" in a.sets:
        sets.append(("scan", [make_scan(work, max(2, round(10 * a.scale)))], True))
    if "photo" in a.sets:
        sets.append(("photo", [make_photo(a.build, a.scale)], True))
    if a.real and "real" in a.sets:
        sets.append(("real", real_files(a.real, work), True))
    if a.images and "images" in a.sets:
        sets.append(("images", image_pdfs(a.images, work), True))
    print("| set | files | rgba PNG bytes | native | native / rgba | pdfimages -png -j -jp2 |"
          " native / pdfimages | mutool extract | native / mutool |")
    print("|---|---|---|---|---|---|---|---|---|")
    timing = []
    for name, files, time_it in sets:
        s, t = measure(name, files, cli, work, a.runs, time_it)
        ratio = lambda x, y: f"{x / y:.3f}" if y else "-"
        print(f"| {name} | {len(files)} | {s['rgba']:,} | {s['native']:,} | {ratio(s['native'], s['rgba'])}"
              f" | {s['pdfimages']:,} | {ratio(s['native'], s['pdfimages'])} | {s['mutool']:,}"
              f" | {ratio(s['native'], s['mutool'])} |")
        sys.stdout.flush()
        if t:
            timing.append((name, t))
    print()
    print("| set | rgba -j1 s | native -j1 s | native / rgba | pdfimages -png s | pdfimages / native |")
    print("|---|---|---|---|---|---|")
    for name, t in timing:
        print(f"| {name} | {t['rgba']:.3f} | {t['native']:.3f} | {t['native'] / t['rgba']:.2f}"
              f" | {t['pdfimages']:.3f} | {t['pdfimages'] / t['native']:.1f}x |")
    if a.kinds:
        for name, files, _ in sets:
            if name in ("real", "images"):
                kinds(name, files, cli, work)


if __name__ == "__main__":
    main()
