// md5: RFC 1321. Blocks of 64 bytes, read as sixteen little-endian words,
// go through four rounds of sixteen steps on the four-word state; each step
// adds a nonlinear function of three words, a message word and a constant,
// rotates, and adds the next word. The message is closed with a 0x80 byte,
// zeros up to 56 mod 64, and its length in bits as a 64-bit little-endian
// number.
#include "codec/md5.h"

#include <cstring>

#include "codec/wipe.h"

namespace {

constexpr size_t k_block = 64;
constexpr size_t k_len_at = 56;  // where the bit length goes in the last block

// [step 0..63]: floor(abs(sin(step + 1)) * 2^32), RFC 1321 section 3.4.
constexpr uint32_t k_sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

// [round 0..3][step mod 4]: left rotation amounts.
constexpr uint8_t k_shift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

inline uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void compress(uint32_t h[4], const uint8_t *blk) {
  uint32_t m[16];
  for (int i = 0; i < 16; i++) m[i] = load_le32(blk + 4 * i);
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    int round = i >> 4;
    if (round == 0) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (round == 1) {
      f = (d & b) | (~d & c);
      g = (5 * i + 1) & 15;
    } else if (round == 2) {
      f = b ^ c ^ d;
      g = (3 * i + 5) & 15;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) & 15;
    }
    uint32_t t = d;
    d = c;
    c = b;
    b = b + rotl(a + f + k_sine[i] + m[g], k_shift[round][i & 3]);
    a = t;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  codec_wipe(m, sizeof m);  // the block: key material in the security handler
}

}  // namespace

void codec_md5_init(codec_md5_ctx *c) {
  c->h[0] = 0x67452301;
  c->h[1] = 0xefcdab89;
  c->h[2] = 0x98badcfe;
  c->h[3] = 0x10325476;
  c->len = 0;
}

void codec_md5_update(codec_md5_ctx *c, const uint8_t *p, size_t n) {
  if (n == 0) return;
  size_t used = size_t(c->len % k_block);
  c->len += n;
  if (used) {
    size_t take = k_block - used < n ? k_block - used : n;
    std::memcpy(c->buf + used, p, take);
    p += take;
    n -= take;
    if (used + take < k_block) return;
    compress(c->h, c->buf);
  }
  for (; n >= k_block; p += k_block, n -= k_block) compress(c->h, p);
  if (n) std::memcpy(c->buf, p, n);
}

void codec_md5_final(codec_md5_ctx *c, uint8_t out[16]) {
  uint64_t bits = c->len * 8;
  size_t used = size_t(c->len % k_block);
  c->buf[used++] = 0x80;
  if (used > k_len_at) {
    std::memset(c->buf + used, 0, k_block - used);
    compress(c->h, c->buf);
    used = 0;
  }
  std::memset(c->buf + used, 0, k_len_at - used);
  for (int i = 0; i < 8; i++) c->buf[k_len_at + i] = uint8_t(bits >> (8 * i));
  compress(c->h, c->buf);
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++) out[4 * i + j] = uint8_t(c->h[i] >> (8 * j));
  codec_wipe(c, sizeof *c);
}

void codec_md5(const uint8_t *p, size_t n, uint8_t out[16]) {
  codec_md5_ctx c;
  codec_md5_init(&c);
  codec_md5_update(&c, p, n);
  codec_md5_final(&c, out);
}
