#!/usr/bin/python3
"""Pixels as a NumPy array, three ways, for the same image of one document:

  png     - today's way before the pixels call: the PNG the library writes,
            decoded again by Pillow (np.asarray(image.to_pil()));
  pixels  - image.to_numpy(): quarrow_image_pixels into the array, no PNG;
  pymupdf - PyMuPDF's Pixmap of the image object, its samples as an array
            (MuPDF's store emptied before each run, so that it decodes).

The document is written here: Flate images (photo-like RGB with noise, and a
grey scan-like page) and the RGB one as a JPEG of quality 90 (Pillow), at the
size given; for the JPEG, "png" is Pillow decoding the JPEG itself
(image.to_pil()), today's way to its pixels. Each figure is the best of REPEAT
runs, in milliseconds.
  /usr/bin/python3 bench/numpy_pixels.py BUILD_DIR [WIDTH HEIGHT [REPEAT]]
Needs python3-numpy, python3-pil and python3-fitz (PyMuPDF) from Debian.
"""

import os
import sys
import tempfile
import time
import zlib

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "python"))
build = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
os.environ.setdefault("QUARROW_LIBRARY", os.path.join(build, "libquarrow.so.0"))

import io  # noqa: E402

import fitz  # noqa: E402
import numpy as np  # noqa: E402
from PIL import Image  # noqa: E402  (writes the JPEG)

import quarrow  # noqa: E402

W = int(sys.argv[2]) if len(sys.argv) > 2 else 2400
H = int(sys.argv[3]) if len(sys.argv) > 3 else 1600
REPEAT = int(sys.argv[4]) if len(sys.argv) > 4 else 7


def samples(channels: int) -> bytes:
    rng = np.random.default_rng(1)
    y, x = np.mgrid[0:H, 0:W]
    base = [(x * 255 // W), (y * 255 // H), ((x + y) * 255 // (W + H))][:channels]
    px = np.stack(base, axis=-1).astype(np.int16) + rng.integers(-12, 13, (H, W, channels))
    return np.clip(px, 0, 255).astype(np.uint8).tobytes()


def document(path: str) -> None:
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 400] "
        b"/Resources << /XObject << /A 4 0 R /B 5 0 R /C 7 0 R >> >> /Contents 6 0 R >>",
    }
    for num, cs, n, flt in ((4, "DeviceRGB", 3, "FlateDecode"), (5, "DeviceGray", 1, "FlateDecode"),
                            (7, "DeviceRGB", 3, "DCTDecode")):
        if flt == "DCTDecode":
            out = io.BytesIO()
            Image.frombytes("RGB", (W, H), samples(3)).save(out, "JPEG", quality=90)
            data = out.getvalue()
        else:
            data = zlib.compress(samples(n), 6)
        objs[num] = (
            f"<< /Type /XObject /Subtype /Image /Width {W} /Height {H} /ColorSpace /{cs} "
            f"/BitsPerComponent 8 /Filter /{flt} /Length {len(data)} >>\nstream\n"
        ).encode() + data + b"\nendstream"
    content = b"q 600 0 0 400 0 0 cm /A Do Q q 600 0 0 400 0 0 cm /B Do Q /C Do"
    objs[6] = f"<< /Length {len(content)} >>\nstream\n".encode() + content + b"\nendstream"
    out = bytearray(b"%PDF-1.7\n")
    offs = {}
    for num in sorted(objs):
        offs[num] = len(out)
        out += f"{num} 0 obj\n".encode() + objs[num] + b"\nendobj\n"
    xref = len(out)
    out += f"xref\n0 {len(objs) + 1}\n0000000000 65535 f \n".encode()
    for num in sorted(objs):
        out += f"{offs[num]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    with open(path, "wb") as f:
        f.write(out)


def best(fn) -> float:
    times = []
    for _ in range(REPEAT):
        fitz.TOOLS.store_shrink(100)  # MuPDF would hand out its cached pixmap
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times) * 1000


def main() -> None:
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "pixels.pdf")
        document(path)
        mu = fitz.open(path)
        print(f"{W}x{H} images, best of {REPEAT}, ms; library {quarrow.library_path()}")
        print(f"{'image':<6} {'png':>9} {'pixels':>9} {'pymupdf':>9} {'png/pixels':>11} "
              f"{'pymupdf/pixels':>15}")
        with quarrow.open(path) as doc:
            for image, name in zip(doc.images, ("RGB", "grey", "JPEG")):
                def png():
                    return np.asarray(image.to_pil())

                def pixels():
                    return image.to_numpy()

                def pymupdf():
                    pix = fitz.Pixmap(mu, image.object)
                    return np.frombuffer(pix.samples_mv, np.uint8).reshape(pix.h, pix.w, pix.n)

                rgba = np.asarray(image.to_pil().convert("RGBA"))
                if image.type == "jpeg":  # libjpeg and our decoder may round apart
                    diff = int(np.abs(rgba.astype(int) - pixels().astype(int)).max())
                    note = f"  (largest difference from libjpeg: {diff})"
                else:
                    assert np.array_equal(rgba, pixels())
                    note = ""
                t = {k: best(f) for k, f in (("png", png), ("pixels", pixels), ("pymupdf", pymupdf))}
                print(f"{name:<6} {t['png']:9.1f} {t['pixels']:9.1f} {t['pymupdf']:9.1f} "
                      f"{t['png'] / t['pixels']:10.2f}x {t['pymupdf'] / t['pixels']:14.2f}x{note}")


if __name__ == "__main__":
    main()
