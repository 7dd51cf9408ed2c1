// colorspace: an image's /ColorSpace: its name, and for Indexed spaces the
// palette as RGB; the one CMYK to RGB rule.
#ifndef QUARROW_EXTRACT_COLORSPACE_H
#define QUARROW_EXTRACT_COLORSPACE_H

#include <cstddef>
#include <cstdint>

#include "pdf/pdfcore.h"

#include "extract/function_load.h"

constexpr int k_ex_cs_name_max = 63;   // colour space name length
constexpr int k_ex_palette_max = 256;  // Indexed entries
constexpr int k_ex_cs_max_depth = 8;   // references, resource names and nested spaces followed
constexpr int k_ex_cs_max_comps = 32;  // DeviceN colourants

// What a space's numbers mean.
enum ex_cs_kind {
  ex_cs_unset = 0,  // not known: the name alone, the component count guessed
  ex_cs_gray,       // DeviceGray, CalGray, ICCBased of grey data
  ex_cs_rgb,        // DeviceRGB, CalRGB, ICCBased of RGB data
  ex_cs_cmyk,       // DeviceCMYK, CalCMYK, ICCBased of CMYK data
  ex_cs_lab,        // Lab, ICCBased of Lab data: white and range below
  ex_cs_indexed,    // palette below
  ex_cs_tint,       // Separation, DeviceN: tint below
};

// Special colourants of a Separation (or a DeviceN of only /None).
enum ex_tint_special { ex_tint_function = 0, ex_tint_none, ex_tint_all };

struct ex_colorspace;

// A Separation or DeviceN space: the function into its alternate space.
struct ex_tint {
  int special;     // ex_tint_special
  fnl_loaded fn;   // the tint transform (special ex_tint_function)
  int alt_kind;    // ex_cs_gray, ex_cs_rgb, ex_cs_cmyk or ex_cs_lab
  int alt_n;       // the alternate's components (the function's outputs)
  float white[3];  // Lab alternate: /WhitePoint
  float range[4];  // Lab alternate: /Range of a and b
};

struct ex_colorspace {
  char name[k_ex_cs_name_max + 1];  // the space's name ("Indexed" for an Indexed array), or ""
  int indexed;                      // an [/Indexed ...] array
  uint8_t *palette;                 // (palette_entries + 1) * 3 bytes of RGB, or null
  int palette_entries;
  int kind;        // ex_cs_kind
  int ncomp;       // components of a sample; 0 when not known
  float white[3];  // Lab: /WhitePoint
  float range[4];  // Lab: /Range of a and b
  ex_tint *tint;   // Separation and DeviceN (owned), else null
  int bad;         // a space that was recognised but cannot be read: no image
};

// Reads the /ColorSpace value at t.pos into *cs (zeroed by the caller): a
// name, an array of any family, or a reference to either; nested spaces and
// references are followed (when follow is set) up to k_ex_cs_max_depth. An
// ICCBased space is what its profile's header says (grey, RGB, CMYK or
// Lab), else its /Alternate space, else what /N gives (1, 3, 4). A
// name other than a device space's is looked up in res, the /Resources
// dictionary text (res.p null: none). The palette and tint are owned by cs;
// ex_colorspace_free releases them.
void ex_read_colorspace(const pdfcore_doc *doc, pdf_text t, bool follow, ex_colorspace *cs);
void ex_read_colorspace_in(const pdfcore_doc *doc, pdf_text t, pdf_text res, ex_colorspace *cs);
void ex_colorspace_free(ex_colorspace *cs);

// The family of the colour space value at t.pos (a name, or an array named
// by its first element; a reference followed once), without reading the
// space: its full name into name[0..cap) ("DeviceRGB" for /RGB; an unknown
// name as written; "" when there is no name), and the component count it
// gives: by the name, an ICCBased stream's /N, or the names of a DeviceN;
// 0 when that does not tell.
int ex_cs_family(const pdfcore_doc *doc, pdf_text t, char *name, size_t cap);

// One colour of a gray, RGB, CMYK, Lab or tint space to RGB: v holds the
// space's ncomp values in its own units (0..1, Lab's L a b, tints 0..1).
// False when a tint transform fails.
bool ex_colour_to_rgb(const ex_colorspace &cs, const float *v, uint8_t rgb[3]);
// The same for a plain space of kind ex_cs_gray, _rgb, _cmyk or _lab (white
// and range read for Lab only).
void ex_plain_to_rgb(int kind, const float *white, const float *range, const float *v,
                     uint8_t rgb[3]);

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
