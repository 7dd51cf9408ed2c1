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


def test_images_without_pixels_raise_their_kind(docs):
    with quarrow.open(docs["mixed"].path) as doc:
        kinds = {i.type: i for i in doc.images}
        with pytest.raises(quarrow.UnsupportedError) as e:
            kinds["jpeg"].to_numpy()
        assert e.value.code is quarrow.ErrorCode.UNSUPPORTED
        with pytest.raises(quarrow.Error) as e:
            kinds[""].to_numpy()
        assert e.value.code is quarrow.ErrorCode.LEFT_OUT
