"""Shared fixtures: the documents every test file uses, written once per
test run into a temporary folder that is removed at the end, and a fresh
temporary folder per test."""

from __future__ import annotations

import shutil
import tempfile
from dataclasses import dataclass
from pathlib import Path

import pytest

import quarrow
from pdfgen import Pdf, documents

SAMPLE = Path(__file__).resolve().parents[2] / "examples" / "sample.pdf"


@dataclass
class Doc:
    name: str
    path: Path
    pdf: Pdf


@pytest.fixture(scope="session")
def docs():
    root = Path(tempfile.mkdtemp(prefix="quarrow-py-docs-"))
    out = {}
    for name, pdf in documents(SAMPLE).items():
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
