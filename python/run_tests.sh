#!/usr/bin/env bash
# Installs the Python package into a fresh virtual environment inside a
# build folder and runs its tests against that folder's libquarrow.
#   python/run_tests.sh BUILD_DIR [pytest arguments...]
# Needs the system interpreter's Debian packages (python3-venv, python3-pip,
# python3-setuptools, python3-wheel, python3-pytest; python3-pil and
# python3-distributed for the Pillow and Dask tests, which skip without
# them). Nothing is written into the source tree: the package is built from
# a copy of its own files (so as pure Python, the library being the build
# folder's), and pytest keeps no cache; test_install.py builds and bundles
# the library from a copy of the sources.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: python/run_tests.sh BUILD_DIR [pytest arguments...]}
shift
build=$(cd "$build" && pwd)
lib=$build/libquarrow.so.0
if [ ! -e "$lib" ]; then
  echo "run_tests.sh: no $lib; build the library first" >&2
  exit 1
fi
py=/usr/bin/python3
venv=$build/python-venv
src=$build/python-src
rm -rf "$venv" "$src"
"$py" -m venv --system-site-packages "$venv"
mkdir -p "$src"
cp -r "$here/pyproject.toml" "$here/README.md" "$here/quarrow" "$src/"
"$venv/bin/pip" install --quiet --no-index --no-build-isolation --disable-pip-version-check "$src"
rm -rf "$src"
# From a folder outside the sources, so the installed package is imported.
cd "$build"
"$venv/bin/python" -c 'import quarrow, sys; assert quarrow.__file__.startswith(sys.prefix), quarrow.__file__'
export QUARROW_LIBRARY=$lib PYTHONDONTWRITEBYTECODE=1
exec "$venv/bin/python" -m pytest -p no:cacheprovider "$here/tests" "$@"
