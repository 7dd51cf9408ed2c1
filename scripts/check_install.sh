#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and checks it as a consumer
# would: the header alone as C99 and C++17, the exported symbols, a C program
# through pkg-config and a C++ program through find_package(quarrow).
#   scripts/check_install.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
version=$(sed -n 's/^#define QUARROW_VERSION_STRING "\(.*\)"/\1/p' include/quarrow.h)

echo "-- installed files"
(cd "$prefix" && find . -type f -o -type l | sort)
test -f "$prefix/include/quarrow.h"
test "$(ls "$prefix/include")" = "quarrow.h"   # internal headers stay private
test -L "$prefix/lib/libquarrow.so" && test -L "$prefix/lib/libquarrow.so.${version%%.*}"
test -f "$prefix/lib/libquarrow.so.$version"
test -x "$prefix/bin/quarrow"
test -f "$prefix/share/man/man1/quarrow.1"
test ! -e "$prefix/lib/libquarrow_internal.a"
"$prefix/bin/quarrow" --version | grep -qx "quarrow $version"
grep -qx "Version: $version" "$prefix/lib/pkgconfig/quarrow.pc"
grep -q "PACKAGE_VERSION \"$version\"" "$prefix/lib/cmake/quarrow/quarrowConfigVersion.cmake"

echo "-- header alone as C99 and C++17"
printf '#include <quarrow.h>\nint main(void) { return quarrow_init() == 1 ? 0 : 1; }\n' > "$work/h.c"
cc -std=c99 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/h.c"
cp "$work/h.c" "$work/h.cpp"
c++ -std=c++17 -Wall -Wextra -pedantic -Werror -fsyntax-only -I"$prefix/include" "$work/h.cpp"

echo "-- exported symbols"
nm -D --defined-only "$prefix/lib/libquarrow.so" | awk '{print $3}' | sort > "$work/syms"
printf '%s\n' quarrow_all quarrow_cleanup quarrow_count quarrow_info quarrow_init \
  quarrow_last_error quarrow_page quarrow_open quarrow_open_memory quarrow_close \
  quarrow_page_count quarrow_image_count quarrow_image_get quarrow_image_encode \
  quarrow_extract quarrow_free quarrow_last_error_code quarrow_threads \
  quarrow_doc_count quarrow_doc_info quarrow_image_pixels quarrow_image_encode_with \
  quarrow_image_placements quarrow_page_placements quarrow_page_box | sort > "$work/want"
diff -u "$work/want" "$work/syms"

echo "-- C consumer through pkg-config"
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$src/tests/consumers/consumer.c" -o "$work/c_consumer" \
  $(pkg-config --cflags --libs quarrow) -Wl,-rpath,"$prefix/lib"
"$work/c_consumer" "$src/examples/sample.pdf"

echo "-- C++ consumer through find_package(quarrow)"
cmake -S "$src/tests/consumers/cmake" -B "$work/cpp" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cpp" >/dev/null
"$work/cpp/consumer" "$src/examples/sample.pdf"
echo "-- install checks passed"
