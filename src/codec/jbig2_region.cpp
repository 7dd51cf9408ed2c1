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
    // Zeroed memory comes from calloc, often without a pass over it.
    b->data = static_cast<uint8_t *>(fill ? std::malloc(bytes) : std::calloc(bytes, 1));
    if (!b->data) return false;
  }
  b->w = w;
  b->h = h;
  b->stride = stride;
  if (fill) jbig2_bitmap_fill(b, fill);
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

// dst op= v under mask m (bits of m set: the pixels drawn).
static inline uint8_t combine(uint32_t o, uint32_t v, uint32_t m, int op) {
  switch (op) {
    case jbig2_or:
      return uint8_t(o | (v & m));
    case jbig2_and:
      return uint8_t(o & (v | ~m));
    case jbig2_xor:
      return uint8_t(o ^ (v & m));
    case jbig2_xnor:
      return uint8_t(o ^ (~v & m));
    default:
      return uint8_t((o & ~m) | (v & m));
  }
}

// One row: src's bits from bit s0 on (s0 may be negative: bits before the
// row are 0) onto dst's bytes b0..b1, masked at both ends.
template <int Op>
static inline void compose_row(uint8_t *d, const uint8_t *s, uint32_t stride, int64_t s0,
                               int64_t b0, int64_t b1, uint32_t first, uint32_t last) {
  if (b0 == b1) {
    d[b0] = combine(d[b0], bits8(s, stride, s0), first & last, Op);
    return;
  }
  d[b0] = combine(d[b0], bits8(s, stride, s0), first, Op);
  int64_t at = s0 + 8;
  const int64_t inner_end = b1;  // bytes b0 + 1 .. b1 - 1 are whole
  if ((at & 7) == 0) {           // whole source bytes
    const uint8_t *p = s + (at >> 3);
    for (int64_t b = b0 + 1; b < inner_end; b++) d[b] = combine(d[b], *p++, 0xFF, Op);
  } else {
    const int sh = int(at & 7);
    // at > 0 here: the first byte took the bits before it.
    uint64_t i = uint64_t(at >> 3);
    for (int64_t b = b0 + 1; b < inner_end; b++, i++) {
      const uint32_t v =
          (uint32_t(s[i]) << sh | (i + 1 < stride ? uint32_t(s[i + 1]) : 0u) >> (8 - sh)) & 0xFF;
      d[b] = combine(d[b], v, 0xFF, Op);
    }
  }
  d[b1] = combine(d[b1], bits8(s, stride, s0 + 8 * (b1 - b0)), last, Op);
}

template <int Op>
static void compose_op(jbig2_bitmap *dst, const jbig2_bitmap *src, int64_t x, int64_t x0,
                       int64_t x1, int64_t y, int64_t y0, int64_t y1) {
  const int64_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
  const uint32_t first = 0xFFu >> (x0 & 7), last = (0xFF00u >> (((x1 - 1) & 7) + 1)) & 0xFF;
  for (int64_t yy = y0; yy < y1; yy++)
    compose_row<Op>(dst->data + uint64_t(yy) * dst->stride,
                    src->data + uint64_t(yy - y) * src->stride, src->stride, b0 * 8 - x, b0, b1,
                    first, last);
}

// OR and XOR with the source wholly inside dst across: its 0 bits (the
// padding past its width among them) change nothing, so each source byte
// goes into two destination bytes unmasked.
template <int Op>
static void compose_inside(jbig2_bitmap *dst, const jbig2_bitmap *src, int64_t x, int64_t y0,
                           int64_t y1, int64_t y) {
  const int sh = int(x & 7);
  const uint64_t j0 = uint64_t(x >> 3), ds = dst->stride, n = src->stride;
  for (int64_t yy = y0; yy < y1; yy++) {
    uint8_t *d = dst->data + uint64_t(yy) * ds + j0;
    const uint8_t *s = src->data + uint64_t(yy - y) * n;
    const uint64_t room = ds - j0;  // destination bytes from d on
    for (uint64_t i = 0; i < n; i++) {
      const uint32_t v = s[i];
      if (Op == jbig2_or) {
        d[i] |= uint8_t(v >> sh);
        if (sh && i + 1 < room) d[i + 1] |= uint8_t(v << (8 - sh));
      } else {
        d[i] ^= uint8_t(v >> sh);
        if (sh && i + 1 < room) d[i + 1] ^= uint8_t(v << (8 - sh));
      }
    }
  }
}

void jbig2_compose(jbig2_bitmap *dst, const jbig2_bitmap *src, int64_t x, int64_t y, int op) {
  if (!dst->data || !src->data) return;
  const int64_t x0 = x < 0 ? 0 : x, x1 = x + src->w < dst->w ? x + src->w : dst->w;
  const int64_t y0 = y < 0 ? 0 : y, y1 = y + src->h < dst->h ? y + src->h : dst->h;
  if (x0 >= x1 || y0 >= y1) return;
  if (x >= 0 && x + src->w <= dst->w && (op == jbig2_or || op == jbig2_xor)) {
    if (op == jbig2_or)
      compose_inside<jbig2_or>(dst, src, x, y0, y1, y);
    else
      compose_inside<jbig2_xor>(dst, src, x, y0, y1, y);
    return;
  }
  switch (op) {
    case jbig2_or:
      compose_op<jbig2_or>(dst, src, x, x0, x1, y, y0, y1);
      break;
    case jbig2_and:
      compose_op<jbig2_and>(dst, src, x, x0, x1, y, y0, y1);
      break;
    case jbig2_xor:
      compose_op<jbig2_xor>(dst, src, x, x0, x1, y, y0, y1);
      break;
    case jbig2_xnor:
      compose_op<jbig2_xnor>(dst, src, x, x0, x1, y, y0, y1);
      break;
    default:
      compose_op<jbig2_replace>(dst, src, x, x0, x1, y, y0, y1);
      break;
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

// The context of pixel 0 of a row: the runs of the rows above.
static inline uint32_t row_start(const run *rs, const uint8_t *up1, const uint8_t *up2, int32_t w) {
  uint32_t c = 0;
  for (int k = 0; k < rs[1].count; k++) c |= row_pixel(up1, w, rs[1].right - k) << (rs[1].low + k);
  for (int k = 0; k < rs[2].count; k++) c |= row_pixel(up2, w, rs[2].right - k) << (rs[2].low + k);
  return c;
}

// Typical prediction's row: true when the row repeats the one above (done).
static inline bool typical_row(jbig2_mq *m, uint8_t *cx, uint32_t sltp, int *ltp, uint8_t *row,
                               const uint8_t *up1, uint32_t stride) {
  *ltp ^= jbig2_mq_decode(m, &cx[sltp]);
  if (!*ltp) return false;
  if (up1)
    std::memcpy(row, up1, stride);
  else
    std::memset(row, 0, stride);
  return true;
}

// The fast loop: template T with its nominal adaptive pixels and no skip
// bitmap. Eight pixels a byte; the rows above are read sixteen bits at a
// time (their bits past the width are 0); the decoder's registers stay in
// a local copy.
template <int T>
static void generic_nominal(jbig2_mq *d, uint8_t *cx, bool tpgdon, jbig2_bitmap *out) {
  constexpr run r0 = k_layout[T].nominal[0], ra = k_layout[T].nominal[1],
                rb = k_layout[T].nominal[2];
  constexpr uint32_t m0 = r0.count ? ((1u << r0.count) - 1) << r0.low : 0;
  constexpr uint32_t ma = ((1u << ra.count) - 1) << ra.low;
  constexpr uint32_t mb = rb.count ? ((1u << rb.count) - 1) << rb.low : 0;
  constexpr uint32_t keep = ((m0 << 1) & m0) | ((ma << 1) & ma) | ((mb << 1) & mb);
  // The bits of the rows above that enter the context over a byte's pixels.
  constexpr uint32_t white1 = 0xFFu << (7 - ra.right);
  constexpr uint32_t white2 = rb.count ? 0xFFu << (7 - rb.right) : 0;
  jbig2_mq m = *d;
  const int32_t w = out->w;
  const uint32_t stride = out->stride;
  int ltp = 0;
  for (int32_t y = 0; y < out->h; y++) {
    uint8_t *row = out->data + uint64_t(y) * stride;
    const uint8_t *up1 = y >= 1 ? row - stride : nullptr;
    const uint8_t *up2 = y >= 2 ? row - 2 * uint64_t(stride) : nullptr;
    if (tpgdon && typical_row(&m, cx, k_layout[T].sltp, &ltp, row, up1, stride)) continue;
    uint32_t c = row_start(k_layout[T].nominal, up1, up2, w);
    for (uint32_t bx = 0; bx < stride; bx++) {
      const bool more = bx + 1 < stride;
      const uint32_t w1 = up1 ? uint32_t(up1[bx]) << 8 | (more ? up1[bx + 1] : 0u) : 0;
      const uint32_t w2 = rb.count && up2 ? uint32_t(up2[bx]) << 8 | (more ? up2[bx + 1] : 0u) : 0;
      const int n = more ? 8 : int(w - int32_t(8 * bx));
      // White on white: in the all-white context, eight MPS decisions of 0
      // that need no renormalisation leave that context's state as it is,
      // so they are taken at once: A and C both fall by 8 Qe.
      if (c == 0 && n == 8 && !(cx[0] & 1) && !(w1 & white1) && !(w2 & white2)) {
        const uint32_t q8 = 8u * k_jbig2_qe[cx[0] >> 1].qe;
        if (m.a >= 0x8000 + q8 && (m.c >> 16) >= q8) {
          m.a -= q8;
          m.c -= q8 << 16;
          row[bx] = 0;
          continue;
        }
      }
      uint32_t acc = 0;
      for (int k = 0; k < n; k++) {
        const uint32_t bit = uint32_t(jbig2_mq_decode(&m, &cx[c]));
        acc |= bit << (7 - k);
        c = ((c << 1) & keep) | bit | ((w1 >> (14 - k - ra.right)) & 1) << ra.low;
        if (rb.count) c |= ((w2 >> (14 - k - rb.right)) & 1) << rb.low;
      }
      row[bx] = uint8_t(acc);
    }
  }
  *d = m;
}

void jbig2_generic_decode(jbig2_mq *d, uint8_t *cx, const jbig2_generic &g, jbig2_bitmap *out) {
  if (!out->data) return;
  const tmpl_layout &L = k_layout[g.tmpl & 3];
  const int n_at = L.at_count;
  const bool nominal = std::memcmp(g.at, L.at_nominal, sizeof(int32_t) * size_t(2 * n_at)) == 0;
  if (nominal && !g.skip) {
    switch (g.tmpl & 3) {
      case 0:
        generic_nominal<0>(d, cx, g.tpgdon, out);
        return;
      case 1:
        generic_nominal<1>(d, cx, g.tpgdon, out);
        return;
      case 2:
        generic_nominal<2>(d, cx, g.tpgdon, out);
        return;
      default:
        generic_nominal<3>(d, cx, g.tpgdon, out);
        return;
    }
  }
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
    if (g.tpgdon && typical_row(d, cx, L.sltp, &ltp, row, up1, stride)) continue;
    const uint8_t *skip =
        g.skip && y < g.skip->h ? g.skip->data + uint64_t(y) * g.skip->stride : nullptr;
    uint32_t c = row_start(rs, up1, up2, w);
    std::memset(row, 0, stride);
    for (int32_t x = 0; x < w; x++) {
      uint32_t bit = 0;
      if (!skip || !((skip[x >> 3] >> (7 - (x & 7))) & 1)) {
        uint32_t ctx = c;
        if (!nominal)
          for (int i = 0; i < n_at; i++) {
            const int64_t ax = int64_t(x) + g.at[2 * i], ay = int64_t(y) + g.at[2 * i + 1];
            // Only pixels already decoded: above, or left on this row.
            if (ay >= 0 && ax >= 0 && ax < w && (ay < y || (ay == y && ax < x)))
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
