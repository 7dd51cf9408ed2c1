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

// Whether every one of n RGBA pixels is opaque (alpha 255) grey (red =
// green = blue): qk_png_encode's rule for writing grey.
bool qk_png_opaque_grey(const uint8_t *rgba, uint64_t n);

// Pixels the caller makes as the encoder asks for them: make(ctx, y, x0,
// x1, px) stores pixels x0..x1-1 of row y (channels bytes each) at px. It
// is called from any of the encoder's threads, several at once, for spans
// in any order and for some pixels more than once (each time the same
// bytes), and cannot fail.
struct qk_png_rows {
  int32_t width, height;
  int channels;  // 1 (grey) or 4 (RGBA)
  bool grey;     // 4 channels written as grey from their red bytes: the caller
                 // found every pixel opaque grey (qk_png_opaque_grey)
  void (*make)(void *ctx, uint64_t y, uint64_t x0, uint64_t x1, uint8_t *px);
  void *ctx;
};

// The file qk_png_encode_threads (4 channels) or qk_png_encode_gray_threads
// (1) writes of the pixels make gives, byte for byte, given grey as that
// rule has it; pixels are made as the deflater reads them, on its threads.
// Null (out_len untouched) when an argument is not valid, memory runs out
// or the stream would not fit one chunk. Throws nothing.
uint8_t *qk_png_encode_made(const qk_png_rows *rows, int threads, size_t *out_len);

// ---- Native images: any colour type and depth, filtered rows ----

// PNG colour types.
enum qk_png_colour {
  qk_png_grey = 0,
  qk_png_rgb = 2,
  qk_png_palette = 3,
  qk_png_grey_alpha = 4,
  qk_png_rgba = 6,
};

// An image as the file holds it: rows already in PNG's sample layout.
struct qk_png_image {
  int32_t width, height;
  int colour;              // qk_png_colour
  int depth;               // bits per sample: 1, 2, 4, 8 or 16 as the colour type allows
  const uint8_t *rows;     // height rows of qk_png_row_bytes bytes, top first: samples
                           // packed most significant bits first, 16-bit ones big-endian
  const uint8_t *palette;  // qk_png_palette: palette_entries RGB triples
  int palette_entries;     // 1 .. 2^depth (at most 256)
  const uint8_t *trns;     // the tRNS chunk's data, or null: an alpha byte per palette
                           // entry (at most palette_entries), or the one transparent
                           // grey (2 bytes) or RGB (6 bytes) value, big-endian
  int trns_len;
};

// Whether PNG allows colour type `colour` at bit depth `depth`.
bool qk_png_depth_valid(int colour, int depth);

// Bytes of one row of the image (without its filter byte); 0 when the
// width, colour type or depth is not valid.
uint64_t qk_png_row_bytes(const qk_png_image *im);

// Encodes the image: IHDR of its colour type and depth, PLTE and tRNS where
// given, one IDAT, IEND; no other chunk. Rows of 8 and 16-bit samples
// (colour types 0, 2, 4, 6) are each filtered with the type of least
// magnitude sum (codec_png_pick_filter), unless four bands of rows (32 KiB
// of scanlines each, or the whole of a small image) deflate smaller with
// no filter, and then every row has none; palette and sub-byte rows have
// none; the scanlines are deflated by the lazy parse on up to `threads`
// threads (0: one per core), the same file on any thread count. Returns a
// malloc'd file and its length in *out_len, or null (*out_len untouched)
// when an argument is not valid for the colour type (size, depth, palette
// size, tRNS length), memory runs out, or the stream would not fit one
// chunk. Throws nothing; calls may run on several threads at once.
uint8_t *qk_png_encode_image(const qk_png_image *im, int threads, size_t *out_len);

// Encodes RGBA pixels as qk_png_encode does and writes the file at path.
// Returns 1 when the whole file was written and closed, else 0 (bad
// arguments, encoding failure, open, write or close failure; a partly
// written file stays on disk).
int qk_png_write(const char *path, int32_t width, int32_t height, const uint8_t *rgba);

#endif
