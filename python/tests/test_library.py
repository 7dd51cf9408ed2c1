"""Finding libquarrow: QUARROW_LIBRARY, the package's own folder, the
system loader, and the message when none loads. Each case runs a fresh
interpreter, since the library is loaded once per process."""

from __future__ import annotations

import ctypes.util
import importlib.metadata
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import quarrow

PROBE = """
import json, quarrow
try:
    print(json.dumps({"path": quarrow.library_path()}))
except quarrow.Error as e:
    print(json.dumps({"error": str(e), "import_error": isinstance(e, ImportError)}))
"""


def probe(package_root, env_lib=None):
    """What a fresh interpreter importing quarrow from package_root finds."""
    env = {k: v for k, v in os.environ.items() if k not in ("QUARROW_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package_root)
    env["PYTHONDONTWRITEBYTECODE"] = "1"
    if env_lib is not None:
        env["QUARROW_LIBRARY"] = env_lib
    out = subprocess.run(
        [sys.executable, "-c", PROBE],
        env=env,
        cwd=package_root,
        capture_output=True,
        text=True,
        check=True,
    )
    return json.loads(out.stdout)


@pytest.fixture
def package_copy(tmp):
    """A copy of the package outside any source tree."""
    shutil.copytree(
        Path(quarrow.__file__).parent,
        tmp / "quarrow",
        ignore=shutil.ignore_patterns("*.so*", "__pycache__"),
    )
    return tmp


def test_quarrow_library_is_used(package_copy):
    lib = quarrow.library_path()
    assert probe(package_copy, lib) == {"path": lib}


def test_quarrow_library_that_fails_is_not_replaced(package_copy):
    shutil.copy(quarrow.library_path(), package_copy / "quarrow" / "libquarrow.so.0")
    got = probe(package_copy, str(package_copy / "nowhere" / "libquarrow.so.0"))
    assert got["import_error"]
    assert "QUARROW_LIBRARY: " + str(package_copy / "nowhere" / "libquarrow.so.0") in got["error"]
    assert "no such file" in got["error"]


def test_library_next_to_the_package(package_copy):
    here = package_copy / "quarrow" / "libquarrow.so.0"
    shutil.copy(quarrow.library_path(), here)
    assert probe(package_copy) == {"path": str(here)}


def test_a_library_that_is_not_quarrow(package_copy):
    libz = ctypes.util.find_library("z")
    if libz is None:
        pytest.skip("no libz to load")
    got = probe(package_copy, libz)
    assert "not libquarrow" in got["error"]


def test_none_found_lists_every_place(package_copy):
    if ctypes.util.find_library("quarrow"):
        pytest.skip("a libquarrow is installed on this system")
    got = probe(package_copy)
    assert got["import_error"]
    err = got["error"]
    for place in (
        str(package_copy / "quarrow" / "libquarrow.so.0"),
        str(package_copy / "quarrow" / "libquarrow.so"),
        "find_library('quarrow'): nothing found",
        "the system loader: libquarrow.so.0",
        "QUARROW_LIBRARY",
    ):
        assert place in err


def test_import_needs_no_library(package_copy):
    # A Dask client or a program reporting the failure itself imports first.
    env = dict(
        os.environ,
        PYTHONPATH=str(package_copy),
        QUARROW_LIBRARY="/nonexistent/lib.so",
        PYTHONDONTWRITEBYTECODE="1",
    )
    subprocess.run(
        [sys.executable, "-c", "import quarrow, quarrow.dask"],
        env=env,
        check=True,
        cwd=package_copy,
    )


def test_handle_functions_missing_are_named():
    if "quarrow_open" not in quarrow._lib.library().missing:
        pytest.skip("library has quarrow_open")
    with pytest.raises(quarrow.Error, match="library lacks quarrow_open"):
        quarrow.open("any.pdf")
    with pytest.raises(quarrow.Error, match="library lacks quarrow_open_memory"):
        quarrow.open(b"%PDF-1.7")


def test_version_is_the_headers():
    header = Path(__file__).resolve().parents[2] / "include" / "quarrow.h"
    match = re.search(r'#define QUARROW_VERSION_STRING "([^"]+)"', header.read_text())
    assert match and quarrow.__version__ == match.group(1)
    try:
        installed = importlib.metadata.version("quarrow")
    except importlib.metadata.PackageNotFoundError:
        return  # run from the sources, not installed
    assert installed == quarrow.__version__
