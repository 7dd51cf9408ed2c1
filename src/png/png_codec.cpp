// png: the PNG encoder behind every converted image, and a PNG file decoder.
//
// Encoder: the simplest file that holds the pixels. Signature, IHDR (depth 8,
// colour type 0 or 6, no interlace), one IDAT holding the whole zlib stream of
// the scanlines (each row: filter byte 0, then its samples unchanged), IEND.
// RGBA input whose pixels are all opaque grey is written as greyscale from the
// red bytes. Chunk CRCs use slice-by-8 tables built at compile time.
//
// Decoder: reads the whole file, walks the chunks (CRCs are not checked),
// joins the IDAT data, inflates the zlib body straight into the scanline
// buffer, checks the Adler-32 trailer, reverses the row filters in place
// (the row above is already reversed when a row is worked on) and converts
// every pixel to 8-bit RGBA.
//
// Format corners relied on:
// - chunk: 4-byte big-endian data length, 4-byte type, data, CRC-32 of the
//   type and data; IDAT data joined in file order forms one zlib stream, and
//   a chunk boundary may fall anywhere in it, even inside its header;
// - samples below 8 bits are packed from the most significant bit, leftmost
//   pixel first, and every row starts on a byte boundary;
// - the filters work on bytes, with the byte "one pixel to the left" being
//   max(1, bits per pixel / 8) bytes back, whatever the sample depth;
// - 16-bit samples are big-endian, so their first byte is the high byte;
// - tRNS holds one alpha byte per palette entry (type 3) or one 16-bit grey
//   level that is fully transparent (type 0).

#include "png/png_codec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/flate.h"

// ---- Limits ----

constexpr uint64_t k_max_chunk = 0x7FFFFFFFu;         // longest chunk data PNG allows
constexpr uint64_t k_max_pixels = uint64_t(1) << 30;  // decoder: width x height cap
constexpr uint64_t k_deflate_max_ratio = 1032;  // output bytes per input byte, at most
constexpr size_t k_idat_start = 65536;                // decoder: first joined-IDAT buffer
constexpr size_t k_msg_size = 256;                    // decoder: message buffer
constexpr uint32_t k_plte_max = 768;                  // 256 entries of 3 bytes

// Largest buffer the decoder will index: sizes above it are refused as too large.
constexpr uint64_t k_max_buffer =
    uint64_t(PTRDIFF_MAX) < uint64_t(SIZE_MAX) ? uint64_t(PTRDIFF_MAX) : uint64_t(SIZE_MAX);

// ---- Constant tables ----

// [0..7]: the file signature.
constexpr uint8_t png_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

struct png_crc_tables {
  uint32_t t[8][256];  // [k][byte]: CRC of byte followed by k zero bytes
};

static constexpr png_crc_tables png_crc_make() {
  png_crc_tables r{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    r.t[0][n] = c;
  }
  for (int k = 1; k < 8; k++)
    for (int n = 0; n < 256; n++) r.t[k][n] = (r.t[k - 1][n] >> 8) ^ r.t[0][r.t[k - 1][n] & 0xFF];
  return r;
}

// The CRC-32 of PNG (reflected polynomial 0xEDB88320), eight bytes a step.
static constexpr png_crc_tables s_crc_table = png_crc_make();

// ---- Byte helpers ----

static inline uint32_t png_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

static inline uint32_t png_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

static inline void png_put_be32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Continues a CRC whose register (before the final inversion) is crc.
static uint32_t png_crc_update(uint32_t crc, const uint8_t *p, size_t n) {
  const auto &t = s_crc_table.t;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = png_le32(p) ^ crc, hi = png_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; p++, n--) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

// ---- Encoder ----

// Appends one chunk to the file in *buf (*len bytes). Returns 0, or -1 with
// *buf and *len as they were when the buffer cannot grow: a file missing a
// chunk must not pass for a good one.
static int png_chunk(uint8_t **buf, size_t *len, const char type[4], const uint8_t *data,
                     uint32_t data_len) {
  if (uint64_t(data_len) + 12 > SIZE_MAX - *len) return -1;
  size_t new_len = *len + data_len + 12;
  uint8_t *p = static_cast<uint8_t *>(realloc(*buf, new_len));
  if (!p) return -1;
  uint8_t *c = p + *len;
  png_put_be32(c, data_len);
  memcpy(c + 4, type, 4);
  if (data_len) memcpy(c + 8, data, data_len);
  uint32_t crc = png_crc_update(0xFFFFFFFFu, c + 4, size_t(data_len) + 4) ^ 0xFFFFFFFFu;
  png_put_be32(c + 8 + data_len, crc);
  *buf = p;
  *len = new_len;
  return 0;
}

// True when every one of n RGBA pixels has alpha 255 and red = green = blue.
static bool png_all_opaque_grey(const uint8_t *px, uint64_t n) {
  for (uint64_t i = 0; i < n; i++, px += 4) {
    uint32_t v = png_le32(px);
    if (v != ((v & 0xFF) * 0x010101u | 0xFF000000u)) return false;
  }
  return true;
}

// Encodes width x height pixels of 1 (grey) or 4 (RGBA) channels; the
// arguments are already checked.
static uint8_t *png_encode_any(int32_t width, int32_t height, const uint8_t *px, int channels,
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

  uint8_t *file = static_cast<uint8_t *>(malloc(sizeof png_signature));
  if (!file) {
    free(z);
    return nullptr;
  }
  memcpy(file, png_signature, sizeof png_signature);
  size_t len = sizeof png_signature;

  uint8_t ihdr[13];
  png_put_be32(ihdr, uint32_t(width));
  png_put_be32(ihdr + 4, uint32_t(height));
  ihdr[8] = 8;             // bit depth
  ihdr[9] = grey ? 0 : 6;  // colour type
  ihdr[10] = 0;            // compression method
  ihdr[11] = 0;            // filter method
  ihdr[12] = 0;            // interlace method
  rc = png_chunk(&file, &len, "IHDR", ihdr, sizeof ihdr);
  if (rc == 0) rc = png_chunk(&file, &len, "IDAT", z, uint32_t(z_len));
  free(z);
  if (rc == 0) rc = png_chunk(&file, &len, "IEND", nullptr, 0);
  if (rc != 0) {
    free(file);
    return nullptr;
  }
  *out_len = len;
  return file;
}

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

// ---- Decoder ----

// The decoder's message; a failing call overwrites it.
static char s_png_msg[k_msg_size];

// What the chunk walk found. Palette and transparency point into the file.
struct png_info {
  int32_t width;
  int32_t height;
  uint8_t depth;      // IHDR byte 8
  uint8_t color;      // IHDR byte 9
  uint8_t interlace;  // IHDR byte 12
  bool have_ihdr;
  bool have_plte;
  bool have_idat;
  const uint8_t *plte;  // PLTE data, plte_len bytes (at most 768)
  uint32_t plte_len;
  const uint8_t *trns;  // tRNS data, trns_len bytes; 0 bytes when absent
  uint32_t trns_len;
  uint8_t *idat;  // joined IDAT data (malloc'd)
  size_t idat_len;
  size_t idat_cap;
};

// Reads the whole file into *data (malloc'd, at least 1 byte). 0 or -1.
static int png_read_file(const char *path, uint8_t **data, size_t *size) {
  if (!path) return -1;
  FILE *f = fopen(path, "rb");
  if (!f) return -1;
  long end = -1;
  if (fseek(f, 0, SEEK_END) == 0) end = ftell(f);
  if (end < 0 || uint64_t(end) > k_max_buffer || fseek(f, 0, SEEK_SET) != 0) {
    fclose(f);
    return -1;
  }
  size_t n = size_t(end);
  uint8_t *p = static_cast<uint8_t *>(malloc(n ? n : 1));
  if (!p) {
    fclose(f);
    return -1;
  }
  size_t got = fread(p, 1, n, f);
  fclose(f);
  if (got != n) {
    free(p);
    return -1;
  }
  *data = p;
  *size = n;
  return 0;
}

// Appends n bytes to the joined IDAT data. 0 or -1 (out of memory).
static int png_idat_append(png_info *info, const uint8_t *p, size_t n) {
  if (n > k_max_buffer - info->idat_len) return -1;
  size_t need = info->idat_len + n;
  if (need > info->idat_cap) {
    size_t cap = info->idat_cap ? info->idat_cap : k_idat_start;
    while (cap < need && cap <= k_max_buffer / 2) cap *= 2;
    if (cap < need) cap = need;
    uint8_t *q = static_cast<uint8_t *>(realloc(info->idat, cap));
    if (!q) return -1;
    info->idat = q;
    info->idat_cap = cap;
  }
  if (n) memcpy(info->idat + info->idat_len, p, n);
  info->idat_len = need;
  return 0;
}

// Walks the chunks of the file. Returns null, or the message of the first
// fault.
static const char *png_walk(const uint8_t *f, size_t size, png_info *info) {
  size_t pos = 8;
  while (size - pos >= 8) {
    uint64_t len = png_be32(f + pos);
    const uint8_t *type = f + pos + 4;
    if (len + 12 > size - pos) return "png: truncated chunk";
    const uint8_t *data = f + pos + 8;
    if (!memcmp(type, "IHDR", 4)) {
      if (len != 13) return "png: bad IHDR length";
      uint32_t w = png_be32(data), h = png_be32(data + 4);
      // Read as signed 32-bit: 0 and anything above INT32_MAX are "0 or less".
      if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX || uint64_t(w) * h > k_max_pixels)
        return "png: image too large";
      info->width = int32_t(w);
      info->height = int32_t(h);
      info->depth = data[8];
      info->color = data[9];
      info->interlace = data[12];
      info->have_ihdr = true;
    } else if (!memcmp(type, "PLTE", 4)) {
      if (len > k_plte_max || len % 3 != 0) return "png: bad PLTE";
      info->plte = data;
      info->plte_len = uint32_t(len);
      info->have_plte = true;
    } else if (!memcmp(type, "tRNS", 4)) {
      info->trns = data;
      info->trns_len = uint32_t(len);
    } else if (!memcmp(type, "IDAT", 4)) {
      if (png_idat_append(info, data, size_t(len)) != 0) return "png: out of memory";
      info->have_idat = true;
    } else if (!memcmp(type, "IEND", 4)) {
      break;
    }
    pos += size_t(len) + 12;
  }
  return nullptr;
}

// The checks after the walk, in their order. Returns null or the message.
static const char *png_check(const png_info *info) {
  if (!info->have_ihdr || !info->have_idat) return "png: missing IHDR or IDAT";
  if (info->interlace != 0) return "png: interlaced PNG not supported";
  uint8_t ct = info->color, d = info->depth;
  if (ct == 1 || ct == 5 || ct > 6) return "png: unsupported color type";
  if (ct == 3 && !info->have_plte) return "png: palette PNG without PLTE";
  if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) return "png: unsupported bit depth";
  // PNG defines colour types 2, 4 and 6 at depths 8 and 16 only.
  if ((ct == 2 || ct == 4 || ct == 6) && d < 8) return "png: unsupported bit depth";
  if (ct == 3 && d == 16) return "png: 16-bit palette not supported";
  return nullptr;
}

// Adler-32 (RFC 1950) of p[0..n).
static uint32_t png_adler32(const uint8_t *p, size_t n) {
  constexpr uint32_t k_adler_mod = 65521;
  constexpr size_t k_adler_nmax = 5552;  // most bytes before the sums can pass 2^32
  uint32_t a = 1, b = 0;
  while (n > 0) {
    size_t k = n < k_adler_nmax ? n : k_adler_nmax;
    n -= k;
    for (; k >= 4; k -= 4, p += 4) {
      a += p[0];
      b += a;
      a += p[1];
      b += a;
      a += p[2];
      b += a;
      a += p[3];
      b += a;
    }
    for (; k > 0; k--, p++) {
      a += *p;
      b += a;
    }
    a %= k_adler_mod;
    b %= k_adler_mod;
  }
  return b << 16 | a;
}

static inline uint8_t png_paeth(uint8_t a, uint8_t b, uint8_t c) {
  int p = int(a) + b - c;
  int pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Reverses the row filters in place. scan holds rows of a filter byte and
// row_bytes data bytes; bpp is the byte distance of the left neighbour.
// Filter types above 4 leave their row as it stands.
static void png_unfilter(uint8_t *scan, uint64_t rows, size_t row_bytes, size_t bpp) {
  size_t stride = row_bytes + 1;
  const uint8_t *prev = nullptr;  // the reversed row above; null on the first row
  for (uint64_t y = 0; y < rows; y++) {
    uint8_t *x = scan + y * stride + 1;
    size_t lead = bpp < row_bytes ? bpp : row_bytes;  // bytes without a left neighbour
    switch (x[-1]) {
      case 1:  // Sub
        for (size_t i = bpp; i < row_bytes; i++) x[i] = uint8_t(x[i] + x[i - bpp]);
        break;
      case 2:  // Up
        if (prev)
          for (size_t i = 0; i < row_bytes; i++) x[i] = uint8_t(x[i] + prev[i]);
        break;
      case 3:  // Average
        if (prev) {
          for (size_t i = 0; i < lead; i++) x[i] = uint8_t(x[i] + (prev[i] >> 1));
          for (size_t i = bpp; i < row_bytes; i++)
            x[i] = uint8_t(x[i] + ((unsigned(x[i - bpp]) + prev[i]) >> 1));
        } else {
          for (size_t i = bpp; i < row_bytes; i++) x[i] = uint8_t(x[i] + (x[i - bpp] >> 1));
        }
        break;
      case 4:  // Paeth; with no row above the predictor is always the left byte
        if (prev) {
          for (size_t i = 0; i < lead; i++) x[i] = uint8_t(x[i] + prev[i]);
          for (size_t i = bpp; i < row_bytes; i++)
            x[i] = uint8_t(x[i] + png_paeth(x[i - bpp], prev[i], prev[i - bpp]));
        } else {
          for (size_t i = bpp; i < row_bytes; i++) x[i] = uint8_t(x[i] + x[i - bpp]);
        }
        break;
      default:  // 0 (None) and unknown types
        break;
    }
    prev = x;
  }
}

// Converts the reversed scanlines to RGBA.
static void png_to_rgba(const png_info *info, const uint8_t *scan, size_t row_bytes, uint8_t *out) {
  const size_t w = size_t(info->width);
  const int d = info->depth;
  const uint8_t ct = info->color;

  // Colour types 0 and 3 at depth 8 or less map each sample through a table.
  uint8_t lut[256][4];
  bool use_lut = (ct == 0 && d <= 8) || ct == 3;
  if (use_lut) {
    unsigned maxv = (1u << d) - 1;
    for (unsigned v = 0; v <= maxv; v++) {
      uint8_t *e = lut[v];
      if (ct == 0) {
        uint8_t g = uint8_t(v * 255 / maxv);
        bool clear = info->trns_len >= 2 && v == (unsigned(info->trns[0]) << 8 | info->trns[1]);
        e[0] = e[1] = e[2] = g;
        e[3] = clear ? 0 : 255;
      } else if (v < info->plte_len / 3) {
        memcpy(e, info->plte + 3 * v, 3);
        e[3] = v < info->trns_len ? info->trns[v] : 255;
      } else {  // beyond the palette: opaque black
        e[0] = e[1] = e[2] = 0;
        e[3] = 255;
      }
    }
  }

  for (size_t y = 0; y < size_t(info->height); y++) {
    const uint8_t *s = scan + y * (row_bytes + 1) + 1;
    uint8_t *o = out + y * w * 4;
    if (use_lut && d == 8) {
      for (size_t x = 0; x < w; x++) memcpy(o + 4 * x, lut[s[x]], 4);
    } else if (use_lut) {
      const unsigned mask = (1u << d) - 1, per_byte = 8 / d;
      for (size_t x = 0; x < w; x++) {
        unsigned shift = 8 - d - d * unsigned(x % per_byte);
        memcpy(o + 4 * x, lut[(s[x / per_byte] >> shift) & mask], 4);
      }
    } else {
      const size_t step = d == 16 ? 2 : 1;  // the high byte comes first
      for (size_t x = 0; x < w; x++, o += 4) {
        switch (ct) {
          case 0:  // 16-bit grey; its tRNS is not used
            o[0] = o[1] = o[2] = s[0];
            o[3] = 255;
            break;
          case 2:
            o[0] = s[0];
            o[1] = s[step];
            o[2] = s[2 * step];
            o[3] = 255;
            break;
          case 4:
            o[0] = o[1] = o[2] = s[0];
            o[3] = s[step];
            break;
          default:  // 6
            o[0] = s[0];
            o[1] = s[step];
            o[2] = s[2 * step];
            o[3] = s[3 * step];
            break;
        }
        s += step * (ct == 0 ? 1 : ct == 2 ? 3 : ct == 4 ? 2 : 4);
      }
    }
  }
}

// Decodes the file image f[0..size); on success *pixels receives the RGBA
// array. Returns null or the message.
static const char *png_decode_mem(const uint8_t *f, size_t size, png_info *info, uint8_t **pixels) {
  if (size < 8 || memcmp(f, png_signature, 8) != 0) return "png: not a PNG file (bad signature)";
  if (size < 16) return "png: missing IHDR or IDAT";
  const char *msg = png_walk(f, size, info);
  if (!msg) msg = png_check(info);
  if (msg) return msg;

  const uint8_t ct = info->color;
  const uint64_t spp = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
  const uint64_t bits = info->depth * spp;
  const uint64_t bpp = bits < 8 ? 1 : bits / 8;
  const uint64_t w = uint64_t(info->width), h = uint64_t(info->height);
  const uint64_t row_bytes = (bits * w + 7) / 8;
  // Cannot overflow (w x h <= 2^30, bits <= 64), but must fit a buffer.
  const uint64_t scan_len = h * (row_bytes + 1);
  if (scan_len > k_max_buffer || w * h * 4 > k_max_buffer) return "png: image too large";

  const uint8_t *z = info->idat;
  size_t z_len = info->idat_len;
  // CMF: method 8 (deflate), window 2^(8 + CINFO) with CINFO at most 7.
  // Writers shrink the window for small images (CMF 0x08 to 0x68), and a
  // smaller window needs nothing different from the inflater.
  if (z_len < 6 || (z[0] & 0x0F) != 8 || (z[0] >> 4) > 7) return "png: bad zlib header in IDAT";
  // DEFLATE cannot expand by more than 258 bytes per two bits, so a header
  // that promises more pixels than the data could ever hold fails here,
  // before a buffer of the promised size is taken.
  if (scan_len > k_deflate_max_ratio * uint64_t(z_len - 6) + 258)
    return "png: inflate failed (corrupt or truncated stream)";

  uint8_t *scan = static_cast<uint8_t *>(malloc(size_t(scan_len)));
  if (!scan) return "png: out of memory";
  int64_t got = qk_inflate(z + 2, z_len - 6, scan, size_t(scan_len));
  if (got < 0 || uint64_t(got) != scan_len) {
    free(scan);
    return "png: inflate failed (corrupt or truncated stream)";
  }
  if (png_adler32(scan, size_t(scan_len)) != png_be32(z + z_len - 4)) {
    free(scan);
    return "png: adler-32 checksum mismatch";
  }

  png_unfilter(scan, h, size_t(row_bytes), size_t(bpp));

  uint8_t *out = static_cast<uint8_t *>(malloc(size_t(w * h * 4)));
  if (!out) {
    free(scan);
    return "png: out of memory";
  }
  png_to_rgba(info, scan, size_t(row_bytes), out);
  free(scan);
  *pixels = out;
  return nullptr;
}

uint8_t *qk_png_decode(const char *path, int32_t *width_out, int32_t *height_out,
                       const char **error_out) {
  if (width_out) *width_out = 0;
  if (height_out) *height_out = 0;

  const char *msg = nullptr;
  uint8_t *pixels = nullptr;
  png_info info = {};
  uint8_t *file = nullptr;
  size_t size = 0;
  if (png_read_file(path, &file, &size) != 0)
    msg = "png: cannot read file";
  else
    msg = png_decode_mem(file, size, &info, &pixels);
  free(info.idat);
  free(file);

  if (msg) {
    snprintf(s_png_msg, sizeof s_png_msg, "%s", msg);
    if (error_out) *error_out = s_png_msg;
    return nullptr;
  }
  if (width_out) *width_out = info.width;
  if (height_out) *height_out = info.height;
  if (error_out) *error_out = "";
  return pixels;
}
