// colorspace: an image's /ColorSpace: its name, and for Indexed spaces the
// palette as RGB; the one CMYK to RGB rule.
#ifndef QUARROW_EXTRACT_COLORSPACE_H
#define QUARROW_EXTRACT_COLORSPACE_H

#include <cstdint>

#include "pdf/pdfcore.h"

constexpr int k_ex_cs_name_max = 63;   // colour space name length
constexpr int k_ex_palette_max = 256;  // Indexed entries

struct ex_colorspace {
  char name[k_ex_cs_name_max + 1];  // the space's name ("Indexed" for an Indexed array), or ""
  int indexed;                      // an [/Indexed ...] array
  uint8_t *palette;                 // (palette_entries + 1) * 3 bytes of RGB, or null
  int palette_entries;
};

// Reads the /ColorSpace value at t.pos into *cs (zeroed by the caller): a
// name, [/Indexed base hival lookup], or a reference to either (followed
// once when follow is set). The palette is malloc'd; the caller frees it.
void ex_read_colorspace(const pdfcore_doc *doc, pdf_text t, bool follow, ex_colorspace *cs);

// CMYK -> RGB in double precision, truncated: the one colour rule used both
// for CMYK images and for CMYK palettes. k_ex_inv255.v[x] is 1 - x / 255.
struct ex_inv255_table {
  double v[256];  // index: an 8-bit component value
  constexpr ex_inv255_table() : v() {
    for (int i = 0; i < 256; i++) v[i] = 1.0 - i / 255.0;
  }
};
inline constexpr ex_inv255_table k_ex_inv255{};

inline void ex_cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t *rgb) {
  double kk = k_ex_inv255.v[k];
  rgb[0] = (uint8_t)(int)((k_ex_inv255.v[c] * kk) * 255.0);
  rgb[1] = (uint8_t)(int)((k_ex_inv255.v[m] * kk) * 255.0);
  rgb[2] = (uint8_t)(int)((k_ex_inv255.v[y] * kk) * 255.0);
}

#endif
