// png_encode: the in-memory PNG encoder every converted image passes
// through. No call uses writable static storage: calls may run on several
// threads at once.
#ifndef QUARROW_PNG_ENCODE_H
#define QUARROW_PNG_ENCODE_H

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

// qk_png_encode and qk_png_encode_gray with the scanlines deflated on up to
// `threads` threads (0: one per core, 1: the calling thread alone; see
// qk_deflate_threads): the same file, byte for byte, on any thread count.
// Also null when threads is negative. Throw nothing; calls may run on
// several threads at once.
uint8_t *qk_png_encode_threads(int32_t width, int32_t height, const uint8_t *rgba, int threads,
                               size_t *out_len);
uint8_t *qk_png_encode_gray_threads(int32_t width, int32_t height, const uint8_t *gray, int threads,
                                    size_t *out_len);

// Encodes RGBA pixels as qk_png_encode does and writes the file at path.
// Returns 1 when the whole file was written and closed, else 0 (bad
// arguments, encoding failure, open, write or close failure; a partly
// written file stays on disk).
int qk_png_write(const char *path, int32_t width, int32_t height, const uint8_t *rgba);

#endif
