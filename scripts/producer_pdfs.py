#!/usr/bin/env python3
"""Writes a set of PDF files made by other producers, for comparing
placements with the peers (scripts/placement_report.py): ReportLab (image
XObjects and inline images under translations, rotations, scales and
rotated pages), Matplotlib (imshow at several sizes and resolutions),
cairo (images under rotated and skewed matrices), img2pdf (scans at
several resolutions and page sizes), Ghostscript's pdfwrite (the ReportLab
files written again) and pikepdf (stamp annotations whose appearances hold
images).

  python3 scripts/producer_pdfs.py OUT-DIR [--count N]

N files of each producer (default 50); each run with the same N writes the
same files. Needs python3-reportlab, -matplotlib, -cairo, -img2pdf, -pil,
-pikepdf, -numpy and ghostscript.
"""

from __future__ import annotations

import argparse
import io
import math
import random
import subprocess
import sys
from pathlib import Path


def picture(rng, w, h, mode="RGB"):
    from PIL import Image

    img = Image.new(mode, (w, h))
    px = img.load()
    a, b = rng.randrange(1, 9), rng.randrange(1, 9)
    for y in range(h):
        for x in range(w):
            v = (x * a + y * b) & 255
            px[x, y] = (v, 255 - v, (x ^ y) & 255) if mode == "RGB" else v
    return img


def reportlab_doc(rng, path):
    from reportlab.lib.utils import ImageReader
    from reportlab.pdfgen import canvas

    pw, ph = rng.choice([(595, 842), (612, 792), (842, 595), (400, 300)])
    c = canvas.Canvas(str(path), pagesize=(pw, ph))
    for _ in range(rng.randrange(1, 4)):
        if rng.random() < 0.3:
            c.setPageRotation(rng.choice([90, 180, 270]))
        imgs = [picture(rng, rng.randrange(8, 90), rng.randrange(8, 90)) for _ in range(2)]
        for k in range(rng.randrange(1, 5)):
            img = rng.choice(imgs)
            c.saveState()
            c.translate(rng.uniform(0, pw / 2), rng.uniform(0, ph / 2))
            c.rotate(rng.choice([0, 0, 90, 30, -45, rng.uniform(-180, 180)]))
            c.scale(rng.uniform(0.3, 2.5), rng.uniform(0.3, 2.5))
            w, h = rng.uniform(20, 200), rng.uniform(20, 200)
            if rng.random() < 0.25:
                c.drawInlineImage(img, 0, 0, w, h)
            else:
                c.drawImage(ImageReader(img), 0, 0, w, h)
            c.restoreState()
        c.showPage()
    c.save()


def matplotlib_doc(rng, path):
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy as np

    fig = plt.figure(figsize=(rng.uniform(2, 9), rng.uniform(2, 9)), dpi=rng.choice([72, 100, 150]))
    for i in range(rng.randrange(1, 4)):
        ax = fig.add_subplot(1, 3, i + 1)
        data = np.random.default_rng(rng.randrange(1 << 30)).random(
            (rng.randrange(4, 120), rng.randrange(4, 120)))
        ax.imshow(data, interpolation=rng.choice(["nearest", "none"]), aspect=rng.choice(["auto", "equal"]))
    fig.savefig(str(path), format="pdf")
    plt.close(fig)


def cairo_doc(rng, path):
    import cairo

    pw, ph = rng.choice([(595, 842), (300, 300), (800, 500)])
    surf = cairo.PDFSurface(str(path), pw, ph)
    ctx = cairo.Context(surf)
    for _ in range(rng.randrange(1, 3)):
        for _ in range(rng.randrange(1, 4)):
            w, h = rng.randrange(6, 80), rng.randrange(6, 80)
            img = cairo.ImageSurface(cairo.FORMAT_RGB24, w, h)
            data = img.get_data()
            for i in range(len(data)):
                data[i] = (i * 7 + w) & 255
            img.mark_dirty()
            ctx.save()
            ctx.translate(rng.uniform(0, pw / 2), rng.uniform(0, ph / 2))
            ctx.rotate(rng.uniform(-math.pi, math.pi) if rng.random() < 0.5 else 0)
            m = cairo.Matrix(1, 0, rng.uniform(-0.5, 0.5) if rng.random() < 0.4 else 0, 1, 0, 0)
            ctx.transform(m)
            ctx.scale(rng.uniform(0.5, 4), rng.uniform(0.5, 4))
            ctx.set_source_surface(img, 0, 0)
            ctx.get_source().set_filter(cairo.FILTER_NEAREST)
            ctx.paint()
            ctx.restore()
        ctx.show_page()
    surf.finish()


def img2pdf_doc(rng, path):
    import img2pdf

    imgs = []
    for _ in range(rng.randrange(1, 4)):
        img = picture(rng, rng.randrange(20, 200), rng.randrange(20, 200), rng.choice(["RGB", "L"]))
        b = io.BytesIO()
        img.save(b, format=rng.choice(["PNG", "JPEG"]), dpi=(rng.choice([72, 96, 150, 300, 600]),) * 2)
        imgs.append(b.getvalue())
    layout = img2pdf.default_layout_fun
    if rng.random() < 0.5:
        layout = img2pdf.get_layout_fun(
            (img2pdf.mm_to_pt(rng.choice([210, 100, 297])), img2pdf.mm_to_pt(rng.choice([297, 150, 210]))),
            fit=rng.choice([img2pdf.FitMode.into, img2pdf.FitMode.fill, img2pdf.FitMode.exact]))
    path.write_bytes(img2pdf.convert(imgs, layout_fun=layout, rotation=img2pdf.Rotation.ifvalid))


def pikepdf_doc(rng, path):
    import pikepdf

    pdf = pikepdf.new()
    pdf.add_blank_page(page_size=(400, 400))
    page = pdf.pages[0]
    img = picture(rng, rng.randrange(8, 64), rng.randrange(8, 64))
    raw = img.tobytes()
    im = pikepdf.Stream(pdf, raw, Type=pikepdf.Name.XObject, Subtype=pikepdf.Name.Image,
                        Width=img.width, Height=img.height, ColorSpace=pikepdf.Name.DeviceRGB,
                        BitsPerComponent=8)
    bw, bh = rng.uniform(10, 80), rng.uniform(10, 80)
    ap = pikepdf.Stream(pdf, f"q {bw} 0 0 {bh} 0 0 cm /I Do Q".encode(), Type=pikepdf.Name.XObject,
                        Subtype=pikepdf.Name.Form, BBox=[0, 0, bw, bh],
                        Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(I=im)))
    if rng.random() < 0.5:
        ap.Matrix = [0, 1, -1, 0, 0, 0]
    x, y = rng.uniform(0, 200), rng.uniform(0, 200)
    annot = pikepdf.Dictionary(Type=pikepdf.Name.Annot, Subtype=pikepdf.Name.Stamp,
                               Rect=[x, y, x + rng.uniform(20, 150), y + rng.uniform(20, 150)],
                               AP=pikepdf.Dictionary(N=ap), F=4)
    page.Annots = pdf.make_indirect(pikepdf.Array([pdf.make_indirect(annot)]))
    page.Contents = pdf.make_stream(f"q 100 0 0 80 10 10 cm /J Do Q".encode())
    page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(J=im))
    pdf.save(str(path))


PRODUCERS = {
    "reportlab": reportlab_doc,
    "matplotlib": matplotlib_doc,
    "cairo": cairo_doc,
    "img2pdf": img2pdf_doc,
    "pikepdf": pikepdf_doc,
}


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--count", type=int, default=50)
    a = ap.parse_args()
    out = Path(a.out)
    out.mkdir(parents=True, exist_ok=True)
    for name, make in PRODUCERS.items():
        for i in range(a.count):
            rng = random.Random(f"{name}-{i}")
            make(rng, out / f"{name}-{i:03d}.pdf")
    # The ReportLab files written again by Ghostscript.
    for i in range(a.count):
        src, dst = out / f"reportlab-{i:03d}.pdf", out / f"gs-{i:03d}.pdf"
        subprocess.run(["gs", "-q", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
                        f"-sOutputFile={dst}", str(src)], check=False, capture_output=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
