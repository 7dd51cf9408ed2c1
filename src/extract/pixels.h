// pixels: decoded samples to 8-bit grey or RGBA pixels, and a soft mask to
// alpha.
#ifndef QUARROW_EXTRACT_PIXELS_H
#define QUARROW_EXTRACT_PIXELS_H

#include <cstdint>

#include "extract/params.h"
#include "pdf/pdfcore.h"

// Components per pixel of the image: from its colour space, else guessed
// from the decoded length d (4, then 3, else 1).
int ex_component_count(const ex_image_params &ip, uint64_t d);
// Soft mask object num as 8-bit alpha of w * h bytes, decoded as an image
// is; null when it is missing, of another size or cannot be decoded.
uint8_t *ex_soft_mask_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h);
// Converts the samples d[0..len) of n components (missing ones read as 0)
// with the alpha bytes (w * h, or null) into one malloc'd buffer: grey
// (*channels 1) when the image is known opaque grey, else RGBA (4). Null
// when memory runs out.
uint8_t *ex_convert_pixels(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                           const uint8_t *alpha, int *channels);

#endif
