// png_decode: a PNG file decoder offered as a service.
//
// Algorithm: reads the whole file, walks the chunks (CRCs are not checked),
// joins the IDAT data, inflates the zlib body straight into the scanline
// buffer, checks the Adler-32 trailer, reverses the row filters in place
// (the row above is already reversed when a row is worked on) and converts
// every pixel to 8-bit RGBA. Every message is a constant text.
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
#include "png/png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/checksum.h"
#include "codec/grow.h"
#include "codec/inflate.h"
#include "codec/png_filter.h"

namespace {

// ---- Limits ----

constexpr uint64_t k_max_pixels = uint64_t(1) << 30;  // width x height cap
constexpr uint64_t k_deflate_max_ratio = 1032;        // output bytes per input byte, at most
constexpr size_t k_idat_start = 65536;                // first joined-IDAT buffer
constexpr uint32_t k_plte_max = 768;                  // 256 entries of 3 bytes
constexpr int k_max_filter = 4;                       // Paeth; higher types leave the row as is

// Largest buffer the decoder will index: sizes above it are refused as too large.
constexpr uint64_t k_max_buffer =
    uint64_t(PTRDIFF_MAX) < uint64_t(SIZE_MAX) ? uint64_t(PTRDIFF_MAX) : uint64_t(SIZE_MAX);

// ---- Constant tables ----

// [0..7]: the file signature.
constexpr uint8_t k_signature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

inline uint32_t png_be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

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
int png_read_file(const char *path, uint8_t **data, size_t *size) {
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
int png_idat_append(png_info *info, const uint8_t *p, size_t n) {
  if (n > k_max_buffer - info->idat_len) return -1;
  size_t need = info->idat_len + n;
  if (!codec_grow(&info->idat, &info->idat_cap, need, k_idat_start)) return -1;
  if (n) memcpy(info->idat + info->idat_len, p, n);
  info->idat_len = need;
  return 0;
}

// Walks the chunks of the file. Returns null, or the message of the first
// fault.
const char *png_walk(const uint8_t *f, size_t size, png_info *info) {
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
const char *png_check(const png_info *info) {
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

// Reverses the row filters in place. scan holds rows of a filter byte and
// row_bytes data bytes; bpp is the byte distance of the left neighbour.
// Filter types above 4 leave their row as it stands.
void png_unfilter(uint8_t *scan, uint64_t rows, size_t row_bytes, int bpp) {
  const size_t stride = row_bytes + 1;
  const uint8_t *prev = nullptr;  // the reversed row above; null on the first row
  for (uint64_t y = 0; y < rows; y++) {
    uint8_t *x = scan + y * stride + 1;
    if (x[-1] <= k_max_filter) codec_png_unfilter_row(x[-1], x, x, prev, row_bytes, bpp);
    prev = x;
  }
}

// Converts the reversed scanlines to RGBA.
void png_to_rgba(const png_info *info, const uint8_t *scan, size_t row_bytes, uint8_t *out) {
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
const char *png_decode_mem(const uint8_t *f, size_t size, png_info *info, uint8_t **pixels) {
  if (size < 8 || memcmp(f, k_signature, 8) != 0) return "png: not a PNG file (bad signature)";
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
  if (codec_adler32(1, scan, size_t(scan_len)) != png_be32(z + z_len - 4)) {
    free(scan);
    return "png: adler-32 checksum mismatch";
  }

  png_unfilter(scan, h, size_t(row_bytes), int(bpp));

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

}  // namespace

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
    if (error_out) *error_out = msg;
    return nullptr;
  }
  if (width_out) *width_out = info.width;
  if (height_out) *height_out = info.height;
  if (error_out) *error_out = "";
  return pixels;
}
