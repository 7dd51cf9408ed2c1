#!/usr/bin/env python3
"""Runs the colour and transparency patterns (python/tests/colour_patterns.py)
through one or more builds of the quarrow program and through mutool, and
prints a Markdown table: for each pattern and program, whether every image
it wrote has the pixels the PDF formulas give.

  scripts/colour_report.py NAME=PATH/TO/quarrow [NAME=PATH ...] [--keep DIR]

Needs pikepdf and Pillow (Debian: python3-pikepdf, python3-pil); Ghostscript
and mutool when installed. A verdict reads "right", "opaque" (the colours
right, the transparency lost), "wrong (max N)" (the largest channel
difference), "k of n images", or "fails: <message>".
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "python" / "tests"))
import colour_patterns as cp  # noqa: E402


def verdict(pattern: cp.Pattern, written, expect) -> str:
    if len(written) != len(expect):
        return f"{len(written)} of {len(expect)} images"
    worst = "right"
    for (w, h, px), (ew, eh, epx) in zip(written, expect):
        if (w, h) != (ew, eh):
            return f"size {w}x{h}, not {ew}x{eh}"
        colour, alpha = cp.visible_difference(px, epx)
        if colour > pattern.tolerance:
            return f"wrong (max {colour})"
        if alpha > pattern.tolerance:
            opaque = all(p[3] == 255 for p in px)
            worst = "opaque" if opaque else f"wrong alpha (max {alpha})"
    return worst


def run_quarrow(binary: str, pdf: Path, out: Path):
    r = subprocess.run([binary, str(pdf), str(out)], capture_output=True, text=True)
    if r.returncode != 0:
        msg = (r.stderr.strip().splitlines() or ["exit %d" % r.returncode])[-1]
        return None, msg
    files = sorted(out.glob("image_*")) if out.exists() else []
    return [cp.rgba_of_png(f.read_bytes()) for f in files if f.suffix == ".png"], ""


def main() -> int:
    ap = argparse.ArgumentParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter
    )
    ap.add_argument("builds", nargs="+", help="NAME=PATH of a quarrow program")
    ap.add_argument("--keep", help="write the pattern files into this folder")
    ap.add_argument(
        "--cuts",
        action="store_true",
        help="instead: cut every pattern file at 70%% and 97%% and count the files"
        " from which each program recovers at least one image",
    )
    args = ap.parse_args()
    builds = [b.split("=", 1) for b in args.builds]
    if args.cuts:
        return cuts(builds)
    with tempfile.TemporaryDirectory(prefix="quarrow-report-") as tmp:
        root = Path(args.keep or tmp)
        root.mkdir(parents=True, exist_ok=True)
        head = ["pattern", "rule"] + [n for n, _ in builds] + ["mutool"]
        print("| " + " | ".join(head) + " |")
        print("|" + "---|" * len(head))
        for p in cp.patterns():
            pdf = root / f"{p.name}.pdf"
            pdf.write_bytes(p.build())
            row = [p.name, p.rule]
            objects = []
            for name, binary in builds:
                out = Path(tmp) / f"out-{name}-{p.name}"
                written, err = run_quarrow(binary, pdf, out)
                row.append(f"fails: {err}" if written is None else verdict(p, written, p.expect))
            row.append(mutool_verdict(p, pdf, builds[-1][1]))
            print("| " + " | ".join(row) + " |", flush=True)
    return 0


def cuts(builds) -> int:
    """Files cut at 70% and 97% of their length: for each program, how many
    give at least one image (and how many images in all)."""
    names = [n for n, _ in builds] + ["mutool", "pdfimages"]
    files = {n: 0 for n in names}
    images = {n: 0 for n in names}
    total = 0
    with tempfile.TemporaryDirectory(prefix="quarrow-cuts-") as tmp:
        root = Path(tmp)
        for p in cp.patterns():
            data = p.build()
            for cut in (70, 97):
                pdf = root / f"{p.name}-{cut}.pdf"
                pdf.write_bytes(data[: len(data) * cut // 100])
                total += 1
                for name, binary in builds:
                    r = subprocess.run([binary, "-count", str(pdf)], capture_output=True, text=True)
                    n = int(r.stdout.strip()) if r.returncode == 0 and r.stdout.strip() else 0
                    files[name] += n > 0
                    images[name] += n
                out = root / "m"
                out.mkdir()
                subprocess.run(
                    ["mutool", "extract", str(pdf.resolve())], cwd=out, capture_output=True
                )
                n = len(list(out.iterdir()))
                subprocess.run(["rm", "-rf", str(out)])
                files["mutool"] += n > 0
                images["mutool"] += n
                r = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True)
                n = max(0, len(r.stdout.splitlines()) - 2)
                files["pdfimages"] += n > 0
                images["pdfimages"] += n
    print(f"{total} cut files")
    print("| program | files with an image | images |")
    print("|---|---|---|")
    for n in names:
        print(f"| {n} | {files[n]} | {images[n]} |")
    return 0


def mutool_verdict(p: cp.Pattern, pdf: Path, binary: str) -> str:
    """mutool's images of the objects the last build lists, against the
    formulas (where mutool has its own rule, as for CMYK, the difference
    shows)."""
    r = subprocess.run([binary, "--list", "--json", str(pdf)], capture_output=True, text=True)
    import json

    listed = [json.loads(line) for line in r.stdout.splitlines() if line.strip()]
    listed = [e for e in listed if e.get("type")]
    if any(e.get("is_inline") for e in listed):
        return "inline images: not extracted"
    try:
        theirs = cp.mutool_images(pdf, [e["object"] for e in listed])
    except FileNotFoundError:
        return "not installed"
    written = [theirs[e["object"]] for e in listed if e["object"] in theirs]
    return verdict(p, written, p.expect)


if __name__ == "__main__":
    sys.exit(main())
