#!/usr/bin/env bash
# Installs what building and testing quarrow needs from Debian's packages
# (the library itself needs only a C++17 compiler and CMake): the compiler,
# CMake, pkg-config, GoogleTest, zlib, libpng, libjpeg and libtiff headers
# and qpdf for the tests' oracles and fixtures, jbig2dec (program and
# library) as the JBIG2 decoder's oracle, Ghostscript, mutool and pikepdf
# for the colour patterns (written with pikepdf and Ghostscript, mutool's
# extraction beside ours), the PDF writers of the producer patterns (img2pdf,
# matplotlib, reportlab, cairo), and the Python packages the Python tests use
# (a fresh virtual environment builds the package with CMake; pandas for the
# metadata test) and PyMuPDF for bench/numpy_pixels.py. Extra package names
# may be given. Only what is missing is installed; installing needs root.
set -euo pipefail
need=()
check() {  # check PACKAGE TEST...
  local pkg=$1
  shift
  "$@" >/dev/null 2>&1 || need+=("$pkg")
}
header() { printf '#include <%s>\n' "$1" | c++ -x c++ -fsyntax-only - ; }
check cmake command -v cmake
check g++ command -v g++
check make command -v make
check pkgconf command -v pkg-config
check libgtest-dev header gtest/gtest.h
check zlib1g-dev header zlib.h
check libpng-dev header png.h
check qpdf command -v qpdf
check libtiff-dev header tiffio.h
check jbig2dec command -v jbig2dec
check ghostscript command -v gs
check mupdf-tools command -v mutool
check img2pdf command -v img2pdf
# The Python package's tests run on the system interpreter's Debian packages.
for pkg in python3-venv python3-pip python3-setuptools python3-wheel python3-pytest \
  python3-pil python3-pikepdf python3-numpy python3-pandas python3-matplotlib python3-reportlab \
  python3-cairo python3-distributed python3-fitz "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || need+=("$pkg")
done
# jbig2.h needs stdint and stddef first, so it is checked on its own.
printf '#include <cstddef>\n#include <cstdint>\n#include <jbig2.h>\n' | c++ -x c++ -fsyntax-only - >/dev/null 2>&1 || need+=(libjbig2dec0-dev)
# jpeglib.h needs stdio first, so it is checked on its own.
printf '#include <cstdio>\n#include <jpeglib.h>\n' | c++ -x c++ -fsyntax-only - >/dev/null 2>&1 || need+=(libjpeg-dev)
if ((${#need[@]})); then
  if [ "$(id -u)" != 0 ]; then
    echo "missing packages (install them as root): ${need[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
echo "dependencies present"
