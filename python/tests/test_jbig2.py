"""JBIG2 images through the Python package: the third-party sample files
(../shared/fixtures/jbig2 beside the sources; skipped when absent) give the
pixels of expected.png, from image.to_numpy() and from the PNG image.data()
holds."""

from __future__ import annotations

import io
from pathlib import Path

import pytest

import quarrow

FIXTURES = Path(__file__).resolve().parents[3] / "shared" / "fixtures" / "jbig2"
SAMPLES = sorted(p.name for p in FIXTURES.glob("*.pdf")) if FIXTURES.is_dir() else []

np = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")


@pytest.fixture(scope="module")
def expected():
    if not SAMPLES:
        pytest.skip(f"no sample files in {FIXTURES}")
    return np.asarray(Image.open(FIXTURES / "expected.png").convert("L")) < 128


@pytest.mark.parametrize("name", SAMPLES or ["none"])
def test_sample_gives_the_expected_picture(expected, name):
    with quarrow.open(FIXTURES / name) as doc:
        (img,) = doc.images
        assert img.type == "png" and img.bits_per_component == 1
        ink = img.to_numpy()[..., 0] < 128
        assert ink.shape == expected.shape
        assert (ink == expected).all()
        png = np.asarray(Image.open(io.BytesIO(img.data())).convert("L")) < 128
        assert (png == expected).all()
