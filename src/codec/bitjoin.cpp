// bitjoin: bit strings joined at any bit offset.
//
// Algorithm: with the destination ending s bits into a byte (0 < s < 8),
// every source byte lands shifted up by s, its top s bits spilling into the
// next byte. Eight bytes at a time on little-endian machines: a 64-bit load
// of the source is stored as (word << s) | carry, where carry is the top s
// bits of the word before (at first: the s bits already in the
// destination's last byte). A byte loop does the tail and big-endian
// machines. With s = 0 it is a copy.
//
// Corners relied on:
// - LSB-first bit order (DEFLATE's): on a little-endian machine bit k of a
//   string is bit k % 64 of its (k / 64)-th 64-bit word, so shifting the
//   string is shifting the words with a carry between them.
// - The word loop stores word i at the byte where source word i starts,
//   within the (s + src_bits + 7) / 8 bytes the string occupies, so it
//   writes nothing past the room the caller names.
#include "codec/bitjoin.h"

#include <cstring>

namespace {

constexpr size_t k_word = 8;  // bytes per shifted word

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr bool k_little_endian = true;
#else
constexpr bool k_little_endian = false;
#endif

inline uint64_t bj_load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline void bj_store64(uint8_t *p, uint64_t v) { std::memcpy(p, &v, 8); }

}  // namespace

void codec_bits_append(uint8_t *dst, uint64_t dst_bits, const uint8_t *src, uint64_t src_bits) {
  uint8_t *d = dst + (dst_bits >> 3);
  const unsigned s = unsigned(dst_bits & 7);
  const uint64_t end = dst_bits + src_bits;
  const size_t n = size_t((src_bits + 7) >> 3);  // source bytes
  if (s == 0) {
    if (n) std::memcpy(d, src, n);
  } else if (n) {
    uint64_t carry = d[0] & ((1u << s) - 1);  // the bits already there
    size_t i = 0;
    if (k_little_endian) {
      for (; i + k_word <= n; i += k_word) {
        const uint64_t w = bj_load64(src + i);
        bj_store64(d + i, w << s | carry);
        carry = w >> (64 - s);
      }
    }
    for (; i < n; i++) {
      const unsigned b = src[i];
      d[i] = uint8_t(b << s | unsigned(carry));
      carry = b >> (8 - s);
    }
    // The top s bits of the last source byte start one more byte when the
    // string reaches into it.
    if (((end + 7) >> 3) > (dst_bits >> 3) + n) d[n] = uint8_t(carry);
  }
  if (end & 7) dst[end >> 3] &= uint8_t((1u << (end & 7)) - 1);
}
