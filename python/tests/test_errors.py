"""Failures as Python code tells them apart: the library's code in
``.code`` and the exception class it calls for, never the English text."""

from __future__ import annotations

import builtins
import pickle
import shutil
import subprocess

import pytest

import quarrow
from quarrow import ErrorCode


def encrypted(path, tmp):
    """path encrypted by qpdf with the user password "u" (skip without qpdf)."""
    if shutil.which("qpdf") is None:
        pytest.skip("qpdf not installed (scripts/deps.sh installs it)")
    out = tmp / "encrypted.pdf"
    subprocess.run(["qpdf", "--encrypt", "u", "o", "256", "--", str(path), str(out)], check=True)
    return out


# (id, how to make the source, password, class, code)
CASES = [
    ("missing file", lambda d, t: t / "none.pdf", None, quarrow.FileNotFoundError,
     ErrorCode.NOT_FOUND),
    ("a directory", lambda d, t: t, None, quarrow.Error, ErrorCode.NOT_REGULAR_FILE),
    ("text", lambda d, t: _write(t / "t.pdf", b"just text\n"), None, quarrow.NotAPDFError,
     ErrorCode.NOT_PDF),
    ("empty bytes", lambda d, t: b"", None, quarrow.NotAPDFError, ErrorCode.NOT_PDF),
    ("needs a password", lambda d, t: encrypted(d["sample"].path, t), None,
     quarrow.PasswordError, ErrorCode.NEEDS_PASSWORD),
    ("wrong password", lambda d, t: encrypted(d["sample"].path, t), "x", quarrow.PasswordError,
     ErrorCode.WRONG_PASSWORD),
    ("other handler", lambda d, t: _write(t / "o.pdf", _other_handler(d)), None,
     quarrow.UnsupportedError, ErrorCode.UNSUPPORTED_ENCRYPTION),
]


def _write(path, data):
    path.write_bytes(data)
    return path


def _other_handler(docs) -> bytes:
    # The sample's trailer naming a security handler the library lacks.
    data = docs["sample"].path.read_bytes()
    return data.replace(b"trailer\n<<", b"trailer\n<< /Encrypt << /Filter /Other /V 2 /R 3 >>", 1)


@pytest.mark.parametrize(
    "make,password,cls,code", [c[1:] for c in CASES], ids=[c[0] for c in CASES]
)
def test_open_failures_have_their_class_and_code(docs, tmp, make, password, cls, code):
    source = make(docs, tmp)
    with pytest.raises(cls) as e:
        quarrow.open(source, password=password)
    assert isinstance(e.value, quarrow.Error)
    assert e.value.code is code and str(e.value)


def test_module_functions_raise_the_same(docs, tmp):
    with pytest.raises(quarrow.PasswordError) as e:
        quarrow.count(encrypted(docs["sample"].path, tmp))
    assert e.value.code is ErrorCode.NEEDS_PASSWORD
    with pytest.raises(builtins.FileNotFoundError) as e:
        quarrow.extract_all(tmp / "none.pdf", tmp / "out")
    assert e.value.errno == 2 and e.value.code is ErrorCode.NOT_FOUND
    with pytest.raises(quarrow.Error) as e:
        quarrow.extract_page(docs["sample"].path, 9, tmp / "out")
    assert e.value.code is ErrorCode.PAGE_OUT_OF_RANGE


def test_image_failures_have_codes(docs):
    with quarrow.open(docs["mixed"].path) as doc:
        left = [i for i in doc.images if not i.type]
        assert left
        with pytest.raises(quarrow.Error) as e:
            left[0].data()
        assert e.value.code is ErrorCode.LEFT_OUT
    closed = quarrow.open(docs["sample"].path)
    closed.close()
    with pytest.raises(quarrow.Error) as e:
        closed.images
    assert e.value.code is None  # not a failure of the library's


def test_errors_pickle_with_their_code(tmp):
    with pytest.raises(quarrow.Error) as e:
        quarrow.open(tmp / "none.pdf")
    back = pickle.loads(pickle.dumps(e.value))
    assert type(back) is quarrow.FileNotFoundError
    assert str(back) == str(e.value) and back.code is ErrorCode.NOT_FOUND


def test_a_star_import_keeps_the_builtin_file_not_found():
    space: dict = {}
    exec("from quarrow import *", space)
    assert "FileNotFoundError" not in space and "PasswordError" in space
