"""Image.to_numpy(): the pixels of every image the library writes as PNG,
equal to what Pillow reads from that PNG, without a PNG being made."""

from __future__ import annotations

import io

import pytest

import quarrow
from conftest import DOC_NAMES

np = pytest.importorskip("numpy")
PIL = pytest.importorskip("PIL.Image")


@pytest.mark.parametrize("name", DOC_NAMES)
def test_to_numpy_is_the_pngs_rgba(docs, name):
    with quarrow.open(docs[name].path) as doc:
        for image in doc.images:
            if image.type != "png":
                continue
            got = image.to_numpy()
            want = np.asarray(PIL.open(io.BytesIO(image.data())).convert("RGBA"))
            assert got.dtype == np.uint8
            assert got.shape == (image.height, image.width, 4)
            assert np.array_equal(got, want), image


def _jpeg_bytes(width, height, mode):
    img = PIL.new(mode, (width, height))
    img.putdata([tuple((x * 7 + y * 3 + c * 50) % 256 for c in range(len(mode)))
                 if len(mode) > 1 else (x * 7 + y * 3) % 256
                 for y in range(height) for x in range(width)])
    out = io.BytesIO()
    img.save(out, "JPEG", quality=80)
    return out.getvalue()


def test_jpeg_pixels_are_those_of_its_png(tmp):
    from pdfgen import Img, make_pdf

    pages = [[
        Img(20, 12, "DeviceRGB", ("DCTDecode",), stream=_jpeg_bytes(20, 12, "RGB"), type="jpeg"),
        Img(20, 12, "DeviceGray", ("DCTDecode",), stream=_jpeg_bytes(20, 12, "L"), type="jpeg"),
    ]]
    path = tmp / "jpeg.pdf"
    path.write_bytes(make_pdf(pages).data)
    with quarrow.open(path) as doc:
        assert doc.extract(tmp / "out", jpeg="png") == 2
        for k, image in enumerate(doc.images):
            want = np.asarray(PIL.open(tmp / "out" / f"image_{k + 1:03d}.png").convert("RGBA"))
            assert np.array_equal(image.to_numpy(), want), k


def test_images_without_pixels_raise_their_kind(docs, tmp):
    from pdfgen import Img, make_pdf

    jp2 = b"\x00\x00\x00\x0cjP  \r\n\x87\n"  # a JPEG 2000 signature: written as stored
    path = tmp / "jpx.pdf"
    path.write_bytes(
        make_pdf([[Img(4, 4, "DeviceRGB", ("JPXDecode",), stream=jp2, type="jpx")]]).data
    )
    with quarrow.open(path) as doc:
        with pytest.raises(quarrow.UnsupportedError) as e:
            doc.images[0].to_numpy()
        assert e.value.code is quarrow.ErrorCode.UNSUPPORTED
    with quarrow.open(docs["mixed"].path) as doc:
        left = [i for i in doc.images if not i.type]
        with pytest.raises(quarrow.Error) as e:
            left[0].to_numpy()
        assert e.value.code is quarrow.ErrorCode.LEFT_OUT
