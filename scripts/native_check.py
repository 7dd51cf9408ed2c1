#!/usr/bin/env python3
"""Checks by hand, over any number of PDF files, that the native PNG mode
keeps the RGBA mode's pixels: for every image written as PNG, the native
file expanded to 8-bit RGBA (as libpng expands it: palette and grey to RGB,
tRNS to alpha, sub-byte grey scaled, 16-bit samples by their high byte)
equals the RGBA mode's file expanded the same way; an image mask's native
file is grey 0 exactly where the RGBA mode's is opaque.

  QUARROW_LIBRARY=build/libquarrow.so.0 PYTHONPATH=python:python/tests \\
      /usr/bin/python3 scripts/native_check.py FILE_OR_DIR...

Prints one line per image that differs and a summary; exit status 1 when
any differs. Needs Pillow and NumPy.
"""

from __future__ import annotations

import sys
from pathlib import Path

import numpy as np
from PIL import Image

import quarrow
from test_native import expand


def pdfs(args):
    for a in args:
        p = Path(a)
        if p.is_dir():
            yield from (f for f in sorted(p.rglob("*")) if f.is_file())
        else:
            yield p


def main() -> int:
    Image.MAX_IMAGE_PIXELS = None  # the tests' largest images are 2^28 pixels
    docs = images = bad = 0
    forms = {}
    for path in pdfs(sys.argv[1:]):
        try:
            doc = quarrow.open(path)
        except quarrow.Error:
            continue
        with doc:
            docs += 1
            for im in doc.images:
                if im.type != "png":
                    continue
                try:
                    rgba, native = im.data(), im.data(png="native")
                except quarrow.Error:
                    continue
                images += 1
                form = (native[25], native[24])
                forms[form] = forms.get(form, 0) + 1
                if form != (im.native_color_type, im.native_bit_depth):
                    print(f"{path} image {im.index}: listed {im.native_color_type}/"
                          f"{im.native_bit_depth}, written {form[0]}/{form[1]}")
                    bad += 1
                    continue
                got, want = expand(native), expand(rgba)
                if np.array_equal(got, want):
                    continue
                if form == (0, 1) and np.array_equal(got[..., 0] == 0, want[..., 3] == 255):
                    continue
                print(f"{path} image {im.index}: pixels differ (native {form[0]}/{form[1]})")
                bad += 1
    names = {0: "gray", 2: "rgb", 3: "palette", 4: "graya", 6: "rgba"}
    summary = ", ".join(f"{names.get(c, c)}{d} {n}" for (c, d), n in sorted(forms.items()))
    print(f"{docs} documents, {images} PNG images ({summary}), {bad} differ")
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
