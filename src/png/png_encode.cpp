// png_encode: the PNG encoder behind every converted image.
//
// Algorithm: the simplest file that holds the pixels. Signature, IHDR
// (depth 8, colour type 0 or 6, no interlace), one IDAT holding the whole
// zlib stream of the scanlines (each row: filter byte 0, then its samples
// unchanged), IEND. RGBA input whose pixels are all opaque grey is written
// as greyscale from the red bytes. The scanlines are never held whole: the
// deflater asks for them piece by piece, on the threads that code them, and
// leaves room around its stream for the chunks before and after it, whose
// CRC it takes as it writes; the file is finished in that same buffer. The
// threaded variants differ only in the thread count they hand the deflater,
// which writes the same zlib stream on any number of threads. A caller may
// make the pixels itself as the deflater asks for them (qk_png_encode_made),
// a span of a row at a time, on the deflater's threads.
//
// Format corners relied on:
// - chunk: 4-byte big-endian data length, 4-byte type, data, CRC-32 of the
//   type and data;
// - one IDAT chunk carries at most 2^31 - 1 bytes.
//
// Native images (qk_png_encode_image) come with their rows laid out as the
// file holds them; the encoder adds each row's filter byte and filtered
// bytes as the deflater asks for them, choosing the filter of a row from
// that row and the one above alone, so a row cut between two pieces (two
// threads) is filtered the same on both sides. Before that, a trial on a
// few bands of rows, coded with the chosen filters and without any,
// decides whether the image is filtered at all. PLTE and tRNS go between
// IHDR and IDAT. Depths by colour type: grey 1, 2, 4, 8, 16; palette 1, 2,
// 4, 8; RGB, grey+alpha and RGBA 8, 16. Filters work on bytes, with the
// pixel to the left max(1, bits per pixel / 8) bytes back.
#include "png/png_encode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/checksum.h"
#include "codec/deflate.h"
#include "codec/png_filter.h"

namespace {

// ---- Limits ----

constexpr uint64_t k_max_chunk = 0x7FFFFFFFu;  // longest chunk data PNG allows
constexpr size_t k_chunk_overhead = 12;        // length, type and CRC
constexpr size_t k_ihdr_len = 13;
constexpr size_t k_grey_run = 64;         // pixels checked between two branches
constexpr uint64_t k_trial_band = 32768;  // scanline bytes of each band a filter trial codes
constexpr int k_trial_bands = 4;          // bands, at 1/8, 3/8, 5/8 and 7/8 of the height

// ---- Constant tables ----

// [0..7]: the file signature.
constexpr uint8_t k_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
// [0..3]: the type of the data chunk, whose CRC the deflater continues.
constexpr uint8_t k_idat[4] = {'I', 'D', 'A', 'T'};

// ---- Helpers ----

inline uint32_t png_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void png_put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Writes one chunk at c, which has room for data_len + 12 bytes; returns
// the end of the chunk.
uint8_t *png_put_chunk(uint8_t *c, const char type[4], const uint8_t *data, uint32_t data_len) {
  png_put_be32(c, data_len);
  memcpy(c + 4, type, 4);
  if (data_len) memcpy(c + 8, data, data_len);
  png_put_be32(c + 8 + data_len, codec_crc32(0, c + 4, size_t(data_len) + 4));
  return c + 12 + data_len;
}

// The difference of RGBA pixel v from opaque grey of its red: 0 when it is.
inline uint32_t png_off_grey(uint32_t v) { return v ^ ((v & 0xFF) * 0x010101u | 0xFF000000u); }

// True when every one of n RGBA pixels has alpha 255 and red = green = blue.
// A branch per k_grey_run pixels, so the loop between runs in vector lanes.
bool png_all_opaque_grey(const uint8_t *px, uint64_t n) {
  uint64_t i = 0;
  for (; i + k_grey_run <= n; i += k_grey_run, px += 4 * k_grey_run) {
    uint32_t off = 0;
    for (size_t k = 0; k < k_grey_run; k++) off |= png_off_grey(png_le32(px + 4 * k));
    if (off) return false;
  }
  for (; i < n; i++, px += 4)
    if (png_off_grey(png_le32(px))) return false;
  return true;
}

// The scanlines as the deflater reads them: row y is byte y * (row_bytes
// + 1), filter type 0, then the row's samples; grey from RGBA takes the red
// byte of each pixel.
struct png_rows {
  const uint8_t *px;        // the caller's pixels, or null: made by src
  uint64_t w;               // pixels per row
  int channels;             // of px: 1 or 4
  bool grey;                // written as grey
  uint64_t row_bytes;       // samples per scanline, filter byte not counted
  const qk_png_rows *made;  // the caller's rows when px is null
};

// Row y's sample bytes b..b+k-1 of a made image at dst: the caller's
// pixels straight where the scanline holds them whole; a pixel cut by the
// piece, and grey taken from RGBA, through a few pixels on the stack.
void png_made_span(const png_rows *r, uint64_t y, uint64_t b, size_t k, uint8_t *dst) {
  const qk_png_rows *m = r->made;
  if (r->channels == 1) {
    m->make(m->ctx, y, b, b + k, dst);
    return;
  }
  uint8_t tmp[4 * k_grey_run];
  if (r->grey) {  // byte i is pixel i's red byte
    for (uint64_t x = b; x < b + k;) {
      const uint64_t e = b + k - x < k_grey_run ? b + k : x + k_grey_run;
      m->make(m->ctx, y, x, e, tmp);
      for (uint64_t i = x; i < e; i++) *dst++ = tmp[4 * (i - x)];
      x = e;
    }
    return;
  }
  uint64_t x = b / 4;  // pixel of byte b
  const uint64_t end = b + k;
  if (b % 4) {  // the tail of a cut pixel
    m->make(m->ctx, y, x, x + 1, tmp);
    const size_t n = size_t(4 * (x + 1) < end ? 4 * (x + 1) - b : end - b);
    memcpy(dst, tmp + b % 4, n);
    dst += n;
    x++;
  }
  const uint64_t whole = end / 4;  // pixels x..whole-1 lie wholly in the span
  if (whole > x) {
    m->make(m->ctx, y, x, whole, dst);
    dst += 4 * (whole - x);
    x = whole;
  }
  if (4 * x < end && 4 * x >= b) {  // the head of a cut pixel
    m->make(m->ctx, y, x, x + 1, tmp);
    memcpy(dst, tmp, size_t(end - 4 * x));
  }
}

// Fills dst[0..n) with scanline bytes pos..pos+n-1 (codec_deflate_source).
void png_fill_rows(void *ctx, uint64_t pos, size_t n, uint8_t *dst) {
  const png_rows *r = static_cast<const png_rows *>(ctx);
  const uint64_t line = r->row_bytes + 1;
  uint64_t y = pos / line, x = pos % line;  // x: byte within the scanline
  while (n > 0) {
    if (x == 0) {
      *dst++ = 0;  // filter type None
      n--;
      x = 1;
      continue;
    }
    const size_t k = size_t(line - x < n ? line - x : n);  // samples x - 1 .. of row y
    const uint8_t *row = r->px ? r->px + y * r->w * uint64_t(r->channels) : nullptr;
    if (!row) {
      png_made_span(r, y, x - 1, k, dst);
    } else if (r->grey && r->channels == 4) {
      const uint8_t *s = row + (x - 1) * 4;
      for (size_t i = 0; i < k; i++) dst[i] = s[i * 4];
    } else {
      memcpy(dst, row + (x - 1), k);
    }
    dst += k;
    n -= k;
    x += k;
    if (x == line) x = 0, y++;
  }
}

// What a file holds before its IDAT: IHDR's fields, and PLTE and tRNS
// when their lengths are not 0.
struct png_head {
  uint32_t width, height;
  uint8_t depth, colour;
  const uint8_t *palette;
  uint32_t palette_len;
  const uint8_t *trns;
  uint32_t trns_len;
};

// Deflates src with `parse` on up to `threads` threads and writes the PNG
// file around the stream: the deflater leaves room for everything around
// it and takes the IDAT CRC as it goes, so the file is written in place.
uint8_t *png_write_file(const png_head &hd, const codec_deflate_source *src, int parse, int threads,
                        size_t *out_len) {
  const size_t plte = hd.palette_len ? k_chunk_overhead + hd.palette_len : 0;
  const size_t trns = hd.trns_len ? k_chunk_overhead + hd.trns_len : 0;
  const size_t head = sizeof k_signature + (k_chunk_overhead + k_ihdr_len) + plte + trns + 8;
  const size_t tail = 4 + k_chunk_overhead;  // IDAT CRC, IEND
  codec_deflate_frame frame = {head, tail, true, codec_crc32(0, k_idat, 4)};
  uint8_t *file = nullptr;
  size_t z_len = 0;
  if (codec_deflate_framed_as(src, parse, threads, k_deflate_threads_min_input, &frame, &file,
                              &z_len) != 0)
    return nullptr;
  if (z_len > k_max_chunk) {  // one IDAT cannot carry it
    free(file);
    return nullptr;
  }
  memcpy(file, k_signature, sizeof k_signature);
  uint8_t ihdr[k_ihdr_len];
  png_put_be32(ihdr, hd.width);
  png_put_be32(ihdr + 4, hd.height);
  ihdr[8] = hd.depth;
  ihdr[9] = hd.colour;
  ihdr[10] = 0;  // compression method
  ihdr[11] = 0;  // filter method
  ihdr[12] = 0;  // interlace method
  uint8_t *c = png_put_chunk(file + sizeof k_signature, "IHDR", ihdr, sizeof ihdr);
  if (plte) c = png_put_chunk(c, "PLTE", hd.palette, hd.palette_len);
  if (trns) c = png_put_chunk(c, "tRNS", hd.trns, hd.trns_len);
  png_put_be32(c, uint32_t(z_len));
  memcpy(c + 4, k_idat, 4);
  c += 8 + z_len;
  png_put_be32(c, frame.crc);
  png_put_chunk(c + 4, "IEND", nullptr, 0);
  const size_t len = head + z_len + tail;
  // The stream's buffer grew by doubling: hand back no more than the file.
  uint8_t *fit = static_cast<uint8_t *>(realloc(file, len));
  *out_len = len;
  return fit ? fit : file;
}

// Encodes width x height pixels of 1 (grey) or 4 (RGBA) channels, from px
// or made by `made`, written grey when `grey`, the scanlines made and
// deflated on up to `threads` threads; the arguments are already checked.
uint8_t *png_encode_rows(int32_t width, int32_t height, const uint8_t *px, const qk_png_rows *made,
                         int channels, bool grey, int threads, size_t *out_len) {
  uint64_t w = uint64_t(width), h = uint64_t(height);
  uint64_t row_bytes = grey ? w : w * 4;
  if (row_bytes + 1 > SIZE_MAX / h) return nullptr;
  png_rows rows = {px, w, channels, grey, row_bytes, made};
  const codec_deflate_source src = {nullptr, png_fill_rows, &rows, size_t(h * (row_bytes + 1))};

  const png_head hd = {
      uint32_t(width), uint32_t(height), 8, uint8_t(grey ? 0 : 6), nullptr, 0, nullptr, 0};
  return png_write_file(hd, &src, codec_deflate_greedy, threads, out_len);
}

uint8_t *png_encode_any(int32_t width, int32_t height, const uint8_t *px, int channels, int threads,
                        size_t *out_len) {
  const bool grey = channels == 1 || png_all_opaque_grey(px, uint64_t(width) * uint64_t(height));
  return png_encode_rows(width, height, px, nullptr, channels, grey, threads, out_len);
}

// ---- Native images ----

// Samples per pixel of a colour type.
int png_channels(int colour) {
  return colour == qk_png_rgb ? 3 : colour == qk_png_grey_alpha ? 2 : colour == qk_png_rgba ? 4 : 1;
}

// The scanlines of a native image as the deflater reads them.
struct png_native_rows {
  const qk_png_image *im;
  uint64_t row_bytes;  // without the filter byte
  int bpp;             // bytes back to the pixel to the left
  bool filtered;       // rows of 8 or 16-bit samples outside a palette
};

// Fills dst[0..n) with scanline bytes pos..pos+n-1 (codec_deflate_source):
// each row's filter is chosen once per piece that reaches it.
void png_fill_native(void *ctx, uint64_t pos, size_t n, uint8_t *dst) {
  const png_native_rows *r = static_cast<const png_native_rows *>(ctx);
  const uint64_t line = r->row_bytes + 1;
  uint64_t y = pos / line, x = pos % line;  // x: byte within the scanline
  while (n > 0) {
    const uint8_t *row = r->im->rows + y * r->row_bytes;
    const uint8_t *up = y ? row - r->row_bytes : nullptr;
    const int type = r->filtered ? codec_png_pick_filter(row, up, r->row_bytes, r->bpp) : 0;
    if (x == 0) {
      *dst++ = (uint8_t)type;
      n--;
      x = 1;
    }
    const size_t k = size_t(line - x < n ? line - x : n);  // row bytes x - 1 .. of row y
    codec_png_filter_span(type, row, up, x - 1, x - 1 + k, r->bpp, dst);
    dst += k;
    n -= k;
    x += k;
    if (x == line) x = 0, y++;
  }
}

// The deflated size of scanline bytes pos..pos+n-1 of the rows, or
// SIZE_MAX when memory runs out.
size_t png_trial_size(png_native_rows *r, uint64_t pos, size_t n, uint8_t *buf) {
  png_fill_native(r, pos, n, buf);
  const codec_deflate_source src = {buf, nullptr, nullptr, n};
  uint8_t *z = nullptr;
  size_t z_len = 0;
  if (codec_deflate_framed_as(&src, codec_deflate_lazy, 1, SIZE_MAX, nullptr, &z, &z_len) != 0)
    return SIZE_MAX;
  free(z);
  return z_len;
}

// Whether the chosen filters make the rows smaller than no filter at all,
// judged on a few bands of rows coded both ways (the whole image when it
// is small). Synthetic images (plots, drawings, screenshots) often deflate
// better unfiltered, whatever the per-row choice says. Depends on the rows
// alone, so on no thread count.
bool png_filters_pay(const png_native_rows &rows, uint64_t h) {
  const uint64_t line = rows.row_bytes + 1;
  const uint64_t band_rows = k_trial_band / line ? k_trial_band / line : 1;
  const bool whole = h <= band_rows * k_trial_bands;
  const int bands = whole ? 1 : k_trial_bands;
  const uint64_t n_rows = whole ? h : band_rows;
  if (n_rows * line > SIZE_MAX) return true;
  uint8_t *buf = static_cast<uint8_t *>(malloc(size_t(n_rows * line)));
  if (!buf) return true;
  png_native_rows on = rows, off = rows;
  off.filtered = false;
  size_t with = 0, without = 0;
  for (int b = 0; b < bands; b++) {
    const uint64_t y0 = whole ? 0 : h * uint64_t(2 * b + 1) / 8;
    const uint64_t y = y0 + n_rows <= h ? y0 : h - n_rows;
    with += png_trial_size(&on, y * line, size_t(n_rows * line), buf);
    without += png_trial_size(&off, y * line, size_t(n_rows * line), buf);
  }
  free(buf);
  return with <= without;
}

// The palette and tRNS fit the colour type.
bool png_extras_valid(const qk_png_image *im) {
  if (im->colour == qk_png_palette) {
    const int most = 1 << im->depth;
    if (!im->palette || im->palette_entries < 1 || im->palette_entries > most) return false;
    return !im->trns_len || (im->trns && im->trns_len <= im->palette_entries);
  }
  if (!im->trns_len) return true;
  if (!im->trns) return false;
  if (im->colour == qk_png_grey) return im->trns_len == 2;
  if (im->colour == qk_png_rgb) return im->trns_len == 6;
  return false;  // types with alpha take no tRNS
}

}  // namespace

bool qk_png_depth_valid(int colour, int depth) {
  switch (colour) {
    case qk_png_grey:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case qk_png_palette:
      return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case qk_png_rgb:
    case qk_png_grey_alpha:
    case qk_png_rgba:
      return depth == 8 || depth == 16;
    default:
      return false;
  }
}

uint64_t qk_png_row_bytes(const qk_png_image *im) {
  if (!im || im->width <= 0 || !qk_png_depth_valid(im->colour, im->depth)) return 0;
  const uint64_t bits =
      uint64_t(im->width) * uint64_t(png_channels(im->colour)) * uint64_t(im->depth);
  return (bits + 7) / 8;
}

uint8_t *qk_png_encode_image(const qk_png_image *im, int threads, size_t *out_len) {
  if (!im || !out_len || threads < 0 || im->height <= 0 || !im->rows) return nullptr;
  const uint64_t row_bytes = qk_png_row_bytes(im);
  if (row_bytes == 0 || !png_extras_valid(im)) return nullptr;
  const uint64_t h = uint64_t(im->height);
  if (row_bytes + 1 > SIZE_MAX / h) return nullptr;
  const int bits = png_channels(im->colour) * im->depth;
  png_native_rows rows = {im, row_bytes, bits >= 8 ? bits / 8 : 1,
                          im->colour != qk_png_palette && im->depth >= 8};
  if (rows.filtered) rows.filtered = png_filters_pay(rows, h);
  const codec_deflate_source src = {nullptr, png_fill_native, &rows, size_t(h * (row_bytes + 1))};

  const png_head hd = {uint32_t(im->width),
                       uint32_t(im->height),
                       uint8_t(im->depth),
                       uint8_t(im->colour),
                       im->colour == qk_png_palette ? im->palette : nullptr,
                       im->colour == qk_png_palette ? uint32_t(3 * im->palette_entries) : 0,
                       im->trns,
                       uint32_t(im->trns_len)};
  return png_write_file(hd, &src, codec_deflate_lazy, threads, out_len);
}

uint8_t *qk_png_encode(int32_t width, int32_t height, const uint8_t *rgba, size_t *out_len) {
  return qk_png_encode_threads(width, height, rgba, 1, out_len);
}

uint8_t *qk_png_encode_gray(int32_t width, int32_t height, const uint8_t *gray, size_t *out_len) {
  return qk_png_encode_gray_threads(width, height, gray, 1, out_len);
}

uint8_t *qk_png_encode_threads(int32_t width, int32_t height, const uint8_t *rgba, int threads,
                               size_t *out_len) {
  if (width <= 0 || height <= 0 || !rgba || !out_len || threads < 0) return nullptr;
  return png_encode_any(width, height, rgba, 4, threads, out_len);
}

uint8_t *qk_png_encode_gray_threads(int32_t width, int32_t height, const uint8_t *gray, int threads,
                                    size_t *out_len) {
  if (width <= 0 || height <= 0 || !gray || !out_len || threads < 0) return nullptr;
  return png_encode_any(width, height, gray, 1, threads, out_len);
}

bool qk_png_opaque_grey(const uint8_t *rgba, uint64_t n) { return png_all_opaque_grey(rgba, n); }

uint8_t *qk_png_encode_made(const qk_png_rows *rows, int threads, size_t *out_len) {
  if (!rows || !rows->make || rows->width <= 0 || rows->height <= 0 || !out_len || threads < 0 ||
      (rows->channels != 1 && rows->channels != 4))
    return nullptr;
  return png_encode_rows(rows->width, rows->height, nullptr, rows, rows->channels,
                         rows->channels == 1 || rows->grey, threads, out_len);
}

int qk_png_write(const char *path, int32_t width, int32_t height, const uint8_t *rgba) {
  if (!path || height <= 0 || !rgba || width <= 0) return 0;
  size_t len = 0;
  uint8_t *file = png_encode_any(width, height, rgba, 4, 1, &len);
  if (!file) return 0;
  FILE *f = fopen(path, "wb");
  if (!f) {
    free(file);
    return 0;
  }
  size_t written = fwrite(file, 1, len, f);
  // Buffered bytes reach the disk at close: a full disk shows only there.
  int closed = fclose(f);
  free(file);
  return written == len && closed == 0 ? 1 : 0;
}
