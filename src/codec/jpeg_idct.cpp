// jpeg_idct: the "ISLOW" inverse DCT (the Loeffler-Ligtenberg-Moschytz
// factorisation with 12 multiplies and 32 adds per 1-D transform, as in the
// Independent JPEG Group's code), in 13-bit fixed point.
//
// Pass 1 transforms the columns of the dequantised block and keeps 2 more
// bits of precision (PASS1_BITS); pass 2 transforms the rows and removes
// the scaling (3 bits for the 1/8 of the 2-D transform). The result is
// level-shifted by 128 and clamped through libjpeg's range limit: the value
// is taken modulo 1024 as a signed 10-bit number first, so that what
// damaged coefficients give is what libjpeg gives.
//
// The portable code computes in 64 bits, as libjpeg's portable code does
// on LP64 systems. The AVX2 code keeps the eight columns (then rows) of a
// block in the eight 32-bit lanes of a register and does the same
// arithmetic; a block whose values could leave 32 bits (damaged data
// only) goes to the portable code, so the two always agree. (libjpeg-
// turbo's own SIMD code wraps and saturates such blocks differently from
// its portable code; the tests compare damaged files with the latter.)
#include "codec/jpeg_idct.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CODEC_JPEG_AVX2 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr int k_const_bits = 13;
constexpr int k_pass1_bits = 2;

// FIX(x) = round(x * 2^13), the multipliers of the factorisation.
constexpr int32_t k_0_298631336 = 2446;
constexpr int32_t k_0_390180644 = 3196;
constexpr int32_t k_0_541196100 = 4433;
constexpr int32_t k_0_765366865 = 6270;
constexpr int32_t k_0_899976223 = 7373;
constexpr int32_t k_1_175875602 = 9633;
constexpr int32_t k_1_501321110 = 12299;
constexpr int32_t k_1_847759065 = 15137;
constexpr int32_t k_1_961570560 = 16069;
constexpr int32_t k_2_053119869 = 16819;
constexpr int32_t k_2_562915447 = 20995;
constexpr int32_t k_3_072711026 = 25172;

inline int64_t descale(int64_t x, int n) { return (x + (int64_t(1) << (n - 1))) >> n; }

inline uint8_t range_limit(int64_t x) {
  const int32_t v = (int32_t)((((uint32_t)x & 1023) ^ 512)) - 512 + 128;
  return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One 1-D transform of in[0..7] (each in[i] at in[i * step]); the even
// and odd halves as the factorisation gives them, the 8 outputs unscaled.
struct idct_out {
  int64_t t10, t11, t12, t13, t0, t1, t2, t3;
};

inline idct_out idct_1d(int64_t i0, int64_t i1, int64_t i2, int64_t i3, int64_t i4, int64_t i5,
                        int64_t i6, int64_t i7) {
  idct_out o;
  // Even part: rotation of 2 and 6, butterfly with 0 and 4.
  int64_t z1 = (i2 + i6) * k_0_541196100;
  const int64_t tmp2 = z1 + i6 * -k_1_847759065;
  const int64_t tmp3 = z1 + i2 * k_0_765366865;
  const int64_t tmp0 = (i0 + i4) * (int64_t(1) << k_const_bits);
  const int64_t tmp1 = (i0 - i4) * (int64_t(1) << k_const_bits);
  o.t10 = tmp0 + tmp3;
  o.t13 = tmp0 - tmp3;
  o.t11 = tmp1 + tmp2;
  o.t12 = tmp1 - tmp2;
  // Odd part: inputs 7, 5, 3, 1.
  int64_t t0 = i7, t1 = i5, t2 = i3, t3 = i1;
  z1 = t0 + t3;
  int64_t z2 = t1 + t2, z3 = t0 + t2, z4 = t1 + t3;
  const int64_t z5 = (z3 + z4) * k_1_175875602;
  t0 *= k_0_298631336;
  t1 *= k_2_053119869;
  t2 *= k_3_072711026;
  t3 *= k_1_501321110;
  z1 *= -k_0_899976223;
  z2 *= -k_2_562915447;
  z3 *= -k_1_961570560;
  z4 *= -k_0_390180644;
  z3 += z5;
  z4 += z5;
  o.t0 = t0 + z1 + z3;
  o.t1 = t1 + z2 + z4;
  o.t2 = t2 + z2 + z3;
  o.t3 = t3 + z1 + z4;
  return o;
}

#if CODEC_JPEG_AVX2

#define QR_AVX2 __attribute__((target("avx2")))

QR_AVX2 inline __m256i mulc(__m256i a, int32_t c) {
  return _mm256_mullo_epi32(a, _mm256_set1_epi32(c));
}

// The 1-D transform on eight lanes at once; r[i] is input i, and the
// outputs before descaling come back in order 0..7.
QR_AVX2 inline void v_idct(const __m256i *in, __m256i *out, int shift, __m256i round) {
  __m256i z1 = mulc(_mm256_add_epi32(in[2], in[6]), k_0_541196100);
  const __m256i tmp2 = _mm256_add_epi32(z1, mulc(in[6], -k_1_847759065));
  const __m256i tmp3 = _mm256_add_epi32(z1, mulc(in[2], k_0_765366865));
  const __m256i tmp0 = _mm256_slli_epi32(_mm256_add_epi32(in[0], in[4]), k_const_bits);
  const __m256i tmp1 = _mm256_slli_epi32(_mm256_sub_epi32(in[0], in[4]), k_const_bits);
  const __m256i t10 = _mm256_add_epi32(tmp0, tmp3), t13 = _mm256_sub_epi32(tmp0, tmp3);
  const __m256i t11 = _mm256_add_epi32(tmp1, tmp2), t12 = _mm256_sub_epi32(tmp1, tmp2);
  __m256i t0 = in[7], t1 = in[5], t2 = in[3], t3 = in[1];
  z1 = _mm256_add_epi32(t0, t3);
  __m256i z2 = _mm256_add_epi32(t1, t2), z3 = _mm256_add_epi32(t0, t2),
          z4 = _mm256_add_epi32(t1, t3);
  const __m256i z5 = mulc(_mm256_add_epi32(z3, z4), k_1_175875602);
  t0 = mulc(t0, k_0_298631336);
  t1 = mulc(t1, k_2_053119869);
  t2 = mulc(t2, k_3_072711026);
  t3 = mulc(t3, k_1_501321110);
  z1 = mulc(z1, -k_0_899976223);
  z2 = mulc(z2, -k_2_562915447);
  z3 = _mm256_add_epi32(mulc(z3, -k_1_961570560), z5);
  z4 = _mm256_add_epi32(mulc(z4, -k_0_390180644), z5);
  t0 = _mm256_add_epi32(t0, _mm256_add_epi32(z1, z3));
  t1 = _mm256_add_epi32(t1, _mm256_add_epi32(z2, z4));
  t2 = _mm256_add_epi32(t2, _mm256_add_epi32(z2, z3));
  t3 = _mm256_add_epi32(t3, _mm256_add_epi32(z1, z4));
  const __m128i sh = _mm_cvtsi32_si128(shift);
  out[0] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(t10, t3), round), sh);
  out[7] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_sub_epi32(t10, t3), round), sh);
  out[1] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(t11, t2), round), sh);
  out[6] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_sub_epi32(t11, t2), round), sh);
  out[2] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(t12, t1), round), sh);
  out[5] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_sub_epi32(t12, t1), round), sh);
  out[3] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_add_epi32(t13, t0), round), sh);
  out[4] = _mm256_sra_epi32(_mm256_add_epi32(_mm256_sub_epi32(t13, t0), round), sh);
}

// 8x8 transpose of 32-bit lanes.
QR_AVX2 inline void transpose8(__m256i *r) {
  __m256i t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
  __m256i t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
  __m256i t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
  __m256i t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
  __m256i u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
  __m256i u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
  __m256i u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
  __m256i u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
  r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
  r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
  r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
  r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
  r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
  r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
  r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
  r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Bounds within which every product and sum of a pass fits 32 bits (an
// output sums at most about 180,000 times its largest input): the
// dequantised coefficients of valid files stay below 1,200 and the
// middle values near 6,000, so only damaged blocks pass the bounds and
// take the portable code.
constexpr int32_t k_avx2_max_input = 2048;
constexpr int32_t k_avx2_max_middle = 10000;

QR_AVX2 inline bool beyond(const __m256i *r, int32_t bound) {
  const __m256i b = _mm256_set1_epi32(bound);
  __m256i any = _mm256_setzero_si256();
  for (int i = 0; i < 8; i++)
    any = _mm256_or_si256(any, _mm256_cmpgt_epi32(_mm256_abs_epi32(r[i]), b));
  return !_mm256_testz_si256(any, any);
}

QR_AVX2 void idct_avx2(const int16_t *coef, const uint16_t *quant, uint8_t *out, size_t stride) {
  __m256i r[8], w[8];
  // Rows of the block, each lane a column: pass 1 runs down the columns.
  for (int i = 0; i < 8; i++) {
    const __m256i c = _mm256_cvtepi16_epi32(_mm_loadu_si128((const __m128i *)(coef + 8 * i)));
    const __m256i q = _mm256_cvtepu16_epi32(_mm_loadu_si128((const __m128i *)(quant + 8 * i)));
    r[i] = _mm256_mullo_epi32(c, q);
  }
  if (beyond(r, k_avx2_max_input)) return jpeg_idct_islow(coef, quant, out, stride);
  v_idct(r, w, k_const_bits - k_pass1_bits,
         _mm256_set1_epi32(1 << (k_const_bits - k_pass1_bits - 1)));
  if (beyond(w, k_avx2_max_middle)) return jpeg_idct_islow(coef, quant, out, stride);
  transpose8(w);
  const int sh2 = k_const_bits + k_pass1_bits + 3;
  v_idct(w, r, sh2, _mm256_set1_epi32(1 << (sh2 - 1)));
  // r[i] holds output column i of every row: back to rows, then the range
  // limit: (v mod 1024 as signed 10 bits) + 128, clamped.
  transpose8(r);
  const __m256i m1023 = _mm256_set1_epi32(1023), m512 = _mm256_set1_epi32(512);
  const __m256i c128 = _mm256_set1_epi32(128);
  for (int i = 0; i < 8; i += 2) {
    __m256i a = _mm256_sub_epi32(_mm256_xor_si256(_mm256_and_si256(r[i], m1023), m512), m512);
    __m256i b = _mm256_sub_epi32(_mm256_xor_si256(_mm256_and_si256(r[i + 1], m1023), m512), m512);
    a = _mm256_add_epi32(a, c128);
    b = _mm256_add_epi32(b, c128);
    // a, b within -384..639: packs to 16 bits exactly, then to bytes with
    // saturation (the clamp).
    __m256i p = _mm256_packs_epi32(a, b);   // lanes: a0..3 b0..3 | a4..7 b4..7
    p = _mm256_permute4x64_epi64(p, 0xD8);  // a0..7 b0..7
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1));
    _mm_storel_epi64((__m128i *)(out + stride * i), bytes);
    _mm_storel_epi64((__m128i *)(out + stride * (i + 1)), _mm_srli_si128(bytes, 8));
  }
}

bool cpu_has_avx2() {
  // CPUID asked directly: the compiler's feature probe keeps its answers in
  // a writable global of the runtime.
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool osxsave = (c & bit_OSXSAVE) != 0, avx = (c & bit_AVX) != 0;
  if (!osxsave || !avx) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;  // the OS saves the YMM registers
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return false;
  return (b & bit_AVX2) != 0;
}

#endif

}  // namespace

void jpeg_idct_islow(const int16_t *coef, const uint16_t *quant, uint8_t *out, size_t stride) {
  int64_t ws[64];
  // Pass 1: columns. A column whose AC terms are zero gives its DC term
  // scaled, the shortcut libjpeg takes (the full transform gives the same).
  for (int c = 0; c < 8; c++) {
    const int16_t *in = coef + c;
    const uint16_t *q = quant + c;
    if (!in[8] && !in[16] && !in[24] && !in[32] && !in[40] && !in[48] && !in[56]) {
      const int64_t dc = (int64_t)in[0] * q[0] * (1 << k_pass1_bits);
      for (int r = 0; r < 8; r++) ws[8 * r + c] = dc;
      continue;
    }
    const idct_out o =
        idct_1d((int64_t)in[0] * q[0], (int64_t)in[8] * q[8], (int64_t)in[16] * q[16],
                (int64_t)in[24] * q[24], (int64_t)in[32] * q[32], (int64_t)in[40] * q[40],
                (int64_t)in[48] * q[48], (int64_t)in[56] * q[56]);
    const int n = k_const_bits - k_pass1_bits;
    ws[8 * 0 + c] = descale(o.t10 + o.t3, n);
    ws[8 * 7 + c] = descale(o.t10 - o.t3, n);
    ws[8 * 1 + c] = descale(o.t11 + o.t2, n);
    ws[8 * 6 + c] = descale(o.t11 - o.t2, n);
    ws[8 * 2 + c] = descale(o.t12 + o.t1, n);
    ws[8 * 5 + c] = descale(o.t12 - o.t1, n);
    ws[8 * 3 + c] = descale(o.t13 + o.t0, n);
    ws[8 * 4 + c] = descale(o.t13 - o.t0, n);
  }
  // Pass 2: rows.
  const int n = k_const_bits + k_pass1_bits + 3;
  for (int r = 0; r < 8; r++) {
    const int64_t *w = ws + 8 * r;
    uint8_t *o8 = out + stride * (size_t)r;
    const idct_out o = idct_1d(w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7]);
    o8[0] = range_limit(descale(o.t10 + o.t3, n));
    o8[7] = range_limit(descale(o.t10 - o.t3, n));
    o8[1] = range_limit(descale(o.t11 + o.t2, n));
    o8[6] = range_limit(descale(o.t11 - o.t2, n));
    o8[2] = range_limit(descale(o.t12 + o.t1, n));
    o8[5] = range_limit(descale(o.t12 - o.t1, n));
    o8[3] = range_limit(descale(o.t13 + o.t0, n));
    o8[4] = range_limit(descale(o.t13 - o.t0, n));
  }
}

int jpeg_idct_has_avx2(void) {
#if CODEC_JPEG_AVX2
  return cpu_has_avx2() ? 1 : 0;
#else
  return 0;
#endif
}

jpeg_idct_fn jpeg_idct_best(void) {
#if CODEC_JPEG_AVX2
  if (cpu_has_avx2()) return idct_avx2;
#endif
  return jpeg_idct_islow;
}
