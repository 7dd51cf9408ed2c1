"""png="native": each image in its own colours and depth. Pillow reads the
files (and NumPy sees their shapes: RGB as 3 channels, 1-bit as bool,
16-bit as uint16); expanded to 8-bit RGBA they hold the RGBA mode's pixels;
the pattern tables' images keep theirs too."""

from __future__ import annotations

import io
import zlib

import pytest

import quarrow

PIL = pytest.importorskip("PIL.Image", reason="reading the PNG files needs Pillow")
np = pytest.importorskip("numpy", reason="the array shapes need NumPy")

W, H = 7, 3  # an odd width: sub-byte rows end mid-byte


def one_image_pdf(entries: str, data: bytes, extra: bytes = b"") -> bytes:
    """A one-page document drawing image object 4 (entries, its samples
    Flate-coded); extra: more objects, numbered from 5."""
    z = zlib.compress(data)
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10]"
        b" /Resources << /XObject << /Im1 4 0 R >> >> >>",
        4: f"<< /Type /XObject /Subtype /Image /Width {W} /Height {H} {entries}"
        f" /Filter /FlateDecode /Length {len(z)} >>\nstream\n".encode()
        + z
        + b"\nendstream",
    }
    out = bytearray(b"%PDF-1.7\n")
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += f"{num} 0 obj\n".encode() + objs[num] + b"\nendobj\n"
    out += extra
    xref = len(out)
    out += f"xref\n0 5\n0000000000 65535 f \n".encode()
    for num in range(1, 5):
        out += f"{offsets[num]:010d} 00000 n \n".encode()
    out += f"trailer\n<< /Size 5 /Root 1 0 R >>\nstartxref\n{xref}\n%%EOF\n".encode()
    return bytes(out)


def samples(n: int, bpc: int, seed: int = 1) -> bytes:
    row = (n * W * bpc + 7) // 8
    return bytes((i * 37 + seed * 11 + i // 3) & 0xFF for i in range(row * H))


def expand(data: bytes) -> np.ndarray:
    """A PNG read by Pillow as 8-bit RGBA the way libpng expands it: 16-bit
    samples by their high byte, sub-byte grey scaled, tRNS as alpha."""
    im = PIL.open(io.BytesIO(data))
    im.load()
    if im.mode in ("I;16", "I;16B", "I"):
        grey = (np.asarray(im).astype(np.uint32) >> 8).astype(np.uint8)
        alpha = np.full(grey.shape, 255, np.uint8)
        key = im.info.get("transparency")
        if key is not None:
            alpha[np.asarray(im) == key] = 0
        return np.dstack([grey, grey, grey, alpha])
    return np.asarray(im.convert("RGBA"))


# (name, entries, components, bpc, Pillow mode, NumPy dtype, channels)
CASES = [
    ("grey1", "/ColorSpace /DeviceGray /BitsPerComponent 1", 1, 1, "1", np.bool_, None),
    ("grey2", "/ColorSpace /DeviceGray /BitsPerComponent 2", 1, 2, "L", np.uint8, None),
    ("grey4_inverted", "/ColorSpace /DeviceGray /BitsPerComponent 4 /Decode [1 0]", 1, 4, "L",
     np.uint8, None),
    ("grey8", "/ColorSpace /DeviceGray /BitsPerComponent 8", 1, 8, "L", np.uint8, None),
    ("grey16", "/ColorSpace /DeviceGray /BitsPerComponent 16", 1, 16, "I;16", np.uint16, None),
    ("rgb8", "/ColorSpace /DeviceRGB /BitsPerComponent 8", 3, 8, "RGB", np.uint8, 3),
    ("rgb8_key", "/ColorSpace /DeviceRGB /BitsPerComponent 8 /Mask [11 11 12 12 13 13]", 3, 8,
     "RGB", np.uint8, 3),
    ("cmyk8", "/ColorSpace /DeviceCMYK /BitsPerComponent 8", 4, 8, "RGB", np.uint8, 3),
    ("lab8", "/ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] >>] /BitsPerComponent 8", 3, 8,
     "RGB", np.uint8, 3),
    ("palette2", "/ColorSpace [/Indexed /DeviceRGB 3 <ff0000 00ff00 0000ff 808080>]"
     " /BitsPerComponent 2", 1, 2, "P", np.uint8, None),
    ("palette8_key", "/ColorSpace [/Indexed /DeviceRGB 255 <" + "123456" * 256 + ">]"
     " /BitsPerComponent 8 /Mask [10 40]", 1, 8, "P", np.uint8, None),
    ("grey8_range", "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask [0 100]", 1, 8, "LA",
     np.uint8, 2),
    ("image_mask", "/ImageMask true", 1, 1, "1", np.bool_, None),
]


@pytest.fixture(params=CASES, ids=[c[0] for c in CASES])
def case(request, tmp_path):
    name, entries, n, bpc, mode, dtype, channels = request.param
    pdf = one_image_pdf(entries, samples(n, bpc))
    path = tmp_path / f"{name}.pdf"
    path.write_bytes(pdf)
    return request.param, path


def test_pillow_mode_numpy_shape_and_rgba_pixels(case):
    (name, _, n, bpc, mode, dtype, channels), path = case
    with quarrow.open(path) as doc:
        image = doc.images[0]
        native = image.data(png="native")
        rgba = image.data()
        pil = image.to_pil(png="native")
        assert pil.mode == mode
        assert pil.size == (W, H)
        a = np.asarray(pil)
        assert a.dtype == dtype
        assert a.shape == ((H, W) if channels is None else (H, W, channels))
        # What the listing says native writes is what it writes.
        assert native[25] == image.native_color_type
        assert native[24] == image.native_bit_depth
    got, want = expand(native), expand(rgba)
    if name == "image_mask":  # 0 where it paints, where the RGBA mode is opaque white
        assert np.array_equal(got[..., 0] == 0, want[..., 3] == 255)
    else:
        assert np.array_equal(got, want)
    if bpc == 16:  # the low bytes are the PDF's
        raw = np.frombuffer(samples(n, bpc), ">u2").reshape(H, W)
        assert np.array_equal(np.asarray(pil).astype(np.uint16), raw)
    # to_numpy(png="native"): the same samples as the file, without a PNG.
    with quarrow.open(path, png="native") as doc:
        arr = doc.images[0].to_numpy()
    assert arr.shape == a.shape
    assert arr.dtype == dtype
    if mode == "L" and bpc < 8:  # samples as stored; Pillow scales them to 8 bits
        assert np.array_equal(arr.astype(np.uint16) * (255 // ((1 << bpc) - 1)), a)
    elif mode != "P":  # Pillow's palette images are indices too, but of its own order
        assert np.array_equal(arr, a)


def test_the_document_mode_and_the_call_mode(tmp_path):
    path = tmp_path / "rgb.pdf"
    path.write_bytes(one_image_pdf("/ColorSpace /DeviceRGB /BitsPerComponent 8", samples(3, 8)))
    with quarrow.open(path) as doc:
        rgba = doc.images[0].data()
        native = doc.images[0].data(png="native")
    assert rgba[25] == 6 and native[25] == 2  # RGBA mode: colour type 6; native: RGB
    with quarrow.open(path, png="native") as doc:
        assert doc.images[0].data() == native
        assert doc.images[0].data(png="rgba") == rgba
        assert doc.extract(tmp_path / "n", threads=1) == 1
        assert doc.extract(tmp_path / "r", png="rgba", threads=4) == 1
        saved = doc.images[0].save(tmp_path / "one")
    assert (tmp_path / "n" / "image_001.png").read_bytes() == native
    assert (tmp_path / "r" / "image_001.png").read_bytes() == rgba
    assert open(saved, "rb").read() == native


def test_bad_modes_are_refused(tmp_path):
    path = tmp_path / "g.pdf"
    path.write_bytes(one_image_pdf("/ColorSpace /DeviceGray /BitsPerComponent 8", samples(1, 8)))
    with pytest.raises(ValueError, match="native"):
        quarrow.open(path, png="grey")
    with quarrow.open(path) as doc:
        with pytest.raises(ValueError):
            doc.images[0].data(png="RGBA")
        with pytest.raises(TypeError):
            doc.extract(tmp_path / "x", png=1)
        assert not (tmp_path / "x").exists()
