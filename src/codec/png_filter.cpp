// png_filter: reverses one row of PNG filtering (filter method 0).
//
// Algorithm: each byte x of a filtered row is the difference between the
// original byte and a prediction from its left neighbour a (bpp bytes back
// in this row), the byte above b and the byte above-left c; reconstruction
// adds the prediction back, modulo 256, left to right: Sub predicts a, Up
// b, Average floor((a + b) / 2) (summed without overflow), Paeth whichever
// of a, b, c is nearest to a + b - c, ties going to a, then b.
//
// Format corners relied on:
// - Missing neighbours are zero: the first bpp bytes have no a or c, the
//   first row has no b or c. So Up on the first row is None, and Paeth on
//   the first row is Sub (b = c = 0 makes a the nearest), and within the
//   first pixel Paeth predicts b (a = c = 0).
// - The filters work on bytes, whatever the sample depth: bpp is the byte
//   distance of the pixel to the left, at least 1.
//
// The forward direction (the encoder's) has no chain: each byte depends on
// unfiltered bytes only, so it is plain loops, and the choice of filter
// sums the five candidates' magnitudes in one pass over the row.
//
// Speed: Sub, Average and Paeth carry a chain from each byte to the one
// bpp bytes later. For bpp 1 to 8 the row is walked a pixel at a time with
// the left and upper-left pixels kept in registers (one template per bpp),
// so the chain is the arithmetic alone rather than a store and a reload.
// From 3 bytes on, with SSE2, a whole pixel is one vector: Sub and Average
// take a few byte operations per pixel, Paeth works on 16-bit lanes and
// picks its predictor with compares and masks. For 1 and 2 bytes the
// scalar chains, running side by side, are faster. Paeth is computed
// without branches. Wider pixels take the plain loops. The plain algorithm
// is the reference in the module's tests, which check the two agree on
// random rows.
#include "codec/png_filter.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int k_widest_template = 8;  // pixels of 1..8 bytes get their own loop

// The Paeth predictor with its distances taken from b - c and a - c:
// |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |b - c + a - c|.
inline int paeth(int a, int b, int c) {
  const int pb_c = b - c, pa_c = a - c;
  const int pa = abs(pb_c), pb = abs(pa_c), pc = abs(pb_c + pa_c);
  const int ab = pb < pa ? b : a;
  const int dab = pb < pa ? pb : pa;
  return pc < dab ? c : ab;
}

enum row_kind { k_sub, k_avg_first, k_avg, k_paeth };

// Prediction of one byte from a (left), b (above), c (above-left).
template <row_kind kind>
inline int predict(int a, int b, int c) {
  if (kind == k_sub) return a;
  if (kind == k_avg_first) return a >> 1;
  if (kind == k_avg) return (a + b) >> 1;
  return paeth(a, b, c);
}

// Bytes bpp..n-1 of a row whose first bpp bytes (or all n, when n <= B) are
// already in out, for pixels of B bytes. up is read only by k_avg and
// k_paeth. Kept out of line: a loop this short runs measurably faster with
// the alignment of a function of its own.
template <int B, row_kind kind>
__attribute__((noinline)) void walk(const uint8_t *in, uint8_t *out, const uint8_t *up,
                                    uint64_t n) {
  if (n <= uint64_t(B)) return;
  int a[B], c[B];
  for (int k = 0; k < B; k++) {
    a[k] = out[k];
    c[k] = kind == k_avg || kind == k_paeth ? up[k] : 0;
  }
  uint64_t i = B;
  for (; i + B <= n; i += B) {
    for (int k = 0; k < B; k++) {
      const int b = kind == k_avg || kind == k_paeth ? up[i + k] : 0;
      int v;
      // Average as floor((a + 2x + b) / 2), which is x + floor((a + b) / 2)
      // with one step less in the chain through a.
      if (kind == k_avg)
        v = ((a[k] + (2 * in[i + k] + b)) >> 1) & 0xFF;
      else
        v = (in[i + k] + predict<kind>(a[k], b, c[k])) & 0xFF;
      out[i + k] = uint8_t(v);
      a[k] = v;
      c[k] = b;
    }
  }
  // A partial last pixel, byte by byte from the bytes already written (not
  // from a and c: indexing them here would keep them out of registers).
  for (; i < n; i++) {
    const int b = kind == k_avg || kind == k_paeth ? up[i] : 0;
    const int cc = kind == k_avg || kind == k_paeth ? up[i - B] : 0;
    out[i] = uint8_t(in[i] + predict<kind>(out[i - B], b, cc));
  }
}

#if defined(__SSE2__)
// One pixel of B (3..8) bytes in the low bytes of a vector, the rest zero;
// exactly B bytes are read or written. Whole loads and stores of 2, 4 and 8
// bytes, little-endian (as every SSE2 machine is), so that nothing goes
// through memory byte by byte; 7 bytes are two overlapping 4-byte halves.
template <int B>
inline __m128i load_px(const uint8_t *p) {
  static_assert(B >= 3 && B <= 8, "pixels of 3..8 bytes");
  uint64_t v;
  if (B == 8) {
    memcpy(&v, p, 8);
  } else {
    uint32_t lo = 0, hi = 0;
    if (B == 3) {
      uint16_t w;
      memcpy(&w, p, 2);
      lo = w;
      hi = p[2];
    } else {
      memcpy(&lo, p, 4);
      if (B == 5) hi = p[4];
      if (B == 6) {
        uint16_t w;
        memcpy(&w, p + 4, 2);
        hi = w;
      }
      if (B == 7) {
        memcpy(&hi, p + 3, 4);
        hi >>= 8;
      }
    }
    v = lo | uint64_t(hi) << (B == 3 ? 16 : 32);
  }
  return _mm_cvtsi64_si128(int64_t(v));
}

template <int B>
inline void store_px(uint8_t *p, __m128i x) {
  const uint64_t v = uint64_t(_mm_cvtsi128_si64(x));
  if (B == 8) {
    memcpy(p, &v, 8);
  } else if (B == 3) {
    const uint16_t w = uint16_t(v);
    memcpy(p, &w, 2);
    p[2] = uint8_t(v >> 16);
  } else {
    const uint32_t lo = uint32_t(v);
    memcpy(p, &lo, 4);
    if (B == 5) p[4] = uint8_t(v >> 32);
    if (B == 6) {
      const uint16_t w = uint16_t(v >> 32);
      memcpy(p + 4, &w, 2);
    }
    if (B == 7) {
      const uint32_t hi = uint32_t(v >> 24);
      memcpy(p + 3, &hi, 4);
    }
  }
}

// walk() with one vector per pixel.
template <int B, row_kind kind>
void walk_vec(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t n) {
  if (n <= uint64_t(B)) return;
  const __m128i zero = _mm_setzero_si128();
  // Sub and Average keep the left pixel as bytes, Paeth as 16-bit lanes.
  __m128i a = load_px<B>(out);
  __m128i c = zero;
  if (kind == k_paeth) {
    a = _mm_unpacklo_epi8(a, zero);
    c = _mm_unpacklo_epi8(load_px<B>(up), zero);
  }
  uint64_t i = B;
  for (; i + B <= n; i += B) {
    const __m128i x = load_px<B>(in + i);
    if (kind == k_sub) {
      a = _mm_add_epi8(x, a);
      store_px<B>(out + i, a);
    } else if (kind == k_avg_first) {
      // a >> 1 per byte: shift 16-bit lanes, drop the bit from the byte above.
      a = _mm_add_epi8(x, _mm_and_si128(_mm_srli_epi16(a, 1), _mm_set1_epi8(0x7F)));
      store_px<B>(out + i, a);
    } else if (kind == k_avg) {
      // floor((a + b) / 2): the rounded-up average less the bit it added.
      const __m128i b = load_px<B>(up + i);
      const __m128i carry = _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1));
      a = _mm_add_epi8(x, _mm_sub_epi8(_mm_avg_epu8(a, b), carry));
      store_px<B>(out + i, a);
    } else {
      const __m128i b = _mm_unpacklo_epi8(load_px<B>(up + i), zero);
      const __m128i b_c = _mm_sub_epi16(b, c), a_c = _mm_sub_epi16(a, c);
      const __m128i s = _mm_add_epi16(b_c, a_c);
      const __m128i pa = _mm_max_epi16(b_c, _mm_sub_epi16(zero, b_c));  // |p - a|
      const __m128i pb = _mm_max_epi16(a_c, _mm_sub_epi16(zero, a_c));  // |p - b|
      const __m128i pc = _mm_max_epi16(s, _mm_sub_epi16(zero, s));      // |p - c|
      const __m128i take_b = _mm_cmplt_epi16(pb, pa);
      const __m128i ab = _mm_or_si128(_mm_and_si128(take_b, b), _mm_andnot_si128(take_b, a));
      const __m128i take_c = _mm_cmplt_epi16(pc, _mm_min_epi16(pa, pb));
      const __m128i pred = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, ab));
      a = _mm_and_si128(_mm_add_epi16(_mm_unpacklo_epi8(x, zero), pred), _mm_set1_epi16(0xFF));
      store_px<B>(out + i, _mm_packus_epi16(a, a));
      c = b;
    }
  }
  // A partial last pixel, byte by byte from the bytes already written.
  for (; i < n; i++) {
    const int b = kind == k_avg || kind == k_paeth ? up[i] : 0;
    const int cc = kind == k_avg || kind == k_paeth ? up[i - B] : 0;
    out[i] = uint8_t(in[i] + predict<kind>(out[i - B], b, cc));
  }
}
#endif

// Pixels of 3..8 bytes: vectors where there are any.
template <int B, row_kind kind>
inline void walk_wide(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t n) {
#if defined(__SSE2__)
  walk_vec<B, kind>(in, out, up, n);
#else
  walk<B, kind>(in, out, up, n);
#endif
}

// The same for any bpp, byte by byte from out.
template <row_kind kind>
void walk_any(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t n, uint64_t bpp) {
  for (uint64_t i = bpp; i < n; i++) {
    const int b = kind == k_avg || kind == k_paeth ? up[i] : 0;
    const int c = kind == k_avg || kind == k_paeth ? up[i - bpp] : 0;
    out[i] = uint8_t(in[i] + predict<kind>(out[i - bpp], b, c));
  }
}

template <row_kind kind>
void walk_bpp(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t n, int bpp) {
  switch (bpp) {
    case 1:
      return walk<1, kind>(in, out, up, n);
    case 2:
      return walk<2, kind>(in, out, up, n);
    case 3:
      return walk_wide<3, kind>(in, out, up, n);
    case 4:
      return walk_wide<4, kind>(in, out, up, n);
    case 5:
      return walk_wide<5, kind>(in, out, up, n);
    case 6:
      return walk_wide<6, kind>(in, out, up, n);
    case 7:
      return walk_wide<7, kind>(in, out, up, n);
    case 8:
      return walk_wide<8, kind>(in, out, up, n);
    default:
      return walk_any<kind>(in, out, up, n, uint64_t(bpp));
  }
  static_assert(k_widest_template == 8, "one case per template width");
}

}  // namespace

void codec_png_unfilter_row(int type, const uint8_t *in, uint8_t *out, const uint8_t *prev_or_null,
                            uint64_t row_len, int bpp) {
  if (row_len == 0) return;
  if (bpp < 1) bpp = 1;
  const uint8_t *up = prev_or_null;
  const uint64_t n = row_len;
  const uint64_t head = uint64_t(bpp) < n ? uint64_t(bpp) : n;  // bytes without a left neighbour
  switch (type) {
    case 1:  // Sub
      if (out != in) memmove(out, in, head);
      return walk_bpp<k_sub>(in, out, up, n, bpp);
    case 2:  // Up
      if (!up) break;
      for (uint64_t i = 0; i < n; i++) out[i] = uint8_t(in[i] + up[i]);
      return;
    case 3:  // Average
      if (!up) {
        if (out != in) memmove(out, in, head);
        return walk_bpp<k_avg_first>(in, out, up, n, bpp);
      }
      for (uint64_t i = 0; i < head; i++) out[i] = uint8_t(in[i] + (up[i] >> 1));
      return walk_bpp<k_avg>(in, out, up, n, bpp);
    case 4:  // Paeth
      if (!up) {
        if (out != in) memmove(out, in, head);
        return walk_bpp<k_sub>(in, out, up, n, bpp);
      }
      for (uint64_t i = 0; i < head; i++) out[i] = uint8_t(in[i] + up[i]);
      return walk_bpp<k_paeth>(in, out, up, n, bpp);
    default:
      break;
  }
  if (out != in) memmove(out, in, n);  // None, Up on the first row, other types
}

namespace {

// |v| of a filtered byte read as signed: v for 0..128, 256 - v above.
inline unsigned magnitude(uint8_t v) { return v < 128 ? v : 256u - v; }

// The unfiltered neighbours of byte j: a left, b above, c above-left.
inline void neighbours(const uint8_t *row, const uint8_t *up, uint64_t j, uint64_t step, int *a,
                       int *b, int *c) {
  *a = j >= step ? row[j - step] : 0;
  *b = up ? up[j] : 0;
  *c = up && j >= step ? up[j - step] : 0;
}

}  // namespace

void codec_png_filter_span(int type, const uint8_t *row, const uint8_t *prev_or_null, uint64_t from,
                           uint64_t to, int bpp, uint8_t *out) {
  const uint64_t step = bpp < 1 ? 1 : (uint64_t)bpp;
  const uint8_t *up = prev_or_null;
  if (type == 0 || (type == 2 && !up)) {
    if (to > from) memcpy(out, row + from, (size_t)(to - from));
    return;
  }
  uint64_t j = from;
  // The bytes without a left neighbour, then the rest without the test.
  for (; j < to && j < step; j++) {
    int a, b, c;
    neighbours(row, up, j, step, &a, &b, &c);
    const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) >> 1 : paeth(a, b, c);
    out[j - from] = (uint8_t)(row[j] - pred);
  }
  uint8_t *o = out - from;
  switch (type) {
    case 1:
      for (; j < to; j++) o[j] = (uint8_t)(row[j] - row[j - step]);
      break;
    case 2:
      for (; j < to; j++) o[j] = (uint8_t)(row[j] - up[j]);
      break;
    case 3:
      if (up)
        for (; j < to; j++) o[j] = (uint8_t)(row[j] - ((row[j - step] + up[j]) >> 1));
      else
        for (; j < to; j++) o[j] = (uint8_t)(row[j] - (row[j - step] >> 1));
      break;
    default:
      if (up)
        for (; j < to; j++) o[j] = (uint8_t)(row[j] - paeth(row[j - step], up[j], up[j - step]));
      else
        for (; j < to; j++) o[j] = (uint8_t)(row[j] - row[j - step]);
      break;
  }
}

int codec_png_pick_filter(const uint8_t *row, const uint8_t *prev_or_null, uint64_t row_len,
                          int bpp) {
  const uint64_t step = bpp < 1 ? 1 : (uint64_t)bpp;
  const uint8_t *up = prev_or_null;
  uint64_t sum[5] = {0, 0, 0, 0, 0};
  uint64_t j = 0;
  for (; j < row_len && j < step; j++) {
    int a, b, c;
    neighbours(row, up, j, step, &a, &b, &c);
    const uint8_t x = row[j];
    sum[0] += magnitude(x);
    sum[1] += magnitude((uint8_t)(x - a));
    sum[2] += magnitude((uint8_t)(x - b));
    sum[3] += magnitude((uint8_t)(x - ((a + b) >> 1)));
    sum[4] += magnitude((uint8_t)(x - paeth(a, b, c)));
  }
  if (up) {
    for (; j < row_len; j++) {
      const uint8_t x = row[j], a = row[j - step], b = up[j], c = up[j - step];
      sum[0] += magnitude(x);
      sum[1] += magnitude((uint8_t)(x - a));
      sum[2] += magnitude((uint8_t)(x - b));
      sum[3] += magnitude((uint8_t)(x - ((a + b) >> 1)));
      sum[4] += magnitude((uint8_t)(x - paeth(a, b, c)));
    }
  } else {
    // No row above: Up is None and Paeth is Sub.
    for (; j < row_len; j++) {
      const uint8_t x = row[j], a = row[j - step];
      sum[0] += magnitude(x);
      sum[1] += magnitude((uint8_t)(x - a));
      sum[3] += magnitude((uint8_t)(x - (a >> 1)));
    }
    sum[2] = sum[0];  // the same bytes as None's and Sub's: the tie goes to those
    sum[4] = sum[1];
  }
  int best = 0;
  for (int t = 1; t < 5; t++)
    if (sum[t] < sum[best]) best = t;
  return best;
}
