"""pip install ./python as a new user runs it: a fresh virtual environment,
no network, no build isolation; the install builds libquarrow with CMake
and bundles it, and the package then works with no variable set. The
sources are copied first, so that the install writes nothing into the
checkout."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
SAMPLE = ROOT / "examples" / "sample.pdf"

# What the library's build reads; tests, benchmarks and fuzzers stay behind.
SOURCES = ["CMakeLists.txt", "LICENSE", "include", "src", "tools", "scripts", "python"]


def _copy_sources(dest: Path) -> None:
    skip = shutil.ignore_patterns("build", "build-*", "__pycache__", "*.egg-info", ".pytest_cache")
    dest.mkdir(parents=True)
    for name in SOURCES:
        src = ROOT / name
        if src.is_dir():
            shutil.copytree(src, dest / name, ignore=skip)
        else:
            shutil.copy2(src, dest / name)


@pytest.fixture(scope="module")
def installed(tmp_path_factory):
    if shutil.which("cmake") is None or shutil.which("c++") is None:
        pytest.skip("building the library needs cmake and a C++ compiler")
    work = tmp_path_factory.mktemp("install")
    tree = work / "quarrow"
    _copy_sources(tree)
    venv = work / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)],
                   check=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": str(work),
           "CMAKE_BUILD_PARALLEL_LEVEL": "6"}
    pip = subprocess.run(
        [str(venv / "bin" / "pip"), "install", "--no-index", "--no-build-isolation",
         "--disable-pip-version-check", "./python"],
        cwd=tree, env=env, capture_output=True, text=True,
    )
    assert pip.returncode == 0, pip.stdout + pip.stderr
    return work, venv, env


def _run(installed, code: str, **extra):
    work, venv, env = installed
    done = subprocess.run([str(venv / "bin" / "python"), "-c", code], cwd=work,
                          env={**env, **extra}, capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


def test_the_installed_package_runs_without_any_variable(installed):
    _, venv, _ = installed
    count, path = _run(installed, f"import quarrow; print(quarrow.count({str(SAMPLE)!r}), "
                                  "quarrow.library_path())")
    assert count == "2"
    bundled = Path(path)
    assert bundled.name == "libquarrow.so.0" and bundled.parent.name == "quarrow"
    assert bundled.is_relative_to(venv)


def test_quarrow_library_still_overrides_the_bundled_copy(installed):
    ours = os.environ.get("QUARROW_LIBRARY")
    if not ours:
        pytest.skip("QUARROW_LIBRARY is not set for this run")
    (path,) = _run(installed, "import quarrow; print(quarrow.library_path())",
                   QUARROW_LIBRARY=ours)
    assert path == ours
