// png_encode: the PNG encoder behind every converted image.
//
// Algorithm: the simplest file that holds the pixels. Signature, IHDR
// (depth 8, colour type 0 or 6, no interlace), one IDAT holding the whole
// zlib stream of the scanlines (each row: filter byte 0, then its samples
// unchanged), IEND. RGBA input whose pixels are all opaque grey is written
// as greyscale from the red bytes. The file's size is known once the
// scanlines are compressed, so it is written into one buffer of that size.
//
// Format corners relied on:
// - chunk: 4-byte big-endian data length, 4-byte type, data, CRC-32 of the
//   type and data;
// - one IDAT chunk carries at most 2^31 - 1 bytes.
#include "png/png_encode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/checksum.h"
#include "codec/deflate.h"

namespace {

// ---- Limits ----

constexpr uint64_t k_max_chunk = 0x7FFFFFFFu;  // longest chunk data PNG allows
constexpr size_t k_chunk_overhead = 12;        // length, type and CRC
constexpr size_t k_ihdr_len = 13;

// ---- Constant tables ----

// [0..7]: the file signature.
constexpr uint8_t k_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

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

// True when every one of n RGBA pixels has alpha 255 and red = green = blue.
bool png_all_opaque_grey(const uint8_t *px, uint64_t n) {
  for (uint64_t i = 0; i < n; i++, px += 4) {
    uint32_t v = png_le32(px);
    if (v != ((v & 0xFF) * 0x010101u | 0xFF000000u)) return false;
  }
  return true;
}

// Encodes width x height pixels of 1 (grey) or 4 (RGBA) channels; the
// arguments are already checked.
uint8_t *png_encode_any(int32_t width, int32_t height, const uint8_t *px, int channels,
                        size_t *out_len) {
  uint64_t w = uint64_t(width), h = uint64_t(height);
  bool grey = channels == 1 || png_all_opaque_grey(px, w * h);
  uint64_t row_bytes = grey ? w : w * 4;
  if (row_bytes + 1 > SIZE_MAX / h) return nullptr;
  size_t scan_len = size_t(h * (row_bytes + 1));

  uint8_t *scan = static_cast<uint8_t *>(malloc(scan_len));
  if (!scan) return nullptr;
  uint8_t *d = scan;
  const uint8_t *s = px;
  for (uint64_t y = 0; y < h; y++) {
    *d++ = 0;  // filter type None
    if (grey && channels == 4) {
      for (uint64_t x = 0; x < w; x++, s += 4) *d++ = s[0];
    } else {
      memcpy(d, s, size_t(row_bytes));
      d += row_bytes;
      s += row_bytes;
    }
  }

  uint8_t *z = nullptr;
  size_t z_len = 0;
  int rc = qk_deflate(scan, scan_len, &z, &z_len);
  free(scan);
  if (rc != 0) return nullptr;
  if (z_len > k_max_chunk) {  // one IDAT cannot carry it
    free(z);
    return nullptr;
  }

  const size_t len = sizeof k_signature + (k_chunk_overhead + k_ihdr_len) +
                     (k_chunk_overhead + z_len) + k_chunk_overhead;
  uint8_t *file = static_cast<uint8_t *>(malloc(len));
  if (!file) {
    free(z);
    return nullptr;
  }
  memcpy(file, k_signature, sizeof k_signature);

  uint8_t ihdr[k_ihdr_len];
  png_put_be32(ihdr, uint32_t(width));
  png_put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;             // bit depth
  ihdr[9] = grey ? 0 : 6;  // colour type
  ihdr[10] = 0;            // compression method
  ihdr[11] = 0;            // filter method
  ihdr[12] = 0;            // interlace method
  uint8_t *c = png_put_chunk(file + sizeof k_signature, "IHDR", ihdr, sizeof ihdr);
  c = png_put_chunk(c, "IDAT", z, uint32_t(z_len));
  free(z);
  png_put_chunk(c, "IEND", nullptr, 0);
  *out_len = len;
  return file;
}

}  // namespace

uint8_t *qk_png_encode(int32_t width, int32_t height, const uint8_t *rgba, size_t *out_len) {
  if (width <= 0 || height <= 0 || !rgba || !out_len) return nullptr;
  return png_encode_any(width, height, rgba, 4, out_len);
}

uint8_t *qk_png_encode_gray(int32_t width, int32_t height, const uint8_t *gray, size_t *out_len) {
  if (width <= 0 || height <= 0 || !gray || !out_len) return nullptr;
  return png_encode_any(width, height, gray, 1, out_len);
}

int qk_png_write(const char *path, int32_t width, int32_t height, const uint8_t *rgba) {
  if (!path || height <= 0 || !rgba || width <= 0) return 0;
  size_t len = 0;
  uint8_t *file = png_encode_any(width, height, rgba, 4, &len);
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
