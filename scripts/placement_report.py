#!/usr/bin/env python3
"""Compares the placements of the quarrow program with two peers on a set
of PDF files: x-ppi and y-ppi with pdfimages -list (poppler-utils), the
bounding box with PyMuPDF's Page.get_image_rects (python3-fitz).

  python3 scripts/placement_report.py BUILD PDF-OR-FOLDER... [--show N]

Rows are matched by page and object number (inline images by page, object
0): within such a group the peers' rows and ours are compared in drawing
order. A row "both list" is one of the min(ours, theirs) rows of a group.
pdfimages prints a resolution below 1 with three decimals (0.209), one of 1
or more as a whole number, and so does our table: the JSON's x_ppi is
whole, so below 1 ours is the unrounded value (width x 72 / |(a, b)|, from
the JSON's matrix, as the table prints it). Rows where pdfimages shows a
fraction are counted apart as well ("ppi rows below 1").
Boxes are compared after mapping ours (default user space) into PyMuPDF's
page space (y down from the top of the unrotated page box), within 0.01
pt: each of ours is taken by one of PyMuPDF's rectangles for the same
image on the page within 0.01 pt where one is left (its rectangles need
not come in drawing order, and it may list fewer); "bbox both" is the
smaller count per image and page, the rest "only ours" / "only PyMuPDF". Files a
peer cannot read are counted apart. Groups where the two list a different
number of rows are printed ("rows differ").
"""

from __future__ import annotations

import argparse
import collections
import json
import math
import os
import subprocess
import sys
from pathlib import Path


def pdf_files(args):
    for a in args:
        p = Path(a)
        if p.is_dir():
            yield from sorted(x for x in p.rglob("*") if x.suffix.lower() == ".pdf" and x.is_file())
        elif p.is_file():
            yield p


def ours(build: Path, pdf: Path):
    r = subprocess.run([str(build / "quarrow"), "--list", "--json", str(pdf)],
                       capture_output=True, text=True, timeout=120)
    if r.returncode != 0:
        return None
    return json.loads(r.stdout)


def pdfimages(pdf: Path):
    r = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True,
                       timeout=120, errors="replace")
    if not r.stdout.startswith("page"):  # it lists what it read even when it complains
        return None
    rows = collections.defaultdict(list)
    for line in r.stdout.splitlines()[2:]:
        f = line.split()
        if len(f) < 14 or f[2] not in ("image", "stencil"):
            continue
        if f[10] == "[inline]":
            f[10:11] = ["0", "0"]
        try:
            float(f[12]), float(f[13])  # numbers, compared as printed
            rows[(int(f[0]), int(f[10]))].append((f[12], f[13]))
        except ValueError:
            continue
    return rows


def shown(rounded: int, pixels: int, a: float, b: float) -> str:
    """A resolution as our table shows it: three decimals below 1."""
    exact = pixels * 72 / math.hypot(a, b) if rounded >= 0 else -1
    return f"{exact:.3f}" if 0 <= exact < 1 else str(rounded)


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("inputs", nargs="+")
    ap.add_argument("--show", type=int, default=20)
    a = ap.parse_args()
    build = Path(a.build)
    try:
        import fitz  # noqa: F401
    except ImportError:
        fitz = None
    files = list(pdf_files(a.inputs))
    stats = collections.Counter()
    ppi_diffs, box_diffs, count_diffs, only_diffs = [], [], [], []
    for pdf in files:
        try:
            q = ours(build, pdf)
        except (subprocess.TimeoutExpired, json.JSONDecodeError):
            q = None
        if q is None:
            stats["files ours failed"] += 1
            continue
        stats["files"] += 1
        mine = collections.defaultdict(list)
        for img in q["images"]:
            for p in img["placements"]:
                mine[(p["page"], img["object"])].append((
                    shown(p["x_ppi"], img["width"], p["matrix"][0], p["matrix"][1]),
                    shown(p["y_ppi"], img["height"], p["matrix"][2], p["matrix"][3]), p["bbox"]))
        try:
            peer = pdfimages(pdf)
        except subprocess.TimeoutExpired:
            peer = None
        if peer is None:
            stats["files pdfimages failed"] += 1
        else:
            for key in set(mine) | set(peer):
                m, t = mine.get(key, []), peer.get(key, [])
                stats["ppi rows ours"] += len(m)
                stats["ppi rows pdfimages"] += len(t)
                if len(m) != len(t):
                    count_diffs.append((str(pdf), key, len(m), len(t)))
                for (mx, my, _), (tx, ty) in zip(m, t):
                    stats["ppi rows both"] += 1
                    below = "." in tx or "." in ty
                    if below:
                        stats["ppi rows below 1"] += 1
                    if (mx, my) == (tx, ty):
                        stats["ppi rows equal"] += 1
                    else:
                        ppi_diffs.append((str(pdf), key, (mx, my), (tx, ty)))
        if fitz is None:
            continue
        try:
            doc = fitz.open(str(pdf))
        except Exception:
            stats["files PyMuPDF failed"] += 1
            continue
        boxes = {b["page"]: b["box"] for b in q["document"].get("page_boxes", [])}
        with doc:
            for pno in range(min(doc.page_count, q["document"]["pages"])):
                page = doc[pno]
                # PyMuPDF's rectangles are in the unrotated page box with y
                # down from its top; its transformation_matrix on rotated
                # pages (1.21) leaves out the box's origin, so ours are
                # mapped by the box we report ourselves.
                bx = boxes.get(pno + 1)
                tm = fitz.Matrix(1, 0, 0, -1, -bx[0], bx[3]) if bx else page.transformation_matrix
                # get_images names an image once per Form that holds it
                for xref in sorted({item[0] for item in page.get_images(full=True)}):
                    try:
                        rects = page.get_image_rects(xref)
                    except Exception:
                        continue
                    m = mine.get((pno + 1, xref), [])
                    left = [r for r in rects if not (r.is_empty or r.is_infinite)]
                    if not m or not left:
                        continue
                    # PyMuPDF need not give the drawings in drawing order,
                    # nor all of them: each of ours is taken by one of theirs
                    # within 0.01 pt where one is left; of the rest, as many
                    # as the shorter side has left differ, the others are
                    # drawings only one side lists.
                    both = min(len(m), len(left))
                    unmatched = []
                    for _, _, bb in m:
                        ours_r = fitz.Rect(bb) * tm
                        dist = [max(abs(ours_r.x0 - r.x0), abs(ours_r.y0 - r.y0),
                                    abs(ours_r.x1 - r.x1), abs(ours_r.y1 - r.y1)) for r in left]
                        k = min(range(len(left)), key=dist.__getitem__) if left else -1
                        if k >= 0 and dist[k] <= 0.01:
                            stats["bbox within 0.01"] += 1
                            del left[k]
                        else:
                            unmatched.append(ours_r)
                    stats["bbox both"] += both
                    differ = min(len(unmatched), len(left))
                    stats["bbox only ours"] += len(unmatched) - differ
                    stats["bbox only PyMuPDF"] += len(left) - differ
                    if len(unmatched) > differ or len(left) > differ:
                        only_diffs.append((str(pdf), pno + 1, xref, len(m), len(rects)))
                    for ours_r, r in zip(unmatched[:differ], left):
                        box_diffs.append((str(pdf), pno + 1, xref, tuple(ours_r), tuple(r)))
    for k in sorted(stats):
        print(f"{k:24} {stats[k]}")
    if stats["ppi rows both"]:
        print(f"ppi equal: {100 * stats['ppi rows equal'] / stats['ppi rows both']:.2f}%")

    if stats["bbox both"]:
        print(f"bbox within 0.01 pt: {100 * stats['bbox within 0.01'] / stats['bbox both']:.2f}%")
    for d in count_diffs[: a.show]:
        print("rows differ (page, object), ours, pdfimages:", *d)
    for d in ppi_diffs[: a.show]:
        print("ppi differs:", *d)
    for d in only_diffs[: a.show]:
        print("boxes listed (page, object, ours, PyMuPDF):", *d)
    for d in box_diffs[: a.show]:
        print("bbox differs:", *d)
    return 0


if __name__ == "__main__":
    sys.exit(main())
