// pixels: samples to 8-bit pixels for the PNG encoder.
//
// Algorithm: one pass over the samples into one buffer. The output is grey
// (one byte a pixel) when the image is known to be opaque grey without
// looking at its pixels: bilevel, one-component and grey-palette images
// without a soft mask; RGBA otherwise, where the encoder still writes grey
// if every pixel turns out opaque grey. Samples of 1, 2, 4, 8 or 16 bits
// are unpacked (any other depth is read one byte a sample) and scaled to
// 0..255; CMYK goes through the one CMYK rule; an Indexed sample looks up
// its palette; the alpha comes from the mask module.
//
// Format corners relied on: sample rows start on a byte boundary, most
// significant bits first; 16-bit samples are big-endian and their high
// byte is kept (the rounded linear map where a /Decode or a colour space
// other than the device ones applies); missing samples read as 0; an index
// past the palette reads as its own value; an image mask is opaque white
// where it paints (its 0 samples, or its 1 samples under /Decode [1 0]) and
// transparent black elsewhere; without /ColorSpace the component count is
// guessed from the data's length (4, then 3, else 1).
//
// Grey, RGB, CMYK and Indexed images without a /Decode of their own take
// the fast loops below. Everything else (Lab, Separation, DeviceN, any
// /Decode) takes the general conversion: a one-component image of at most
// 8 bits through a table of its 2^bpc colours (the tint transform through
// fn_build_lut8 once), other images pixel by pixel through the decode map
// and the space's rule, the last colour remembered and every colour met
// kept in a cache (up to k_ex_colour_cache of them), so that a 16-bit
// Separation runs its tint transform at most 2^16 times and an image of
// few colours once a colour: the same colours, since a colour depends on
// its samples alone.
#include "extract/pixels.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "extract/budget.h"
#include "extract/colour_math.h"

// Sample layouts that are unpacked; any other depth is read one byte per
// sample.
static int layout_bpc(int32_t bpc) {
  return (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) ? bpc : 8;
}

// Bytes of one packed row of n components per pixel, or 0 on overflow.
static uint64_t packed_row(uint64_t n, int32_t w, int lb) {
  return (n * (uint64_t)w * (uint64_t)lb + 7) / 8;
}

int ex_layout_bpc(int32_t bpc) { return layout_bpc(bpc); }
uint64_t ex_packed_row(uint64_t n, int32_t w, int lb) { return packed_row(n, w, lb); }

int ex_component_count(const ex_image_params &ip, uint64_t d) {
  if (ip.image_mask) return 1;
  if (ip.cs.ncomp > 0) return ip.cs.ncomp;
  // A name the space reader left unresolved that still reads as a device
  // family's (pdf/names): that family's count.
  const pdf_cs_name *f = pdf_cs_lookup((const uint8_t *)ip.cs.name, (int64_t)strlen(ip.cs.name));
  if (f && (f->family == pdf_cs_device_gray || f->family == pdf_cs_device_rgb ||
            f->family == pdf_cs_device_cmyk))
    return f->components;
  if (ip.cs.indexed) return 1;
  if (ip.width <= 0 || ip.height <= 0) return 3;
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

unsigned ex_sample_value(const uint8_t *d, uint64_t len, uint64_t row_off, uint64_t idx, int lb) {
  if (lb == 16) {
    uint64_t b = row_off + 2 * idx;
    return b < len && len - b >= 2 ? (unsigned)d[b] << 8 | d[b + 1] : 0;
  }
  sample_src s = {d, len, 0, lb};
  return sample_raw(s, row_off, idx);
}

void ex_image_predictor_start(const ex_image_params &ip, int n, uint8_t *d, pdf_predictor_run *r) {
  const pdf_filters &f = ip.filters;
  int colors = f.pred_colors ? f.pred_colors : n;
  int32_t bpc = f.pred_bpc ? f.pred_bpc : ip.bpc;
  int32_t cols = f.pred_columns ? f.pred_columns : ip.width;
  // Rows of another layout than the image's: as many as the data hold.
  bool own = colors == n && bpc == ip.bpc && cols == ip.width;
  pdf_predictor_start(r, d, f.predictor, colors, cols, own ? ip.height : INT32_MAX, bpc);
}

uint64_t ex_undo_image_predictor(const ex_image_params &ip, int n, uint8_t *d, uint64_t len) {
  pdf_predictor_run r;
  ex_image_predictor_start(ip, n, d, &r);
  return pdf_predictor_finish(&r, len);
}

// Scale factor of a raw sample to 0..255, by layout bits: v * 255 / (2^b - 1).
static inline unsigned sample_scale(int lb) {
  return lb == 1 ? 255 : lb == 2 ? 85 : lb == 4 ? 17 : 1;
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

// ---------------------------------------------------------------------------
// General conversion: Lab, tints, any /Decode

// The /Decode pair of component i: the image's, else the space's default.
static void decode_pair(const ex_image_params &ip, int n, int i, int lb, float *d0, float *d1) {
  if (ip.decode_count >= 2 * n) {
    *d0 = ip.decode[2 * i];
    *d1 = ip.decode[2 * i + 1];
  } else if (ip.cs.kind == ex_cs_indexed) {
    *d0 = 0;
    *d1 = (float)((1u << lb) - 1);
  } else if (ip.cs.kind == ex_cs_lab && i < 3) {
    float dec[6];
    cm_lab_decode_defaults(ip.cs.range, dec);
    *d0 = dec[2 * i];
    *d1 = dec[2 * i + 1];
  } else {
    *d0 = 0;
    *d1 = 1;
  }
}

// The image needs the general conversion: its space is not a device one,
// or its /Decode is not what the fast loops do (none, or [1 0] on one
// component).
bool ex_needs_general(const ex_image_params &ip, int n) {
  if (ip.image_mask) return false;
  if (ip.cs.kind == ex_cs_lab || ip.cs.kind == ex_cs_tint) return true;
  if (ip.decode_count < 2 * n || n > k_ex_cs_max_comps) return false;
  const int lb = layout_bpc(ip.bpc);
  const bool indexed = ip.cs.kind == ex_cs_indexed || ip.cs.indexed;
  const float top = indexed ? (float)((1u << lb) - 1) : 1.0f;
  bool plain = true;
  for (int i = 0; i < n; i++) plain = plain && ip.decode[2 * i] == 0 && ip.decode[2 * i + 1] == top;
  if (plain) return false;
  return !(n == 1 && !indexed && ip.decode[0] == 1 && ip.decode[1] == 0);
}

// One colour of decoded values v to RGB; false when a tint transform fails.
static bool general_colour(const ex_image_params &ip, int n, const float *v, uint8_t rgb[3]) {
  const ex_colorspace &cs = ip.cs;
  if (cs.kind == ex_cs_indexed || cs.indexed) {
    float f = v[0] + 0.5f;
    int idx = f >= 0 ? (f < 65536 ? (int)f : 65535) : 0;
    if (cs.palette && idx < cs.palette_entries) {
      memcpy(rgb, cs.palette + 3 * idx, 3);
    } else {
      rgb[0] = rgb[1] = rgb[2] = (uint8_t)(idx > 255 ? 255 : idx);
    }
    return true;
  }
  if (cs.kind != ex_cs_unset) return ex_colour_to_rgb(cs, v, rgb);
  ex_plain_to_rgb(n == 4 ? ex_cs_cmyk : n == 3 ? ex_cs_rgb : ex_cs_gray, nullptr, nullptr, v, rgb);
  return true;
}

// Colours met so far by their raw samples (open addressing, linear
// probing, twice the slots of the colours kept).
struct colour_cache {
  int n;           // samples a colour
  uint64_t cap;    // slots, a power of two
  uint64_t count;  // colours kept, at most k_ex_colour_cache
  uint16_t *keys;  // cap x n raw samples
  uint8_t *rgb;    // cap x 3
  uint8_t *used;   // cap
};

// False (nothing kept) when memory runs out: the conversion goes on without.
static bool cache_init(colour_cache *c, int n) {
  c->n = n;
  c->cap = 2 * k_ex_colour_cache;
  c->count = 0;
  c->keys = (uint16_t *)malloc((size_t)c->cap * (size_t)n * sizeof(uint16_t));
  c->rgb = (uint8_t *)malloc((size_t)c->cap * 3);
  c->used = (uint8_t *)calloc((size_t)c->cap, 1);
  if (c->keys && c->rgb && c->used) return true;
  free(c->keys);
  free(c->rgb);
  free(c->used);
  c->used = nullptr;
  return false;
}

static void cache_free(colour_cache *c) {
  if (!c->used) return;
  free(c->keys);
  free(c->rgb);
  free(c->used);
}

// The slot of raw[0..n): the one holding it, else the free one it would take.
static uint64_t cache_slot(const colour_cache *c, const unsigned *raw) {
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (int i = 0; i < c->n; i++) h = (h ^ raw[i]) * 0x100000001B3ull;
  for (uint64_t s = (h ^ (h >> 29)) & (c->cap - 1);; s = (s + 1) & (c->cap - 1)) {
    if (!c->used[s]) return s;
    const uint16_t *k = c->keys + s * (uint64_t)c->n;
    int i = 0;
    while (i < c->n && k[i] == raw[i]) i++;
    if (i == c->n) return s;
  }
}

static uint8_t *convert_general(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                                const uint8_t *alpha, int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const uint64_t p = w * h;
  if (n < 1 || n > k_ex_cs_max_comps || p > (uint64_t)PTRDIFF_MAX / 4) return nullptr;
  *channels = 4;
  uint8_t *px = (uint8_t *)malloc(p ? p * 4 : 4);
  if (!px) return nullptr;
  const int lb = layout_bpc(ip.bpc);
  const uint64_t row_bytes = packed_row((uint64_t)n, ip.width, lb);
  float d0[k_ex_cs_max_comps], d1[k_ex_cs_max_comps];
  for (int i = 0; i < n; i++) decode_pair(ip, n, i, lb, &d0[i], &d1[i]);
  bool ok = true;

  if (n == 1 && lb <= 8) {
    // Every colour the image can hold, once: index = raw sample.
    uint8_t table[256 * 3];
    const unsigned count = 1u << lb;
    const ex_tint *tn = ip.cs.kind == ex_cs_tint ? ip.cs.tint : nullptr;
    if (tn && tn->special == ex_tint_function && tn->fn.fn.m == 1) {
      // The tint transform through its 256-entry table; an lb-bit sample
      // raw sits at entry raw * 255 / (2^lb - 1) of it.
      const int an = tn->alt_n;
      float *lf = (float *)malloc(sizeof(float) * 256 * (size_t)an);
      uint8_t *l8 = (uint8_t *)malloc(256 * (size_t)an);
      bool lab = tn->alt_kind == ex_cs_lab;
      ok = lf && l8 &&
           (lab ? fn_build_lut_f(&tn->fn.fn, an, lf, d0[0], d1[0])
                : fn_build_lut8(&tn->fn.fn, an, l8, d0[0], d1[0])) == 0;
      for (unsigned r = 0; ok && r < count; r++) {
        unsigned t = r * sample_scale(lb);
        float v[fn_max_io];
        for (int j = 0; j < an; j++) v[j] = lab ? lf[t * an + j] : l8[t * an + j] / 255.0f;
        ex_plain_to_rgb(tn->alt_kind, tn->white, tn->range, v, table + 3 * r);
      }
      free(lf);
      free(l8);
    } else {
      for (unsigned r = 0; ok && r < count; r++) {
        float v = cm_decode_value(r, lb, d0[0], d1[0]);
        ok = general_colour(ip, 1, &v, table + 3 * r);
      }
    }
    for (uint64_t y = 0; ok && y < h; y++) {
      const uint64_t ro = y * row_bytes;
      uint8_t *o = px + y * w * 4;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        const uint8_t *c = table + 3 * ex_sample_value(d, len, ro, x, lb);
        o[0] = c[0];
        o[1] = c[1];
        o[2] = c[2];
        o[3] = 255;
      }
    }
  } else {
    unsigned last[k_ex_cs_max_comps];
    uint8_t last_rgb[3] = {0, 0, 0};
    bool have_last = false;
    colour_cache cache;
    const bool cached = lb <= 16 && cache_init(&cache, n);
    for (uint64_t y = 0; ok && y < h; y++) {
      const uint64_t ro = y * row_bytes;
      uint8_t *o = px + y * w * 4;
      for (uint64_t x = 0; ok && x < w; x++, o += 4) {
        unsigned raw[k_ex_cs_max_comps];
        bool same = have_last;
        for (int i = 0; i < n; i++) {
          raw[i] = ex_sample_value(d, len, ro, x * (uint64_t)n + (uint64_t)i, lb);
          same = same && raw[i] == last[i];
        }
        if (!same) {  // neighbours often share a colour: a function runs once for them
          const uint64_t s = cached ? cache_slot(&cache, raw) : 0;
          if (cached && cache.used[s]) {
            memcpy(last_rgb, cache.rgb + 3 * s, 3);
          } else {
            float v[k_ex_cs_max_comps];
            for (int i = 0; i < n; i++) v[i] = cm_decode_value(raw[i], lb, d0[i], d1[i]);
            ok = general_colour(ip, n, v, last_rgb);
            if (ok && cached && cache.count < k_ex_colour_cache) {
              uint16_t *k = cache.keys + s * (uint64_t)n;
              for (int i = 0; i < n; i++) k[i] = (uint16_t)raw[i];
              memcpy(cache.rgb + 3 * s, last_rgb, 3);
              cache.used[s] = 1;
              cache.count++;
            }
          }
          memcpy(last, raw, sizeof(unsigned) * (size_t)n);
          have_last = true;
        }
        o[0] = last_rgb[0];
        o[1] = last_rgb[1];
        o[2] = last_rgb[2];
        o[3] = 255;
      }
    }
    if (cached) cache_free(&cache);
  }
  if (!ok) {
    free(px);
    return nullptr;
  }
  if (alpha)
    for (uint64_t i = 0; i < p; i++) px[4 * i + 3] = alpha[i];
  return px;
}

bool ex_pixel_rows_of(const ex_image_params &ip, int n, const uint8_t *alpha, ex_pixel_rows *pr) {
  const bool has_pal = ip.cs.indexed && ip.cs.palette;
  const bool one_bit = ip.bpc == 1;
  const bool bilevel = one_bit && !ip.image_mask && !has_pal;
  if (ex_needs_general(ip, n) || (bilevel && !alpha)) return false;
  if (!alpha && has_pal && palette_is_grey(ip.cs)) return false;
  *pr = ex_pixel_rows{};
  pr->ip = &ip;
  pr->alpha = alpha;
  pr->n = n;
  pr->has_pal = has_pal;
  pr->one_bit = one_bit;
  // Opaque grey, known without looking at the pixels: one grey byte each.
  pr->channels = !alpha && !one_bit && !has_pal && n == 1 ? 1 : 4;
  pr->lb = one_bit && !has_pal ? 1 : layout_bpc(ip.bpc);
  const uint64_t comps = one_bit && !has_pal ? 1 : (uint64_t)n;
  pr->row_bytes = packed_row(comps, ip.width, pr->lb);
  pr->scale = sample_scale(pr->lb);
  pr->inv = ip.invert ? 255 : 0;
  return true;
}

void ex_pixel_rows_make(const ex_pixel_rows &pr, const uint8_t *d, uint64_t len, uint64_t y,
                        uint64_t x0, uint64_t x1, uint8_t *out) {
  const ex_image_params &ip = *pr.ip;
  const int lb = pr.lb, n = pr.n;
  const sample_src s = {d, len, pr.row_bytes, lb};
  const uint64_t ro = y * s.row_bytes;
  const bool full8 = lb == 8 && ro <= len && len - ro >= s.row_bytes;
  const uint8_t *r = d + ro;
  const unsigned scale = pr.scale;
  const uint8_t inv = pr.inv;
  uint8_t *o = out;
  if (pr.channels == 1) {
    // Indexed without a palette keeps its raw indices.
    const unsigned sc = ip.cs.indexed ? 1 : scale;
    if (full8) {
      for (uint64_t x = x0; x < x1; x++) *o++ = (uint8_t)(r[x] ^ inv);
    } else {
      for (uint64_t x = x0; x < x1; x++) *o++ = (uint8_t)((sample_raw(s, ro, x) * sc) ^ inv);
    }
    return;
  }
  if (pr.one_bit && !pr.has_pal) {  // image masks, and bilevel with alpha
    const uint8_t a0 = ip.image_mask ? 0 : 255;
    for (uint64_t x = x0; x < x1; x++, o += 4) {
      bool white = (sample_raw(s, ro, x) != 0) != (ip.invert != 0);
      o[0] = o[1] = o[2] = white ? 255 : 0;
      o[3] = white ? 255 : a0;
    }
  } else if (pr.has_pal) {
    const int entries = ip.cs.palette_entries;
    const uint8_t *pal = ip.cs.palette;
    for (uint64_t x = x0; x < x1; x++, o += 4) {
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
    for (uint64_t x = x0; x < x1; x++, o += 4) {
      uint8_t v = (uint8_t)((full8 ? r[x] : sample_raw(s, ro, x) * sc) ^ inv);
      o[0] = o[1] = o[2] = v;
      o[3] = 255;
    }
  } else if (n == 4) {
    for (uint64_t x = x0; x < x1; x++, o += 4) {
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
      const uint8_t *p = r + 3 * x0;
      for (uint64_t x = x0; x < x1; x++, o += 4, p += 3) {
        o[0] = p[0];
        o[1] = p[1];
        o[2] = p[2];
        o[3] = 255;
      }
    } else {
      for (uint64_t x = x0; x < x1; x++, o += 4) {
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
  if (pr.alpha) {
    const uint8_t *a = pr.alpha + y * (uint64_t)ip.width;
    for (uint64_t x = x0; x < x1; x++) out[4 * (x - x0) + 3] = a[x];
  }
}

uint8_t *ex_convert_pixels(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                           const uint8_t *alpha, int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const uint64_t p = w * h;  // both below 2^31: no overflow
  const bool has_pal = ip.cs.indexed && ip.cs.palette;
  const bool one_bit = ip.bpc == 1;
  const bool bilevel = one_bit && !ip.image_mask && !has_pal;
  if (ex_needs_general(ip, n)) return convert_general(ip, n, d, len, alpha, channels);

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
  if (!alpha && has_pal && palette_is_grey(ip.cs)) return grey_indexed(ip, n, d, len, channels);

  ex_pixel_rows pr;
  if (!ex_pixel_rows_of(ip, n, alpha, &pr)) return nullptr;  // not met: the cases above
  *channels = pr.channels;
  if (p > (uint64_t)PTRDIFF_MAX / 4) return nullptr;
  const uint64_t line = w * (uint64_t)pr.channels;
  uint8_t *px = (uint8_t *)malloc(p ? p * (uint64_t)pr.channels : 1);
  if (!px) return nullptr;
  for (uint64_t y = 0; y < h; y++) ex_pixel_rows_make(pr, d, len, y, 0, w, px + y * line);
  return px;
}
