"""Documents and their images over the library's document handles.

A Document owns one handle. Calls on it may come from any number of threads
at once; closing waits until the calls in flight have returned (the library
forbids closing a handle under a running call) and makes later calls raise
Error("document is closed"). A document that is garbage collected unclosed
is closed then.

PDF data given as ``bytes`` is borrowed without a copy (bytes never change
or move, and the document keeps a reference); any other buffer (bytearray,
memoryview, mmap, ...) is copied once into a ctypes array, so later changes
to it cannot reach the library, which reads the data until the handle is
closed.
"""

from __future__ import annotations

import ctypes
import io
import os
import sys
import threading
import weakref
from dataclasses import asdict, dataclass, fields
from typing import Any, Callable, Dict, Iterable, List, Optional, Sequence, Tuple, Union

from . import _lib
from ._lib import Error

# File-name extension of each type the library writes; a type added later
# is its own extension until it is listed here.
EXTENSIONS = {"jpeg": "jpg", "png": "png", "jpx": "jp2"}

# Width of the progress bar drawn on stderr, in characters.
BAR_WIDTH = 30

ProgressArg = Union[None, bool, Callable[[int, int], object]]
PagesArg = Union[None, int, Iterable[int]]

# NumPy's type of each depth quarrow_image_pixels() gives.
_PIXEL_TYPES = {1: "bool", 8: "uint8", 16: "uint16"}


class _Handle:
    """A quarrow_doc pointer with the calls in flight on it, per thread."""

    def __init__(self, lib: _lib.Library, ptr: int, keep: object) -> None:
        self._lib = lib
        self._ptr: Optional[int] = ptr
        self._keep = keep  # the PDF bytes the library borrows, or None
        self._cond = threading.Condition()
        self._busy: dict = {}  # thread ident -> calls in flight on it

    @property
    def closed(self) -> bool:
        return self._ptr is None

    def enter(self) -> int:
        with self._cond:
            if self._ptr is None:
                raise Error("document is closed")
            tid = threading.get_ident()
            self._busy[tid] = self._busy.get(tid, 0) + 1
            return self._ptr

    def leave(self) -> None:
        with self._cond:
            tid = threading.get_ident()
            n = self._busy[tid] - 1
            if n:
                self._busy[tid] = n
            else:
                del self._busy[tid]
                if not self._busy:
                    self._cond.notify_all()

    def close(self) -> None:
        with self._cond:
            if self._ptr is None:
                return
            if threading.get_ident() in self._busy:
                # Waiting would wait for this very thread.
                raise Error("a document cannot be closed from inside one of its own calls")
            ptr, self._ptr = self._ptr, None
            while self._busy:
                self._cond.wait()
            keep, self._keep = self._keep, None
        self._lib.quarrow_close(ptr)
        del keep


def _text(raw: bytes) -> str:
    return raw.decode("utf-8", "backslashreplace")


# quarrow_image_info.jpeg_decode by name.
_JPEG_NAMES = {1: "masked", 2: "png"}


@dataclass(frozen=True)
class Placement:
    """One drawing of an image: the fields of quarrow_placement.

    ``matrix`` (a, b, c, d, e, f) maps the image's unit square into the
    page's default user space, in points; ``bbox`` (x0, y0, x1, y1) is that
    square's box there; ``x_ppi`` and ``y_ppi`` the resolution it is shown
    at, rounded as pdfimages -list gives it from 1 on (-1 when not known);
    ``annotation`` whether an annotation's appearance draws it; ``image``
    its index in the document's list; ``x_ppi_exact`` and ``y_ppi_exact``
    the resolution before rounding (pdfimages -list shows one below 1 with
    three decimals).
    """

    page: int
    bbox: Tuple[float, float, float, float]
    matrix: Tuple[float, float, float, float, float, float]
    x_ppi: int
    y_ppi: int
    annotation: bool
    image: int
    x_ppi_exact: float = -1.0
    y_ppi_exact: float = -1.0


def _placements(doc: "Document", call: str, key: int) -> List[Placement]:
    lib = doc._lib
    fn = lib.require(call)
    ptr = doc._handle.enter()
    try:
        n = fn(ptr, _lib.c_int(key, "index"), None, 0)
        if n < 0:
            raise lib.fail(call)
        arr = (_lib.Placement * max(n, 1))()
        arr[0].size = ctypes.sizeof(_lib.Placement)
        if n and fn(ptr, key, arr, n) != n:
            raise lib.fail(call)
    finally:
        doc._handle.leave()
    return [
        Placement(
            page=p.page,
            bbox=tuple(p.bbox),
            matrix=tuple(p.matrix),
            x_ppi=p.x_ppi,
            y_ppi=p.y_ppi,
            annotation=bool(p.annotation),
            image=p.image,
            x_ppi_exact=p.x_ppi_exact,
            y_ppi_exact=p.y_ppi_exact,
        )
        for p in arr[:n]
    ]


@dataclass(frozen=True)
class Image:
    """One image of a document's list: the fields of quarrow_image_info.

    ``filters`` is a tuple of the filter names in decoding order, e.g.
    ("ASCII85Decode", "FlateDecode"); () when the stream has none. ``type`` is
    what extraction writes ("jpeg", "png", "jpx") or "" for an image left out,
    and then ``skipped`` says why and ``skip_code`` (a quarrow.SkipCode;
    SkipCode.NONE for an image that is written) what kind of reason it is.
    ``has_alpha`` is whether the PNG written carries alpha (never for JPEG
    and JPEG 2000 files, which are written as stored). For a JPEG image,
    ``jpeg_decode`` is the least ``extract(jpeg=...)`` mode that decodes it
    into a PNG ("masked" when the page gives it a mask or a /Decode map,
    "png" otherwise; "" when every mode writes it as stored) and
    ``jpeg_has_alpha`` whether that PNG carries alpha.
    ``annotation`` is whether an annotation's appearance is the first to
    show it (such images are extracted only with ``annotations=True``).
    ``native_color_type`` and ``native_bit_depth`` are what png="native" writes:
    the PNG colour type (0 grey, 2 RGB, 3 palette, 4 grey+alpha, 6 RGBA) and
    bit depth (1 to 16); -1 and 0 for an image that is no PNG.
    ``jpeg_work_over`` is whether ``extract(jpeg="masked")`` or ``"png"``
    leaves the image out, "work budget exceeded": the soft masks of the JPEG
    images those modes decode took the work the default leaves for it.

    The fields are plain values: dataclasses.asdict(), pandas.DataFrame()
    and pickle take them. The document an image came from is not among them:
    a copy made by pickle or dataclasses.replace() is metadata only, and its
    data(), save(), to_pil() and to_numpy() raise Error.
    """

    index: int
    page: int
    object: int
    width: int
    height: int
    bits_per_component: int
    components: int
    colorspace: str
    filters: Tuple[str, ...]
    type: str
    skipped: str
    has_alpha: bool
    is_inline: bool
    stored_size: int
    skip_code: Union[_lib.SkipCode, int]
    jpeg_decode: str
    jpeg_has_alpha: bool
    annotation: bool = False
    native_color_type: int = -1
    native_bit_depth: int = 0
    jpeg_work_over: bool = False

    @property
    def placements(self) -> List[Placement]:
        """Every drawing of the image, page by page in drawing order; [] for
        one the pages never draw. The first call reads the page contents."""
        return _placements(self._attached(), "quarrow_image_placements", self.index)

    def __reduce__(self):
        # The fields alone: the document (ctypes inside) stays behind.
        return (Image, tuple(getattr(self, f.name) for f in fields(self)))

    def _attached(self) -> "Document":
        doc = self.__dict__.get("_doc")
        if doc is None:
            raise Error(
                f"image {self.index} is not attached to a document (a copy of its metadata); "
                "take it from an open document's images"
            )
        return doc

    @property
    def extension(self) -> Optional[str]:
        """ "jpg", "png" or "jp2" as extraction names the file; None when left out."""
        if not self.type:
            return None
        return EXTENSIONS.get(self.type, self.type)

    def data(self, png: Optional[str] = None) -> bytes:
        """The encoded image: exactly the bytes of its file from extraction.

        png: "rgba" or "native" for how a PNG is written; None for the
        document's mode (quarrow.open(..., png=)).
        """
        return self._attached()._encode(self.index, png)

    def save(self, path: Union[str, "os.PathLike[str]"], png: Optional[str] = None) -> str:
        """Writes data(png) to path and returns the path written.

        A path without an extension gets the image's (".jpg", ".png", ".jp2")
        appended; one with an extension is used as given.
        """
        data = self.data(png)
        out = os.fspath(path)
        if os.path.isdir(out):
            raise IsADirectoryError(f"{out} is a directory; give a file name")
        if not os.path.splitext(out)[1]:
            ext = self.extension
            out = out + (b"." + os.fsencode(ext) if isinstance(out, bytes) else "." + ext)
        with open(out, "wb") as f:
            f.write(data)
        return os.fsdecode(out)

    def to_numpy(self, png: Optional[str] = None) -> Any:
        """The decoded pixels as a NumPy array, without a PNG made: shape
        (height, width, channels), or (height, width) for one channel, of
        uint8, uint16 or bool by the depth. Today the layout is RGBA of 8 bits,
        the colours the PNG holds (a grey PNG's value in all three, alpha 255
        where it has none; of a JPEG, the PNG that jpeg="png" writes).
        UnsupportedError for a JPEG 2000 image or a JPEG the decoder does not
        read, Error for one left out. With png="native" (or a document
        opened with it) the samples the native PNG holds: (height, width, 3)
        for RGB, (height, width) of bool for 1-bit grey, of uint16 for
        16-bit samples, a palette image's indices; UnsupportedError for a
        JPEG image. Needs NumPy."""
        return self._attached()._pixels(self.index, png)

    def to_pil(self, png: Optional[str] = None) -> Any:
        """The image as a loaded PIL.Image.Image (needs Pillow), from data(png):
        with png="native" an RGB image is mode "RGB", a 1-bit one "1", a
        16-bit grey one "I;16"."""
        try:
            from PIL import Image as PILImage
        except ImportError as e:
            raise ImportError(
                "Image.to_pil() needs Pillow: apt-get install python3-pil, "
                "or pip install 'quarrow[pillow]'"
            ) from e
        data = self.data(png)
        img = PILImage.open(io.BytesIO(data))
        img.load()
        if img.mode == "I" and data[24] == 16 and data[25] == 0:
            # Some Pillow versions widen 16-bit grey to 32-bit "I"; keep its
            # 16 bits, so that NumPy sees uint16.
            info = dict(img.info)
            img = img.convert("I;16")
            img.info.update(info)
        return img


class _ProgressBar:
    """progress=True on a terminal: one line on stderr, redrawn in place."""

    def __call__(self, done: int, total: int) -> None:
        if total <= 0:
            return
        filled = BAR_WIDTH * min(done, total) // total
        bar = "#" * filled + "." * (BAR_WIDTH - filled)
        end = "\n" if done >= total else ""
        sys.stderr.write(f"\rquarrow: [{bar}] {done}/{total} images{end}")
        sys.stderr.flush()


class _Progress:
    """The C callback around a Python one. An exception cannot cross the C
    frames, so the first one is kept, later calls are dropped, and the
    exception is raised again when the library returns."""

    def __init__(self, fn: Callable[[int, int], object]) -> None:
        self.fn = fn
        self.error: Optional[BaseException] = None
        self.c_fn = _lib.PROGRESS(self._call)
        # Over several runs of pages: the images of each run, the one going.
        self.totals: Optional[List[int]] = None
        self.run = 0

    def spread(self, totals: List[int]) -> None:
        self.totals = totals

    def _call(self, user, done: int, total: int) -> None:
        if self.error is not None:
            return
        if self.totals is not None:  # one count over every run
            done += sum(self.totals[: self.run])
            total = sum(self.totals)
        try:
            self.fn(done, total)
        except BaseException as e:  # KeyboardInterrupt included: raised again after
            self.error = e


def _page_runs(pages: PagesArg) -> List[Tuple[int, int]]:
    """pages as runs of consecutive 1-based pages, (first, last) each, in
    order: [(0, 0)] for all pages."""
    if pages is None:
        return [(0, 0)]
    if isinstance(pages, bool) or isinstance(pages, (str, bytes)):
        raise TypeError(f"pages must be None, a page number or an iterable of them, not {pages!r}")
    if hasattr(pages, "__index__"):
        pages = [pages]
    if isinstance(pages, range) and pages.step == 1 and len(pages) > 0 and pages.start >= 1:
        return [(_lib.c_int(pages.start, "first page"), _lib.c_int(pages.stop - 1, "last page"))]
    try:
        given = list(pages)
    except TypeError:
        raise TypeError(
            f"pages must be None, a page number or an iterable of them, not "
            f"{type(pages).__name__}"
        ) from None
    numbers = set()
    for p in given:
        if isinstance(p, bool) or not hasattr(p, "__index__"):
            raise TypeError(f"pages must hold page numbers (ints), not {p!r}")
        v = _lib.c_int(p, "page")
        if v < 1:
            raise ValueError(f"page {v}: pages are 1-based")
        numbers.add(v)
    if not numbers:
        raise ValueError(f"pages {pages!r} is empty")
    runs: List[Tuple[int, int]] = []
    for p in sorted(numbers):
        if runs and runs[-1][1] == p - 1:
            runs[-1] = (runs[-1][0], p)
        else:
            runs.append((p, p))
    return runs


class Page(int):
    """A 1-based page number (it is the int) with what the page draws."""

    _doc: "Document"

    def __new__(cls, number: int, doc: "Document") -> "Page":
        page = super().__new__(cls, number)
        page._doc = doc
        return page

    def __repr__(self) -> str:
        return f"<quarrow.Page {int(self)}>"

    def __reduce__(self):
        return (int, (int(self),))  # the number alone: the document stays behind

    @property
    def placements(self) -> List[Placement]:
        """The page's drawings of images, in drawing order."""
        return _placements(self._doc, "quarrow_page_placements", int(self))

    @property
    def images(self) -> List[Image]:
        """The images the page draws, each once, in the order first drawn."""
        images = self._doc.images
        seen: dict = {}
        for p in self.placements:
            seen.setdefault(p.image, images[p.image])
        return list(seen.values())

    def _box(self) -> Tuple[Tuple[float, float, float, float], int]:
        lib = self._doc._lib
        box = (ctypes.c_double * 4)()
        rotate = ctypes.c_int()
        ptr = self._doc._handle.enter()
        try:
            if lib.require("quarrow_page_box")(ptr, int(self), box, ctypes.byref(rotate)) != 0:
                raise lib.fail("quarrow_page_box")
        finally:
            self._doc._handle.leave()
        return tuple(box), rotate.value

    @property
    def box(self) -> Tuple[float, float, float, float]:
        """/CropBox, else /MediaBox: (x0, y0, x1, y1) in points."""
        return self._box()[0]

    @property
    def rotate(self) -> int:
        """/Rotate: 0, 90, 180 or 270, clockwise."""
        return self._box()[1]


class Pages(Sequence):
    """The pages as range(1, count + 1) gives them: an item is a Page (an
    int), a slice is a range."""

    def __init__(self, doc: "Document", count: int) -> None:
        self._doc = doc
        self._range = range(1, count + 1)

    def __len__(self) -> int:
        return len(self._range)

    def __getitem__(self, i):
        if isinstance(i, slice):
            return self._range[i]
        return Page(self._range[i], self._doc)

    def __eq__(self, other) -> bool:
        if isinstance(other, Pages):
            return self._range == other._range
        return self._range == other

    __hash__ = None  # type: ignore[assignment]

    def __repr__(self) -> str:
        return f"<quarrow.Pages 1..{len(self)}>"


class Document:
    """An open PDF document. Use quarrow.open() to make one."""

    def __init__(
        self, lib: _lib.Library, ptr: int, keep: object, name: str, png: str = "rgba"
    ) -> None:
        self._png = _lib.png_mode(png)
        self._lib = lib
        self._handle = _Handle(lib, ptr, keep)
        self._finalizer = weakref.finalize(self, self._handle.close)
        self._images: Optional[Tuple[Image, ...]] = None
        self.name = name

    def __enter__(self) -> "Document":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        state = "closed" if self.closed else "open"
        return f"<quarrow.Document {self.name!r} {state}>"

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def close(self) -> None:
        """Releases the handle; waits for calls in flight. Closing twice is fine."""
        self._handle.close()
        self._finalizer.detach()

    @property
    def pages(self) -> Pages:
        """The pages: items are 1-based page numbers (ints, with .images,
        .placements, .box, .rotate) as in range(1, page count + 1); slices
        are ranges; both are valid ``pages`` arguments of extract()."""
        ptr = self._handle.enter()
        try:
            n = self._lib.quarrow_page_count(ptr)
        finally:
            self._handle.leave()
        if n < 0:
            raise self._lib.fail("quarrow_page_count")
        return Pages(self, n)

    def images_table(self) -> List[Dict[str, Any]]:
        """The images as a list of dicts of their fields (for pandas,
        json, csv): dataclasses.asdict() of each, filters a tuple."""
        return [asdict(i) for i in self.images]

    @property
    def images(self) -> List[Image]:
        """Every image of the document, those extraction leaves out included.
        Reading the list decodes nothing."""
        ptr = self._handle.enter()
        try:
            if self._images is None:
                self._images = self._list(ptr)
        finally:
            self._handle.leave()
        return list(self._images)

    def _list(self, ptr: int) -> Tuple[Image, ...]:
        lib = self._lib
        n = lib.quarrow_image_count(ptr)
        if n < 0:
            raise lib.fail("quarrow_image_count")
        out = []
        info = _lib.ImageInfo()
        for i in range(n):
            if lib.quarrow_image_get(ptr, i, ctypes.byref(info)) != 0:
                raise lib.fail("quarrow_image_get")
            image = Image(
                    index=info.index,
                    page=info.page,
                    object=info.object,
                    width=info.width,
                    height=info.height,
                    bits_per_component=info.bits_per_component,
                    components=info.components,
                    colorspace=_text(info.colorspace),
                    filters=tuple(_text(info.filters).split()),
                    type=_text(info.type),
                    skipped=_text(info.skipped),
                    has_alpha=bool(info.has_alpha),
                    is_inline=bool(info.is_inline),
                    stored_size=info.stored_size,
                    skip_code=_lib.skip_code(info.skip_code),
                    jpeg_decode=_JPEG_NAMES.get(info.jpeg_decode, ""),
                    jpeg_has_alpha=bool(info.jpeg_has_alpha),
                    annotation=bool(info.annotation),
                    native_color_type=info.native_color_type,
                    native_bit_depth=info.native_bit_depth,
                    jpeg_work_over=bool(info.jpeg_work_over),
            )
            object.__setattr__(image, "_doc", self)  # not a field: see Image
            out.append(image)
        return tuple(out)

    def _encode(self, index: int, png: Optional[str] = None) -> bytes:
        lib = self._lib
        mode = self._png if png is None else _lib.png_mode(png)
        data = ctypes.POINTER(ctypes.c_ubyte)()
        size = ctypes.c_size_t()
        ptr = self._handle.enter()
        try:
            if mode == _lib.PNG_MODES["rgba"]:
                rc = lib.quarrow_image_encode(
                    ptr, _lib.c_int(index, "index"), ctypes.byref(data), ctypes.byref(size)
                )
                name = "quarrow_image_encode"
            else:
                opts = _lib.Options()
                opts.threads = 1
                opts.png_mode = mode
                rc = lib.require("quarrow_image_encode_with")(
                    ptr,
                    _lib.c_int(index, "index"),
                    ctypes.byref(opts),
                    ctypes.byref(data),
                    ctypes.byref(size),
                )
                name = "quarrow_image_encode_with"
            if rc != 0:
                raise lib.fail(name)
        finally:
            self._handle.leave()
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.quarrow_free(ctypes.cast(data, ctypes.c_void_p))

    def _pixels(self, index: int, png: Optional[str] = None):
        try:
            import numpy as np
        except ImportError as e:
            raise ImportError(
                "Image.to_numpy() needs NumPy: apt-get install python3-numpy, "
                "or pip install 'quarrow[numpy]'"
            ) from e
        lib = self._lib
        fn = lib.require("quarrow_image_pixels")
        index = _lib.c_int(index, "index")
        mode = self._png if png is None else _lib.png_mode(png)
        layout = _lib.PIXELS_NATIVE if mode == _lib.PNG_MODES["native"] else _lib.PIXELS_RGBA8
        info = _lib.PixelsInfo()
        ptr = self._handle.enter()
        try:
            if fn(ptr, index, layout, None, 0, ctypes.byref(info)) != 0:
                raise lib.fail("quarrow_image_pixels")
            dtype = _PIXEL_TYPES.get(info.depth)
            if dtype is None:
                raise Error(f"pixels of depth {info.depth} are not known to this package")
            shape = (info.height, info.width)
            if info.channels != 1:
                shape += (info.channels,)
            out = np.empty(shape, dtype=dtype)
            assert out.nbytes == info.bytes, (out.nbytes, info.bytes)
            buf = out.ctypes.data_as(ctypes.c_void_p)
            if fn(ptr, index, layout, buf, out.nbytes, ctypes.byref(info)) != 0:
                raise lib.fail("quarrow_image_pixels")
        finally:
            self._handle.leave()
        return out

    def extract(
        self,
        out_dir: Union[str, "os.PathLike[str]"],
        pages: PagesArg = None,
        threads: int = 0,
        prefix: Optional[str] = None,
        progress: ProgressArg = None,
        jpeg: str = "keep",
        annotations: bool = False,
        page_names: bool = False,
        manifest: Union[None, str, "os.PathLike[str]"] = None,
        png: Optional[str] = None,
    ) -> int:
        """Writes the images of the chosen pages into out_dir (made with its
        parents when needed) as PREFIX001.jpg, PREFIX002.png, ... and returns
        the number of files written.

        pages: None for all, one 1-based page number, or any iterable of them
        (range(3, 6) is pages 3 to 5, as is doc.pages[2:5] or [3, 4, 5]); the
        pages are taken in order, each once, and the files numbered on
        across them. Pages that do not follow each other are extracted run
        by run, so an image shown in two runs is written in each.
        threads: 0 for one per core, or 1 to 256 (the library's rule).
        progress: None, a callable(done, total) called on the calling thread,
        or True for a bar on stderr when stderr is a terminal (nothing
        otherwise); an exception the callable raises is raised again once
        the library returns (the extraction itself is not interrupted).
        jpeg: "keep" (JPEG images as stored), "masked" (decoded to PNG when
        the page gives them a mask or a /Decode map) or "png" (all decoded).
        prefix: None for "image_" (or "image" with page_names).
        annotations: also the images of annotation appearances, after each
        page's own. page_names: files named PREFIX-PPP-NNN.jpg, PPP the page
        of the image's first placement. manifest: None, or a path to write
        the JSON record of the files and left-out images to (schema 1); it
        takes pages that follow each other (one run).
        png: "rgba" or "native" for how PNGs are written; None for the
        document's mode.
        """
        lib = self._lib
        fn = lib.require("quarrow_extract")
        runs = _page_runs(pages)
        if manifest is not None and len(runs) > 1:
            raise ValueError("manifest= takes pages that follow each other (one run), not several runs")
        threads = _lib.c_int(threads, "threads")
        if not 0 <= threads <= _lib.THREADS_MAX:  # the library's rule, as -j's
            raise ValueError(
                f"threads must be 0 (one per core) or 1 to {_lib.THREADS_MAX}, not {threads}"
            )
        if not isinstance(jpeg, str):
            raise TypeError(f"jpeg must be a str, not {type(jpeg).__name__}")
        if jpeg not in _lib.JPEG_MODES:
            raise ValueError(f"jpeg must be 'keep', 'masked' or 'png', not {jpeg!r}")
        opts = _lib.Options()
        opts.png_mode = self._png if png is None else _lib.png_mode(png)
        opts.jpeg = _lib.JPEG_MODES[jpeg]
        opts.threads = threads
        if prefix is not None:
            opts.prefix = _lib.c_text(os.fsencode(prefix), "prefix")
        opts.annotations = 1 if annotations else 0
        opts.page_names = 1 if page_names else 0
        manifest_arg = None
        if manifest is not None:
            manifest_arg = _lib.c_path(manifest, "manifest")
            opts.manifest = manifest_arg
        if progress is True:
            isatty = getattr(sys.stderr, "isatty", None)
            progress = _ProgressBar() if isatty is not None and isatty() else None
        callback = None
        if progress is not None and progress is not False:
            if not callable(progress):
                raise TypeError("progress must be None, True or a callable(done, total)")
            callback = _Progress(progress)
            opts.progress = callback.c_fn
        dir_arg = _lib.c_path(out_dir, "out_dir")
        ptr = self._handle.enter()
        try:
            if callback is not None and len(runs) > 1:
                callback.spread(self._run_totals(ptr, runs, annotations))
            written = 0
            for k, (first, last) in enumerate(runs):
                opts.first_page, opts.last_page = first, last
                opts.first_number = written + 1
                if callback is not None:
                    callback.run = k
                n = fn(ptr, dir_arg, ctypes.byref(opts))
                if n < 0:
                    raise lib.fail("quarrow_extract")
                written += n
        finally:
            self._handle.leave()
        if callback is not None and callback.error is not None:
            raise callback.error
        return written

    def _run_totals(
        self, ptr: int, runs: List[Tuple[int, int]], annotations: bool = False
    ) -> List[int]:
        if self._images is None:
            self._images = self._list(ptr)
        return [
            sum(
                1
                for i in self._images
                if i.type and first <= i.page <= last and (annotations or not i.annotation)
            )
            for first, last in runs
        ]


def open_document(
    source, password: Union[None, str, bytes] = None, png: str = "rgba"
) -> Document:
    _lib.png_mode(png)  # a bad mode fails before anything is opened
    lib = _lib.library()
    if password is None:
        pw = None
    elif isinstance(password, str):
        pw = _lib.c_text(password.encode("utf-8"), "password")
    elif isinstance(password, bytes):
        pw = _lib.c_text(password, "password")
    else:
        raise TypeError(f"password must be str, bytes or None, not {type(password).__name__}")
    if isinstance(source, (str, os.PathLike)):
        path = _lib.c_path(source, "path")
        ptr = lib.require("quarrow_open")(path, pw)
        if not ptr:
            raise lib.fail("quarrow_open")
        return Document(lib, ptr, None, os.fsdecode(source), png)
    if isinstance(source, bytes):
        keep = ctypes.c_char_p(source)  # points into the bytes object itself
        size = len(source)
    else:
        try:
            view = memoryview(source)
        except TypeError:
            raise TypeError(
                "quarrow.open() takes a str or os.PathLike path, or PDF data as bytes, "
                f"bytearray or memoryview; not {type(source).__name__}"
            ) from None
        with view:
            if not view.c_contiguous:
                view = memoryview(view.tobytes())
            size = view.nbytes
            keep = (ctypes.c_char * size).from_buffer_copy(view.cast("B"))
    ptr = lib.require("quarrow_open_memory")(ctypes.cast(keep, ctypes.c_void_p), size, pw)
    if not ptr:
        raise lib.fail("quarrow_open_memory")
    return Document(lib, ptr, keep, "<memory>", png)
