"""Documents over the handle interface: the image list, bytes in memory,
extraction of page ranges, progress, memory input, closing and errors."""

from __future__ import annotations

import gc
import re
import io
import sys
import threading
from pathlib import Path

import pytest

import quarrow
from conftest import DOC_NAMES, GENERATED, files_in, needs_handles
from pdfgen import COMPONENTS, tiny_jpeg

pytestmark = needs_handles

EXT = {"jpeg": "jpg", "png": "png", "jpx": "jp2"}


def listed(doc):
    """What doc.images must hold for a document: every field but skipped."""
    return [
        (
            i,
            e.page,
            e.object,
            e.img.width,
            e.img.height,
            8,
            COMPONENTS[e.img.colorspace],
            e.img.colorspace,
            e.img.filters,
            e.img.type,
            e.img.smask,
            False,
            e.stored_size,
            e.img.skip_code,
        )
        for i, e in enumerate(doc.pdf.images)
    ]


def fields(img):
    return (
        img.index,
        img.page,
        img.object,
        img.width,
        img.height,
        img.bits_per_component,
        img.components,
        img.colorspace,
        img.filters,
        img.type,
        img.has_alpha,
        img.is_inline,
        img.stored_size,
        img.skip_code,
    )


@pytest.mark.parametrize("name", DOC_NAMES)
def test_image_list_has_every_field(docs, name):
    doc = docs[name]
    with quarrow.open(doc.path) as d:
        assert d.pages == range(1, doc.pdf.pages + 1)
        assert len(d.pages) == doc.pdf.pages
        images = d.images
        assert [fields(i) for i in images] == listed(doc)
        for img, e in zip(images, doc.pdf.images):
            assert bool(img.skipped) == (e.img.type == ""), img
            assert img.extension == EXT.get(e.img.type)
            if "Crypt" in e.img.filters:
                assert "Crypt" in img.skipped
            assert isinstance(img.skip_code, quarrow.SkipCode)
            assert (img.skip_code == quarrow.SkipCode.NONE) == bool(img.type)


def test_skip_codes_are_the_headers():
    header = (Path(__file__).resolve().parents[2] / "include" / "quarrow.h").read_text()
    codes = dict(re.findall(r"QUARROW_SKIP_(\w+) = (\d+)", header))
    assert {m.name: m.value for m in quarrow.SkipCode} == {k: int(v) for k, v in codes.items()}


def test_jpeg_modes_count_the_masks_they_decode(tmp):
    # Forty 8 x 8 JPEG images, each with a 4096 x 4096 JPEG soft mask of its
    # own: the JPEG modes decode the masks, and their budget (2^29 mask
    # pixels and 2^28 of padding for so small a file) lets 16 in; the list
    # says which are left out, and the default writes all as stored.
    n = 40
    mask = tiny_jpeg(4096, 4096)
    jpeg = tiny_jpeg(8, 8)
    xo = b"".join(b"/I%d %d 0 R " % (i, 10 + 2 * i) for i in range(n))
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        3: b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Resources << /XObject << "
        + xo + b">> >> >>",
    }
    entries = b"/Type /XObject /Subtype /Image /ColorSpace /DeviceGray /BitsPerComponent 8 "
    for i in range(n):
        objs[10 + 2 * i] = (b"<< " + entries + b"/Width 8 /Height 8 /Filter /DCTDecode /SMask "
                            b"%d 0 R /Length %d >>\nstream\n" % (11 + 2 * i, len(jpeg))
                            + jpeg + b"\nendstream")
        objs[11 + 2 * i] = (b"<< " + entries + b"/Width 4096 /Height 4096 /Filter /DCTDecode "
                            b"/Length %d >>\nstream\n" % len(mask) + mask + b"\nendstream")
    pdf = b"%PDF-1.4\n"
    for num in sorted(objs):
        pdf += b"%d 0 obj\n" % num + objs[num] + b"\nendobj\n"
    pdf += b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
    with quarrow.open(pdf) as d:
        assert [i.type for i in d.images] == ["jpeg"] * n
        # Each mask's frame is padding but for what its bytes can code:
        # 2^28 pixels of padding let 16 in.
        assert [i.jpeg_work_over for i in d.images] == [False] * 16 + [True] * 24
        assert d.extract(tmp / "keep") == n
        for mode in ("masked", "png"):
            assert d.extract(tmp / mode, jpeg=mode, threads=1) == 16


def test_work_budget_leaves_out_alike(tmp):
    # Twenty 16384 x 16384 inline images of three bytes each: padding for the
    # first uses the call's whole budget, the rest are left out before any
    # is made, in the list and by extraction with any thread count.
    content = b"BI /W 16384 /H 16384 /CS /G /BPC 8 ID abc EI\n" * 20
    objs = [
        b"<< /Type /Catalog /Pages 2 0 R >>",
        b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 1 1] /Contents 4 0 R >>",
        b"<< /Length %d >>\nstream\n" % len(content) + content + b"\nendstream",
    ]
    pdf = b"%PDF-1.4\n"
    for n, body in enumerate(objs, 1):
        pdf += b"%d 0 obj\n" % n + body + b"\nendobj\n"
    pdf += b"trailer\n<< /Root 1 0 R >>\n%%EOF\n"
    with quarrow.open(pdf) as d:
        codes = [i.skip_code for i in d.images]
        assert codes == [quarrow.SkipCode.NONE] + [quarrow.SkipCode.WORK] * 19
        assert {i.skipped for i in d.images[1:]} == {"work budget exceeded"}
        for threads in (1, 0):
            out = tmp / ("budget-%d" % threads)
            assert d.extract(out, threads=threads) == 1


@pytest.mark.parametrize("name", DOC_NAMES)
def test_list_agrees_with_info(docs, name):
    doc = docs[name]
    with quarrow.open(doc.path) as d:
        kept = [i for i in d.images if i.type]
        assert [(i.page, i.width, i.height, i.type, len(i.data())) for i in kept] == [
            (r["page"], r["width"], r["height"], r["type"], r["size"])
            for r in quarrow.info(doc.path)
        ]


@pytest.mark.parametrize("name", DOC_NAMES)
def test_data_is_the_file_extract_all_writes(docs, tmp, name):
    doc = docs[name]
    quarrow.extract_all(doc.path, tmp)
    with quarrow.open(doc.path) as d:
        kept = [i for i in d.images if i.type]
        assert [(f"image_{n:03d}.{i.extension}", i.data()) for n, i in enumerate(kept, 1)] == (
            files_in(tmp)
        )
        for img in d.images:
            if not img.type:
                with pytest.raises(quarrow.Error) as e:
                    img.data()
                assert str(e.value)


@pytest.mark.parametrize("name", GENERATED)
def test_to_pil_gives_the_pixels(docs, name):
    pytest.importorskip("PIL")
    doc = docs[name]
    with quarrow.open(doc.path) as d:
        for img, e in zip(d.images, doc.pdf.images):
            if img.type != "png":
                continue
            pil = img.to_pil()
            assert pil.size == (e.img.width, e.img.height)
            assert pil.convert("RGBA").tobytes() == e.img.rgba()


def test_to_pil_of_a_jpeg(docs):
    pytest.importorskip("PIL")
    with quarrow.open(docs["sample"].path) as d:
        pil = d.images[0].to_pil()
        assert (pil.format, pil.size, pil.mode) == ("JPEG", (160, 120), "RGB")


def test_to_pil_without_pillow(docs, monkeypatch):
    monkeypatch.setitem(sys.modules, "PIL", None)  # import PIL now fails
    with quarrow.open(docs["sample"].path) as d:
        with pytest.raises(ImportError, match="needs Pillow"):
            d.images[0].to_pil()


def as_bytes(b):
    return bytes(b)


def as_memoryview(b):
    return memoryview(bytearray(b))


def as_strided_memoryview(b):
    # Every other byte of a doubled buffer: not contiguous, so copied out.
    doubled = bytearray(2 * len(b))
    doubled[::2] = b
    return memoryview(doubled)[::2]


@pytest.mark.parametrize("kind", [as_bytes, bytearray, as_memoryview, as_strided_memoryview])
@pytest.mark.parametrize("name", DOC_NAMES)
def test_memory_input_equals_file_input(docs, tmp, name, kind):
    doc = docs[name]
    with quarrow.open(doc.path) as f, quarrow.open(kind(doc.pdf.data)) as m:
        assert m.pages == f.pages
        assert [fields(i) for i in m.images] == [fields(i) for i in f.images]
        for a, b in zip(m.images, f.images):
            if a.type:
                assert a.data() == b.data()
        assert m.extract(tmp / "m") == f.extract(tmp / "f")
        assert files_in(tmp / "m") == files_in(tmp / "f")


def test_memory_input_outlives_the_callers_buffer(docs):
    # The library reads the data until close: a bytes object the caller
    # drops, and a bytearray the caller overwrites, must not reach it.
    doc = docs["mixed"]
    with quarrow.open(doc.path) as d:
        want = [i.data() for i in d.images if i.type]
    d1 = quarrow.open(bytes(bytearray(doc.pdf.data)))
    buf = bytearray(doc.pdf.data)
    d2 = quarrow.open(buf)
    buf[:] = bytes(len(buf))
    gc.collect()
    for d in (d1, d2):
        with d:
            assert [i.data() for i in d.images if i.type] == want


# (id, pages, the pages whose quarrow_page files they must give)
RANGES = [
    ("all", None, [1, 2, 3]),
    ("one page", range(2, 3), [2]),
    ("two pages", range(1, 3), [1, 2]),
    ("last two", range(2, 4), [2, 3]),
    ("a slice of doc.pages", "slice", [2, 3]),
]


@pytest.mark.parametrize("pages,want", [r[1:] for r in RANGES], ids=[r[0] for r in RANGES])
def test_extract_pages_matches_extract_page(docs, tmp, pages, want):
    doc = docs["mixed"]
    expected = []
    for p in want:
        quarrow.extract_page(doc.path, p, tmp / f"p{p}")
        expected += [data for _, data in files_in(tmp / f"p{p}")]
    with quarrow.open(doc.path) as d:
        if pages == "slice":
            pages = d.pages[1:]
        n = d.extract(tmp / "out", pages=pages, threads=1)
    got = files_in(tmp / "out")
    assert n == len(expected)
    assert [data for _, data in got] == expected
    assert [name.rsplit(".", 1)[0] for name, _ in got] == [
        f"image_{k:03d}" for k in range(1, n + 1)
    ]


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_extract_all_pages_equals_extract_all(docs, tmp, threads):
    for name in DOC_NAMES:
        doc = docs[name]
        quarrow.extract_all(doc.path, tmp / f"{name}-all")
        with quarrow.open(doc.path) as d:
            assert d.extract(tmp / f"{name}-doc", threads=threads) == len(doc.pdf.written())
        assert files_in(tmp / f"{name}-doc") == files_in(tmp / f"{name}-all")


@pytest.mark.parametrize("threads", [1, 4])
def test_failed_write_says_how_many_files_were_written(docs, tmp, threads):
    # A directory planted at the second file's name: the first file stays,
    # and the message counts it.
    doc = docs["mixed"]
    quarrow.extract_all(doc.path, tmp / "all")
    names = [name for name, _ in files_in(tmp / "all")]
    assert len(names) >= 2
    (tmp / "out" / names[1]).mkdir(parents=True)
    with quarrow.open(doc.path) as d, pytest.raises(quarrow.Error) as e:
        d.extract(tmp / "out", threads=threads)
    assert e.value.code is quarrow.ErrorCode.IO
    assert str(e.value) == (
        f"Failed to write image file: {tmp / 'out' / names[1]}: Is a directory "
        "(1 file written before it)"
    )
    assert (tmp / "out" / names[0]).read_bytes() == (tmp / "all" / names[0]).read_bytes()


def test_extract_prefix(docs, tmp):
    doc = docs["mixed"]
    quarrow.extract_all(doc.path, tmp / "all")
    with quarrow.open(doc.path) as d:
        d.extract(tmp / "out", prefix="scan-")
    assert files_in(tmp / "out") == [
        ("scan-" + n[len("image_") :], b) for n, b in files_in(tmp / "all")
    ]


# (id, keyword arguments of extract, exception, text in the message)
BAD_EXTRACT = [
    ("empty range", dict(pages=range(2, 2)), ValueError, "empty"),
    ("empty list", dict(pages=[]), ValueError, "empty"),
    ("page 0", dict(pages=range(0, 2)), ValueError, "1-based"),
    ("page 0 alone", dict(pages=0), ValueError, "1-based"),
    ("a float page", dict(pages=[1, 2.0]), TypeError, "page numbers"),
    ("a string", dict(pages="12"), TypeError, "pages must be"),
    ("a bool", dict(pages=True), TypeError, "pages must be"),
    ("not iterable", dict(pages=object()), TypeError, "pages must be"),
    ("first page past the end", dict(pages=range(4, 6)), quarrow.Error, "out of range"),
    ("beyond C int", dict(pages=range(1, 2**33)), OverflowError, "C int"),
    ("negative threads", dict(threads=-1), ValueError, "threads"),
    ("threads past the most", dict(threads=257), ValueError, "1 to 256"),
    ("float threads", dict(threads=1.5), TypeError, "threads"),
    ("prefix with a slash", dict(prefix="a/b"), quarrow.Error, "/"),
    ("prefix with NUL", dict(prefix="a\0b"), ValueError, "NUL"),
    ("progress not callable", dict(progress="yes"), TypeError, "progress"),
    ("unknown JPEG mode", dict(jpeg="tiff"), ValueError, "'keep', 'masked' or 'png'"),
    ("JPEG mode not a str", dict(jpeg=2), TypeError, "jpeg"),
]


@pytest.mark.parametrize(
    "kwargs,exc,text", [b[1:] for b in BAD_EXTRACT], ids=[b[0] for b in BAD_EXTRACT]
)
def test_extract_bad_arguments_write_nothing(docs, tmp, kwargs, exc, text):
    with quarrow.open(docs["mixed"].path) as d:
        with pytest.raises(exc) as e:
            d.extract(tmp / "out", **kwargs)
    assert text in str(e.value) and str(e.value)
    assert files_in(tmp / "out") == []


@pytest.mark.parametrize("threads", [0, 1, 4])
def test_progress_is_called_in_order_on_the_calling_thread(docs, tmp, threads):
    calls = []

    def progress(done, total):
        calls.append((done, total, threading.get_ident()))

    with quarrow.open(docs["mixed"].path) as d:
        n = d.extract(tmp, threads=threads, progress=progress)
    assert n == len(docs["mixed"].pdf.written())
    # Once per file written, counting up to the number of files.
    assert [(done, total) for done, total, _ in calls] == [(k, n) for k in range(1, n + 1)]
    assert {t for _, _, t in calls} == {threading.get_ident()}


class _Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_bar_only_on_a_terminal(docs, tmp, capsys, monkeypatch):
    with quarrow.open(docs["mixed"].path) as d:
        d.extract(tmp / "log", progress=True)
        assert capsys.readouterr().err == ""  # a log file gets no bar
        term = _Terminal()
        monkeypatch.setattr(sys, "stderr", term)
        d.extract(tmp / "tty", progress=True)
    err = term.getvalue()
    last = err.split("\r")[-1]
    assert last.startswith("quarrow: [" + "#" * 30 + "]")
    assert last.endswith(" images\n")
    done, total = last.split("] ")[1].split()[0].split("/")
    assert done == total


def test_progress_exception_is_raised_after_the_extraction(docs, tmp):
    calls = []

    def stop(done, total):
        calls.append(done)
        raise KeyError("stop here")

    with quarrow.open(docs["mixed"].path) as d:
        with pytest.raises(KeyError, match="stop here"):
            d.extract(tmp, progress=stop)
    assert len(calls) == 1
    assert len(files_in(tmp)) == len(docs["mixed"].pdf.written())


def test_context_manager_closes(docs, tmp):
    with pytest.raises(RuntimeError):
        with quarrow.open(docs["mixed"].path) as d:
            images = d.images
            assert not d.closed
            raise RuntimeError("leaving early")
    assert d.closed
    after_close = [
        lambda: d.images,
        lambda: d.pages,
        lambda: images[0].data(),
        lambda: images[0].save(tmp / "x"),
        lambda: d.extract(tmp / "out"),
    ]
    for call in after_close:
        with pytest.raises(quarrow.Error, match="document is closed"):
            call()
    d.close()  # a second close does nothing
    assert files_in(tmp) == []


def test_close_from_inside_a_call_is_refused(docs, tmp):
    with quarrow.open(docs["mixed"].path) as d:
        with pytest.raises(quarrow.Error, match="inside one of its own calls"):
            d.extract(tmp, progress=lambda done, total: d.close())
        assert not d.closed
    assert d.closed


# (id, source, password, exception, text in the message)
BAD_OPEN = [
    ("missing file", "missing.pdf", None, quarrow.Error, "missing.pdf"),
    ("garbage file", "garbage.pdf", None, quarrow.Error, "not a PDF"),
    ("garbage bytes", b"hello, this is not a PDF at all\n" * 4, None, quarrow.Error, "not a PDF"),
    ("empty bytes", b"", None, quarrow.Error, ""),
    ("an int", 7, None, TypeError, "quarrow.open() takes"),
    ("a list", [b"%PDF"], None, TypeError, "quarrow.open() takes"),
    ("NUL in the path", "a\0b.pdf", None, ValueError, "NUL"),
    ("password of a bad type", "sample", 5, TypeError, "password"),
    ("NUL in the password", "sample", "a\0b", ValueError, "NUL"),
]


@pytest.mark.parametrize(
    "source,password,exc,text", [b[1:] for b in BAD_OPEN], ids=[b[0] for b in BAD_OPEN]
)
def test_open_errors(docs, tmp, monkeypatch, source, password, exc, text):
    (tmp / "garbage.pdf").write_bytes(b"hello, this is not a PDF at all\n" * 4)
    monkeypatch.chdir(tmp)
    if source == "sample":
        source = docs["sample"].path
    with pytest.raises(exc) as e:
        quarrow.open(source, password=password)
    assert text in str(e.value) and str(e.value)


def test_password_is_accepted_on_a_plain_file(docs):
    for pw in ("secret", b"secret", ""):
        with quarrow.open(docs["sample"].path, password=pw) as d:
            assert len(d.images) == 2


# (id, name given, name written)
SAVE_NAMES = [
    ("no extension", "photo", "photo.{ext}"),
    ("own extension", "photo.bin", "photo.bin"),
    ("dotted folder", "v1.2/photo", "v1.2/photo.{ext}"),
]


@pytest.mark.parametrize(
    "given,written", [s[1:] for s in SAVE_NAMES], ids=[s[0] for s in SAVE_NAMES]
)
@pytest.mark.parametrize("as_path", [str, Path])
def test_save(docs, tmp, given, written, as_path):
    with quarrow.open(docs["sample"].path) as d:
        for img in d.images:
            sub = tmp / f"{img.index}"
            sub.mkdir()
            (sub / "v1.2").mkdir()
            out = img.save(as_path(sub / given))
            want = sub / written.format(ext=img.extension)
            assert out == str(want)
            assert want.read_bytes() == img.data()


def test_save_refuses_a_folder_and_left_out_images(docs, tmp):
    with quarrow.open(docs["mixed"].path) as d:
        with pytest.raises(IsADirectoryError):
            d.images[0].save(tmp)
        left_out = [i for i in d.images if not i.type]
        assert left_out
        with pytest.raises(quarrow.Error):
            left_out[0].save(tmp / "x")
    assert files_in(tmp) == []


def test_threads_follow_the_library_rule(docs, tmp):
    # One rule for C, the program and Python: what the library refuses,
    # extract() refuses before calling it, and the rest it takes.
    lib = quarrow._lib.library()
    with quarrow.open(docs["sample"].path) as doc:
        for n in (-1, 0, 1, 2, 256, 257, 10**6):
            if lib.quarrow_threads(n) < 0:
                with pytest.raises(ValueError):
                    doc.extract(tmp / str(n), threads=n)
            else:
                assert doc.extract(tmp / str(n), threads=n) == 2


# (id, pages given, the pages extracted one by one, in order)
PAGE_SETS = [
    ("one number", 2, [2]),
    ("a list", [1, 3], [1, 3]),
    ("unordered with repeats", (3, 1, 3), [1, 3]),
    ("a set", {2, 3}, [2, 3]),
    ("a generator", (p for p in [3, 2, 1]), [1, 2, 3]),
    ("a range with a step", range(1, 4, 2), [1, 3]),
    ("a backwards range", range(3, 0, -1), [1, 2, 3]),
]


@pytest.mark.parametrize(
    "pages,one_by_one", [c[1:] for c in PAGE_SETS], ids=[c[0] for c in PAGE_SETS]
)
def test_pages_take_any_iterable_or_one_number(docs, tmp, pages, one_by_one):
    # The files are those of extracting each run of pages in turn, numbered on.
    doc = docs["mixed"]
    want = []
    for p in one_by_one:
        quarrow.extract_page(doc.path, p, tmp / f"p{p}")
        want += [b for _, b in files_in(tmp / f"p{p}")]
    calls = []
    with quarrow.open(doc.path) as d:
        n = d.extract(tmp / "out", pages=pages, progress=lambda done, total: calls.append(done))
    got = files_in(tmp / "out")
    assert n == len(want) == len(got)
    assert [b for _, b in got] == want
    assert [name[len("image_") : len("image_") + 3] for name, _ in got] == [
        f"{k:03d}" for k in range(1, n + 1)
    ]
    assert calls == list(range(1, n + 1))


def test_metadata_is_plain_data(docs):
    import copy
    import dataclasses
    import pickle

    with quarrow.open(docs["mixed"].path) as d:
        images = d.images
        table = d.images_table()
    first = images[0]
    fields = dataclasses.asdict(first)
    assert fields["index"] == 0 and fields["filters"] == first.filters
    assert table == [dataclasses.asdict(i) for i in images]
    for image in images:
        back = pickle.loads(pickle.dumps(image))
        assert back == image and type(back.skip_code) is type(image.skip_code)
        with pytest.raises(quarrow.Error, match="not attached"):
            back.data()
    assert copy.deepcopy(images) == images


def test_metadata_in_pandas(docs):
    pd = pytest.importorskip("pandas")
    with quarrow.open(docs["mixed"].path) as d:
        frame = pd.DataFrame(d.images)
        from_table = pd.DataFrame(d.images_table())
    assert list(frame.columns) == list(from_table.columns)
    assert frame.equals(from_table)
    assert len(frame) == len(docs["mixed"].pdf.images)
    assert (frame["type"] == "").sum() == sum(1 for e in docs["mixed"].pdf.images if not e.img.type)


def test_jpeg_modes_write_the_jpeg_as_stored_or_as_png(docs, tmp):
    """keep writes the sample's JPEG as stored; masked too (the page gives it
    no mask); png writes it as a PNG of its size, the other files the same."""
    doc = docs["sample"]
    with quarrow.open(doc.path) as d:
        jpeg = [i for i in d.images if i.type == "jpeg"][0]
        assert jpeg.jpeg_decode == "png" and not jpeg.jpeg_has_alpha
        assert all(i.jpeg_decode == "" for i in d.images if i.type != "jpeg")
        for mode in ("keep", "masked", "png"):
            d.extract(tmp / mode, jpeg=mode)
    keep, masked, png = (files_in(tmp / m) for m in ("keep", "masked", "png"))
    assert masked == keep
    assert [n for n, _ in png] == [n.replace(".jpg", ".png") for n, _ in keep]
    for (n, b), (_, k) in zip(png, keep):
        if n.endswith(".png") and not k.startswith(b"\x89PNG"):
            assert b.startswith(b"\x89PNG")
            assert int.from_bytes(b[16:20], "big") == jpeg.width
            assert int.from_bytes(b[20:24], "big") == jpeg.height
        else:
            assert b == k


def test_masked_mode_decodes_a_jpeg_with_a_soft_mask(tmp):
    """A JPEG image with a soft mask: the list says masked mode decodes it
    with alpha; keep writes the JPEG, masked a PNG with alpha (colour type
    6) of its size."""
    from pdfgen import Img, make_pdf, tiny_jpeg

    img = Img(8, 6, "DeviceGray", ("DCTDecode",), stream=tiny_jpeg(8, 6), smask=True, type="jpeg")
    path = tmp / "masked.pdf"
    path.write_bytes(make_pdf([[img]]).data)
    with quarrow.open(path) as d:
        (image,) = d.images
        assert (image.type, image.jpeg_decode, image.jpeg_has_alpha) == ("jpeg", "masked", True)
        d.extract(tmp / "keep", jpeg="keep")
        d.extract(tmp / "masked", jpeg="masked")
    ((kn, kb),) = files_in(tmp / "keep")
    ((mn, mb),) = files_in(tmp / "masked")
    assert kn.endswith(".jpg") and kb == tiny_jpeg(8, 6)
    assert mn.endswith(".png") and mb.startswith(b"\x89PNG")
    assert (int.from_bytes(mb[16:20], "big"), int.from_bytes(mb[20:24], "big")) == (8, 6)
    assert mb[25] == 6  # RGBA: the soft mask's alpha
