"""quarrow: the raster images of PDF files, from Python.

    import quarrow

    with quarrow.open("report.pdf") as doc:
        for image in doc.images:
            print(image.page, image.width, image.height, image.type or image.skipped)
        doc.extract("out", pages=range(2, 5))

A pure-Python binding over libquarrow's C interface through ctypes. Paths
are str or os.PathLike; quarrow.open() takes PDF data in memory as bytes,
bytearray or memoryview (bytes are never taken for a path there). Failures
raise quarrow.Error with the library's text and its quarrow.ErrorCode in
``.code``; PasswordError, NotAPDFError, UnsupportedError and
FileNotFoundError (also the built-in one) are its kinds. Calls release the GIL, so
threads run them in parallel.

The library is found on first use: QUARROW_LIBRARY (a path), else
libquarrow.so.0 next to this package, else the build/ folder of the source
tree the package runs from, else the system loader. When none loads,
quarrow.LibraryNotFoundError (an Error and an ImportError) lists them all.
"""

from __future__ import annotations

import json
import os
from typing import Any, Dict, List, Union

from . import _lib
from ._document import Document, Image, Page, Pages, Placement, open_document
from ._lib import (
    Error,
    ErrorCode,
    FileNotFoundError,
    LibraryNotFoundError,
    NotAPDFError,
    PasswordError,
    SkipCode,
    UnsupportedError,
)

__version__ = "0.1.0"

# quarrow.FileNotFoundError stays out of __all__: a star import would hide
# the built-in one, which it only narrows.
__all__ = [
    "Document",
    "Error",
    "ErrorCode",
    "Image",
    "LibraryNotFoundError",
    "NotAPDFError",
    "Page",
    "Pages",
    "PasswordError",
    "Placement",
    "UnsupportedError",
    "SkipCode",
    "count",
    "extract_all",
    "extract_page",
    "info",
    "library_path",
    "open",
]


PathArg = Union[str, "os.PathLike[str]"]
SourceArg = Union[str, "os.PathLike[str]", bytes, bytearray, memoryview]


def open(
    source: SourceArg, password: Union[None, str, bytes] = None, png: str = "rgba"
) -> Document:
    """Opens a PDF: a str or os.PathLike path, or the PDF's bytes in memory.

    The returned Document is a context manager that closes it. password may
    be None, str (UTF-8) or bytes. png: how the document's PNGs are written
    by extract(), Image.data(), save() and to_pil() unless they say
    otherwise: "rgba" (8-bit RGBA or grey, the files of extract_all()) or
    "native" (each image in its own colours and depth: RGB as RGB, a 1-bit
    scan as 1-bit grey, 16-bit samples whole, palettes; smaller files).
    """
    return open_document(source, password, png)


def count(path: PathArg) -> int:
    """Number of images extract_all() would write (the full extraction runs)."""
    lib = _lib.library()
    n = lib.quarrow_count(_lib.c_path(path, "path", data_hint=True))
    if n < 0:
        raise lib.fail("quarrow_count")
    return n


def info(path: PathArg) -> List[Dict[str, Any]]:
    """The listing of the images extract_all() would write, one dict each:
    {"page": 1, "width": 640, "height": 480, "type": "jpeg", "size": 873}."""
    lib = _lib.library()
    text = lib.quarrow_info(_lib.c_path(path, "path", data_hint=True))
    if text is None:
        raise lib.fail("quarrow_info")
    return json.loads(text)


def extract_all(path: PathArg, out_dir: PathArg) -> int:
    """Writes every image into out_dir as image_001.jpg, image_002.png, ...;
    returns the number of files written."""
    lib = _lib.library()
    n = lib.quarrow_all(_lib.c_path(path, "path", data_hint=True), _lib.c_path(out_dir, "out_dir"))
    if n < 0:
        raise lib.fail("quarrow_all")
    return n


def extract_page(path: PathArg, page: int, out_dir: PathArg) -> int:
    """As extract_all() for the images of one 1-based page, numbered from
    image_001 again."""
    lib = _lib.library()
    n = lib.quarrow_page(
        _lib.c_path(path, "path", data_hint=True),
        _lib.c_int(page, "page"),
        _lib.c_path(out_dir, "out_dir"),
    )
    if n < 0:
        raise lib.fail("quarrow_page")
    return n


def library_path() -> str:
    """The path of the libquarrow this package loaded (loading it if needed)."""
    return _lib.library().path
