// jbig2_region: JBIG2 bitmaps, generic region decoding and generic
// refinement.
//
// Format: a generic region is coded pixel by pixel, rows top down, in the
// context of nearby pixels already decoded (pixels outside the bitmap are
// 0). Template 0 uses 16 pixels (four of them adaptive, "AT"), template 1
// 13, templates 2 and 3 ten (one adaptive each). The context's bit order is
// the one the format numbers, since typical prediction codes its row flag
// (SLTP) in one fixed context that pixels share: 0x9B25, 0x0795, 0x00E5 and
// 0x0195 for templates 0-3. With typical prediction a row whose flag flips
// LTP on repeats the row above. MMR regions are Group 4 rows, 1 for black.
//
// Refinement codes a bitmap against a reference bitmap shifted by (dx, dy):
// template 0 uses 13 pixels (two adaptive: one on the bitmap, one on the
// reference), template 1 ten. Its typical prediction flag is coded in the
// context where only the reference's centre pixel is 1; with LTP on, a
// pixel whose 3 x 3 reference neighbourhood is of one colour takes it
// uncoded.
//
// Algorithm: with the adaptive pixels at their nominal places, each
// template's pixels form one run per row, so the context is shifted one
// place per pixel and only the run's newest pixel of each row is read;
// other adaptive pixels are read one by one.
#include "codec/jbig2_region.h"

#include <cstdlib>
#include <cstring>

#include "codec/ccitt.h"

bool jbig2_bitmap_new(jbig2_bitmap *b, int32_t w, int32_t h, int fill) {
  *b = jbig2_bitmap{0, 0, 0, nullptr};
  if (w < 0 || h < 0 || w > k_jbig2_max_side || h > k_jbig2_max_side) return false;
  const uint32_t stride = uint32_t((int64_t(w) + 7) / 8);
  const uint64_t bytes = uint64_t(stride) * uint64_t(h);
  if (bytes * 8 > k_jbig2_max_pixels + 8 * uint64_t(h)) return false;
  if (bytes) {
    b->data = static_cast<uint8_t *>(std::malloc(bytes));
    if (!b->data) return false;
  }
  b->w = w;
  b->h = h;
  b->stride = stride;
  jbig2_bitmap_fill(b, fill);
  return true;
}

void jbig2_bitmap_free(jbig2_bitmap *b) {
  std::free(b->data);
  *b = jbig2_bitmap{0, 0, 0, nullptr};
}

void jbig2_bitmap_fill(jbig2_bitmap *b, int fill) {
  if (!b->data) return;
  std::memset(b->data, fill ? 0xFF : 0, uint64_t(b->stride) * uint64_t(b->h));
  if (fill && (b->w & 7))
    for (int32_t y = 0; y < b->h; y++)
      b->data[uint64_t(y) * b->stride + b->stride - 1] &= uint8_t(0xFF << (8 - (b->w & 7)));
}

// Eight bits of row r (stride bytes) starting at bit s, which may be
// negative; bits outside the row are 0.
static inline uint32_t bits8(const uint8_t *r, uint32_t stride, int64_t s) {
  if (s < 0) return s > -8 ? uint32_t(r[0]) >> (-s) : 0;
  const uint64_t b = uint64_t(s) >> 3;
  const int sh = int(s & 7);
  uint32_t v = b < stride ? uint32_t(r[b]) << sh : 0;
  if (sh && b + 1 < stride) v |= uint32_t(r[b + 1]) >> (8 - sh);
  return v & 0xFF;
}

void jbig2_compose(jbig2_bitmap *dst, const jbig2_bitmap *src, int64_t x, int64_t y, int op) {
  if (!dst->data || !src->data) return;
  const int64_t x0 = x < 0 ? 0 : x, x1 = x + src->w < dst->w ? x + src->w : dst->w;
  const int64_t y0 = y < 0 ? 0 : y, y1 = y + src->h < dst->h ? y + src->h : dst->h;
  if (x0 >= x1 || y0 >= y1) return;
  const int64_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  for (int64_t yy = y0; yy < y1; yy++) {
    uint8_t *d = dst->data + uint64_t(yy) * dst->stride;
    const uint8_t *s = src->data + uint64_t(yy - y) * src->stride;
    for (int64_t b = b0; b <= b1; b++) {
      uint32_t m = 0xFF;
      if (b == b0) m &= 0xFFu >> (x0 & 7);
      if (b == b1) m &= (0xFF00u >> (((x1 - 1) & 7) + 1)) & 0xFF;
      const uint32_t v = bits8(s, src->stride, b * 8 - x);
      uint32_t o = d[b];
      switch (op) {
        case jbig2_or:
          o |= v & m;
          break;
        case jbig2_and:
          o &= v | ~m;
          break;
        case jbig2_xor:
          o ^= v & m;
          break;
        case jbig2_xnor:
          o ^= ~v & m;
          break;
        default:
          o = (o & ~m) | (v & m);
          break;
      }
      d[b] = uint8_t(o);
    }
  }
}

bool jbig2_bitmap_crop(const jbig2_bitmap *src, int64_t x, int64_t y, int32_t w, int32_t h,
                       jbig2_bitmap *out) {
  if (!jbig2_bitmap_new(out, w, h, 0)) return false;
  jbig2_compose(out, src, -x, -y, jbig2_replace);
  return true;
}

// ---------------------------------------------------------------------------
// Generic regions

// One row's run of context pixels: the rightmost at x + right sits at bit
// low, the others above it leftwards; count 0 when the row has none.
struct run {
  int right, low, count;
};

// index: GBTEMPLATE. The runs of rows y, y - 1, y - 2, with the adaptive
// pixels apart (base) or at their nominal places, folded in (nominal).
struct tmpl_layout {
  run base[3], nominal[3];
  int at_count;
  int at_bit[4];
  int32_t at_nominal[8];
  uint16_t sltp;
};
static constexpr tmpl_layout k_layout[4] = {
    {{{-1, 0, 4}, {2, 5, 5}, {1, 12, 3}},
     {{-1, 0, 4}, {3, 4, 7}, {2, 11, 5}},
     4,
     {4, 10, 11, 15},
     {3, -1, -3, -1, 2, -2, -2, -2},
     0x9B25},
    {{{-1, 0, 3}, {2, 4, 5}, {2, 9, 4}},
     {{-1, 0, 3}, {3, 3, 6}, {2, 9, 4}},
     1,
     {3, 0, 0, 0},
     {3, -1, 0, 0, 0, 0, 0, 0},
     0x0795},
    {{{-1, 0, 2}, {1, 3, 4}, {1, 7, 3}},
     {{-1, 0, 2}, {2, 2, 5}, {1, 7, 3}},
     1,
     {2, 0, 0, 0},
     {2, -1, 0, 0, 0, 0, 0, 0},
     0x00E5},
    {{{-1, 0, 4}, {1, 5, 5}, {0, 0, 0}},
     {{-1, 0, 4}, {2, 4, 6}, {0, 0, 0}},
     1,
     {4, 0, 0, 0},
     {2, -1, 0, 0, 0, 0, 0, 0},
     0x0195},
};

static inline uint32_t row_pixel(const uint8_t *r, int32_t w, int64_t x) {
  if (!r || x < 0 || x >= w) return 0;
  return (r[x >> 3] >> (7 - (x & 7))) & 1;
}

static inline uint32_t run_mask(const run &r) {
  return r.count ? ((1u << r.count) - 1) << r.low : 0;
}

void jbig2_generic_decode(jbig2_mq *d, uint8_t *cx, const jbig2_generic &g, jbig2_bitmap *out) {
  if (!out->data) return;
  const tmpl_layout &L = k_layout[g.tmpl & 3];
  const int n_at = L.at_count;
  const bool nominal = std::memcmp(g.at, L.at_nominal, sizeof(int32_t) * size_t(2 * n_at)) == 0;
  const run *rs = nominal ? L.nominal : L.base;
  const int32_t w = out->w;
  const uint32_t stride = out->stride;
  // After a shift, each run keeps its bits but its lowest.
  const uint32_t m0 = run_mask(rs[0]), m1 = run_mask(rs[1]), m2 = run_mask(rs[2]);
  const uint32_t keep = ((m0 << 1) & m0) | ((m1 << 1) & m1) | ((m2 << 1) & m2);
  const int r1 = rs[1].right, l1 = rs[1].low, r2 = rs[2].right, l2 = rs[2].low;
  const bool has2 = rs[2].count > 0;
  int ltp = 0;
  for (int32_t y = 0; y < out->h; y++) {
    uint8_t *row = out->data + uint64_t(y) * stride;
    const uint8_t *up1 = y >= 1 ? row - stride : nullptr;
    const uint8_t *up2 = y >= 2 ? row - 2 * uint64_t(stride) : nullptr;
    if (g.tpgdon) {
      ltp ^= jbig2_mq_decode(d, &cx[L.sltp]);
      if (ltp) {
        if (up1)
          std::memcpy(row, up1, stride);
        else
          std::memset(row, 0, stride);
        continue;
      }
    }
    const uint8_t *skip =
        g.skip && y < g.skip->h ? g.skip->data + uint64_t(y) * g.skip->stride : nullptr;
    // The context at x = 0: the runs of the rows above.
    uint32_t c = 0;
    for (int k = 0; k < rs[1].count; k++) c |= row_pixel(up1, w, rs[1].right - k) << (l1 + k);
    for (int k = 0; k < rs[2].count; k++) c |= row_pixel(up2, w, rs[2].right - k) << (l2 + k);
    std::memset(row, 0, stride);
    for (int32_t x = 0; x < w; x++) {
      uint32_t bit = 0;
      if (!skip || !((skip[x >> 3] >> (7 - (x & 7))) & 1)) {
        uint32_t ctx = c;
        if (!nominal)
          for (int i = 0; i < n_at; i++) {
            const int64_t ax = int64_t(x) + g.at[2 * i], ay = int64_t(y) + g.at[2 * i + 1];
            if (ay >= 0 && ax >= 0 && ax < w && (ay < y || ax < x))
              ctx |= ((out->data[uint64_t(ay) * stride + uint64_t(ax >> 3)] >> (7 - (ax & 7))) & 1)
                     << L.at_bit[i];
          }
        bit = uint32_t(jbig2_mq_decode(d, &cx[ctx]));
      }
      // Written at once: an adaptive pixel may lie left on this row.
      row[x >> 3] |= uint8_t(bit << (7 - (x & 7)));
      c = ((c << 1) & keep) | bit | row_pixel(up1, w, int64_t(x) + 1 + r1) << l1;
      if (has2) c |= row_pixel(up2, w, int64_t(x) + 1 + r2) << l2;
    }
  }
}

bool jbig2_mmr_decode(const uint8_t *src, uint64_t len, bool eofb, jbig2_bitmap *out,
                      uint64_t *used) {
  *used = 0;
  if (!out->data) return true;
  (void)eofb;  // an EOFB is taken wherever it follows the rows
  codec_ccitt_params p = k_ccitt_defaults;
  p.k = -1;
  p.columns = out->w;
  p.rows = out->h;
  p.black_is_1 = 1;
  return codec_ccitt_decode_used(src, len, &p, out->data, uint64_t(out->stride) * out->h, nullptr,
                                 used) >= 0;
}

// ---------------------------------------------------------------------------
// Refinement

void jbig2_refine_decode(jbig2_mq *d, uint8_t *cx, const jbig2_refine &r, jbig2_bitmap *out) {
  if (!out->data) return;
  const jbig2_bitmap *ref = r.ref;
  const bool t0 = r.tmpl == 0;
  const uint32_t sltp = t0 ? 0x100 : 0x080;
  int ltp = 0;
  for (int32_t y = 0; y < out->h; y++) {
    if (r.tpgron) ltp ^= jbig2_mq_decode(d, &cx[sltp]);
    uint8_t *row = out->data + uint64_t(y) * out->stride;
    std::memset(row, 0, out->stride);
    const int64_t ry = int64_t(y) - r.dy;
    for (int32_t x = 0; x < out->w; x++) {
      const int64_t rx = int64_t(x) - r.dx;
      int bit = -1;
      if (ltp) {
        const int v = jbig2_pixel(ref, rx, ry);
        bool same = true;
        for (int j = -1; j <= 1 && same; j++)
          for (int i = -1; i <= 1 && same; i++) same = jbig2_pixel(ref, rx + i, ry + j) == v;
        if (same) bit = v;
      }
      if (bit < 0) {
        uint32_t c;
        if (t0) {
          c = uint32_t(jbig2_pixel(out, x - 1, y)) | uint32_t(jbig2_pixel(out, x + 1, y - 1)) << 1 |
              uint32_t(jbig2_pixel(out, x, y - 1)) << 2 |
              uint32_t(jbig2_pixel(out, int64_t(x) + r.at[0], int64_t(y) + r.at[1])) << 3 |
              uint32_t(jbig2_pixel(ref, rx + 1, ry + 1)) << 4 |
              uint32_t(jbig2_pixel(ref, rx, ry + 1)) << 5 |
              uint32_t(jbig2_pixel(ref, rx - 1, ry + 1)) << 6 |
              uint32_t(jbig2_pixel(ref, rx + 1, ry)) << 7 |
              uint32_t(jbig2_pixel(ref, rx, ry)) << 8 |
              uint32_t(jbig2_pixel(ref, rx - 1, ry)) << 9 |
              uint32_t(jbig2_pixel(ref, rx + 1, ry - 1)) << 10 |
              uint32_t(jbig2_pixel(ref, rx, ry - 1)) << 11 |
              uint32_t(jbig2_pixel(ref, rx + r.at[2], ry + r.at[3])) << 12;
        } else {
          c = uint32_t(jbig2_pixel(out, x - 1, y)) | uint32_t(jbig2_pixel(out, x + 1, y - 1)) << 1 |
              uint32_t(jbig2_pixel(out, x, y - 1)) << 2 |
              uint32_t(jbig2_pixel(out, x - 1, y - 1)) << 3 |
              uint32_t(jbig2_pixel(ref, rx + 1, ry + 1)) << 4 |
              uint32_t(jbig2_pixel(ref, rx, ry + 1)) << 5 |
              uint32_t(jbig2_pixel(ref, rx + 1, ry)) << 6 |
              uint32_t(jbig2_pixel(ref, rx, ry)) << 7 |
              uint32_t(jbig2_pixel(ref, rx - 1, ry)) << 8 |
              uint32_t(jbig2_pixel(ref, rx, ry - 1)) << 9;
        }
        bit = jbig2_mq_decode(d, &cx[c]);
      }
      if (bit) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  }
}
