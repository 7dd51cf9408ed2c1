// jpeg_color: upsampling and colour conversion, as libjpeg's defaults do
// them (so that the pixels equal what the usual tools show).
//
// Upsampling by a component's ratio to the largest factors:
//   - 1:1: the plane itself;
//   - 2:1 across (4:2:2) with more than 2 samples a row: "fancy" triangle
//     filter, each output 3/4 of the nearer sample and 1/4 of the farther,
//     rounding alternately down and up (bias 1 then 2);
//   - 2:1 down (4:4:0): the same down the columns;
//   - 2:1 both ways (4:2:0) with more than 2 samples a row: the separable
//     filter, 9/16, 3/16, 3/16, 1/16, biases 8 and 7;
//   - any other whole ratio (and the two above when a row has 1 or 2
//     samples): plain replication.
// The rows above the first and below the last (the component's own last
// row, not the padding of its last block row) repeat the edge row; the
// first and last columns repeat their sample.
//
// YCbCr to RGB (JFIF, the 16-bit fixed point of libjpeg): R = Y + 1.402
// Cr', G = Y - 0.34414 Cb' - 0.71414 Cr', B = Y + 1.772 Cb' with Cb' = Cb
// - 128, Cr' = Cr - 128; R and B rounded to the nearest, G by the sum of
// both products with one half added, each clamped to 0..255. YCCK: the
// same for the first three, each inverted (255 - v), K as stored.
#include "codec/jpeg_color.h"

#include <cstdlib>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CODEC_JPEG_COLOR_AVX2 1
#include <immintrin.h>
#endif

namespace {

constexpr int k_scale_bits = 16;
constexpr int32_t k_one_half = int32_t(1) << (k_scale_bits - 1);
// FIX(x) = round(x * 2^16)
constexpr int32_t k_fix_1_40200 = 91881;
constexpr int32_t k_fix_1_77200 = 116130;
constexpr int32_t k_fix_0_71414 = 46802;
constexpr int32_t k_fix_0_34414 = 22554;

struct ycc_tables {
  int32_t cr_r[256];  // [Cr]: Cr's part of R
  int32_t cb_b[256];  // [Cb]: Cb's part of B
  int32_t cr_g[256];  // [Cr]: Cr's part of G, scaled by 2^16
  int32_t cb_g[256];  // [Cb]: Cb's part of G, scaled by 2^16, with the half added
};

constexpr ycc_tables make_ycc() {
  ycc_tables t{};
  for (int i = 0; i < 256; i++) {
    const int32_t x = i - 128;
    t.cr_r[i] = (k_fix_1_40200 * x + k_one_half) >> k_scale_bits;
    t.cb_b[i] = (k_fix_1_77200 * x + k_one_half) >> k_scale_bits;
    t.cr_g[i] = -k_fix_0_71414 * x;
    t.cb_g[i] = -k_fix_0_34414 * x + k_one_half;
  }
  return t;
}

constexpr ycc_tables k_ycc = make_ycc();

inline uint8_t clamp255(int32_t v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// YCbCr to RGB (or inverted, for YCCK, with K from k and 4 samples a
// pixel) for x in [from, w): the table code, the reference of the AVX2 code.
void ycc_row(const uint8_t *y, const uint8_t *cb, const uint8_t *cr, const uint8_t *k, int32_t from,
             int32_t w, uint8_t *o) {
  for (int32_t x = from; x < w; x++) {
    const int yy = y[x], b = cb[x], r = cr[x];
    const uint8_t R = clamp255(yy + k_ycc.cr_r[r]);
    const uint8_t G = clamp255(yy + ((k_ycc.cb_g[b] + k_ycc.cr_g[r]) >> k_scale_bits));
    const uint8_t B = clamp255(yy + k_ycc.cb_b[b]);
    if (k) {
      o[4 * x] = (uint8_t)(255 - R);
      o[4 * x + 1] = (uint8_t)(255 - G);
      o[4 * x + 2] = (uint8_t)(255 - B);
      o[4 * x + 3] = k[x];
    } else {
      o[3 * x] = R;
      o[3 * x + 1] = G;
      o[3 * x + 2] = B;
    }
  }
}

#if CODEC_JPEG_COLOR_AVX2

// The same products as the tables, eight pixels at a time in 32-bit
// lanes; the clamp is the saturation of the packs. Returns the pixels done
// (a multiple of 8).
__attribute__((target("avx2"))) int32_t ycc_rgb_avx2(const uint8_t *y, const uint8_t *cb,
                                                     const uint8_t *cr, int32_t w, uint8_t *o) {
  const __m256i c128 = _mm256_set1_epi32(128), half = _mm256_set1_epi32(k_one_half);
  const __m256i f_r = _mm256_set1_epi32(k_fix_1_40200), f_b = _mm256_set1_epi32(k_fix_1_77200);
  const __m256i f_gr = _mm256_set1_epi32(-k_fix_0_71414), f_gb = _mm256_set1_epi32(-k_fix_0_34414);
  // Bytes R0..7 G0..7 in one register and B0..7 in another become 24
  // bytes R0 G0 B0 R1 ...: the source of output byte i is pixel i / 3.
  alignas(16) int8_t m_rg[32], m_b[32];
  for (int i = 0; i < 24; i++) {
    const int p = i / 3, ch = i % 3;
    m_rg[i] = (int8_t)(ch == 0 ? p : ch == 1 ? 8 + p : -1);
    m_b[i] = (int8_t)(ch == 2 ? p : -1);
  }
  for (int i = 24; i < 32; i++) m_rg[i] = m_b[i] = -1;
  const __m128i rg_lo = _mm_load_si128((const __m128i *)m_rg);
  const __m128i rg_hi = _mm_load_si128((const __m128i *)(m_rg + 16));
  const __m128i b_lo = _mm_load_si128((const __m128i *)m_b);
  const __m128i b_hi = _mm_load_si128((const __m128i *)(m_b + 16));
  int32_t x = 0;
  for (; x + 8 <= w; x += 8) {
    const __m256i Y = _mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(y + x)));
    const __m256i B =
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(cb + x))), c128);
    const __m256i R =
        _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64((const __m128i *)(cr + x))), c128);
    const __m256i r = _mm256_add_epi32(
        Y, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(R, f_r), half), k_scale_bits));
    const __m256i b = _mm256_add_epi32(
        Y, _mm256_srai_epi32(_mm256_add_epi32(_mm256_mullo_epi32(B, f_b), half), k_scale_bits));
    const __m256i g = _mm256_add_epi32(
        Y, _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(B, f_gb),
                                                               _mm256_mullo_epi32(R, f_gr)),
                                              half),
                             k_scale_bits));
    // 32 to 16 bits (exact) to bytes (clamped): lanes come back in order
    // after the 128-bit halves are joined.
    const __m256i rg16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(r, g), 0xD8);
    const __m256i bb16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(b, b), 0xD8);
    const __m128i rg8 =
        _mm_packus_epi16(_mm256_castsi256_si128(rg16), _mm256_extracti128_si256(rg16, 1));
    const __m128i b8 = _mm_packus_epi16(_mm256_castsi256_si128(bb16), _mm256_castsi256_si128(bb16));
    const __m128i lo = _mm_or_si128(_mm_shuffle_epi8(rg8, rg_lo), _mm_shuffle_epi8(b8, b_lo));
    const __m128i hi = _mm_or_si128(_mm_shuffle_epi8(rg8, rg_hi), _mm_shuffle_epi8(b8, b_hi));
    _mm_storeu_si128((__m128i *)(o + 3 * x), lo);
    _mm_storel_epi64((__m128i *)(o + 3 * x + 16), hi);
  }
  return x;
}

#endif

enum method { m_full, m_h2v1, m_h1v2, m_h2v2, m_replicate };

struct comp_plan {
  method m;
  int hx, vy;        // the ratios
  const uint8_t *p;  // plane: component row r at row r % ring
  size_t stride;
  int32_t ring;
  int32_t dw, dh;
  uint8_t *row;  // output row buffer, when the plane's row cannot serve
};

void h2v1_fancy(const uint8_t *in, int32_t dw, uint8_t *out) {
  int v = in[0];
  out[0] = (uint8_t)v;
  out[1] = (uint8_t)((v * 3 + in[1] + 2) >> 2);
  for (int32_t x = 1; x < dw - 1; x++) {
    v = in[x] * 3;
    out[2 * x] = (uint8_t)((v + in[x - 1] + 1) >> 2);
    out[2 * x + 1] = (uint8_t)((v + in[x + 1] + 2) >> 2);
  }
  v = in[dw - 1];
  out[2 * dw - 2] = (uint8_t)((v * 3 + in[dw - 2] + 1) >> 2);
  out[2 * dw - 1] = (uint8_t)v;
}

// near: the nearest input row; far: the one above or below it.
void h2v2_fancy(const uint8_t *near, const uint8_t *far, int32_t dw, uint8_t *out) {
  int last = near[0] * 3 + far[0];
  int cur = last;
  int next = near[1] * 3 + far[1];
  out[0] = (uint8_t)((cur * 4 + 8) >> 4);
  out[1] = (uint8_t)((cur * 3 + next + 7) >> 4);
  last = cur;
  cur = next;
  for (int32_t x = 1; x < dw - 1; x++) {
    next = near[x + 1] * 3 + far[x + 1];
    out[2 * x] = (uint8_t)((cur * 3 + last + 8) >> 4);
    out[2 * x + 1] = (uint8_t)((cur * 3 + next + 7) >> 4);
    last = cur;
    cur = next;
  }
  out[2 * dw - 2] = (uint8_t)((cur * 3 + last + 8) >> 4);
  out[2 * dw - 1] = (uint8_t)((cur * 4 + 7) >> 4);
}

void h1v2_fancy(const uint8_t *near, const uint8_t *far, int32_t dw, int bias, uint8_t *out) {
  for (int32_t x = 0; x < dw; x++) out[x] = (uint8_t)((near[x] * 3 + far[x] + bias) >> 2);
}

void replicate(const uint8_t *in, int hx, int32_t width, uint8_t *out) {
  if (hx == 1) {
    memcpy(out, in, (size_t)width);
    return;
  }
  for (int32_t x = 0; x < width; x++) out[x] = in[x / hx];
}

inline const uint8_t *plane_row(const comp_plan *c, int32_t iy) {
  return c->p + (size_t)(iy % c->ring) * c->stride;
}

// The upsampled row y of a component.
const uint8_t *comp_row(const comp_plan *c, int32_t y, int32_t width) {
  const int32_t iy = y / c->vy;
  const uint8_t *in = plane_row(c, iy);
  switch (c->m) {
    case m_full:
      return in;
    case m_h2v1:
      h2v1_fancy(in, c->dw, c->row);
      return c->row;
    case m_h1v2:
    case m_h2v2: {
      int32_t fy = (y & 1) ? iy + 1 : iy - 1;
      if (fy < 0) fy = 0;
      if (fy > c->dh - 1) fy = c->dh - 1;
      const uint8_t *far = plane_row(c, fy);
      if (c->m == m_h1v2)
        h1v2_fancy(in, far, c->dw, (y & 1) ? 2 : 1, c->row);
      else
        h2v2_fancy(in, far, c->dw, c->row);
      return c->row;
    }
    case m_replicate:
      replicate(in, c->hx, width, c->row);
      return c->row;
  }
  return in;
}

}  // namespace

int jpeg_color_supported(const jpeg_state *s) {
  for (int c = 0; c < s->ncomp; c++)
    if (s->max_h % s->comp[c].h || s->max_v % s->comp[c].v) return 0;
  return 1;
}

struct jpeg_out {
  comp_plan plan[k_jpeg_max_components];
  uint8_t *rows;  // the row buffers of the plans
  int transform;
  uint8_t *out;
  int32_t next_y;  // first output row not written yet
};

jpeg_out *jpeg_out_new(const jpeg_state *s, int transform, uint8_t *out) {
  jpeg_out *o = (jpeg_out *)calloc(1, sizeof(jpeg_out));
  const size_t row_cap = (size_t)s->mcux * (size_t)s->max_h * 8 + 16;
  if (o) o->rows = (uint8_t *)malloc(row_cap * (size_t)s->ncomp);
  if (!o || !o->rows) {
    free(o);
    return nullptr;
  }
  o->transform = transform;
  o->out = out;
  for (int c = 0; c < s->ncomp; c++) {
    const jpeg_component *cp = &s->comp[c];
    comp_plan *pl = &o->plan[c];
    pl->hx = s->max_h / cp->h;
    pl->vy = s->max_v / cp->v;
    pl->p = cp->plane;
    pl->stride = (size_t)cp->bw * 8;
    pl->ring = cp->ring;
    pl->dw = cp->dw;
    pl->dh = cp->dh;
    pl->row = o->rows + row_cap * (size_t)c;
    if (pl->hx == 1 && pl->vy == 1)
      pl->m = m_full;
    else if (pl->hx == 2 && pl->vy == 1 && cp->dw > 2)
      pl->m = m_h2v1;
    else if (pl->hx == 1 && pl->vy == 2)
      pl->m = m_h1v2;
    else if (pl->hx == 2 && pl->vy == 2 && cp->dw > 2)
      pl->m = m_h2v2;
    else
      pl->m = m_replicate;
  }
  return o;
}

void jpeg_out_free(jpeg_out *o) {
  if (o) free(o->rows);
  free(o);
}

void jpeg_out_rows(jpeg_out *o, const jpeg_state *s, int32_t my) {
  // The rows whose samples are all in the planes: a component's rows up to
  // the end of iMCU row my, less the row below that the vertical filters
  // read; all the rest after the last iMCU row.
  int32_t limit = s->height;
  if (my < s->mcuy - 1) {
    for (int c = 0; c < s->ncomp; c++) {
      const comp_plan *pl = &o->plan[c];
      const bool below = pl->m == m_h1v2 || pl->m == m_h2v2;
      const int64_t last_in = (int64_t)(my + 1) * s->comp[c].v * 8 - 1 - (below ? 1 : 0);
      const int64_t rows = (last_in + 1) * pl->vy;
      if (rows < limit) limit = (int32_t)(rows < 0 ? 0 : rows);
    }
  }
  const int32_t w = s->width;
  const int nc = s->ncomp;
  const size_t out_stride = (size_t)w * (size_t)nc;
  for (int32_t y = o->next_y; y < limit; y++) {
    const uint8_t *r[k_jpeg_max_components];
    for (int c = 0; c < nc; c++) r[c] = comp_row(&o->plan[c], y, w);
    uint8_t *out = o->out + out_stride * (size_t)y;
    if (o->transform == k_jpeg_none) {
      if (nc == 1) {
        memcpy(out, r[0], (size_t)w);
      } else {
        for (int32_t x = 0; x < w; x++)
          for (int c = 0; c < nc; c++) out[(size_t)x * nc + c] = r[c][x];
      }
      continue;
    }
    const bool ycck = o->transform == k_jpeg_ycck;
    int32_t done = 0;
#if CODEC_JPEG_COLOR_AVX2
    if (s->avx2 && !ycck) done = ycc_rgb_avx2(r[0], r[1], r[2], w, out);
#endif
    ycc_row(r[0], r[1], r[2], ycck ? r[3] : nullptr, done, w, out);
  }
  if (limit > o->next_y) o->next_y = limit;
}
