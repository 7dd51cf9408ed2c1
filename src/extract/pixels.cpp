// pixels: samples to 8-bit pixels for the PNG encoder.
//
// Algorithm: one pass over the samples into one buffer. The output is grey
// (one byte a pixel) when the image is known to be opaque grey without
// looking at its pixels: bilevel, one-component and grey-palette images
// without a soft mask; RGBA otherwise, where the encoder still writes grey
// if every pixel turns out opaque grey. Samples of 1, 2, 4, 8 or 16 bits
// are unpacked (any other depth is read one byte a sample) and scaled to
// 0..255; CMYK goes through the one CMYK rule; an Indexed sample looks up
// its palette; a soft mask gives the alpha.
//
// Format corners relied on: sample rows start on a byte boundary, most
// significant bits first; 16-bit samples are big-endian and their high
// byte is kept; missing samples read as 0; an index past the palette reads
// as its own value; an image mask paints its 0 samples (black, opaque) and
// leaves the rest transparent white; without /ColorSpace the component
// count is guessed from the data's length (4, then 3, else 1).
#include "extract/pixels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

// Sample layouts that are unpacked; any other depth is read one byte per
// sample.
static int layout_bpc(int32_t bpc) {
  return (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) ? bpc : 8;
}

// Bytes of one packed row of n components per pixel, or 0 on overflow.
static uint64_t packed_row(uint64_t n, int32_t w, int lb) {
  return (n * (uint64_t)w * (uint64_t)lb + 7) / 8;
}

int ex_component_count(const ex_image_params &ip, uint64_t d) {
  const char *cs = ip.cs.name;
  if (ip.image_mask) return 1;
  if (!strcmp(cs, "DeviceGray") || !strcmp(cs, "G")) return 1;
  if (!strcmp(cs, "DeviceCMYK") || !strcmp(cs, "CMYK")) return 4;
  if (ip.cs.indexed) return 1;
  if (!strcmp(cs, "DeviceRGB") || !strcmp(cs, "RGB") || ip.width <= 0 || ip.height <= 0) return 3;
  int lb = layout_bpc(ip.bpc);
  for (int n = 4; n >= 3; n--) {
    uint64_t need;
    if (!__builtin_mul_overflow(packed_row((uint64_t)n, ip.width, lb), (uint64_t)ip.height,
                                &need) &&
        d >= need)
      return n;
  }
  return 1;
}

// Where the sample bytes are: rows of row_bytes, lb bits per sample.
struct sample_src {
  const uint8_t *d;
  uint64_t len;
  uint64_t row_bytes;
  int lb;
};

// Raw value of sample s of the row at row_off (0 at or beyond the data);
// 16-bit samples give their high byte.
static inline unsigned sample_raw(const sample_src &s, uint64_t row_off, uint64_t idx) {
  if (s.lb == 8) {
    uint64_t b = row_off + idx;
    return b < s.len ? s.d[b] : 0;
  }
  if (s.lb == 16) {
    uint64_t b = row_off + 2 * idx;
    return b < s.len ? s.d[b] : 0;
  }
  uint64_t bit = idx * (uint64_t)s.lb;
  uint64_t b = row_off + bit / 8;
  if (b >= s.len) return 0;
  return (s.d[b] >> (8 - s.lb - (int)(bit % 8))) & ((1u << s.lb) - 1);
}

// Scale factor of a raw sample to 0..255, by layout bits: v * 255 / (2^b - 1).
static inline unsigned sample_scale(int lb) {
  return lb == 1 ? 255 : lb == 2 ? 85 : lb == 4 ? 17 : 1;
}

// ---------------------------------------------------------------------------
// Soft masks

uint8_t *ex_soft_mask_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h) {
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
  const uint8_t *src;
  uint64_t len;
  pdf_text d;
  if (!pdf_stream_bytes(doc->data, doc->size, o, &src, &len) ||
      !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d))
    return nullptr;
  ex_image_params mp;
  ex_read_image_params(doc, d, ex_params_soft_mask, &mp);
  ex_image_params_free(&mp);  // a mask reads no palette
  if (mp.width != w || mp.height != h) return nullptr;
  int32_t bpc = mp.bpc;
  uint64_t n = 0;
  bool dct = false;
  uint8_t *m = ex_filters_run(mp.filters, src, len, w, h, bpc, &n, &dct);
  if (!m) return nullptr;
  if (dct) {  // no JPEG decoder: the image stays opaque
    free(m);
    return nullptr;
  }
  n = ex_undo_predictor(m, n, mp.predictor, 1, w, h, bpc);
  int lb = layout_bpc(bpc);
  sample_src s = {m, n, packed_row(1, w, lb), lb};
  uint64_t need, p = (uint64_t)w * (uint64_t)h;
  if (__builtin_mul_overflow(s.row_bytes, (uint64_t)h, &need) || n < need) {
    free(m);
    return nullptr;
  }
  if (lb == 8) return m;  // rows of w bytes: the data are the alpha bytes
  uint8_t *a = (uint8_t *)malloc(p);
  if (a) {
    unsigned scale = sample_scale(lb);
    for (uint64_t y = 0, i = 0; y < (uint64_t)h; y++)
      for (uint64_t x = 0; x < (uint64_t)w; x++, i++)
        a[i] = (uint8_t)(sample_raw(s, y * s.row_bytes, x) * scale);
  }
  free(m);
  return a;
}

// ---------------------------------------------------------------------------
// Conversion

// Every palette entry has red = green = blue (indices past the palette are
// grey too: they read as their own value).
static bool palette_is_grey(const ex_colorspace &cs) {
  for (int e = 0; e < cs.palette_entries; e++) {
    const uint8_t *c = cs.palette + 3 * e;
    if (c[0] != c[1] || c[1] != c[2]) return false;
  }
  return true;
}

// One-component samples without a palette as grey bytes: the red byte of
// the RGBA conversion.
static uint8_t *grey_samples(const ex_image_params &ip, const uint8_t *d, uint64_t len,
                             int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  *channels = 1;
  uint8_t *g = (uint8_t *)malloc(w * h);
  if (!g) return nullptr;
  const int lb = layout_bpc(ip.bpc);
  const sample_src s = {d, len, packed_row(1, ip.width, lb), lb};
  // Indexed without a palette keeps its raw indices.
  const unsigned sc = ip.cs.indexed ? 1 : sample_scale(lb);
  const uint8_t inv = ip.invert ? 255 : 0;
  for (uint64_t y = 0; y < h; y++) {
    const uint64_t ro = y * s.row_bytes;
    uint8_t *o = g + y * w;
    const uint8_t *r = d + ro;
    if (lb == 8 && ro <= len && len - ro >= s.row_bytes) {
      for (uint64_t x = 0; x < w; x++) o[x] = (uint8_t)(r[x] ^ inv);
    } else {
      for (uint64_t x = 0; x < w; x++) o[x] = (uint8_t)((sample_raw(s, ro, x) * sc) ^ inv);
    }
  }
  return g;
}

// Indexed samples through a grey palette as grey bytes.
static uint8_t *grey_indexed(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                             int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  *channels = 1;
  uint8_t *g = (uint8_t *)malloc(w * h);
  if (!g) return nullptr;
  const int lb = layout_bpc(ip.bpc);
  const sample_src s = {d, len, packed_row((uint64_t)n, ip.width, lb), lb};
  const int entries = ip.cs.palette_entries;
  const uint8_t *pal = ip.cs.palette;
  for (uint64_t y = 0; y < h; y++) {
    const uint64_t ro = y * s.row_bytes;
    uint8_t *o = g + y * w;
    const bool full8 = lb == 8 && ro <= len && len - ro >= s.row_bytes;
    const uint8_t *r = d + ro;
    for (uint64_t x = 0; x < w; x++) {
      unsigned idx = full8 ? r[x] : sample_raw(s, ro, x);
      o[x] = idx < (unsigned)entries ? pal[idx * 3] : (uint8_t)idx;
    }
  }
  return g;
}

uint8_t *ex_convert_pixels(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                           const uint8_t *alpha, int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const uint64_t p = w * h;  // both below 2^31: no overflow
  const bool has_pal = ip.cs.indexed && ip.cs.palette;
  const bool one_bit = ip.bpc == 1;
  const bool bilevel = one_bit && !ip.image_mask && !has_pal;

  if (bilevel && !alpha) {
    *channels = 1;
    uint8_t *g = (uint8_t *)malloc(p ? p : 1);
    if (!g) return nullptr;
    sample_src s = {d, len, (w + 7) / 8, 1};
    uint8_t on = ip.invert ? 0 : 255, off = ip.invert ? 255 : 0;
    for (uint64_t y = 0, i = 0; y < h; y++)
      for (uint64_t x = 0; x < w; x++, i++) g[i] = sample_raw(s, y * s.row_bytes, x) ? on : off;
    return g;
  }

  // Opaque grey, known without looking at the pixels: one grey byte each.
  if (!alpha && !one_bit && !has_pal && n == 1) return grey_samples(ip, d, len, channels);
  if (!alpha && has_pal && palette_is_grey(ip.cs)) return grey_indexed(ip, n, d, len, channels);

  *channels = 4;
  if (p > (uint64_t)PTRDIFF_MAX / 4) return nullptr;
  uint8_t *px = (uint8_t *)malloc(p * 4);
  if (!px) return nullptr;
  const int lb = one_bit && !has_pal ? 1 : layout_bpc(ip.bpc);
  const uint64_t comps = one_bit && !has_pal ? 1 : (uint64_t)n;
  const sample_src s = {d, len, packed_row(comps, ip.width, lb), lb};
  const unsigned scale = sample_scale(lb);
  const uint8_t inv = ip.invert ? 255 : 0;

  for (uint64_t y = 0; y < h; y++) {
    const uint64_t ro = y * s.row_bytes;
    uint8_t *o = px + y * w * 4;
    const uint8_t *a = alpha ? alpha + y * w : nullptr;
    const bool full8 = lb == 8 && ro <= len && len - ro >= s.row_bytes;
    const uint8_t *r = d + ro;
    if (one_bit && !has_pal) {  // image masks, and bilevel with alpha
      const uint8_t a0 = ip.image_mask ? 0 : 255;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        bool white = (sample_raw(s, ro, x) != 0) != (ip.invert != 0);
        o[0] = o[1] = o[2] = white ? 255 : 0;
        o[3] = white ? 255 : a0;
      }
    } else if (has_pal) {
      const int entries = ip.cs.palette_entries;
      const uint8_t *pal = ip.cs.palette;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        unsigned idx = full8 ? r[x] : sample_raw(s, ro, x);
        if (idx < (unsigned)entries) {
          o[0] = pal[idx * 3];
          o[1] = pal[idx * 3 + 1];
          o[2] = pal[idx * 3 + 2];
        } else {
          o[0] = o[1] = o[2] = (uint8_t)idx;
        }
        o[3] = 255;
      }
    } else if (n == 1) {
      // Indexed without a palette keeps its raw indices.
      const unsigned sc = ip.cs.indexed ? 1 : scale;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        uint8_t v = (uint8_t)((full8 ? r[x] : sample_raw(s, ro, x) * sc) ^ inv);
        o[0] = o[1] = o[2] = v;
        o[3] = 255;
      }
    } else if (n == 4) {
      for (uint64_t x = 0; x < w; x++, o += 4) {
        uint64_t last = ro + ((x + 1) * 4 * (uint64_t)lb - 1) / 8;
        if (full8) {
          ex_cmyk_to_rgb(r[4 * x], r[4 * x + 1], r[4 * x + 2], r[4 * x + 3], o);
        } else if (last < len) {
          ex_cmyk_to_rgb((uint8_t)(sample_raw(s, ro, 4 * x) * scale),
                         (uint8_t)(sample_raw(s, ro, 4 * x + 1) * scale),
                         (uint8_t)(sample_raw(s, ro, 4 * x + 2) * scale),
                         (uint8_t)(sample_raw(s, ro, 4 * x + 3) * scale), o);
        } else {
          o[0] = o[1] = o[2] = 0;
        }
        o[3] = 255;
      }
    } else {
      if (full8) {
        for (uint64_t x = 0; x < w; x++, o += 4, r += 3) {
          o[0] = r[0];
          o[1] = r[1];
          o[2] = r[2];
          o[3] = 255;
        }
      } else {
        for (uint64_t x = 0; x < w; x++, o += 4) {
          uint64_t last = ro + ((x + 1) * 3 * (uint64_t)lb - 1) / 8;
          if (last < len) {
            o[0] = (uint8_t)(sample_raw(s, ro, 3 * x) * scale);
            o[1] = (uint8_t)(sample_raw(s, ro, 3 * x + 1) * scale);
            o[2] = (uint8_t)(sample_raw(s, ro, 3 * x + 2) * scale);
          } else {
            o[0] = o[1] = o[2] = 0;
          }
          o[3] = 255;
        }
      }
    }
    if (a) {
      uint8_t *row = px + y * w * 4;
      for (uint64_t x = 0; x < w; x++) row[4 * x + 3] = a[x];
    }
  }
  return px;
}
