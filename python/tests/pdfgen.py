"""Test-side PDF maker: small documents whose every image is known.

Each image is spelled as its dictionary values and its decoded samples; the
maker encodes the samples through the filter chain and records what a
listing must say about it (object number, stored size, ...) and the RGBA
pixels a decoder of the written PNG must see. Nothing here is validated: a
test can ask for any filter name and any stream bytes.
"""

from __future__ import annotations

import base64
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Dict, List, Optional, Tuple

# Encoders of the filters the maker can apply; decoding order is the order
# of /Filter, so encoding runs the chain backwards.
ENCODERS = {
    "FlateDecode": zlib.compress,
    "ASCIIHexDecode": lambda b: b.hex().encode() + b">",
    "ASCII85Decode": lambda b: base64.a85encode(b) + b"~>",
}

COMPONENTS = {"DeviceGray": 1, "DeviceRGB": 3, "DeviceCMYK": 4}


def tiny_jpeg(width: int, height: int) -> bytes:
    """A well-formed baseline JPEG of the given size with empty scan data:
    the library passes JPEG bytes through and reads only their SOF size."""

    def seg(marker: int, body: bytes) -> bytes:
        return bytes([0xFF, marker]) + (len(body) + 2).to_bytes(2, "big") + body

    j = b"\xff\xd8"
    j += seg(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
    j += seg(0xDB, b"\0" + b"\x01" * 64)
    j += seg(
        0xC0, b"\x08" + height.to_bytes(2, "big") + width.to_bytes(2, "big") + b"\x01\x01\x11\x00"
    )
    # One DC and one AC table with a single 1-bit code each.
    j += seg(0xC4, b"\x00\x01" + b"\0" * 15 + b"\0" + b"\x10\x01" + b"\0" * 15 + b"\0")
    j += seg(0xDA, b"\x01\x01\x00\x00\x3f\x00")
    return j + b"\0\0\0\0\xff\xd9"


def pattern(n: int, seed: int) -> bytes:
    """n sample bytes that differ from seed to seed."""
    return bytes((i * 7 + seed * 31 + (i // 5) * 3) & 0xFF for i in range(n))


@dataclass
class Img:
    width: int
    height: int
    colorspace: str = "DeviceGray"
    filters: Tuple[str, ...] = ("FlateDecode",)
    seed: int = 0
    smask: bool = False  # a DeviceGray /SMask of the same size
    stream: Optional[bytes] = None  # stream bytes as stored; samples unused
    # What a listing of it must say; "" type: left out, skip_code saying why
    # (the value of a QUARROW_SKIP_* code).
    type: str = "png"
    skip_code: int = 0

    def samples(self) -> bytes:
        return pattern(self.width * self.height * COMPONENTS[self.colorspace], self.seed)

    def mask_samples(self) -> bytes:
        return pattern(self.width * self.height, self.seed + 100)

    def rgba(self) -> bytes:
        """The pixels of the written PNG, as 8-bit RGBA."""
        s = self.samples()
        n = COMPONENTS[self.colorspace]
        alpha = self.mask_samples() if self.smask else b"\xff" * (self.width * self.height)
        out = bytearray()
        for i in range(self.width * self.height):
            px = s[i * n : i * n + n]
            out += (px * 3 if n == 1 else px) + alpha[i : i + 1]
        return bytes(out)


def jpeg(width: int, height: int) -> Img:
    return Img(
        width, height, "DeviceRGB", ("DCTDecode",), stream=tiny_jpeg(width, height), type="jpeg"
    )


def crypt(width: int, height: int) -> Img:
    # Left out by the library: a Crypt filter outside an encrypted file.
    return Img(
        width,
        height,
        "DeviceGray",
        ("Crypt",),
        stream=b"\0\1\2\3",
        type="",
        skip_code=2,
    )


def not_jpeg(width: int, height: int) -> Img:
    # DCT data without a JPEG start of image: nothing to write, as the
    # listing knows beforehand.
    return Img(
        width, height, "DeviceRGB", ("DCTDecode",), stream=b"\1\2\3\4\5", type="", skip_code=8
    )


def encode(data: bytes, filters: Tuple[str, ...]) -> bytes:
    for name in reversed(filters):
        data = ENCODERS[name](data)
    return data


def _filter_entry(filters: Tuple[str, ...]) -> str:
    if not filters:
        return ""
    if len(filters) == 1:
        return f" /Filter /{filters[0]}"
    return " /Filter [" + " ".join("/" + f for f in filters) + "]"


@dataclass
class Expected:
    """One image as a listing must give it."""

    page: int
    object: int
    img: Img
    stored_size: int


@dataclass
class Pdf:
    data: bytes
    pages: int
    images: List[Expected] = field(default_factory=list)

    def written(self) -> List[Expected]:
        """The images extraction writes, in order."""
        return [e for e in self.images if e.img.type]

    def on_page(self, page: int) -> List[Expected]:
        return [e for e in self.written() if e.page == page]


def stream_obj(entries: str, data: bytes) -> bytes:
    """A stream object's body: << entries /Length n >> and the data."""
    return f"<< {entries} /Length {len(data)} >>\nstream\n".encode() + data + b"\nendstream"


def image_entries(img: Img, colorspace: str, filters: Tuple[str, ...]) -> str:
    return (
        f"/Type /XObject /Subtype /Image /Width {img.width} /Height {img.height}"
        f" /ColorSpace /{colorspace} /BitsPerComponent 8{_filter_entry(filters)}"
    )


def make_pdf(pages: List[List[Img]]) -> Pdf:
    """A document of len(pages) pages, each drawing its images in order:
    catalog 1, pages 2, then page and content objects two by two, then the
    images (each followed by its soft mask)."""
    objs = {}
    pdf = Pdf(b"", len(pages))
    next_num = 3 + 2 * len(pages)
    page_nums = []
    for p, imgs in enumerate(pages, start=1):
        page_num, content_num = 3 + 2 * (p - 1), 4 + 2 * (p - 1)
        page_nums.append(page_num)
        xobjects, content = [], b""
        for k, img in enumerate(imgs):
            num = next_num
            next_num += 1
            stream = img.stream if img.stream is not None else encode(img.samples(), img.filters)
            entries = image_entries(img, img.colorspace, img.filters)
            if img.smask:
                mask = stream_obj(
                    image_entries(img, "DeviceGray", ("FlateDecode",)),
                    zlib.compress(img.mask_samples()),
                )
                objs[next_num] = mask
                entries += f" /SMask {next_num} 0 R"
                next_num += 1
            objs[num] = stream_obj(entries, stream)
            xobjects.append(f"/Im{k} {num} 0 R")
            content += f"q {img.width} 0 0 {img.height} 0 0 cm /Im{k} Do Q\n".encode()
            pdf.images.append(Expected(p, num, img, len(stream)))
        objs[page_num] = (
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200]"
            f" /Resources << /XObject << {' '.join(xobjects)} >> >> /Contents {content_num} 0 R >>"
        ).encode()
        objs[content_num] = stream_obj("", content)
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    kids = " ".join(f"{n} 0 R" for n in page_nums)
    objs[2] = f"<< /Type /Pages /Kids [{kids}] /Count {len(pages)} >>".encode()

    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += f"{num} 0 obj\n".encode() + objs[num] + b"\nendobj\n"
    xref = len(out)
    size = max(objs) + 1
    out += f"xref\n0 {size}\n".encode() + b"0000000000 65535 f \n"
    for num in range(1, size):
        out += f"{offsets[num]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size {size} /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    pdf.data = bytes(out)
    return pdf


def _sample(path: Path) -> Pdf:
    # What the sample's own dictionaries say: a 160x120 JPEG (object 5) on
    # page 1 and a 64x64 Flate RGB image (object 7) on page 2.
    photo = Img(160, 120, "DeviceRGB", ("DCTDecode",), type="jpeg")
    pattern = Img(64, 64, "DeviceRGB", ("FlateDecode",), type="png")
    return Pdf(path.read_bytes(), 2, [Expected(1, 5, photo, 2756), Expected(2, 7, pattern, 359)])


def documents(sample: Path) -> Dict[str, Pdf]:
    """name -> the document every test file uses (sample: examples/sample.pdf).
    "mixed" has every kind the maker spells: filter chains, no filter, a soft
    mask, a JPEG and images the library leaves out."""
    return {
        "sample": _sample(sample),
        "mixed": make_pdf(
            [
                [
                    Img(3, 2, "DeviceGray", seed=1),
                    Img(4, 3, "DeviceRGB", ("ASCIIHexDecode", "FlateDecode"), seed=2),
                ],
                [jpeg(16, 8), crypt(8, 8), not_jpeg(4, 4)],
                [
                    Img(5, 4, "DeviceGray", ("ASCII85Decode", "FlateDecode"), seed=3, smask=True),
                    Img(2, 2, "DeviceRGB", (), seed=4),
                ],
            ]
        ),
        "single": make_pdf([[Img(6, 5, "DeviceRGB", seed=5)]]),
        "no_images": make_pdf([[], []]),
    }


def batch_document(k: int) -> bytes:
    """Document k of a batch: 0 to 3 images with pixels of their own, a JPEG
    on every fifth, and a second page of one image."""
    imgs = [Img(3 + j, 2 + k % 3, "DeviceGray", seed=k * 10 + j) for j in range(k % 4)]
    if k % 5 == 0:
        imgs.append(jpeg(8 + k, 8))
    return make_pdf([imgs, [Img(2, 2, "DeviceRGB", seed=k)]]).data
