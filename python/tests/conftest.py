"""Shared fixtures: the documents every test file uses, written once per
test run into a temporary folder that is removed at the end, and a fresh
temporary folder per test."""

from __future__ import annotations

import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path
from typing import Dict

import pytest

import quarrow
from pdfgen import Expected, Img, Pdf, jbig2, jpeg, make_pdf, not_jpeg

SAMPLE = Path(__file__).resolve().parents[2] / "examples" / "sample.pdf"


def _sample() -> Pdf:
    # What the sample's own dictionaries say: a 160x120 JPEG (object 5) on
    # page 1 and a 64x64 Flate RGB image (object 7) on page 2.
    data = SAMPLE.read_bytes()
    photo = Img(160, 120, "DeviceRGB", ("DCTDecode",), type="jpeg")
    pattern = Img(64, 64, "DeviceRGB", ("FlateDecode",), type="png")
    return Pdf(data, 2, [Expected(1, 5, photo, 2756), Expected(2, 7, pattern, 359)])


# name -> the document. "mixed" has every kind the maker spells: filter
# chains, no filter, a soft mask, a JPEG and images the library leaves out.
def _documents() -> Dict[str, Pdf]:
    return {
        "sample": _sample(),
        "mixed": make_pdf(
            [
                [
                    Img(3, 2, "DeviceGray", seed=1),
                    Img(4, 3, "DeviceRGB", ("ASCIIHexDecode", "FlateDecode"), seed=2),
                ],
                [jpeg(16, 8), jbig2(8, 8), not_jpeg(4, 4)],
                [
                    Img(5, 4, "DeviceGray", ("ASCII85Decode", "FlateDecode"), seed=3, smask=True),
                    Img(2, 2, "DeviceRGB", (), seed=4),
                ],
            ]
        ),
        "single": make_pdf([[Img(6, 5, "DeviceRGB", seed=5)]]),
        "no_images": make_pdf([[], []]),
    }


@dataclass
class Doc:
    name: str
    path: Path
    pdf: Pdf


@pytest.fixture(scope="session")
def docs():
    root = Path(tempfile.mkdtemp(prefix="quarrow-py-docs-"))
    out = {}
    for name, pdf in _documents().items():
        path = root / f"{name}.pdf"
        path.write_bytes(pdf.data)
        out[name] = Doc(name, path, pdf)
    yield out
    shutil.rmtree(root)


DOC_NAMES = ["sample", "mixed", "single", "no_images"]
# The generated ones: their pixels are known.
GENERATED = ["mixed", "single"]


@pytest.fixture
def tmp():
    """A fresh folder, removed after the test."""
    root = Path(tempfile.mkdtemp(prefix="quarrow-py-"))
    yield root
    shutil.rmtree(root)


def handles_missing() -> bool:
    return "quarrow_open" in quarrow._lib.library().missing


needs_handles = pytest.mark.skipif(handles_missing(), reason="library lacks quarrow_open")


def files_in(folder: Path):
    """[(name, bytes)] of folder, sorted by name; [] when it does not exist."""
    if not folder.exists():
        return []
    return [(p.name, p.read_bytes()) for p in sorted(folder.iterdir())]


def pytest_report_header(config):
    return [f"quarrow {quarrow.__file__}", f"libquarrow {quarrow.library_path()}"]
