"""Loading libquarrow and declaring its C functions for ctypes.

The library is found on first use, not at import, so that ``import quarrow``
works on a machine without it (a Dask client that only sends work to
workers, or a program that wants to report the failure itself). Places, in
order:

1. ``QUARROW_LIBRARY``: when set, the path it names and nothing else, so a
   wrong setting fails loudly instead of loading some other copy;
2. ``libquarrow.so.0`` or ``libquarrow.so`` in the package's own folder;
3. ``build/libquarrow.so.0`` of the source tree, when the package is run from
   a checkout (the folder above ``python/`` holds ``include/quarrow.h``);
4. the system loader: ``ctypes.util.find_library("quarrow")``, then
   ``libquarrow.so.0`` through the dynamic loader's search path.

Every function gets its argtypes and restype: without them ctypes would cut
64-bit pointers to ``int`` and pass Python ints unchecked. Functions of the
document-handle interface are declared only when the loaded library exports
them and its records start with their size (it has
quarrow_last_error_code), so an older library still serves the seven
classic operations.

The records passed to the library start with their size, set to this
package's ctypes sizeof: the library reads and fills only the fields within
it, so a newer library never writes past the record.

ctypes.CDLL releases the GIL around each call: Python threads run the
library in parallel. The library's error text is per thread, so every
failing call reads it on the same thread right after the call (``fail``).
"""

from __future__ import annotations

import builtins
import ctypes
import ctypes.util
import enum
import errno
import os
import sys
import threading
from pathlib import Path
from typing import List, Optional, Tuple, Union

# Widths of the C char arrays in quarrow_image_info (from quarrow.h).
COLORSPACE_LEN = 32
FILTERS_LEN = 64
TYPE_LEN = 8
SKIPPED_LEN = 64

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1

# QUARROW_THREADS_MAX: threads= takes 0 (one per core) or 1 to this.
THREADS_MAX = 256


class ErrorCode(enum.IntEnum):
    """enum quarrow_error_code: what kind of failure a call met."""

    OK = 0
    NOT_FOUND = 1  # the input file does not exist
    NOT_REGULAR_FILE = 2  # a directory, FIFO, device, ...
    NOT_PDF = 3  # no PDF objects in it (an empty file too)
    DAMAGED = 4  # damaged beyond recovery
    NEEDS_PASSWORD = 5
    WRONG_PASSWORD = 6
    UNSUPPORTED_ENCRYPTION = 7
    IO = 8  # the input cannot be read, or output cannot be written
    OUT_OF_MEMORY = 9
    BAD_ARGUMENT = 10
    PAGE_OUT_OF_RANGE = 11
    LEFT_OUT = 12  # the image asked for is left out
    UNDECODABLE = 13  # the image's data cannot be decoded
    UNSUPPORTED = 14  # not for this image: the pixels of a JPEG 2000 image


ErrorCode.__module__ = "quarrow"


def _code(value: int) -> Union[ErrorCode, int]:
    try:
        return ErrorCode(value)
    except ValueError:  # a code of a newer library
        return value


class Error(Exception):
    """A quarrow operation failed; the message is the library's own text and
    ``code`` its quarrow.ErrorCode (None when the failure is not the
    library's, such as a closed document or no library at all)."""

    code: Optional[Union[ErrorCode, int]] = None


Error.__module__ = "quarrow"


class PasswordError(Error):
    """The document needs a password, or the one given opens nothing
    (``code`` says which)."""


class NotAPDFError(Error):
    """The input holds no PDF (an empty file included)."""


class UnsupportedError(Error):
    """The document is encrypted in a way the library does not support, or
    the call cannot be done for the image (the pixels of a JPEG 2000 image)."""


class FileNotFoundError(Error, builtins.FileNotFoundError):
    """The input file does not exist: both a quarrow.Error and the built-in
    FileNotFoundError."""


class LibraryNotFoundError(Error, ImportError):
    """No libquarrow could be loaded; the message lists every place tried."""


for _cls in (PasswordError, NotAPDFError, UnsupportedError, FileNotFoundError,
             LibraryNotFoundError):
    _cls.__module__ = "quarrow"

# The class raised for each code; the others raise Error.
ERROR_CLASSES = {
    ErrorCode.NOT_FOUND: FileNotFoundError,
    ErrorCode.NOT_PDF: NotAPDFError,
    ErrorCode.NEEDS_PASSWORD: PasswordError,
    ErrorCode.WRONG_PASSWORD: PasswordError,
    ErrorCode.UNSUPPORTED_ENCRYPTION: UnsupportedError,
    ErrorCode.UNSUPPORTED: UnsupportedError,
}


def error(message: str, code: Optional[int] = None) -> Error:
    """The exception for a failure: its class by code, .code set."""
    c = None if code is None else _code(code)
    e = ERROR_CLASSES.get(c, Error)(message)
    e.code = c
    if isinstance(e, builtins.FileNotFoundError):
        e.errno = errno.ENOENT  # as the built-in's would have
    return e


class SkipCode(enum.IntEnum):
    """enum quarrow_skip_code: why an image is left out, beside its text."""

    NONE = 0  # not left out
    JBIG2 = 1  # no longer given: JBIG2 images are decoded
    FILTER = 2  # another filter that is not decoded: "NAME is not supported"
    BAD_FILTER = 3  # "unreadable /Filter"
    FILTER_ORDER = 4  # JPEG, JPEG 2000 or fax data given to a further filter
    NO_SIZE = 5  # "no image size"
    TOO_LARGE = 6  # "more than 2^28 pixels"
    NO_STREAM = 7  # "no image stream"
    NOT_JPEG = 8  # "no JPEG data", "no JPEG 2000 data"
    UNDECODABLE = 9  # "undecodable data"
    BUDGET = 10  # the call's pixels from missing samples used up (extraction only)
    WORK = 11  # "work budget exceeded": more of the call's work than is left


SkipCode.__module__ = "quarrow"


def skip_code(value: int):
    """value as a SkipCode; a code this package does not know (from a newer
    library) stays an int."""
    try:
        return SkipCode(value)
    except ValueError:
        return value


class ImageInfo(ctypes.Structure):
    """struct quarrow_image_info."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("index", ctypes.c_int),
        ("page", ctypes.c_int),
        ("object", ctypes.c_longlong),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("bits_per_component", ctypes.c_int),
        ("components", ctypes.c_int),
        ("colorspace", ctypes.c_char * COLORSPACE_LEN),
        ("filters", ctypes.c_char * FILTERS_LEN),
        ("type", ctypes.c_char * TYPE_LEN),
        ("skipped", ctypes.c_char * SKIPPED_LEN),
        ("has_alpha", ctypes.c_int),
        ("is_inline", ctypes.c_int),
        ("stored_size", ctypes.c_ulonglong),
        ("skip_code", ctypes.c_int),
        ("jpeg_decode", ctypes.c_int),
        ("jpeg_has_alpha", ctypes.c_int),
        ("annotation", ctypes.c_int),
        ("native_color_type", ctypes.c_int),
        ("native_bit_depth", ctypes.c_int),
        ("jpeg_work_over", ctypes.c_int),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.size = ctypes.sizeof(self)


# enum quarrow_pixel_layout
PIXELS_RGBA8 = 1
PIXELS_NATIVE = 2


class PixelsInfo(ctypes.Structure):
    """struct quarrow_pixels_info."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("width", ctypes.c_int),
        ("height", ctypes.c_int),
        ("channels", ctypes.c_int),
        ("depth", ctypes.c_int),
        ("layout", ctypes.c_int),
        ("stride", ctypes.c_size_t),
        ("bytes", ctypes.c_size_t),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.size = ctypes.sizeof(self)


# void (*progress)(void *user, int done, int total)
PROGRESS = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)
# void (*left_out)(void *user, int index, int skip_code)
LEFT_OUT_CALLBACK = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_int, ctypes.c_int)


# enum quarrow_jpeg_mode, by the names the program's --jpeg takes.
JPEG_MODES = {"keep": 0, "masked": 1, "png": 2}

# enum quarrow_png_mode, by the names the program's --png takes.
PNG_MODES = {"rgba": 0, "native": 1}


def png_mode(value) -> int:
    """The library's PNG mode for png="rgba" or "native"."""
    if not isinstance(value, str):
        raise TypeError(f'png must be "rgba" or "native", not {type(value).__name__}')
    try:
        return PNG_MODES[value]
    except KeyError:
        raise ValueError(f'png must be "rgba" or "native", not {value!r}') from None


class Options(ctypes.Structure):
    """struct quarrow_options."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("threads", ctypes.c_int),
        ("first_page", ctypes.c_int),
        ("last_page", ctypes.c_int),
        ("prefix", ctypes.c_char_p),
        ("progress", PROGRESS),
        ("user", ctypes.c_void_p),
        ("left_out", LEFT_OUT_CALLBACK),
        ("first_number", ctypes.c_int),
        ("jpeg", ctypes.c_int),
        ("annotations", ctypes.c_int),
        ("page_names", ctypes.c_int),
        ("manifest", ctypes.c_char_p),
        ("png_mode", ctypes.c_int),
    ]

    def __init__(self) -> None:
        super().__init__()
        self.size = ctypes.sizeof(self)


class Placement(ctypes.Structure):
    """struct quarrow_placement; size set to the size this package reads."""

    _fields_ = [
        ("size", ctypes.c_size_t),
        ("image", ctypes.c_int),
        ("page", ctypes.c_int),
        ("matrix", ctypes.c_double * 6),
        ("bbox", ctypes.c_double * 4),
        ("x_ppi", ctypes.c_int),
        ("y_ppi", ctypes.c_int),
        ("annotation", ctypes.c_int),
        ("x_ppi_exact", ctypes.c_double),
        ("y_ppi_exact", ctypes.c_double),
    ]


_c_str = ctypes.c_char_p
_c_int = ctypes.c_int
_c_void_p = ctypes.c_void_p

# name: (restype, argtypes). The seven classic operations.
CLASSIC = {
    "quarrow_init": (_c_int, []),
    "quarrow_cleanup": (None, []),
    "quarrow_all": (_c_int, [_c_str, _c_str]),
    "quarrow_page": (_c_int, [_c_str, _c_int, _c_str]),
    "quarrow_info": (_c_str, [_c_str]),
    "quarrow_count": (_c_int, [_c_str]),
    "quarrow_last_error": (_c_str, []),
}

# The codes beside the text: a library without them predates sized records,
# so the handle interface is not used with it.
CODES = {
    "quarrow_last_error_code": (_c_int, []),
    "quarrow_threads": (_c_int, [_c_int]),
}

# The document-handle interface; handles travel as c_void_p (int or None).
HANDLES = {
    "quarrow_open": (_c_void_p, [_c_str, _c_str]),
    "quarrow_open_memory": (_c_void_p, [_c_void_p, ctypes.c_size_t, _c_str]),
    "quarrow_close": (None, [_c_void_p]),
    "quarrow_page_count": (_c_int, [_c_void_p]),
    "quarrow_image_count": (_c_int, [_c_void_p]),
    "quarrow_image_get": (_c_int, [_c_void_p, _c_int, ctypes.POINTER(ImageInfo)]),
    "quarrow_image_encode": (
        _c_int,
        [
            _c_void_p,
            _c_int,
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
            ctypes.POINTER(ctypes.c_size_t),
        ],
    ),
    "quarrow_image_encode_with": (
        _c_int,
        [
            _c_void_p,
            _c_int,
            ctypes.POINTER(Options),
            ctypes.POINTER(ctypes.POINTER(ctypes.c_ubyte)),
            ctypes.POINTER(ctypes.c_size_t),
        ],
    ),
    "quarrow_extract": (_c_int, [_c_void_p, _c_str, ctypes.POINTER(Options)]),
    "quarrow_image_pixels": (
        _c_int,
        [_c_void_p, _c_int, _c_int, _c_void_p, ctypes.c_size_t, ctypes.POINTER(PixelsInfo)],
    ),
    "quarrow_free": (None, [_c_void_p]),
    "quarrow_image_placements": (
        _c_int,
        [_c_void_p, _c_int, ctypes.POINTER(Placement), _c_int],
    ),
    "quarrow_page_placements": (
        _c_int,
        [_c_void_p, _c_int, ctypes.POINTER(Placement), _c_int],
    ),
    "quarrow_page_box": (
        _c_int,
        [_c_void_p, _c_int, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(_c_int)],
    ),
}


def _names() -> Tuple[str, ...]:
    if sys.platform == "darwin":
        return ("libquarrow.0.dylib", "libquarrow.dylib")
    if sys.platform == "win32":
        return ("quarrow.dll",)
    return ("libquarrow.so.0", "libquarrow.so")


def candidates() -> List[Tuple[str, Optional[str]]]:
    """The places to try, in order: (where, path or None when there is none)."""
    env = os.environ.get("QUARROW_LIBRARY")
    if env:
        return [("QUARROW_LIBRARY", env)]
    places: List[Tuple[str, Optional[str]]] = []
    here = Path(__file__).resolve().parent
    for name in _names():
        places.append(("next to the package", str(here / name)))
    root = here.parent.parent
    if (root / "include" / "quarrow.h").is_file():
        places.append(("the source tree's build", str(root / "build" / _names()[0])))
    places.append(("ctypes.util.find_library('quarrow')", ctypes.util.find_library("quarrow")))
    places.append(("the system loader", _names()[0]))
    return places


class Library:
    """The loaded library: its path and its declared functions."""

    def __init__(self, cdll: ctypes.CDLL, path: str) -> None:
        self.cdll = cdll
        self.path = path
        self.missing = set()
        for table in (CLASSIC, CODES, HANDLES):
            for name, (restype, argtypes) in table.items():
                try:
                    fn = getattr(cdll, name)
                except AttributeError:
                    self.missing.add(name)
                    continue
                fn.restype = restype
                fn.argtypes = argtypes
                setattr(self, name, fn)
        if "quarrow_last_error_code" in self.missing:
            self.missing |= set(HANDLES)

    def require(self, name: str):
        """The function name, or Error when this library does not export it."""
        if name in self.missing:
            raise Error(
                f"library lacks {name} ({self.path} predates the sized records of "
                "the document-handle interface)"
            )
        return getattr(self, name)

    def fail(self, call: str) -> Error:
        """The Error of the calling thread's last failed call, of the class
        its code calls for."""
        text = self.quarrow_last_error()
        code = None
        if "quarrow_last_error_code" not in self.missing:
            code = self.quarrow_last_error_code()
        msg = text.decode("utf-8", "backslashreplace") if text else ""
        return error(msg or f"{call} failed without a reason", code)


_lock = threading.Lock()
_library: Optional[Library] = None


def _try(path: str) -> Tuple[Optional[Library], str]:
    if os.sep in path and not os.path.exists(path):
        return None, "no such file"
    try:
        cdll = ctypes.CDLL(path)
    except OSError as e:
        return None, str(e)
    lib = Library(cdll, path)
    if lib.missing & set(CLASSIC):
        return None, "not libquarrow (quarrow_last_error and the classic operations missing)"
    return lib, ""


def library() -> Library:
    """The loaded library, loading it on the first call."""
    global _library
    if _library is not None:
        return _library
    with _lock:
        if _library is None:
            tried = []
            for where, path in candidates():
                if path is None:
                    tried.append(f"  {where}: nothing found")
                    continue
                lib, why = _try(path)
                if lib is not None:
                    _library = lib
                    break
                tried.append(f"  {where}: {path}: {why}")
            else:
                raise LibraryNotFoundError(
                    "cannot load libquarrow; tried:\n"
                    + "\n".join(tried)
                    + "\nset QUARROW_LIBRARY to the library's path"
                )
    return _library


def c_int(value, what: str) -> int:
    """value as a C int: ctypes would silently wrap a larger one."""
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{what} must be an int, not {type(value).__name__}")
    v = value.__index__()
    if not INT_MIN <= v <= INT_MAX:
        raise OverflowError(f"{what} {v} does not fit a C int")
    return v


def c_path(value, what: str, data_hint: bool = False) -> bytes:
    """A str or os.PathLike path as the bytes the file system takes."""
    if data_hint and isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError(
            f"{what} must be a str or os.PathLike path, not {type(value).__name__}; "
            "for PDF data in memory use quarrow.open(data)"
        )
    try:
        raw = os.fsencode(value)
    except TypeError:
        raise TypeError(
            f"{what} must be a str or os.PathLike path, not {type(value).__name__}"
        ) from None
    return c_text(raw, what)


def c_text(raw: bytes, what: str) -> bytes:
    """raw unchanged, or ValueError when a C string would end early."""
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL byte")
    return raw
