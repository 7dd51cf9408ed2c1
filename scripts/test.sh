#!/usr/bin/env bash
# Builds quarrow with its tests and runs them: the C and C++ tests through
# CTest, then the Python package's tests against the same build (set
# QUARROW_PYTHON_TESTS=0 to leave those out, as the sanitizer builds do).
#   scripts/test.sh [BUILD_DIR] [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B "$build" -DQUARROW_BUILD_TESTS=ON "$@"
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" --output-on-failure -j"$jobs"
if [ "${QUARROW_PYTHON_TESTS:-1}" != 0 ]; then
  bash python/run_tests.sh "$build" -q
fi
