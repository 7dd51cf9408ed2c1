"""The module functions over the seven classic operations: count, info,
extract_all and extract_page, their argument checks and their errors."""

from __future__ import annotations

import io
import os
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

import pytest

import quarrow
from conftest import DOC_NAMES, GENERATED, files_in

EXT = {"jpeg": "jpg", "png": "png"}


def expected_names(images):
    return [f"image_{i:03d}.{EXT[e.img.type]}" for i, e in enumerate(images, start=1)]


@pytest.mark.parametrize("name", DOC_NAMES)
def test_count_info_and_files_agree(docs, tmp, name):
    doc = docs[name]
    want = doc.pdf.written()
    listing = quarrow.info(doc.path)
    assert [(d["page"], d["width"], d["height"], d["type"]) for d in listing] == [
        (e.page, e.img.width, e.img.height, e.img.type) for e in want
    ]
    assert quarrow.count(doc.path) == len(want)
    out = tmp / "out"
    assert quarrow.extract_all(doc.path, out) == len(want)
    files = files_in(out)
    assert [n for n, _ in files] == expected_names(want)
    assert [len(b) for _, b in files] == [d["size"] for d in listing]
    for (_, data), e in zip(files, want):
        if e.img.type == "jpeg":
            assert data.startswith(b"\xff\xd8")
            if e.img.stream is not None:  # a JPEG is written byte for byte
                assert data == e.img.stream
        else:
            assert data.startswith(b"\x89PNG\r\n\x1a\n")


@pytest.mark.parametrize("name", GENERATED)
def test_written_pngs_hold_the_pixels(docs, tmp, name):
    pil = pytest.importorskip("PIL.Image")
    doc = docs[name]
    quarrow.extract_all(doc.path, tmp)
    for (fname, data), e in zip(files_in(tmp), doc.pdf.written()):
        if e.img.type != "png":
            continue
        img = pil.open(io.BytesIO(data))
        assert img.size == (e.img.width, e.img.height), fname
        assert img.convert("RGBA").tobytes() == e.img.rgba(), fname


@pytest.mark.parametrize("name", DOC_NAMES)
def test_extract_page_numbers_each_page_from_one(docs, tmp, name):
    doc = docs[name]
    for page in range(1, doc.pdf.pages + 1):
        out = tmp / f"p{page}"
        want = doc.pdf.on_page(page)
        assert quarrow.extract_page(doc.path, page, out) == len(want)
        assert [n for n, _ in files_in(out)] == expected_names(want)


class BytesPath:
    """An os.PathLike whose path is bytes."""

    def __init__(self, p):
        self.p = os.fsencode(p)

    def __fspath__(self):
        return self.p


@pytest.mark.parametrize("kind", [str, Path, BytesPath])
def test_paths_as_str_and_pathlike(docs, tmp, kind):
    doc = docs["mixed"]
    n = len(doc.pdf.written())
    assert quarrow.count(kind(str(doc.path))) == n
    assert len(quarrow.info(kind(str(doc.path)))) == n
    assert quarrow.extract_all(kind(str(doc.path)), kind(str(tmp / "a"))) == n
    assert quarrow.extract_page(kind(str(doc.path)), 1, kind(str(tmp / "b"))) == 2
    assert files_in(tmp / "a")[:2] == files_in(tmp / "b")


# (id, call(sample path, scratch folder), exception, text in the message,
# a folder the call must not create). garbage.pdf and cut.pdf are made by
# the test.
Q = quarrow
# fmt: off
ERRORS = [
    ("missing file",         lambda s, t: Q.count(t / "none.pdf"),      Q.Error, "cannot open",
     None),
    ("missing for info",     lambda s, t: Q.info(t / "none.pdf"),       Q.Error, "none.pdf", None),
    ("garbage",              lambda s, t: Q.count(t / "garbage.pdf"),   Q.Error, "not a PDF", None),
    ("truncated",            lambda s, t: Q.extract_all(t / "cut.pdf", t / "o"), Q.Error, "", "o"),
    ("page 0",               lambda s, t: Q.extract_page(s, 0, t / "o"), Q.Error, "1-based", "o"),
    ("page past the end",    lambda s, t: Q.extract_page(s, 3, t / "o"), Q.Error, "out of range",
     "o"),
    ("page too big for C",   lambda s, t: Q.extract_page(s, 2**32 + 1, t / "o"), OverflowError,
     "C int", "o"),
    ("page as str",          lambda s, t: Q.extract_page(s, "1", t / "o"), TypeError, "int", "o"),
    ("page as bool",         lambda s, t: Q.extract_page(s, True, t / "o"), TypeError, "int", "o"),
    ("out_dir under a file", lambda s, t: Q.extract_all(s, t / "garbage.pdf" / "o"), Q.Error,
     "output directory", None),
    ("empty path",           lambda s, t: Q.count(""),                  Q.Error, "path", None),
    ("PDF bytes as a path",  lambda s, t: Q.count(s.read_bytes()),      TypeError, "quarrow.open",
     None),
    ("bytearray as a path",  lambda s, t: Q.info(bytearray(b"%PDF")),   TypeError, "quarrow.open",
     None),
    ("int as a path",        lambda s, t: Q.count(3),                   TypeError, "path", None),
    ("NUL in a path",        lambda s, t: Q.count(str(s) + "\0.pdf"),   ValueError, "NUL", None),
    ("NUL in out_dir",       lambda s, t: Q.extract_all(s, str(t / "o") + "\0x"), ValueError,
     "NUL", "o"),
]
# fmt: on


@pytest.mark.parametrize(
    "call,exc,text,absent", [c[1:] for c in ERRORS], ids=[c[0] for c in ERRORS]
)
def test_errors(docs, tmp, call, exc, text, absent):
    sample = docs["sample"].path
    (tmp / "garbage.pdf").write_bytes(b"hello, this is not a PDF at all\n" * 4)
    (tmp / "cut.pdf").write_bytes(sample.read_bytes()[:300])
    with pytest.raises(exc) as info:
        call(sample, tmp)
    assert text in str(info.value)
    assert str(info.value)
    if absent:
        assert not (tmp / absent).exists()


def test_error_is_an_exception_with_the_library_text(docs, tmp):
    # The text is the library's own, unchanged: compared with what the C
    # function leaves for this thread when called directly.
    assert issubclass(quarrow.Error, Exception)
    lib = quarrow._lib.library()
    for path in (tmp / "none.pdf", docs["sample"].path.with_suffix(".missing")):
        assert lib.quarrow_count(os.fsencode(path)) == -1
        want = lib.quarrow_last_error().decode("utf-8")
        with pytest.raises(quarrow.Error) as info:
            quarrow.count(path)
        assert str(info.value) == want
        assert want.startswith(f"cannot open {path}")


def test_error_text_belongs_to_the_failing_thread(docs, tmp):
    # Failures and successes interleaved on 8 threads: each failure must
    # carry its own path, read on its own thread right after its call, so
    # the texts equal those of a run on one thread.
    sample = docs["sample"].path

    def call(i):
        if i % 3 == 0:
            return quarrow.count(sample)
        try:
            quarrow.info(tmp / f"missing-{i}.pdf")
        except quarrow.Error as e:
            return str(e)
        return None

    sequential = [call(i) for i in range(300)]
    with ThreadPoolExecutor(8) as pool:
        assert list(pool.map(call, range(300))) == sequential
    for i, r in enumerate(sequential):
        assert r == 2 if i % 3 == 0 else r.startswith(f"cannot open {tmp / f'missing-{i}.pdf'}")


def test_operations_from_threads_match_sequential(docs, tmp):
    names = ["sample", "mixed", "single"]
    jobs = [(n, k) for n in names for k in range(6)]

    def run(job):
        name, k = job
        doc = docs[name]
        out = tmp / f"{name}-{k}"
        return quarrow.info(doc.path), quarrow.extract_all(doc.path, out), files_in(out)

    with ThreadPoolExecutor(8) as pool:
        parallel = list(pool.map(run, jobs))
    for (name, k), got in zip(jobs, parallel):
        assert got == parallel[jobs.index((name, 0))]
        assert got[1] == len(docs[name].pdf.written())
