"""Builds libquarrow with CMake while the package is built, and ships it
inside the package (quarrow/libquarrow.so.0), so that

    pip install --no-build-isolation ./python

gives a package that runs with nothing else set up. The library is the
sources' own: the folder above this one (or QUARROW_SOURCE_DIR) must hold
CMakeLists.txt and include/quarrow.h. Without them (the package copied on
its own) nothing is built and the package finds a library at run time as
before. QUARROW_LIBRARY still wins over the bundled copy at run time.

Needs CMake and a C++17 compiler; no network. The CMake build folder is
build/cmake here, so that a second install builds only what changed;
CMAKE_BUILD_PARALLEL_LEVEL sets its jobs (default: one per core).
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import setup
from setuptools.command.build_py import build_py
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: no wheels to tag
    bdist_wheel = None

HERE = Path(__file__).resolve().parent
LIBRARY = "libquarrow.so.0"


def source_root():
    """The quarrow source tree, or None when the package stands alone."""
    given = os.environ.get("QUARROW_SOURCE_DIR")
    root = Path(given).resolve() if given else HERE.parent
    if (root / "CMakeLists.txt").is_file() and (root / "include" / "quarrow.h").is_file():
        return root
    if given:
        sys.exit(f"QUARROW_SOURCE_DIR={given} holds no quarrow sources")
    return None


def build_library(root: Path, build_dir: Path) -> Path:
    """Configures and builds the shared library alone; its path."""
    build_dir.mkdir(parents=True, exist_ok=True)
    configure = [
        "cmake", "-S", str(root), "-B", str(build_dir), "-DCMAKE_BUILD_TYPE=Release",
        "-DQUARROW_BUILD_TESTS=OFF", "-DQUARROW_BUILD_BENCH=OFF", "-DQUARROW_BUILD_FUZZ=OFF",
    ]
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
    build = ["cmake", "--build", str(build_dir), "--target", "quarrow", "-j", jobs]
    for cmd in (configure, build):
        print("quarrow:", " ".join(cmd), flush=True)
        try:
            subprocess.run(cmd, check=True)
        except FileNotFoundError:
            sys.exit("quarrow: building the library needs CMake (apt-get install cmake g++)")
        except subprocess.CalledProcessError as e:
            sys.exit(f"quarrow: building the library failed ({e.returncode}); see above")
    lib = build_dir / LIBRARY
    if not lib.exists():
        sys.exit(f"quarrow: the build made no {lib}")
    return lib.resolve()  # the file behind the SONAME link


class BuildWithLibrary(build_py):
    """build_py, plus the library built and copied in beside the modules."""

    def run(self):
        super().run()
        root = source_root()
        if root is None:
            print("quarrow: no sources above the package; the library is not bundled")
            return
        lib = build_library(root, HERE / "build" / "cmake")
        dest = Path(self.build_lib) / "quarrow" / LIBRARY
        dest.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(lib, dest)
        os.chmod(dest, 0o755)


class BinaryDistribution(Distribution):
    """A package with a native library in it: never a pure one."""

    def has_ext_modules(self):
        return source_root() is not None


commands = {"build_py": BuildWithLibrary}
if bdist_wheel is not None:

    class PlatformWheel(bdist_wheel):
        """Tagged for the platform (the library), not for a Python ABI:
        the package loads it through ctypes."""

        def get_tag(self):
            python, abi, plat = super().get_tag()
            if source_root() is not None:
                return "py3", "none", plat
            return python, abi, plat

    commands["bdist_wheel"] = PlatformWheel

setup(cmdclass=commands, distclass=BinaryDistribution)
