// pixels: decoded samples to 8-bit grey or RGBA pixels.
#ifndef QUARROW_EXTRACT_PIXELS_H
#define QUARROW_EXTRACT_PIXELS_H

#include <cstdint>

#include "extract/params.h"
#include "pdf/filters.h"
#include "pdf/pdfcore.h"

// Sample depth as laid out: 1, 2, 4, 8 or 16; any other depth is read one
// byte a sample.
int ex_layout_bpc(int32_t bpc);
// Value of sample idx (lb bits, as ex_layout_bpc gives) of the row at byte
// row_off of d[0..len): 16-bit samples whole, big-endian; 0 past the data.
unsigned ex_sample_value(const uint8_t *d, uint64_t len, uint64_t row_off, uint64_t idx, int lb);
// Bytes of one packed row of n components of lb bits for w pixels.
uint64_t ex_packed_row(uint64_t n, int32_t w, int lb);
// What the filter chain knows of the image's decoded size.
inline pdf_chain_size ex_image_chain_size(const ex_image_params &ip) {
  return {ip.width, ip.height, ip.bpc, 0, 0, ip.image_mask ? 1 : ip.cs.ncomp};
}
// Undoes the image's /Predictor in place on its decoded samples (n
// components): rows laid out from /DecodeParms' /Colors, /BitsPerComponent
// and /Columns where given, else from the image's values. Returns the new
// length.
uint64_t ex_undo_image_predictor(const ex_image_params &ip, int n, uint8_t *d, uint64_t len);

// The same in steps behind a decoder writing d (pdf_predictor_run), with
// the image's predictor layout.
void ex_image_predictor_start(const ex_image_params &ip, int n, uint8_t *d, pdf_predictor_run *r);

// Components per pixel of the image: from its colour space, else guessed
// from the decoded length d (4, then 3, else 1).
int ex_component_count(const ex_image_params &ip, uint64_t d);
// The image takes the general conversion (below): a Lab or tint space, or a
// /Decode other than none (or [1 0] on one component).
bool ex_needs_general(const ex_image_params &ip, int n);

// Converts the samples d[0..len) of n components (missing ones read as 0)
// with the alpha bytes (w * h, or null) into one malloc'd buffer: grey
// (*channels 1) when the image is known opaque grey, else RGBA (4). The
// colour space's rule and the /Decode array apply. Null when memory runs
// out or a tint transform fails.
// The conversion of an image whose rows convert apart, pixel by pixel
// (ex_convert_pixels' fast loops: grey, RGB, CMYK and Indexed images, and
// image masks, without a /Decode of their own, and not those it makes grey
// from a bilevel image or a grey palette): filled by ex_pixel_rows_of.
struct ex_pixel_rows {
  const ex_image_params *ip;
  const uint8_t *alpha;  // w * h bytes, or null
  int n;                 // components
  int channels;          // of the pixels made: 1 grey, 4 RGBA
  int lb;                // layout bits of a sample
  bool one_bit, has_pal;
  uint64_t row_bytes;  // of a sample row
  unsigned scale;      // a raw sample to 0..255
  uint8_t inv;         // 255 when the samples are inverted
};
// Whether the image's conversion goes row by row; *pr filled when it does.
// ip and alpha stay the caller's and must outlive *pr.
bool ex_pixel_rows_of(const ex_image_params &ip, int n, const uint8_t *alpha, ex_pixel_rows *pr);
// Pixels x0..x1-1 of row y, from the samples d[0..len), at out
// (pr.channels bytes each): the bytes ex_convert_pixels gives them. Only
// reads d, alpha and the image's values: any number of threads at once.
void ex_pixel_rows_make(const ex_pixel_rows &pr, const uint8_t *d, uint64_t len, uint64_t y,
                        uint64_t x0, uint64_t x1, uint8_t *out);

uint8_t *ex_convert_pixels(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                           const uint8_t *alpha, int *channels);

#endif
