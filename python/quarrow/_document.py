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
from dataclasses import dataclass, field
from typing import Callable, List, Optional, Tuple, Union

from . import _lib
from ._lib import Error

# File-name extension of each type the library writes; a type added later
# is its own extension until it is listed here.
EXTENSIONS = {"jpeg": "jpg", "png": "png", "jpx": "jp2"}

# Width of the progress bar drawn on stderr, in characters.
BAR_WIDTH = 30

ProgressArg = Union[None, bool, Callable[[int, int], object]]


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


@dataclass(frozen=True)
class Image:
    """One image of a document's list: the fields of quarrow_image_info.

    ``filters`` is a tuple of the filter names in decoding order, e.g.
    ("ASCII85Decode", "FlateDecode"); () when the stream has none. ``type`` is
    what extraction writes ("jpeg", "png", "jpx") or "" for an image left out,
    and then ``skipped`` says why and ``skip_code`` (a quarrow.SkipCode;
    SkipCode.NONE for an image that is written) what kind of reason it is.
    ``has_alpha`` is whether the PNG written carries alpha (never for JPEG
    and JPEG 2000 files, which are written as stored).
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
    _doc: "Document" = field(repr=False, compare=False)

    @property
    def extension(self) -> Optional[str]:
        """ "jpg", "png" or "jp2" as extraction names the file; None when left out."""
        if not self.type:
            return None
        return EXTENSIONS.get(self.type, self.type)

    def data(self) -> bytes:
        """The encoded image: exactly the bytes of its file from extraction."""
        return self._doc._encode(self.index)

    def save(self, path) -> str:
        """Writes data() to path and returns the path written.

        A path without an extension gets the image's (".jpg", ".png", ".jp2")
        appended; one with an extension is used as given.
        """
        data = self.data()
        out = os.fspath(path)
        if os.path.isdir(out):
            raise IsADirectoryError(f"{out} is a directory; give a file name")
        if not os.path.splitext(out)[1]:
            ext = self.extension
            out = out + (b"." + os.fsencode(ext) if isinstance(out, bytes) else "." + ext)
        with open(out, "wb") as f:
            f.write(data)
        return os.fsdecode(out)

    def to_pil(self):
        """The image as a loaded PIL.Image.Image (needs Pillow)."""
        try:
            from PIL import Image as PILImage
        except ImportError as e:
            raise ImportError(
                "Image.to_pil() needs Pillow: apt-get install python3-pil, "
                "or pip install 'quarrow[pillow]'"
            ) from e
        img = PILImage.open(io.BytesIO(self.data()))
        img.load()
        return img


class _ProgressBar:
    """progress=True: one line on stderr, redrawn in place."""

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

    def _call(self, user, done: int, total: int) -> None:
        if self.error is not None:
            return
        try:
            self.fn(done, total)
        except BaseException as e:  # KeyboardInterrupt included: raised again after
            self.error = e


def _page_bounds(pages) -> Tuple[int, int]:
    if pages is None:
        return 0, 0
    if not isinstance(pages, range):
        raise TypeError(f"pages must be a range or None, not {type(pages).__name__}")
    if pages.step != 1:
        raise ValueError(f"pages must be a range with step 1, not {pages!r}")
    if len(pages) == 0:
        raise ValueError(f"pages {pages!r} is empty")
    if pages.start < 1:
        raise ValueError(f"pages {pages!r}: pages are 1-based")
    return _lib.c_int(pages.start, "first page"), _lib.c_int(pages.stop - 1, "last page")


class Document:
    """An open PDF document. Use quarrow.open() to make one."""

    def __init__(self, lib: _lib.Library, ptr: int, keep: object, name: str) -> None:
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
    def pages(self) -> range:
        """The 1-based page numbers, range(1, page count + 1); slices of it are
        valid ``pages`` arguments of extract()."""
        ptr = self._handle.enter()
        try:
            n = self._lib.quarrow_page_count(ptr)
        finally:
            self._handle.leave()
        if n < 0:
            raise self._lib.fail("quarrow_page_count")
        return range(1, n + 1)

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
            out.append(
                Image(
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
                    _doc=self,
                )
            )
        return tuple(out)

    def _encode(self, index: int) -> bytes:
        lib = self._lib
        data = ctypes.POINTER(ctypes.c_ubyte)()
        size = ctypes.c_size_t()
        ptr = self._handle.enter()
        try:
            rc = lib.quarrow_image_encode(
                ptr, _lib.c_int(index, "index"), ctypes.byref(data), ctypes.byref(size)
            )
            if rc != 0:
                raise lib.fail("quarrow_image_encode")
        finally:
            self._handle.leave()
        try:
            return ctypes.string_at(data, size.value)
        finally:
            lib.quarrow_free(ctypes.cast(data, ctypes.c_void_p))

    def extract(
        self,
        out_dir,
        pages: Optional[range] = None,
        threads: int = 0,
        prefix: str = "image_",
        progress: ProgressArg = None,
    ) -> int:
        """Writes the images of the chosen pages into out_dir (made with its
        parents when needed) as PREFIX001.jpg, PREFIX002.png, ... and returns
        the number of files written.

        pages: None for all, or a range of 1-based page numbers with step 1
        (range(3, 6) is pages 3 to 5; doc.pages[2:5] is the same). threads: 0
        for one per core, 1 for the calling thread only. progress: None, a
        callable(done, total) called on the calling thread, or True for a
        bar on stderr; an exception it raises is raised again once the
        library returns (the extraction itself is not interrupted).
        """
        lib = self._lib
        fn = lib.require("quarrow_extract")
        first, last = _page_bounds(pages)
        threads = _lib.c_int(threads, "threads")
        if not 0 <= threads <= _lib.THREADS_MAX:  # the library's rule, as -j's
            raise ValueError(
                f"threads must be 0 (one per core) or 1 to {_lib.THREADS_MAX}, not {threads}"
            )
        opts = _lib.Options()
        opts.threads = threads
        opts.first_page = first
        opts.last_page = last
        if prefix is not None:
            opts.prefix = _lib.c_text(os.fsencode(prefix), "prefix")
        callback = None
        if progress is True:
            progress = _ProgressBar()
        if progress is not None and progress is not False:
            if not callable(progress):
                raise TypeError("progress must be None, True or a callable(done, total)")
            callback = _Progress(progress)
            opts.progress = callback.c_fn
        dir_arg = _lib.c_path(out_dir, "out_dir")
        ptr = self._handle.enter()
        try:
            n = fn(ptr, dir_arg, ctypes.byref(opts))
            if n < 0:
                raise lib.fail("quarrow_extract")
        finally:
            self._handle.leave()
        if callback is not None and callback.error is not None:
            raise callback.error
        return n


def open_document(source, password=None) -> Document:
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
        return Document(lib, ptr, None, os.fsdecode(source))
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
    return Document(lib, ptr, keep, "<memory>")
