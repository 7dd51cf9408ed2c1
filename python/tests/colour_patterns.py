"""Colour and transparency patterns as real PDF writers lay them out.

Each pattern is a small document written with pikepdf (the object layout,
key order and cross-reference form of a real writer; a few with one
same-length edit that reorders keys as some producers do) or with
Ghostscript from PostScript, together with the RGBA pixels the page shows,
computed here from the PDF formulas written out plainly, and what mutool's
extraction (`mutool extract -r -a`) is expected to give beside them: the
same pixels, or a reason why it differs. Producer patterns have Pillow,
img2pdf, matplotlib, reportlab and cairo write a known raster, whose own
pixels are the ones to get back.

Used by test_colour_patterns.py and by scripts/colour_report.py, which runs
two builds and mutool over the table.
"""

from __future__ import annotations

import io
import os
import shutil
import subprocess
import tempfile
import warnings
import zlib
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Dict, List, Optional, Sequence, Tuple

try:
    import pikepdf
except ImportError:  # the table is empty without it; the test skips
    pikepdf = None

Pixels = List[Tuple[int, int, int, int]]

# ---------------------------------------------------------------------------
# The formulas


def u8(v: float) -> int:
    """A value of 0..1 as 8 bits: clipped, times 255, rounded half up."""
    if v != v:
        return 0
    return int(min(max(v, 0.0), 1.0) * 255 + 0.5)


def decode(raw: int, bpc: int, dmin: float, dmax: float) -> float:
    """The /Decode map of a raw sample of bpc bits."""
    return dmin + raw * (dmax - dmin) / ((1 << bpc) - 1)


def cmyk_rgb(c: int, m: int, y: int, k: int) -> Tuple[int, int, int]:
    """CMYK to RGB: each of R, G, B is (1 - c/255)(1 - k/255) x 255, truncated."""
    return tuple(int((1 - v / 255) * (1 - k / 255) * 255) for v in (c, m, y))


def mutool_cmyk_rgb(c: int, m: int, y: int, k: int) -> Tuple[int, int, int]:
    """mutool's CMYK to RGB without colour management: 255 - min(255, v + k)."""
    return tuple(255 - min(255, v + k) for v in (c, m, y))


D50 = (0.9642, 1.0, 0.8249)
D65 = (0.9505, 1.0, 1.089)
BRADFORD = ((0.8951, 0.2664, -0.1614), (-0.7502, 1.7135, 0.0367), (0.0389, -0.0685, 1.0296))
XYZ_TO_SRGB = ((3.2406, -1.5372, -0.4986), (-0.9689, 1.8758, 0.0415), (0.0557, -0.2040, 1.0570))


def mat_vec(m, v):
    return tuple(sum(m[i][j] * v[j] for j in range(3)) for i in range(3))


def mat_inverse(m):
    det = (
        m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
        - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
        + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0])
    )

    def cof(r, c):
        rows = [i for i in range(3) if i != r]
        cols = [j for j in range(3) if j != c]
        minor = (
            m[rows[0]][cols[0]] * m[rows[1]][cols[1]] - m[rows[0]][cols[1]] * m[rows[1]][cols[0]]
        )
        return minor if (r + c) % 2 == 0 else -minor

    return tuple(tuple(cof(j, i) / det for j in range(3)) for i in range(3))


def srgb_curve(v: float) -> float:
    v = min(max(v, 0.0), 1.0)
    return 12.92 * v if v <= 0.0031308 else 1.055 * v ** (1 / 2.4) - 0.055


def lab_rgb(L: float, a: float, b: float, white=D50) -> Tuple[int, int, int]:
    """CIE L*a*b* under white to sRGB: the inverse Lab map to XYZ (Y of the
    white 1), Bradford's adaptation onto D65, the sRGB matrix and curve."""

    def g(t):
        return t**3 if t >= 6 / 29 else 3 * (6 / 29) ** 2 * (t - 4 / 29)

    fy = (L + 16) / 116
    xyz = (white[0] * g(fy + a / 500) / white[1], g(fy), white[2] * g(fy - b / 200) / white[1])
    src, dst = mat_vec(BRADFORD, white), mat_vec(BRADFORD, D65)
    cone = mat_vec(BRADFORD, xyz)
    cone = tuple(cone[i] * dst[i] / src[i] for i in range(3))
    xyz = mat_vec(mat_inverse(BRADFORD), cone)
    return tuple(u8(srgb_curve(v)) for v in mat_vec(XYZ_TO_SRGB, xyz))


def nearest(values: Sequence[int], mw: int, mh: int, w: int, h: int) -> List[int]:
    """A mask of mw x mh values on an image of w x h: each pixel takes the value
    at column floor(x mw / w), row floor(y mh / h)."""
    return [values[(y * mh // h) * mw + x * mw // w] for y in range(h) for x in range(w)]


def grey(v: int) -> Tuple[int, int, int, int]:
    return (v, v, v, 255)


def opaque(rgb) -> Tuple[int, int, int, int]:
    return (rgb[0], rgb[1], rgb[2], 255)


# ---------------------------------------------------------------------------
# Encoders


def samples(n: int, seed: int) -> bytes:
    """n pseudo-random sample bytes (a linear congruential sequence), different
    for each seed; they do not compress, so writers keep images as objects."""
    out, x = bytearray(), seed * 2654435761 + 1
    for _ in range(n):
        x = (x * 6364136223846793005 + 1442695040888963407) & (2**64 - 1)
        out.append(x >> 56)
    return bytes(out)


def png_predict(data: bytes, row: int, bpp: int) -> bytes:
    """PNG predictor rows (/Predictor 10 and above), cycling through the five
    filter types so every one is undone."""

    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        return a if pa <= pb and pa <= pc else b if pb <= pc else c

    out, prev = bytearray(), bytes(row)
    for r in range(len(data) // row):
        cur, t = data[r * row : (r + 1) * row], r % 5
        out.append(t)
        for i in range(row):
            a = cur[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            pred = (0, a, b, (a + b) // 2, paeth(a, b, c))[t]
            out.append((cur[i] - pred) & 0xFF)
        prev = cur
    return bytes(out)


def lzw(data: bytes) -> bytes:
    """LZWDecode data with the default early change."""
    out, acc, nbits = bytearray(), 0, 0
    width, table = 9, {bytes([i]): i for i in range(256)}
    next_code = 258

    def put(code):
        nonlocal acc, nbits
        acc, nbits = (acc << width) | code, nbits + width
        while nbits >= 8:
            nbits -= 8
            out.append((acc >> nbits) & 0xFF)

    put(256)
    w = b""
    for ch in data:
        wc = w + bytes([ch])
        if wc in table:
            w = wc
            continue
        put(table[w])
        table[wc], next_code = next_code, next_code + 1
        if next_code + 1 > (1 << width) - 1 and width < 12:
            width += 1
        if next_code >= 4094:
            put(256)
            width, table, next_code = 9, {bytes([i]): i for i in range(256)}, 258
        w = bytes([ch])
    if w:
        put(table[w])
    put(257)
    if nbits:
        out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


def run_length(data: bytes) -> bytes:
    """RunLengthDecode data: repeats of 3 or more as runs, the rest literal."""
    out, i = bytearray(), 0
    while i < len(data):
        j = i
        while j < len(data) and j - i < 128 and data[j] == data[i]:
            j += 1
        if j - i >= 3:
            out += bytes([257 - (j - i), data[i]])
            i = j
            continue
        j = i + 1
        while (
            j < len(data)
            and j - i < 128
            and not (j + 2 < len(data) and data[j] == data[j + 1] == data[j + 2])
        ):
            j += 1
        out += bytes([j - i - 1]) + data[i:j]
        i = j
    return bytes(out + b"\x80")


def pack_bits(values: Sequence[int], width: int, bpc: int, ncomp: int = 1) -> bytes:
    """Samples of bpc bits, rows of width pixels starting on a byte."""
    out = bytearray()
    per_row = width * ncomp
    for r in range(len(values) // per_row):
        acc, nbits = 0, 0
        for v in values[r * per_row : (r + 1) * per_row]:
            acc, nbits = (acc << bpc) | v, nbits + bpc
            while nbits >= 8:
                nbits -= 8
                out.append((acc >> nbits) & 0xFF)
        if nbits:
            out.append((acc << (8 - nbits)) & 0xFF)
    return bytes(out)


# ---------------------------------------------------------------------------
# The table


@dataclass
class Pattern:
    name: str
    rule: str  # the rule of colours or transparency it exercises
    maker: str  # "pikepdf" or "gs"
    build: Callable[[], bytes]
    expect: List[Tuple[int, int, Pixels]]  # each image written: width, height, RGBA
    tolerance: int = 1  # per channel; float formulas round at the last step
    # mutool beside ours: its expected pixels per image (None: the same as
    # ours; NOT_COMPARED: that image is not), or the reason the pattern is
    # not compared at all.
    mutool: Optional[List[object]] = None
    mutool_skip: str = ""
    objects: List[int] = field(default_factory=list)  # filled by build
    # The source keeps colours premultiplied (cairo): a colour under alpha 0
    # is gone, so colours are compared as they show (weighted by alpha).
    visible_only: bool = False


def ICC_PROFILES() -> Dict[int, bytes]:
    """Colour profiles by component count: Ghostscript's when installed (real
    profiles), else a bare header (only /N is read)."""
    out = {}
    for n, name in ((1, "default_gray.icc"), (3, "default_rgb.icc"), (4, "default_cmyk.icc")):
        for d in ("/usr/share/color/icc/ghostscript", "/usr/share/ghostscript/iccprofiles"):
            p = Path(d) / name
            if p.exists():
                out[n] = p.read_bytes()
                break
        else:
            out[n] = b"\0" * 128
    return out


def ICC_LAB_PROFILE() -> bytes:
    """A profile of Lab data: Ghostscript's when installed, else a bare
    header (its data colour space at bytes 16..19, "acsp" at 36..39)."""
    for d in ("/usr/share/color/icc/ghostscript", "/usr/share/ghostscript/iccprofiles"):
        p = Path(d) / "lab.icc"
        if p.exists():
            return p.read_bytes()
    head = bytearray(128)
    head[16:20], head[36:40] = b"Lab ", b"acsp"
    return bytes(head)


def _doc():
    pdf = pikepdf.new()
    return pdf


def _image(pdf, w, h, data, cs, bpc=8, filt="FlateDecode", encoded=None, **keys):
    s = pikepdf.Stream(pdf, encoded if encoded is not None else zlib.compress(data))
    s.Type = pikepdf.Name.XObject
    s.Subtype = pikepdf.Name.Image
    s.Width, s.Height, s.BitsPerComponent = w, h, bpc
    if cs is not None:
        s.ColorSpace = cs
    if filt:
        s.Filter = pikepdf.Name("/" + filt)
    for k, v in keys.items():
        s[pikepdf.Name("/" + k)] = v
    return s


def _mask(pdf, w, h, bits: Sequence[int], **keys):
    """A stencil mask (an /ImageMask stream) of 1-bit samples."""
    s = pikepdf.Stream(pdf, zlib.compress(pack_bits(bits, w, 1)))
    s.Type, s.Subtype = pikepdf.Name.XObject, pikepdf.Name.Image
    s.Width, s.Height, s.ImageMask, s.Filter = w, h, True, pikepdf.Name.FlateDecode
    for k, v in keys.items():
        s[pikepdf.Name("/" + k)] = v
    return s


def _smask(pdf, w, h, data, bpc=8, filt="FlateDecode", encoded=None):
    return _image(pdf, w, h, data, pikepdf.Name.DeviceGray, bpc, filt, encoded)


def _save(pdf, images, edit: Optional[Callable[[bytes], bytes]] = None, **save) -> bytes:
    """One page per image, each drawn full page; the saved bytes."""
    for img in images:
        page = pdf.add_blank_page(page_size=(100, 100))
        page.Resources = pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=img))
        page.Contents = pdf.make_stream(b"q 100 0 0 100 0 0 cm /Im0 Do Q")
    out = io.BytesIO()
    if edit:
        save.setdefault("compress_streams", False)
        save.setdefault("object_stream_mode", pikepdf.ObjectStreamMode.disable)
    pdf.save(out, static_id=True, **save)
    data = out.getvalue()
    return edit(data) if edit else data


def _fn(pdf, ftype: int, **keys):
    """A function dictionary (types 2, 3) or stream (types 0, 4: 'data')."""
    data = keys.pop("data", None)
    d = pikepdf.Stream(pdf, data) if data is not None else pikepdf.Dictionary()
    d.FunctionType = ftype
    for k, v in keys.items():
        d[pikepdf.Name("/" + k)] = v
    return pdf.make_indirect(d) if data is None else d


def _arr(*v):
    return pikepdf.Array(list(v))


def _name(n: str):
    return pikepdf.Name("/" + n)


# Why mutool is not compared on calibrated spaces: built with colour
# management it applies the profile or calibration, built without (as
# Debian's 1.21 is) it falls back to rules of its own.
COLOUR_MANAGED = "mutool's colours here depend on its colour management"
NOT_COMPARED = "not compared"

W, H = 8, 4  # the size of most pattern images: small, and every byte value reached


def _pixels(n: int) -> range:
    return range(n)


def _patterns_pikepdf() -> List[Pattern]:
    P: List[Pattern] = []
    N = W * H

    # /DecodeParms with a /BitsPerComponent of its own, written before the
    # image's keys: the image's own 8 bits count.
    rgb = samples(3 * N, 1)

    def build_nested_bpc():
        pdf = _doc()
        img = _image(
            pdf,
            W,
            H,
            rgb,
            _name("DeviceRGB"),
            DecodeParms=pikepdf.Dictionary(BitsPerComponent=1, Colors=3, Columns=W),
        )

        def edit(data):
            i = data.index(b"/BitsPerComponent 8")
            j = data.index(b"/DecodeParms", i)
            k = data.index(b">>", j) + 2
            return data[:i] + data[j:k] + b" " + data[i:j].rstrip() + data[k:]

        return _save(pdf, [img], edit)

    P.append(
        Pattern(
            "keys-nested-bpc",
            "keys at the dictionary's own level",
            "pikepdf",
            build_nested_bpc,
            [(W, H, [opaque(rgb[3 * i : 3 * i + 3]) for i in _pixels(N)])],
        )
    )

    # 8-bit CMYK whose predictor rows are laid out as 4-bit samples of twice
    # the columns, as /DecodeParms say.
    cmyk = samples(4 * N, 2)

    def build_predictor():
        pdf = _doc()
        enc = zlib.compress(png_predict(cmyk, 4 * W, 2))
        parms = pikepdf.Dictionary(Predictor=15, Colors=4, BitsPerComponent=4, Columns=2 * W)
        return _save(
            pdf, [_image(pdf, W, H, None, _name("DeviceCMYK"), encoded=enc, DecodeParms=parms)]
        )

    quads = [cmyk[4 * i : 4 * i + 4] for i in _pixels(N)]
    P.append(
        Pattern(
            "predictor-parms-layout",
            "predictor rows from /DecodeParms",
            "pikepdf",
            build_predictor,
            [(W, H, [opaque(cmyk_rgb(*q)) for q in quads])],
            mutool=[[opaque(mutool_cmyk_rgb(*q)) for q in quads]],
        )
    )

    # Indexed over DeviceN (cyan, magenta) into CMYK: two-byte entries.
    entries = 6
    lookup = samples(2 * entries, 3)
    idx = [(i * 5) % entries for i in _pixels(N)]

    def build_indexed_devicen():
        pdf = _doc()
        fn = _fn(
            pdf, 4, data=b"{ 0 0 }", Domain=_arr(0, 1, 0, 1), Range=_arr(0, 1, 0, 1, 0, 1, 0, 1)
        )
        base = _arr(
            _name("DeviceN"), _arr(_name("Cyan"), _name("Magenta")), _name("DeviceCMYK"), fn
        )
        cs = _arr(_name("Indexed"), base, entries - 1, pikepdf.String(lookup))
        return _save(pdf, [_image(pdf, W, H, bytes(idx), cs)])

    pal = [cmyk_rgb(lookup[2 * e], lookup[2 * e + 1], 0, 0) for e in range(entries)]
    mpal = [mutool_cmyk_rgb(lookup[2 * e], lookup[2 * e + 1], 0, 0) for e in range(entries)]
    P.append(
        Pattern(
            "indexed-devicen",
            "Indexed over any base",
            "pikepdf",
            build_indexed_devicen,
            [(W, H, [opaque(pal[i]) for i in idx])],
            mutool=[[opaque(mpal[i]) for i in idx]],
        )
    )

    # Indexed over ICCBased (by reference) over Lab-free RGB, the base given
    # by reference: nested spaces.
    icc = ICC_PROFILES()
    rgb_lookup = samples(3 * entries, 4)

    def build_indexed_icc():
        pdf = _doc()
        prof = pikepdf.Stream(pdf, zlib.compress(icc[3]))
        prof.N, prof.Filter, prof.Alternate = 3, pikepdf.Name.FlateDecode, pikepdf.Name.DeviceRGB
        base = pdf.make_indirect(_arr(_name("ICCBased"), prof))
        cs = pdf.make_indirect(
            _arr(_name("Indexed"), base, entries - 1, pikepdf.String(rgb_lookup))
        )
        return _save(pdf, [_image(pdf, W, H, bytes(idx), cs)])

    P.append(
        Pattern(
            "indexed-icc-by-reference",
            "nested spaces by reference",
            "pikepdf",
            build_indexed_icc,
            [(W, H, [opaque(rgb_lookup[3 * i : 3 * i + 3]) for i in idx])],
            mutool_skip=COLOUR_MANAGED,
        )
    )

    # ICCBased by /N with real profiles.
    for n, cs_name, conv in (
        (1, "gray", lambda s: grey(s[0])),
        (3, "rgb", lambda s: opaque(s)),
        (4, "cmyk", lambda s: opaque(cmyk_rgb(*s))),
    ):
        data = samples(n * N, 5 + n)

        def build_icc(n=n, data=data):
            pdf = _doc()
            prof = pikepdf.Stream(pdf, zlib.compress(icc[n]))
            prof.N, prof.Filter = n, pikepdf.Name.FlateDecode
            return _save(pdf, [_image(pdf, W, H, data, _arr(_name("ICCBased"), prof))])

        px = [conv(data[n * i : n * i + n]) for i in _pixels(N)]
        mt = None
        if n == 4:
            mt = [[opaque(mutool_cmyk_rgb(*data[4 * i : 4 * i + 4])) for i in _pixels(N)]]
        P.append(
            Pattern(
                f"icc-{cs_name}",
                "ICCBased by /N",
                "pikepdf",
                build_icc,
                [(W, H, px)],
                mutool=mt,
                mutool_skip=COLOUR_MANAGED,
            )
        )

    # ICCBased of Lab data with /N 3, as an image and as a Separation's
    # alternate: Lab under D50, L 0..100 and a, b -128..127; a spot's tint 0
    # (L 100, a = b = 0) is white.
    lab_prof = ICC_LAB_PROFILE()
    lab8 = samples(3 * N, 14)
    spot = bytes([0, 255]) + samples(N - 2, 15)

    def build_icc_lab():
        pdf = _doc()
        prof = pikepdf.Stream(pdf, zlib.compress(lab_prof))
        prof.N, prof.Filter = 3, pikepdf.Name.FlateDecode
        icc_lab = pdf.make_indirect(_arr(_name("ICCBased"), prof))
        to_lab = _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(100, 0, 0), C1=_arr(30, 60, -40), N=1)
        sep = _arr(_name("Separation"), _name("Spot"), icc_lab, to_lab)
        return _save(pdf, [_image(pdf, W, H, lab8, icc_lab), _image(pdf, W, H, spot, sep)])

    def spot_lab(t):
        v = t / 255
        return opaque(lab_rgb(100 + v * (30 - 100), v * 60, v * -40))

    P.append(
        Pattern(
            "icc-lab",
            "ICCBased by its profile's data colour space: Lab",
            "pikepdf",
            build_icc_lab,
            [
                (
                    W,
                    H,
                    [
                        opaque(lab_rgb(lab8[j] * 100 / 255, lab8[j + 1] - 128, lab8[j + 2] - 128))
                        for j in range(0, 3 * N, 3)
                    ],
                ),
                (W, H, [spot_lab(t) for t in spot]),
            ],
            tolerance=2,
            mutool_skip=COLOUR_MANAGED,
        )
    )

    # CalGray and CalRGB as grey and RGB.
    g = samples(N, 9)
    c = samples(3 * N, 10)

    def build_cal():
        pdf = _doc()
        wp = _arr(0.9505, 1, 1.089)
        calg = _arr(_name("CalGray"), pikepdf.Dictionary(WhitePoint=wp, Gamma=2.2))
        calr = _arr(_name("CalRGB"), pikepdf.Dictionary(WhitePoint=wp, Gamma=_arr(1.8, 1.8, 1.8)))
        return _save(pdf, [_image(pdf, W, H, g, calg), _image(pdf, W, H, c, calr)])

    P.append(
        Pattern(
            "cal-gray-rgb",
            "CalGray and CalRGB as grey and RGB",
            "pikepdf",
            build_cal,
            [
                (W, H, [grey(v) for v in g]),
                (W, H, [opaque(c[3 * i : 3 * i + 3]) for i in _pixels(N)]),
            ],
            mutool_skip=COLOUR_MANAGED,
        )
    )

    # Lab under D50 with the default /Range, and under D65 with a narrow one.
    lab = samples(3 * N, 11)
    for name, white, rng in (
        ("lab-d50", D50, (-100, 100, -100, 100)),
        ("lab-d65-range", D65, (-50, 50, -20, 80)),
    ):

        def build_lab(white=white, rng=rng):
            pdf = _doc()
            d = pikepdf.Dictionary(WhitePoint=_arr(*white), Range=_arr(*rng))
            return _save(pdf, [_image(pdf, W, H, lab, _arr(_name("Lab"), d))])

        px = []
        for i in _pixels(N):
            L = decode(lab[3 * i], 8, 0, 100)
            a = decode(lab[3 * i + 1], 8, rng[0], rng[1])
            b = decode(lab[3 * i + 2], 8, rng[2], rng[3])
            px.append(opaque(lab_rgb(L, a, b, white)))
        P.append(
            Pattern(
                name,
                "Lab to sRGB",
                "pikepdf",
                build_lab,
                [(W, H, px)],
                tolerance=2,
                mutool_skip=COLOUR_MANAGED,
            )
        )

    # Separation into CMYK (type 2), into RGB (type 4), through a sampled
    # type 0 into grey; /All and /None.
    tint = samples(N, 12)

    def sep_image(pdf, colourant, alt, fn):
        return _image(pdf, W, H, tint, _arr(_name("Separation"), _name(colourant), _name(alt), fn))

    def build_sep2():
        pdf = _doc()
        fn = _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(0, 0, 0, 0), C1=_arr(0.1, 0.9, 0.3, 0.2), N=1)
        return _save(pdf, [sep_image(pdf, "PANTONE 1795 C", "DeviceCMYK", fn)])

    sep2 = [cmyk_rgb(*(u8(t / 255 * c1) for c1 in (0.1, 0.9, 0.3, 0.2))) for t in tint]
    P.append(
        Pattern(
            "separation-type2-cmyk",
            "Separation through type 2 into CMYK",
            "pikepdf",
            build_sep2,
            [(W, H, [opaque(p) for p in sep2])],
            mutool=[
                [
                    opaque(mutool_cmyk_rgb(*(u8(t / 255 * c1) for c1 in (0.1, 0.9, 0.3, 0.2))))
                    for t in tint
                ]
            ],
        )
    )

    def build_sep4():
        pdf = _doc()
        fn = _fn(
            pdf,
            4,
            data=b"{ dup 1 exch sub exch dup mul 0.5 }",
            Domain=_arr(0, 1),
            Range=_arr(0, 1, 0, 1, 0, 1),
        )
        return _save(pdf, [sep_image(pdf, "Spot", "DeviceRGB", fn)])

    P.append(
        Pattern(
            "separation-type4-rgb",
            "Separation through type 4 into RGB",
            "pikepdf",
            build_sep4,
            [(W, H, [opaque((u8(1 - t / 255), u8((t / 255) ** 2), u8(0.5))) for t in tint])],
        )
    )

    table = bytes([255, 40, 200])

    def build_sep0():
        pdf = _doc()
        fn = _fn(
            pdf, 0, data=table, Domain=_arr(0, 1), Range=_arr(0, 1), Size=_arr(3), BitsPerSample=8
        )
        return _save(pdf, [sep_image(pdf, "Spot", "DeviceGray", fn)])

    def sampled(t):
        e = t / 255 * 2
        i = min(int(e), 1)
        return (table[i] + (e - i) * (table[i + 1] - table[i])) / 255

    P.append(
        Pattern(
            "separation-type0-gray",
            "Separation through a sampled function into grey",
            "pikepdf",
            build_sep0,
            [(W, H, [grey(u8(sampled(t))) for t in tint])],
        )
    )

    def build_all_none():
        pdf = _doc()
        fn = _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(0, 0, 0, 0), C1=_arr(1, 1, 1, 1), N=1)
        return _save(
            pdf, [sep_image(pdf, "All", "DeviceCMYK", fn), sep_image(pdf, "None", "DeviceCMYK", fn)]
        )

    P.append(
        Pattern(
            "separation-all-none",
            "/All paints every colourant, /None nothing",
            "pikepdf",
            build_all_none,
            [(W, H, [grey(u8(1 - t / 255)) for t in tint]), (W, H, [grey(255)] * N)],
            mutool_skip="mutool runs the /All tint transform (CMYK rule) and paints /None",
        )
    )

    # DeviceN of two inputs: type 4 and a two-input sampled function.
    dn = samples(2 * N, 13)

    def half_cyan_spot_yellow(pdf):
        """(cyan, spot) -> CMYK (cyan / 2, 0, spot, 0), as a type 4 function."""
        return _fn(
            pdf,
            4,
            data=b"{ exch 0.5 mul exch 0 exch 0 }",
            Domain=_arr(0, 1, 0, 1),
            Range=_arr(0, 1, 0, 1, 0, 1, 0, 1),
        )

    def build_devicen():
        pdf = _doc()
        names = _arr(_name("Cyan"), _name("Spot"))
        f4 = half_cyan_spot_yellow(pdf)
        f0 = _fn(
            pdf,
            0,
            data=bytes([0, 255, 128, 64]),
            Domain=_arr(0, 1, 0, 1),
            Range=_arr(0, 1),
            Size=_arr(2, 2),
            BitsPerSample=8,
        )
        cs4 = _arr(_name("DeviceN"), names, _name("DeviceCMYK"), f4)
        cs0 = _arr(_name("DeviceN"), names, _name("DeviceGray"), f0)
        return _save(pdf, [_image(pdf, W, H, dn, cs4), _image(pdf, W, H, dn, cs0)])

    def bilinear(x, y):
        s = (0, 255, 128, 64)  # index: x + 2 y
        top = s[0] + x * (s[1] - s[0])
        bot = s[2] + x * (s[3] - s[2])
        return (top + y * (bot - top)) / 255

    pairs = [(dn[2 * i], dn[2 * i + 1]) for i in _pixels(N)]
    P.append(
        Pattern(
            "devicen-type4-type0",
            "DeviceN through type 4 and a 2-input sampled function",
            "pikepdf",
            build_devicen,
            [
                (W, H, [opaque(cmyk_rgb(u8(a / 255 * 0.5), 0, u8(b / 255), 0)) for a, b in pairs]),
                (W, H, [grey(u8(bilinear(a / 255, b / 255))) for a, b in pairs]),
            ],
            mutool=[
                [opaque(mutool_cmyk_rgb(u8(a / 255 * 0.5), 0, u8(b / 255), 0)) for a, b in pairs],
                None,
            ],
        )
    )

    # Spaces as layout programs write them: a Separation whose alternate is
    # an ICC-based RGB space, an NChannel DeviceN with its attributes
    # dictionary, and Indexed over a Separation.
    def build_spot_spaces():
        pdf = _doc()
        prof = pikepdf.Stream(pdf, zlib.compress(icc[3]))
        prof.N, prof.Filter = 3, pikepdf.Name.FlateDecode
        to_rgb = _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(1, 1, 1), C1=_arr(0.2, 0.4, 0.8), N=1)
        sep_icc = _arr(_name("Separation"), _name("Spot"), _arr(_name("ICCBased"), prof), to_rgb)
        attrs = pikepdf.Dictionary(
            Subtype=_name("NChannel"),
            Colorants=pikepdf.Dictionary(
                Spot=_arr(
                    _name("Separation"),
                    _name("Spot"),
                    _name("DeviceCMYK"),
                    _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(0, 0, 0, 0), C1=_arr(0, 0, 1, 0), N=1),
                )
            ),
        )
        f4 = half_cyan_spot_yellow(pdf)
        nchannel = _arr(
            _name("DeviceN"), _arr(_name("Cyan"), _name("Spot")), _name("DeviceCMYK"), f4, attrs
        )
        to_grey = _fn(pdf, 2, Domain=_arr(0, 1), C0=_arr(1), C1=_arr(0), N=1)
        sep_grey = _arr(_name("Separation"), _name("Spot"), _name("DeviceGray"), to_grey)
        indexed_sep = _arr(
            _name("Indexed"), sep_grey, entries - 1, pikepdf.String(lookup[:entries])
        )
        return _save(
            pdf,
            [
                _image(pdf, W, H, tint, sep_icc),
                _image(pdf, W, H, dn, nchannel),
                _image(pdf, W, H, bytes(idx), indexed_sep),
            ],
        )

    def spot_rgb(t):
        v = t / 255
        return tuple(u8(1 + v * (c1 - 1)) for c1 in (0.2, 0.4, 0.8))

    P.append(
        Pattern(
            "spot-spaces",
            "Separation over ICC, NChannel DeviceN, Indexed over Separation",
            "pikepdf",
            build_spot_spaces,
            [
                (W, H, [opaque(spot_rgb(t)) for t in tint]),
                (W, H, [opaque(cmyk_rgb(u8(a / 255 * 0.5), 0, u8(b / 255), 0)) for a, b in pairs]),
                (W, H, [grey(u8(1 - lookup[i] / 255)) for i in idx]),
            ],
            mutool=[
                NOT_COMPARED,  # an ICC-based alternate: colour management
                [opaque(mutool_cmyk_rgb(u8(a / 255 * 0.5), 0, u8(b / 255), 0)) for a, b in pairs],
                None,
            ],
        )
    )

    # /Decode: inverted RGB, a partial range on 4-bit grey, 16-bit RGB with
    # and without one.
    g4 = [(i * 3) % 16 for i in _pixels(N)]
    rgb16 = [(i * 2111 + 5) % 65536 for i in range(3 * N)]

    def build_decode():
        pdf = _doc()
        d16 = b"".join(v.to_bytes(2, "big") for v in rgb16)
        return _save(
            pdf,
            [
                _image(pdf, W, H, rgb, _name("DeviceRGB"), Decode=_arr(1, 0, 1, 0, 1, 0)),
                _image(
                    pdf,
                    W,
                    H,
                    pack_bits(g4, W, 4),
                    _name("DeviceGray"),
                    bpc=4,
                    Decode=_arr(0.25, 0.75),
                ),
                _image(pdf, W, H, d16, _name("DeviceRGB"), bpc=16, Decode=_arr(0, 1, 1, 0, 0, 0.5)),
                _image(pdf, W, H, d16, _name("DeviceRGB"), bpc=16),
            ],
        )

    dec16 = ((0, 1), (1, 0), (0, 0.5))
    P.append(
        Pattern(
            "decode-arrays",
            "/Decode for every component, 1 to 16 bits",
            "pikepdf",
            build_decode,
            [
                (W, H, [opaque([255 - v for v in rgb[3 * i : 3 * i + 3]]) for i in _pixels(N)]),
                (W, H, [grey(u8(decode(v, 4, 0.25, 0.75))) for v in g4]),
                (
                    W,
                    H,
                    [
                        opaque([u8(decode(rgb16[3 * i + c], 16, *dec16[c])) for c in range(3)])
                        for i in _pixels(N)
                    ],
                ),
                (W, H, [opaque([rgb16[3 * i + c] >> 8 for c in range(3)]) for i in _pixels(N)]),
            ],
        )
    )

    # Transparency: stencil masks (same size, half size, with /Decode [1 0]),
    # colour keys on RGB and on indices, /SMask over /Mask, soft masks in
    # LZW and RunLength, a soft mask of another size.
    bits = [(i * 7 + i // 3) % 2 for i in _pixels(N)]
    half = [(i * 5 + 1) % 3 == 0 for i in range((W // 2) * (H // 2))]
    half = [1 if b else 0 for b in half]

    def build_stencil():
        pdf = _doc()
        return _save(
            pdf,
            [
                _image(pdf, W, H, rgb, _name("DeviceRGB"), Mask=_mask(pdf, W, H, bits)),
                _image(pdf, W, H, rgb, _name("DeviceRGB"), Mask=_mask(pdf, W // 2, H // 2, half)),
                _image(
                    pdf,
                    W,
                    H,
                    rgb,
                    _name("DeviceRGB"),
                    Mask=_mask(pdf, W, H, bits, Decode=_arr(1, 0)),
                ),
            ],
        )

    def px_alpha(alpha):
        return [(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]) for i in _pixels(N)]

    scaled = [0 if b else 255 for b in nearest(half, W // 2, H // 2, W, H)]
    P.append(
        Pattern(
            "stencil-masks",
            "/Mask as a stencil",
            "pikepdf",
            build_stencil,
            [
                (W, H, px_alpha([0 if b else 255 for b in bits])),
                (W, H, px_alpha(scaled)),
                (W, H, px_alpha([255 if b else 0 for b in bits])),
            ],
            mutool=[None, px_alpha([255] * N), None],
        )
    )  # mutool's extraction drops a stencil of another size

    key_idx = [(i * 3) % 5 for i in _pixels(N)]

    def build_colour_key():
        pdf = _doc()
        cs = _arr(_name("Indexed"), _name("DeviceRGB"), 4, pikepdf.String(rgb_lookup[:15]))
        return _save(
            pdf,
            [
                _image(pdf, W, H, rgb, _name("DeviceRGB"), Mask=_arr(0, 120, 50, 255, 0, 255)),
                _image(pdf, W, H, bytes(key_idx), cs, Mask=_arr(1, 2)),
            ],
        )

    def keyed(i):
        r, g_, b = rgb[3 * i : 3 * i + 3]
        return 0 if r <= 120 and g_ >= 50 else 255

    P.append(
        Pattern(
            "colour-key-masks",
            "/Mask as a colour key (raw samples; the index)",
            "pikepdf",
            build_colour_key,
            [
                (W, H, px_alpha([keyed(i) for i in _pixels(N)])),
                (
                    W,
                    H,
                    [
                        tuple(rgb_lookup[3 * v : 3 * v + 3]) + (0 if 1 <= v <= 2 else 255,)
                        for v in key_idx
                    ],
                ),
            ],
        )
    )

    soft = samples(N, 14)
    small = samples((W // 2) * (H // 2), 15)

    def build_soft():
        pdf = _doc()
        return _save(
            pdf,
            [
                _image(
                    pdf,
                    W,
                    H,
                    rgb,
                    _name("DeviceRGB"),
                    SMask=_smask(pdf, W, H, soft),
                    Mask=_mask(pdf, W, H, bits),
                ),
                _image(
                    pdf,
                    W,
                    H,
                    rgb,
                    _name("DeviceRGB"),
                    SMask=_smask(pdf, W, H, None, filt="LZWDecode", encoded=lzw(soft)),
                ),
                _image(
                    pdf,
                    W,
                    H,
                    rgb,
                    _name("DeviceRGB"),
                    SMask=_smask(pdf, W, H, None, filt="RunLengthDecode", encoded=run_length(soft)),
                ),
                _image(
                    pdf, W, H, rgb, _name("DeviceRGB"), SMask=_smask(pdf, W // 2, H // 2, small)
                ),
            ],
        )

    small_scaled = nearest(small, W // 2, H // 2, W, H)
    P.append(
        Pattern(
            "soft-masks",
            "/SMask over /Mask; soft masks in every encoding; of another size",
            "pikepdf",
            build_soft,
            [
                (W, H, px_alpha(soft)),
                (W, H, px_alpha(soft)),
                (W, H, px_alpha(soft)),
                (W, H, px_alpha(small_scaled)),
            ],
            mutool=[None, None, None, px_alpha([255] * N)],
        )
    )  # mutool's extraction drops a mask of another size

    # A soft mask with /Decode [1 0]: its samples give 255 minus the alpha.
    def build_soft_decode():
        pdf = _doc()
        sm = _smask(pdf, W, H, soft)
        sm.Decode = _arr(1, 0)
        return _save(pdf, [_image(pdf, W, H, rgb, _name("DeviceRGB"), SMask=sm)])

    P.append(
        Pattern(
            "soft-mask-decode",
            "a soft mask's /Decode",
            "pikepdf",
            build_soft_decode,
            [(W, H, px_alpha([255 - a for a in soft]))],
        )
    )

    # Colours stored pre-blended with the soft mask's /Matte, as writers of
    # premultiplied images store them: un-blended where alpha is neither 0
    # nor 255, c = m + (stored - m) / alpha.
    matte = (0.2, 0.5, 0.9)
    blended = bytes(
        round(matte[c] * 255 + soft[i] / 255 * (rgb[3 * i + c] - matte[c] * 255))
        for i in _pixels(N)
        for c in range(3)
    )

    def unblend(i, c):
        v, a, m = blended[3 * i + c], soft[i], matte[c] * 255
        if a in (0, 255):
            return v
        return max(0, min(255, int(m + (v - m) * 255 / a + 0.5)))

    def build_matte():
        pdf = _doc()
        sm = _smask(pdf, W, H, soft)
        sm.Matte = _arr(*matte)
        return _save(pdf, [_image(pdf, W, H, blended, _name("DeviceRGB"), SMask=sm)])

    P.append(
        Pattern(
            "soft-mask-matte",
            "/Matte: pre-blended colours un-blended",
            "pikepdf",
            build_matte,
            [(W, H, [(unblend(i, 0), unblend(i, 1), unblend(i, 2), soft[i]) for i in _pixels(N)])],
            mutool_skip="mutool 1.21's extraction refuses soft-masked images with a /Matte",
        )
    )

    # Three-page files cut at 70% and 97%: linearized (the page tree's root
    # near the end, as qpdf and img2pdf write them) and with object streams
    # (the page tree packed near the start, a cross-reference stream at the
    # end). Every image whose stream ends inside the cut comes out.
    bodies = [samples(3 * 24 * 16, 20 + k) for k in range(3)]

    def build_three(**save):
        pdf = _doc()
        imgs = [_image(pdf, 24, 16, b, _name("DeviceRGB")) for b in bodies]
        return _save(pdf, imgs, **save)

    layouts = (
        ("linearized", {"linearize": True}),
        ("object-streams", {"object_stream_mode": pikepdf.ObjectStreamMode.generate}),
    )
    for layout, save in layouts:
        full = build_three(**save)
        for cut in (70, 97):
            data = full[: len(full) * cut // 100]
            kept = []
            for body in bodies:
                stored = zlib.compress(body)
                pos = full.find(stored)
                if pos >= 0 and pos + len(stored) + len(b"\nendstream") <= len(data):
                    px = [opaque(body[3 * i : 3 * i + 3]) for i in range(24 * 16)]
                    kept.append((pos, (24, 16, px)))
            P.append(
                Pattern(
                    f"{layout}-cut-{cut}",
                    "truncated file: every intact image",
                    "pikepdf",
                    lambda d=data: d,
                    [e for _, e in sorted(kept)],
                    # Cut inside the closing cross-reference stream, this
                    # file defeats mutool's repair ("array not closed
                    # before end of file") and pdfimages: neither recovers
                    # an image.
                    mutool_skip=(
                        "mutool recovers no image of it"
                        if (layout, cut) == ("object-streams", 97)
                        else ""
                    ),
                )
            )
    return P


# ---------------------------------------------------------------------------
# Ghostscript patterns: what its PDF writer makes of PostScript images


GS_ARGS = [
    "-q",
    "-dNOPAUSE",
    "-dBATCH",
    "-dSAFER",
    "-sDEVICE=pdfwrite",
    "-dAutoFilterColorImages=false",
    "-dColorImageFilter=/FlateEncode",
    "-dAutoFilterGrayImages=false",
    "-dGrayImageFilter=/FlateEncode",
    "-dDownsampleColorImages=false",
    "-dDownsampleGrayImages=false",
    "-dDownsampleMonoImages=false",
    "-sColorConversionStrategy=LeaveColorUnchanged",
]


def gs_pdf(ps: str) -> bytes:
    with tempfile.TemporaryDirectory(prefix="quarrow-gs-") as d:
        src, out = Path(d) / "in.ps", Path(d) / "out.pdf"
        src.write_text(ps)
        subprocess.run(
            ["gs", *GS_ARGS, f"-sOutputFile={out}", str(src)], check=True, capture_output=True
        )
        return out.read_bytes()


def _ps_image(w, h, data: bytes, extra: str = "", bpc=8, decode="[0 1]") -> str:
    return (
        f"<< /ImageType 1 /Width {w} /Height {h} /BitsPerComponent {bpc} /Decode {decode} "
        f"/ImageMatrix [{w} 0 0 -{h} 0 {h}] /DataSource <{data.hex()}> {extra}>> image"
    )


def _patterns_gs() -> List[Pattern]:
    P: List[Pattern] = []
    w, h = 80, 64  # over 4 KB of samples: written as an image XObject, not inline
    n = w * h
    page = "%!PS\n<< /PageSize [100 100] >> setpagedevice\n"
    tint = samples(n, 30)
    tfn = "{ dup 0.2 mul exch dup 0.9 mul exch 0 exch 0.1 mul }"
    sep = f"[/Separation /Spot /DeviceCMYK {tfn}] setcolorspace\n"

    def cmyk_of(t):
        v = t / 255
        return (u8(0.2 * v), u8(0.9 * v), 0, u8(0.1 * v))

    P.append(
        Pattern(
            "gs-separation",
            "Separation through its tint transform",
            "gs",
            lambda: gs_pdf(
                page + sep + f"gsave 100 100 scale {_ps_image(w, h, tint)} grestore showpage\n"
            ),
            [(w, h, [opaque(cmyk_rgb(*cmyk_of(t))) for t in tint])],
            tolerance=2,
            mutool=[[opaque(mutool_cmyk_rgb(*cmyk_of(t))) for t in tint]],
        )
    )

    # A small one stays inline, its space named in the page's resources.
    small = samples(16, 31)
    P.append(
        Pattern(
            "gs-separation-inline",
            "inline image with a named space",
            "gs",
            lambda: gs_pdf(
                page + sep + f"gsave 100 100 scale {_ps_image(4, 4, small)} grestore showpage\n"
            ),
            [(4, 4, [opaque(cmyk_rgb(*cmyk_of(t))) for t in small])],
            tolerance=2,
            mutool_skip="mutool extracts image objects only",
        )
    )

    dn = samples(2 * n, 32)
    dfn = "{ exch 0.5 mul exch 0 exch 0 }"
    devn = f"[/DeviceN [/Cyan /Spot] /DeviceCMYK {dfn}] setcolorspace\n"
    pairs = [(dn[2 * i], dn[2 * i + 1]) for i in range(n)]

    def dn_cmyk(a, b):
        return (u8(a / 255 * 0.5), 0, u8(b / 255), 0)

    P.append(
        Pattern(
            "gs-devicen",
            "DeviceN through its tint transform",
            "gs",
            lambda: gs_pdf(
                page
                + devn
                + f"gsave 100 100 scale {_ps_image(w, h, dn, decode='[0 1 0 1]')} grestore showpage\n"
            ),
            [(w, h, [opaque(cmyk_rgb(*dn_cmyk(a, b))) for a, b in pairs])],
            tolerance=2,
            mutool=[[opaque(mutool_cmyk_rgb(*dn_cmyk(a, b))) for a, b in pairs]],
        )
    )

    rgb = samples(3 * n, 33)
    key = "/MaskColor [0 120 50 255 0 255]"
    P.append(
        Pattern(
            "gs-colour-key",
            "ImageType 4 as a colour-key /Mask",
            "gs",
            lambda: gs_pdf(
                page
                + "/DeviceRGB setcolorspace gsave 100 100 scale "
                + _ps_image(w, h, rgb, key, decode="[0 1 0 1 0 1]").replace(
                    "/ImageType 1", "/ImageType 4"
                )
                + " grestore showpage\n"
            ),
            [
                (
                    w,
                    h,
                    [
                        (
                            rgb[3 * i],
                            rgb[3 * i + 1],
                            rgb[3 * i + 2],
                            0 if rgb[3 * i] <= 120 and rgb[3 * i + 1] >= 50 else 255,
                        )
                        for i in range(n)
                    ],
                )
            ],
        )
    )

    # ImageType 3: a stencil of half the size.
    mw, mh = w // 2, h // 2
    mbits = [1 if (x // 3 + y // 2) % 2 else 0 for y in range(mh) for x in range(mw)]
    mdata = pack_bits(mbits, mw, 1)
    stencil = (
        "/DeviceRGB setcolorspace gsave 100 100 scale\n"
        f"<< /ImageType 3 /InterleaveType 3\n"
        f"   /DataDict << /ImageType 1 /Width {w} /Height {h} /BitsPerComponent 8 /Decode [0 1 0 1 0 1]"
        f" /ImageMatrix [{w} 0 0 -{h} 0 {h}] /DataSource <{rgb.hex()}> >>\n"
        f"   /MaskDict << /ImageType 1 /Width {mw} /Height {mh} /BitsPerComponent 1 /Decode [1 0]"
        f" /ImageMatrix [{mw} 0 0 -{mh} 0 {mh}] /DataSource <{mdata.hex()}> >>\n"
        ">> image grestore showpage\n"
    )
    # PostScript masks paint where the decoded sample is 0; with [1 0] a 1 bit paints.
    alpha = [255 if b else 0 for b in nearest(mbits, mw, mh, w, h)]
    # The writer puts the mask in the page's resources too, so it comes out
    # as an image of its own: opaque white where it paints.
    painted = [(255, 255, 255, 255) if b else (0, 0, 0, 0) for b in mbits]
    P.append(
        Pattern(
            "gs-stencil-half-size",
            "ImageType 3 as a stencil /Mask of another size",
            "gs",
            lambda: gs_pdf(page + stencil),
            [
                (w, h, [(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], alpha[i]) for i in range(n)]),
                (mw, mh, painted),
            ],
            # mutool drops a stencil of another size and writes
            # image masks in its own form.
            mutool=[
                [(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2], 255) for i in range(n)],
                NOT_COMPARED,
            ],
        )
    )
    return P


# ---------------------------------------------------------------------------
# Producer patterns: what common PDF writers make of a known raster. The
# pixels to get back are the source raster's own (lossless encodings only).


def _source(width=24, height=16):
    """A raster of pseudo-random colours and a few alpha levels, as Pillow images."""
    from PIL import Image

    s = samples(4 * width * height, 40)
    im = Image.new("RGBA", (width, height))
    levels = (0, 40, 128, 200, 255)
    im.putdata(
        [
            (s[4 * i], s[4 * i + 1], s[4 * i + 2], levels[s[4 * i + 3] % 5])
            for i in range(width * height)
        ]
    )
    return im


def _pdf_of(write) -> bytes:
    with tempfile.TemporaryDirectory(prefix="quarrow-producer-") as d:
        path = Path(d) / "out.pdf"
        write(path, d)
        return path.read_bytes()


def _rgba(im) -> Pixels:
    return list(im.convert("RGBA").getdata())


def _patterns_producers() -> List[Pattern]:
    try:
        from PIL import Image
    except ImportError:
        return []
    src = _source()
    w, h = src.size
    rgb, grey = src.convert("RGB"), src.convert("L")
    pal, bilevel = rgb.quantize(16), src.convert("1")
    P: List[Pattern] = []

    def add(name, rule, maker, write, expect, **kw):
        P.append(
            Pattern(name, rule, maker, lambda: _pdf_of(write), [(w, h, e) for e in expect], **kw)
        )

    add(
        "pillow-palette",
        "Indexed as Pillow writes it (ASCIIHex)",
        "Pillow",
        lambda p, d: pal.save(p),
        [_rgba(pal)],
    )
    add(
        "pillow-bilevel",
        "1-bit as Pillow writes it (CCITT G4)",
        "Pillow",
        lambda p, d: bilevel.save(p),
        [_rgba(bilevel)],
    )

    if shutil.which("img2pdf"):

        def img2pdf(im):
            def write(p, d):
                png = Path(d) / "in.png"
                im.save(png)
                subprocess.run(["img2pdf", str(png), "-o", str(p)], check=True, capture_output=True)

            return write

        for name, im in (("rgb", rgb), ("grey", grey), ("palette", pal)):
            add(
                f"img2pdf-{name}",
                "PNG rows with their predictors, as img2pdf embeds them",
                "img2pdf",
                img2pdf(im),
                [_rgba(im)],
            )

    try:
        import matplotlib

        matplotlib.use("pdf")
        import matplotlib.pyplot as plt
        import numpy as np

        def mpl(p, d):
            fig = plt.figure(figsize=(2, 2), dpi=72)
            fig.figimage(np.asarray(src), xo=0, yo=0, origin="upper")
            fig.savefig(p)
            plt.close(fig)

        add(
            "matplotlib-rgba",
            "RGB with a soft mask, as matplotlib writes it",
            "matplotlib",
            mpl,
            [_rgba(src)],
        )
    except ImportError:
        pass

    try:
        with warnings.catch_warnings():  # its module loader is of an older Python's
            warnings.simplefilter("ignore", DeprecationWarning)
            from reportlab.lib.utils import ImageReader
            from reportlab.pdfgen import canvas

        def rl(p, d):
            c = canvas.Canvas(str(p), pageCompression=1)
            c.drawImage(ImageReader(src), 0, 0, w, h, mask="auto")
            c.showPage()
            c.drawImage(ImageReader(rgb), 0, 0, w, h, mask=[0, 120, 50, 255, 0, 255])
            c.showPage()
            c.drawImage(ImageReader(grey), 0, 0, w, h)
            c.save()

        keyed = [(r, g, b, 0 if r <= 120 and g >= 50 else 255) for r, g, b, _ in _rgba(rgb)]
        add(
            "reportlab-masks",
            "soft mask, colour key and grey, as reportlab writes them (ASCII85 + Flate)",
            "reportlab",
            rl,
            [_rgba(src), keyed, _rgba(grey)],
        )
    except ImportError:
        pass

    try:
        import cairo

        def cairo_pdf(p, d):
            surf = cairo.PDFSurface(str(p), 100, 100)
            ctx = cairo.Context(surf)
            img = cairo.ImageSurface(cairo.FORMAT_ARGB32, w, h)
            buf, stride = img.get_data(), img.get_stride()
            for y in range(h):
                for x in range(w):
                    r, g, b, a = src.getpixel((x, y))
                    o = y * stride + 4 * x
                    buf[o : o + 4] = bytes(
                        [b * a // 255, g * a // 255, r * a // 255, a]
                    )  # premultiplied BGRA
            img.mark_dirty()
            ctx.set_source_surface(img, 0, 0)
            ctx.paint()
            surf.finish()

        # cairo keeps colours premultiplied: where alpha is low they come
        # back rounded (the visible difference stays within the tolerance).
        add(
            "cairo-argb",
            "RGB with a soft mask, as cairo writes it",
            "cairo",
            cairo_pdf,
            [_rgba(src)],
            visible_only=True,
        )
    except ImportError:
        pass
    return P


def patterns() -> List[Pattern]:
    out: List[Pattern] = []
    if pikepdf is not None:
        out += _patterns_pikepdf()
    if shutil.which("gs"):
        out += _patterns_gs()
    out += _patterns_producers()
    return out


# ---------------------------------------------------------------------------
# Reading what a program wrote


def rgba_of_png(data: bytes) -> Tuple[int, int, Pixels]:
    from PIL import Image

    im = Image.open(io.BytesIO(data))
    im.load()
    return im.width, im.height, list(im.convert("RGBA").getdata())


def mutool_images(pdf_path: Path, objects: Sequence[int]) -> Dict[int, Tuple[int, int, Pixels]]:
    """mutool's extraction (RGB, soft masks as alpha) of the given objects."""
    with tempfile.TemporaryDirectory(prefix="quarrow-mutool-") as d:
        subprocess.run(
            ["mutool", "extract", "-r", "-a", str(pdf_path.resolve()), *map(str, objects)],
            cwd=d,
            capture_output=True,
        )
        out = {}
        for o in objects:
            p = Path(d) / f"image-{o:04d}.png"
            if p.exists():
                out[o] = rgba_of_png(p.read_bytes())
        return out


def premultiplied(px: Pixels) -> Pixels:
    """Colours times alpha, as mutool holds them (its PNGs of soft-masked
    images round colours where alpha is low)."""
    return [(r * a // 255, g * a // 255, b * a // 255, a) for r, g, b, a in px]


def max_difference(a: Pixels, b: Pixels) -> int:
    """The largest channel difference of two pixel lists of one length."""
    return max((abs(x - y) for p, q in zip(a, b) for x, y in zip(p, q)), default=0)


def visible_difference(got: Pixels, want: Pixels) -> Tuple[int, int]:
    """(colour, alpha): the largest colour difference weighted by the wanted
    alpha (a colour under alpha 0 does not show; mutool keeps colours
    premultiplied, so it rounds them where alpha is low), and the largest
    alpha difference."""
    colour = alpha = 0
    for p, q in zip(got, want):
        colour = max(colour, max(abs(x - y) for x, y in zip(p[:3], q[:3])) * q[3] // 255)
        alpha = max(alpha, abs(p[3] - q[3]))
    return colour, alpha
