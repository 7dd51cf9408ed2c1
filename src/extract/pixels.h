// pixels: decoded samples to 8-bit grey or RGBA pixels.
#ifndef QUARROW_EXTRACT_PIXELS_H
#define QUARROW_EXTRACT_PIXELS_H

#include <cstdint>

#include "extract/params.h"
#include "pdf/pdfcore.h"

// Sample depth as laid out: 1, 2, 4, 8 or 16; any other depth is read one
// byte a sample.
int ex_layout_bpc(int32_t bpc);
// Value of sample idx (lb bits, as ex_layout_bpc gives) of the row at byte
// row_off of d[0..len): 16-bit samples whole, big-endian; 0 past the data.
unsigned ex_sample_value(const uint8_t *d, uint64_t len, uint64_t row_off, uint64_t idx, int lb);
// Bytes of one packed row of n components of lb bits for w pixels.
uint64_t ex_packed_row(uint64_t n, int32_t w, int lb);
// Undoes the image's /Predictor in place on its decoded samples (n
// components): rows laid out from /DecodeParms' /Colors, /BitsPerComponent
// and /Columns where given, else from the image's values. Returns the new
// length.
uint64_t ex_undo_image_predictor(const ex_image_params &ip, int n, uint8_t *d, uint64_t len);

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
uint8_t *ex_convert_pixels(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                           const uint8_t *alpha, int *channels);

#endif
