#!/usr/bin/env python3
"""Lists the real-file set: every PDF under the given folders (default
/usr/share/doc/texlive-doc, Debian's TeX Live documentation) of which
`pdfimages -list` gives at least one row of type image, mask, smask or
stencil. Files are taken in sorted path order and each content once (by
SHA-1; the documentation repeats some files under two names), so the same
folders give the same list on any machine with the same packages.

  python3 scripts/real_pdfs.py [FOLDER...] [-o LIST] [-j N]

Prints (or writes to LIST) one path a line; the benchmarks and reports take
the list with `$(cat LIST)`. A file pdfimages takes more than 120 s over
counts as having no images. Needs poppler-utils.
"""

from __future__ import annotations

import argparse
import concurrent.futures
import hashlib
import subprocess
import sys
from pathlib import Path

DEFAULT = "/usr/share/doc/texlive-doc"
IMAGE_TYPES = {"image", "mask", "smask", "stencil"}


def rows(pdf: Path) -> int:
    try:
        r = subprocess.run(["pdfimages", "-list", str(pdf)], capture_output=True, text=True,
                           errors="replace", timeout=120)
    except subprocess.TimeoutExpired:
        return 0
    n = 0
    for line in r.stdout.splitlines()[2:]:
        f = line.split()
        if len(f) > 2 and f[2] in IMAGE_TYPES:
            n += 1
    return n


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("folders", nargs="*", default=[DEFAULT])
    ap.add_argument("-o", "--output")
    ap.add_argument("-j", "--jobs", type=int, default=6)
    a = ap.parse_args()
    files, seen = [], set()
    for top in a.folders:
        for f in sorted(Path(top).rglob("*")):
            if f.suffix.lower() != ".pdf" or not f.is_file():
                continue
            h = hashlib.sha1(f.read_bytes()).hexdigest()
            if h not in seen:
                seen.add(h)
                files.append(f)
    with concurrent.futures.ThreadPoolExecutor(a.jobs) as pool:
        counts = list(pool.map(rows, files))
    chosen = [str(f) for f, n in zip(files, counts) if n > 0]
    text = "".join(p + "\n" for p in chosen)
    if a.output:
        Path(a.output).write_text(text)
    else:
        sys.stdout.write(text)
    print(f"{len(files)} distinct PDF files, {len(chosen)} with images", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
