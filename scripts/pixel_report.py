#!/usr/bin/env python3
"""Compares the pixels quarrow writes with those of pdfimages -png, image by
image, over PDF files (real documents, for instance the list that
scripts/real_pdfs.py writes).

  /usr/bin/python3 scripts/pixel_report.py BUILD [--every N] [--show N] PDF...

For every image XObject that quarrow writes as PNG (the default RGBA mode,
and the native mode expanded as libpng expands it), the first row of
pdfimages -list with the same object number (type image or stencil) is
taken, with the soft mask or mask row after it: the colour channels are
compared with pdfimages' image file as RGB, the alpha channel with its
mask file where the sizes agree. An image mask is compared as "painted or
not": "equal" where ours is opaque (RGBA) or 0 (native) exactly where
pdfimages' 1-bit file is 0, "equal inverted" where it is 1 there
(pdfimages writes white where a mask paints, the native mode black). Only
every N-th file is read (default 1). Prints a line per image that differs
(first --show) and counts by pdfimages' colour space and our result.
Needs poppler-utils, Pillow and NumPy.
"""

from __future__ import annotations

import argparse
import collections
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import numpy as np
from PIL import Image

Image.MAX_IMAGE_PIXELS = None


def rgba(path: Path) -> np.ndarray:
    """The PNG as 8-bit RGBA, as libpng expands it (16-bit by the high byte)."""
    im = Image.open(path)
    if im.mode in ("I;16", "I;16B", "I"):
        a = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
        im = Image.fromarray(a, "L")
    return np.asarray(im.convert("RGBA"))


def peer_rows(pdf: Path):
    out = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True,
                         errors="replace", timeout=300).stdout.splitlines()[2:]
    rows = []
    for line in out:
        f = line.split()
        if len(f) < 14 or not f[1].isdigit():
            continue
        obj = 0 if f[10] == "[inline]" else int(f[10])
        rows.append({"num": int(f[1]), "type": f[2], "w": int(f[3]), "h": int(f[4]),
                     "color": f[5], "enc": f[8], "object": obj})
    return rows


def compare(ours: np.ndarray, native: np.ndarray, img: Path, mask: Path | None, row) -> str:
    theirs = Image.open(img)
    if row["type"] == "stencil":
        bits = np.asarray(theirs.convert("L")) > 127
        if bits.shape != ours.shape[:2]:
            return "size"
        painted = ours[:, :, 3] > 127 if native is None else native[:, :, 0] == 0
        if np.array_equal(painted, ~bits):
            return "equal"
        return "equal inverted" if np.array_equal(painted, bits) else "differ"
    t = np.asarray(theirs.convert("RGB"))
    if t.shape[:2] != ours.shape[:2]:
        return "size"
    d = np.abs(t.astype(np.int16) - ours[:, :, :3].astype(np.int16))
    if d.max() > 0:
        return f"colour differs (max {d.max()}, {100 * (d.max(axis=2) > 0).mean():.1f}% of pixels)"
    if mask is not None:
        m = np.asarray(Image.open(mask).convert("L"))
        if m.shape == ours.shape[:2] and not np.array_equal(m, ours[:, :, 3]):
            return "alpha differs"
    if native is not None and not np.array_equal(native, ours):
        return "native differs"
    return "equal"


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("pdfs", nargs="+")
    ap.add_argument("--every", type=int, default=1)
    ap.add_argument("--show", type=int, default=40)
    a = ap.parse_args()
    cli = str(Path(a.build, "quarrow").resolve())
    counts = collections.Counter()
    shown = []
    for k, pdf in enumerate(a.pdfs):
        if k % a.every:
            continue
        pdf = Path(pdf)
        work = Path(tempfile.mkdtemp(prefix="qpix-", dir="/dev/shm"))
        try:
            for mode in ("rgba", "native"):
                subprocess.run([cli, "-q", "-j1", "--png", mode, "--manifest", str(work / f"{mode}.json"),
                                str(pdf), str(work / mode)], capture_output=True, timeout=300)
            subprocess.run(["pdfimages", "-png", str(pdf), str(work / "p")], capture_output=True,
                           timeout=600)
            try:
                files = json.loads((work / "rgba.json").read_text())["files"]
                nfiles = {f["index"]: f for f in json.loads((work / "native.json").read_text())["files"]}
            except (OSError, json.JSONDecodeError, KeyError):
                counts["files ours failed"] += 1
                continue
            rows = peer_rows(pdf)
            counts["files"] += 1
            for f in files:
                if not f["name"].endswith(".png") or f["object"] <= 0:
                    continue
                pos = next((i for i, r in enumerate(rows) if r["object"] == f["object"]
                            and r["type"] in ("image", "stencil")), None)
                if pos is None:
                    counts["no pdfimages row"] += 1
                    continue
                row = rows[pos]
                img = work / f"p-{row['num']:03d}.png"
                if not img.exists():
                    counts[f"pdfimages wrote no PNG ({row['enc']})"] += 1
                    continue
                mask = None
                if pos + 1 < len(rows) and rows[pos + 1]["type"] in ("smask", "mask"):
                    m = work / f"p-{rows[pos + 1]['num']:03d}.png"
                    mask = m if m.exists() else None
                nat = nfiles.get(f["index"])
                native = rgba(work / "native" / nat["name"]) if nat else None
                verdict = compare(rgba(work / "rgba" / f["name"]), native, img, mask, row)
                counts[(row["color"], verdict.split(" (")[0])] += 1
                if verdict != "equal" and len(shown) < a.show:
                    shown.append((str(pdf), f["object"], row["color"], row["enc"], verdict))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    for key in sorted(counts, key=str):
        print(f"{str(key):50} {counts[key]}")
    for s in shown:
        print("differs:", *s)
    return 0


if __name__ == "__main__":
    sys.exit(main())
