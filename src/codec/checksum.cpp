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
#include "codec/checksum.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint32_t k_adler_mod = 65521;
constexpr size_t k_adler_nmax = 5552;  // bytes before the sums can overflow
constexpr uint32_t k_crc_poly = 0xEDB88320u;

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

uint32_t codec_crc32(uint32_t crc, const uint8_t *p, size_t n) {
  const auto &t = s_crc.t;
  crc = ~crc;
  for (; n >= 8; p += 8, n -= 8) {
    uint32_t lo = load_le32(p) ^ crc, hi = load_le32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  for (; n > 0; p++, n--) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFF];
  return ~crc;
}
