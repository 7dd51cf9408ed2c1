// jpeg: DCT data passed through as a JPEG file, JPX data as a JPEG 2000
// file.
//
// JPX data are written whole, as stored (a JP2 file or a raw codestream).
// For JPEG, the stream's bytes (after any filters before DCTDecode) are the
// file, from their first FF D8 on. The size comes from the image
// dictionary, else from the first start-of-frame segment before the scan.
// The JPEG modes other than keep decode the file (codec/jpeg) for images
// the page shows with a mask or a decode map, or for all.
//
// Format corners relied on: markers are FF followed by a code, with any
// number of FF fill bytes before the code; D0..D8 have no segment; a
// segment's two-byte big-endian length counts itself; SOF0..SOF15 except
// DHT (C4), JPG (C8) and DAC (CC) carry the height then the width.
#include "extract/jpeg.h"

#include <cstdlib>
#include <cstring>

#include "codec/jpeg.h"
#include "extract/plan.h"

static bool is_sof(uint8_t c) {
  return (c >= 0xC0 && c <= 0xC3) || (c >= 0xC5 && c <= 0xC7) || (c >= 0xC9 && c <= 0xCB) ||
         (c >= 0xCD && c <= 0xCF);
}

// Size from the first start-of-frame segment before the scan; false without.
static bool jpeg_frame_size(const uint8_t *d, uint64_t j, int32_t *fw, int32_t *fh) {
  if (j <= 6) return false;
  uint64_t pos = 2;  // after the start-of-image marker
  while (j - pos >= 5) {
    if (d[pos] != 0xFF) {
      pos++;
      continue;
    }
    while (pos < j && d[pos] == 0xFF) pos++;  // fill bytes
    if (pos >= j) return false;
    uint8_t code = d[pos++];
    if (code == 0xD9 || code == 0xDA) return false;
    if (code >= 0xD0 && code <= 0xD8) continue;  // no segment
    if (j - pos < 2) return false;
    uint64_t seg = (uint64_t)d[pos] << 8 | d[pos + 1];
    if (seg < 2 || seg > j - pos) return false;
    if (is_sof(code) && seg > 6) {
      int32_t h = d[pos + 3] << 8 | d[pos + 4];
      int32_t w = d[pos + 5] << 8 | d[pos + 6];
      if (w && h) {
        *fw = w;
        *fh = h;
        return true;
      }
    }
    pos += seg;
  }
  return false;
}

int64_t ex_jpeg_start(const uint8_t *data, uint64_t len) {
  for (uint64_t k = 0; len >= 2 && k + 1 < len; k++)
    if (data[k] == 0xFF && data[k + 1] == 0xD8) return len - k >= 4 ? (int64_t)k : -1;
  return -1;
}

int ex_jpeg_record(const uint8_t *data, uint64_t len, uint8_t *owned, int32_t width, int32_t height,
                   int64_t obj_num, int32_t page, extracted_image *rec) {
  const int64_t start = ex_jpeg_start(data, len);
  if (start < 0) {  // no JPEG data at all: not samples either
    free(owned);
    return 0;
  }
  const uint64_t k = (uint64_t)start;
  uint64_t j = len - k;
  const uint8_t *out = data + k;
  if (owned) {
    if (k) memmove(owned, owned + k, j);
    uint8_t *fit = (uint8_t *)realloc(owned, j);
    if (fit) owned = fit;
    out = owned;
  }
  int32_t fw = 0, fh = 0;
  bool sized = jpeg_frame_size(out, j, &fw, &fh);
  ex_record_set(rec, "jpeg", obj_num, page,
                width > 0 ? width
                : sized   ? fw
                          : 0,
                height > 0 ? height
                : sized    ? fh
                           : 0,
                out, j, owned);
  return 1;
}

int ex_jpx_record(const uint8_t *data, uint64_t len, uint8_t *owned, int32_t width, int32_t height,
                  int64_t obj_num, int32_t page, extracted_image *rec) {
  if (!data || len == 0) {
    free(owned);
    return 0;
  }
  ex_record_set(rec, "jpx", obj_num, page, width > 0 ? width : 0, height > 0 ? height : 0, data,
                len, owned);
  return 1;
}

// A /Decode other than the default [0 1 0 1 ...] (for Indexed, [0 2^bpc-1]
// is the default, which a JPEG image cannot have anyway).
static bool decode_map(const ex_image_params &ip) {
  for (int i = 0; i + 1 < ip.decode_count; i += 2)
    if (ip.decode[i] != 0.0f || ip.decode[i + 1] != 1.0f) return true;
  return false;
}

int ex_jpeg_decode_mode(const ex_image_params &ip, const uint8_t *file, uint64_t len) {
  codec_jpeg_info info;
  if (codec_jpeg_read_info(file, (size_t)len, -1, &info) < 0) return ex_jpeg_keep;
  if ((uint64_t)info.width * (uint64_t)info.height > k_ex_max_image_pixels) return ex_jpeg_keep;
  if (ip.smask > 0 || ip.mask > 0 || ip.key_count > 0 || decode_map(ip)) return ex_jpeg_masked;
  return ex_jpeg_png;
}

uint8_t *ex_jpeg_samples(const uint8_t *file, uint64_t len, int32_t *w, int32_t *h, int *n) {
  codec_jpeg_info info;
  uint8_t *px = nullptr;
  if (codec_jpeg_decode(file, (size_t)len, -1, 0, &px, &info) < 0) return nullptr;
  *w = info.width;
  *h = info.height;
  *n = info.components;
  return px;
}
