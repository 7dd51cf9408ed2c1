// Test-side PNG reading through libpng's low-level interface: a file's own
// samples as stored, and its pixels expanded to 8-bit RGBA the way the
// native mode's files are checked against the RGBA mode's.
#ifndef QUARROW_TEST_PNGREAD_H
#define QUARROW_TEST_PNGREAD_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pngr {

// The file as stored: IHDR's fields, the unfiltered rows, PLTE and tRNS.
struct raw_png {
  bool ok = false;
  int w = 0, h = 0, colour = -1, depth = 0;
  std::string rows;  // h rows of packed samples, 16-bit ones big-endian
  size_t row_bytes = 0;
  std::string palette;  // RGB triples
  std::string trns;     // the tRNS chunk's data as stored (palette alphas, or the key)
  bool has_trns = false;
};
raw_png read_raw(const std::string &file);

// libpng's expansion to 8-bit RGBA: palette to RGB, grey to RGB, tRNS to
// alpha, sub-byte grey scaled up, 16-bit samples by their high byte,
// opaque alpha added where there is none. ok false when libpng refuses.
struct rgba {
  bool ok = false;
  int w = 0, h = 0;
  std::string px;  // 4 bytes a pixel
};
rgba expand(const std::string &file);

// Why the native mode's file of an image does not hold the RGBA mode's
// pixels, or "" when it does: expanded, both files give the same RGBA
// pixels; or, for an image mask (native 1-bit grey without tRNS), native
// 0 exactly where the RGBA mode has opaque white and 1 where it has
// transparent black.
std::string native_mismatch(const std::string &rgba_file, const std::string &native_file);

}  // namespace pngr

#endif
