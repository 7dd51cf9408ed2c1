// png: the in-memory PNG encoder every converted image passes through, and a
// PNG file decoder offered as a service.
#ifndef QUARROW_PNG_H
#define QUARROW_PNG_H

#include <cstddef>
#include <cstdint>

// Encodes width x height RGBA pixels (4 bytes each: red, green, blue, alpha;
// rows top first, no padding) as a PNG file: bit depth 8, colour type 6, or
// colour type 0 when every pixel is opaque (alpha 255) with red = green =
// blue. Returns a malloc'd buffer (release with free) holding the whole file
// and stores its length in *out_len. Returns null, leaving *out_len
// untouched, when width or height is 0 or less, rgba or out_len is null,
// memory runs out, or the compressed data would not fit one chunk
// (2^31 - 1 bytes). The pixels are only read.
uint8_t *qk_png_encode(int32_t width, int32_t height, const uint8_t *rgba, size_t *out_len);

// The same for width x height 8-bit grey pixels; always colour type 0.
uint8_t *qk_png_encode_gray(int32_t width, int32_t height, const uint8_t *gray, size_t *out_len);

// Encodes RGBA pixels as qk_png_encode does and writes the file at path.
// Returns 1 when the whole file was written and closed, else 0 (bad
// arguments, encoding failure, open, write or close failure; a partly
// written file stays on disk).
int qk_png_write(const char *path, int32_t width, int32_t height, const uint8_t *rgba);

// Reads the non-interlaced PNG file at path (colour types 0, 2, 3, 4 and 6 at
// their standard depths) and returns its pixels as a malloc'd array of
// width x height x 4 bytes (red, green, blue, alpha; rows top first), to be
// released with free. *width_out and *height_out are set to 0 at once and to
// the size on success. *error_out is always written: the empty text on
// success, otherwise a message beginning "png: " that stays valid until the
// next failing call. Returns null on failure. Null out pointers are not
// written. Chunk CRCs are not checked; the zlib Adler-32 is.
uint8_t *qk_png_decode(const char *path, int32_t *width_out, int32_t *height_out,
                       const char **error_out);

#endif
