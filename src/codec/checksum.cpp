// checksum: Adler-32 (RFC 1950) and CRC-32 (ISO 3309, as PNG uses it).
//
// Adler-32: a = 1 + the sum of the bytes, b = the sum of the successive
// values of a, both mod 65521; the value is b << 16 | a. Sixteen bytes
// x[0..15] add sum(x) to a and 16 * a + sum((16 - j) * x[j]) to b, so with
// SSE2 one step takes a whole vector; the sums are reduced every 5552 bytes,
// the most before they could pass 2^32 in a 32-bit lane.
//
// Combining: a byte string B of length n fed after A adds the same byte
// sums to a as when fed from the start value 1, so a(AB) = a(A) + a(B) - 1;
// and every one of B's n steps adds to b the a it would have had from 1
// plus the a(A) - 1 it starts above that, so b(AB) = b(A) + b(B) +
// n (a(A) - 1), all mod 65521.
//
// CRC-32: slice-by-8. t[k][x] is the register change of byte x followed by k
// zero bytes, so eight bytes fold into the register with eight lookups. The
// register starts as ~crc and the result is inverted again, which lets a
// call continue where another one ended.
//
// Where the processor multiplies without carries (PCLMULQDQ), long inputs
// are folded instead: the message as a polynomial over GF(2), bit-reflected,
// is kept as four 128-bit remainders in flight; a 128-bit value v followed
// by n more bits is congruent to v's halves times x^(n+64) and x^n mod P,
// so each step multiplies the halves by two constants (x^(512+-32+64) and
// x^(512-32) mod P for four lanes of 64 bytes, the same for 128 bits apart
// when folding down to one lane) and adds the next 16 bytes. The last 128
// bits are folded to 64, then reduced to 32 by Barrett's method with
// P and floor(x^64 / P). The constants are those of the reflected
// polynomial 0xEDB88320 (P' = 0x1DB710641). The CPU is asked with CPUID on
// each long call, since the compiler's own probe keeps a writable global;
// short inputs take the tables at once.
#include "codec/checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CODEC_CRC_CLMUL 1
#include <cpuid.h>
#include <smmintrin.h>
#include <wmmintrin.h>
#endif

namespace {

constexpr uint32_t k_adler_mod = 65521;
constexpr size_t k_adler_nmax = 5552;  // bytes before the sums can overflow
constexpr uint32_t k_crc_poly = 0xEDB88320u;
constexpr size_t k_crc_fold_min = 256;  // bytes from which folding pays for the CPUID

struct crc_tables {
  uint32_t t[8][256];  // [k 0..7][byte 0..255]: CRC of byte followed by k zero bytes
};

constexpr crc_tables crc_make() {
  crc_tables r{};
  for (uint32_t n = 0; n < 256; n++) {
    uint32_t c = n;
    for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ k_crc_poly : c >> 1;
    r.t[0][n] = c;
  }
  for (int k = 1; k < 8; k++)
    for (int n = 0; n < 256; n++) r.t[k][n] = (r.t[k - 1][n] >> 8) ^ r.t[0][r.t[k - 1][n] & 0xFF];
  return r;
}

constexpr crc_tables s_crc = crc_make();

inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

uint32_t codec_adler32(uint32_t adler, const uint8_t *p, size_t n) {
  uint64_t a = adler & 0xFFFF, b = adler >> 16;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    size_t blocks = (n < k_adler_nmax ? n : k_adler_nmax) / 16;
    n -= blocks * 16;
    b += a * 16 * blocks;
    __m128i v_a = zero, v_prefix = zero, v_b = zero;
    for (size_t k = 0; k < blocks; k++, p += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      v_prefix = _mm_add_epi32(v_prefix, v_a);
      v_a = _mm_add_epi32(v_a, _mm_sad_epu8(x, zero));
      v_b = _mm_add_epi32(v_b, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo));
      v_b = _mm_add_epi32(v_b, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi));
    }
    uint32_t la[4], lp[4], lb[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(la), v_a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lp), v_prefix);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lb), v_b);
    b += 16 * ((uint64_t)lp[0] + lp[1] + lp[2] + lp[3]) + ((uint64_t)lb[0] + lb[1] + lb[2] + lb[3]);
    a += (uint64_t)la[0] + la[1] + la[2] + la[3];
    a %= k_adler_mod;
    b %= k_adler_mod;
  }
#endif
  while (n > 0) {
    size_t k = n < k_adler_nmax ? n : k_adler_nmax;
    n -= k;
    while (k-- > 0) {
      a += *p++;
      b += a;
    }
    a %= k_adler_mod;
    b %= k_adler_mod;
  }
  return (uint32_t)(b << 16 | a);
}

uint32_t codec_adler32_combine(uint32_t adler1, uint32_t adler2, uint64_t len2) {
  const uint64_t m = k_adler_mod;
  const uint64_t a1 = (adler1 & 0xFFFF) % m, b1 = (adler1 >> 16) % m;
  const uint64_t a2 = (adler2 & 0xFFFF) % m, b2 = (adler2 >> 16) % m;
  const uint64_t n = len2 % m;
  const uint64_t a = (a1 + a2 + m - 1) % m;
  const uint64_t b = (b1 + b2 + n * ((a1 + m - 1) % m)) % m;  // below 2^34: no overflow
  return uint32_t(b << 16 | a);
}

namespace {

// The register (not inverted) after the table steps over p[0..n).
static uint32_t crc_table_run(uint32_t crc, const uint8_t *p, size_t n) {
  const auto &t = s_crc.t;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = load_le32(p) ^ crc, hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; p++, n--) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return crc;
}

#if CODEC_CRC_CLMUL

inline int crc_has_clmul() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (c & bit_PCLMUL) && (c & bit_SSE4_1) ? 1 : 0;
}

// One fold: v's halves times the constants in k, plus the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i crc_fold(__m128i v, __m128i k,
                                                                 __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(v, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(v, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The register after p[0..n), n a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t crc_clmul_run(uint32_t crc, const uint8_t *p,
                                                                size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01c6e41596, 0x0154442bd4);  // four lanes apart
  const __m128i k3k4 = _mm_set_epi64x(0x00ccaa009e, 0x01751997d0);  // one lane apart
  const __m128i k5 = _mm_set_epi64x(0, 0x0163cd6124);               // 64 bits to 32 + 64
  const __m128i poly = _mm_set_epi64x(0x01f7011641, 0x01db710641);  // mu and P'
  const __m128i low32 = _mm_setr_epi32(-1, 0, -1, 0);
  auto load = [](const uint8_t *q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(q));
  };
  __m128i x1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128((int)crc));
  __m128i x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = crc_fold(x1, k1k2, load(p));
    x2 = crc_fold(x2, k1k2, load(p + 16));
    x3 = crc_fold(x3, k1k2, load(p + 32));
    x4 = crc_fold(x4, k1k2, load(p + 48));
  }
  x1 = crc_fold(x1, k3k4, x2);
  x1 = crc_fold(x1, k3k4, x3);
  x1 = crc_fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = crc_fold(x1, k3k4, load(p));
  // 128 bits to 64, then to 32 + 64.
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5, 0x00),
                     _mm_srli_si128(x1, 4));
  // Barrett: the quotient's estimate from mu, its product with P' taken off.
  __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10);
  q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), poly, 0x00);
  return (uint32_t)_mm_extract_epi32(_mm_xor_si128(x1, q), 1);
}

#endif

}  // namespace

uint32_t codec_crc32_portable(uint32_t crc, const uint8_t *p, size_t n) {
  return ~crc_table_run(~crc, p, n);
}

uint32_t codec_crc32(uint32_t crc, const uint8_t *p, size_t n) {
  crc = ~crc;
#if CODEC_CRC_CLMUL
  if (n >= k_crc_fold_min && crc_has_clmul()) {
    const size_t whole = n & ~(size_t)15;
    crc = crc_clmul_run(crc, p, whole);
    p += whole;
    n -= whole;
  }
#endif
  return ~crc_table_run(crc, p, n);
}
