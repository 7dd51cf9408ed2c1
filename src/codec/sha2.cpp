// sha2: FIPS 180-4. SHA-256 reads 64-byte blocks as sixteen big-endian
// 32-bit words, stretches them to 64 (the message schedule) and runs 64
// rounds on eight working words; SHA-512 does the same on 64-bit words,
// 128-byte blocks and 80 rounds, and SHA-384 is SHA-512 started from other
// values and cut to 48 bytes. The message is closed with a 0x80 byte, zeros,
// and its length in bits as a big-endian number of 64 bits (SHA-256) or 128
// bits (SHA-512 and SHA-384).
#include "codec/sha2.h"

#include <cstring>

#include "codec/wipe.h"

namespace {

// Block sizes in bytes. They must equal the sizes of buf in the two contexts, because feed and
// finish use them to index and clear that buffer.
constexpr size_t k_block256 = 64;
constexpr size_t k_block512 = 128;

// [round 0..63]: first 32 bits of the fractional parts of the cube roots of
// the first 64 primes (section 4.2.2).
constexpr uint32_t k_round256[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// [round 0..79]: first 64 bits of the fractional parts of the cube roots of
// the first 80 primes (section 4.2.3).
constexpr uint64_t k_round512[80] = {
    0x428a2f98d728ae22, 0x7137449123ef65cd, 0xb5c0fbcfec4d3b2f, 0xe9b5dba58189dbbc,
    0x3956c25bf348b538, 0x59f111f1b605d019, 0x923f82a4af194f9b, 0xab1c5ed5da6d8118,
    0xd807aa98a3030242, 0x12835b0145706fbe, 0x243185be4ee4b28c, 0x550c7dc3d5ffb4e2,
    0x72be5d74f27b896f, 0x80deb1fe3b1696b1, 0x9bdc06a725c71235, 0xc19bf174cf692694,
    0xe49b69c19ef14ad2, 0xefbe4786384f25e3, 0x0fc19dc68b8cd5b5, 0x240ca1cc77ac9c65,
    0x2de92c6f592b0275, 0x4a7484aa6ea6e483, 0x5cb0a9dcbd41fbd4, 0x76f988da831153b5,
    0x983e5152ee66dfab, 0xa831c66d2db43210, 0xb00327c898fb213f, 0xbf597fc7beef0ee4,
    0xc6e00bf33da88fc2, 0xd5a79147930aa725, 0x06ca6351e003826f, 0x142929670a0e6e70,
    0x27b70a8546d22ffc, 0x2e1b21385c26c926, 0x4d2c6dfc5ac42aed, 0x53380d139d95b3df,
    0x650a73548baf63de, 0x766a0abb3c77b2a8, 0x81c2c92e47edaee6, 0x92722c851482353b,
    0xa2bfe8a14cf10364, 0xa81a664bbc423001, 0xc24b8b70d0f89791, 0xc76c51a30654be30,
    0xd192e819d6ef5218, 0xd69906245565a910, 0xf40e35855771202a, 0x106aa07032bbd1b8,
    0x19a4c116b8d2d0c8, 0x1e376c085141ab53, 0x2748774cdf8eeb99, 0x34b0bcb5e19b48a8,
    0x391c0cb3c5c95a63, 0x4ed8aa4ae3418acb, 0x5b9cca4f7763e373, 0x682e6ff3d6b2b8a3,
    0x748f82ee5defb2fc, 0x78a5636f43172f60, 0x84c87814a1f0ab72, 0x8cc702081a6439ec,
    0x90befffa23631e28, 0xa4506cebde82bde9, 0xbef9a3f7b2c67915, 0xc67178f2e372532b,
    0xca273eceea26619c, 0xd186b8c721c0c207, 0xeada7dd6cde0eb1e, 0xf57d4f7fee6ed178,
    0x06f067aa72176fba, 0x0a637dc5a2c898a6, 0x113f9804bef90dae, 0x1b710b35131c471b,
    0x28db77f523047d84, 0x32caab7b40c72493, 0x3c9ebe0a15c9bebc, 0x431d67c49c100d4c,
    0x4cc5d4becb3e42b6, 0x597f299cfc657e2a, 0x5fcb6fab3ad6faec, 0x6c44198c4a475817};

// [word 0..7]: initial values, fractional parts of the square roots of the
// first 8 primes (SHA-256, SHA-512) and of the 9th to 16th (SHA-384).
constexpr uint32_t k_init256[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
constexpr uint64_t k_init512[8] = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                                   0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                                   0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};
constexpr uint64_t k_init384[8] = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                                   0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                                   0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};

// s must stay within 1..31: at 0 the left shift would be by 32, which is undefined for a 32-bit
// word. The rounds and schedule pass constants from 2 to 25.
inline uint32_t rotr32(uint32_t x, int s) { return (x >> s) | (x << (32 - s)); }
inline uint64_t rotr64(uint64_t x, int s) { return (x >> s) | (x << (64 - s)); }

void compress256(uint32_t h[8], const uint8_t *blk) {
  uint32_t w[64];
  for (int i = 0; i < 16; i++)
    w[i] = uint32_t(blk[4 * i]) << 24 | uint32_t(blk[4 * i + 1]) << 16 |
           uint32_t(blk[4 * i + 2]) << 8 | uint32_t(blk[4 * i + 3]);
  for (int i = 16; i < 64; i++) {
    uint32_t s0 = rotr32(w[i - 15], 7) ^ rotr32(w[i - 15], 18) ^ (w[i - 15] >> 3);
    uint32_t s1 = rotr32(w[i - 2], 17) ^ rotr32(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 64; i++) {
    uint32_t t1 = k + (rotr32(e, 6) ^ rotr32(e, 11) ^ rotr32(e, 25)) + ((e & f) ^ (~e & g)) +
                  k_round256[i] + w[i];
    uint32_t t2 = (rotr32(a, 2) ^ rotr32(a, 13) ^ rotr32(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
  codec_wipe(w, sizeof w);  // the schedule: key material in the security handler
}

void compress512(uint64_t h[8], const uint8_t *blk) {
  uint64_t w[80];
  for (int i = 0; i < 16; i++) {
    uint64_t v = 0;
    for (int j = 0; j < 8; j++) v = v << 8 | blk[8 * i + j];
    w[i] = v;
  }
  for (int i = 16; i < 80; i++) {
    uint64_t s0 = rotr64(w[i - 15], 1) ^ rotr64(w[i - 15], 8) ^ (w[i - 15] >> 7);
    uint64_t s1 = rotr64(w[i - 2], 19) ^ rotr64(w[i - 2], 61) ^ (w[i - 2] >> 6);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint64_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (int i = 0; i < 80; i++) {
    uint64_t t1 = k + (rotr64(e, 14) ^ rotr64(e, 18) ^ rotr64(e, 41)) + ((e & f) ^ (~e & g)) +
                  k_round512[i] + w[i];
    uint64_t t2 = (rotr64(a, 28) ^ rotr64(a, 34) ^ rotr64(a, 39)) + ((a & b) ^ (a & c) ^ (b & c));
    k = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
  h[5] += f;
  h[6] += g;
  h[7] += k;
  codec_wipe(w, sizeof w);
}

// The shared block buffering of both families.
template <size_t Block, typename Word, void (*Compress)(Word *, const uint8_t *)>
void feed(Word *h, uint64_t *len, uint8_t *buf, const uint8_t *p, size_t n) {
  // p may be null here, and a partly filled buffer would otherwise lead to memcpy with a null
  // source.
  if (n == 0) return;
  // The fill level is not stored but derived from len, so it must be taken before len advances.
  size_t used = size_t(*len % Block);
  *len += n;
  // Tops up a partial block first. With 64-byte blocks, 60 bytes held and 10 arriving, 4 complete
  // the block and the other 6 go to the start of buf below.
  if (used) {
    size_t take = Block - used < n ? Block - used : n;
    std::memcpy(buf + used, p, take);
    p += take;
    n -= take;
    // Still not full: all the input is now in buf, and len already counts it.
    if (used + take < Block) return;
    Compress(h, buf);
  }
  // Whole blocks are compressed straight from the input without passing through buf.
  for (; n >= Block; p += Block, n -= Block) Compress(h, p);
  if (n) std::memcpy(buf, p, n);
}

// Pads the last block: 0x80, zeros, then the bit count big-endian in the
// block's last len_bytes bytes. A byte count below 2^64 makes a bit count
// below 2^67: its top three bits go in the byte before the low 64 bits.
template <size_t Block, typename Word, void (*Compress)(Word *, const uint8_t *)>
void finish(Word *h, uint64_t len, uint8_t *buf, size_t len_bytes) {
  size_t used = size_t(len % Block);
  size_t len_at = Block - len_bytes;
  // At most Block - 1 bytes are in use at this point, so the marker byte always fits.
  buf[used++] = 0x80;
  // The marker has run into the length field, so the length needs a block of its own. For SHA-256
  // the field starts at 56: 55 message bytes still fit in one block, 56 take two.
  if (used > len_at) {
    std::memset(buf + used, 0, Block - used);
    Compress(h, buf);
    used = 0;
  }
  // This clears the length field too, which matters for the 16-byte form: its first seven bytes
  // are not written below.
  std::memset(buf + used, 0, Block - used);
  // The shift drops the top three bits of len, which the 16-byte form recovers with len >> 61. A
  // 3-byte message gives 24, so the block's last byte is 0x18.
  uint64_t bits = len << 3;
  for (int i = 0; i < 8; i++) buf[Block - 1 - i] = uint8_t(bits >> (8 * i));
  if (len_bytes > 8) buf[Block - 9] = uint8_t(len >> 61);
  Compress(h, buf);
}

// Writes the first out_len bytes of the words, high byte first: byte 9 is h[1] >> 48. A length of
// 48 stops after h[5].
void store_be(const uint64_t *h, size_t out_len, uint8_t *out) {
  for (size_t i = 0; i < out_len; i++) out[i] = uint8_t(h[i / 8] >> (56 - 8 * (i % 8)));
}

}  // namespace

// buf is left unset: with len 0, no byte of it is read before feed or finish writes it.
void codec_sha256_init(codec_sha256_ctx *c) {
  std::memcpy(c->h, k_init256, sizeof c->h);
  c->len = 0;
}

void codec_sha256_update(codec_sha256_ctx *c, const uint8_t *p, size_t n) {
  feed<k_block256, uint32_t, compress256>(c->h, &c->len, c->buf, p, n);
}

void codec_sha256_final(codec_sha256_ctx *c, uint8_t out[32]) {
  finish<k_block256, uint32_t, compress256>(c->h, c->len, c->buf, 8);
  for (int i = 0; i < 32; i++) out[i] = uint8_t(c->h[i / 4] >> (24 - 8 * (i % 4)));
  codec_wipe(c, sizeof *c);
}

void codec_sha256(const uint8_t *p, size_t n, uint8_t out[32]) {
  codec_sha256_ctx c;
  codec_sha256_init(&c);
  codec_sha256_update(&c, p, n);
  codec_sha256_final(&c, out);
}

void codec_sha512_init(codec_sha512_ctx *c) {
  std::memcpy(c->h, k_init512, sizeof c->h);
  c->len = 0;
}

void codec_sha512_update(codec_sha512_ctx *c, const uint8_t *p, size_t n) {
  feed<k_block512, uint64_t, compress512>(c->h, &c->len, c->buf, p, n);
}

void codec_sha512_final(codec_sha512_ctx *c, uint8_t out[64]) {
  finish<k_block512, uint64_t, compress512>(c->h, c->len, c->buf, 16);
  store_be(c->h, 64, out);
  codec_wipe(c, sizeof *c);
}

void codec_sha512(const uint8_t *p, size_t n, uint8_t out[64]) {
  codec_sha512_ctx c;
  codec_sha512_init(&c);
  codec_sha512_update(&c, p, n);
  codec_sha512_final(&c, out);
}

// Only the starting values set this context apart from a SHA-512 one, and nothing in it records
// which was chosen. The caller must pair this with codec_sha384_final.
void codec_sha384_init(codec_sha512_ctx *c) {
  std::memcpy(c->h, k_init384, sizeof c->h);
  c->len = 0;
}

void codec_sha384_update(codec_sha512_ctx *c, const uint8_t *p, size_t n) {
  codec_sha512_update(c, p, n);
}

void codec_sha384_final(codec_sha512_ctx *c, uint8_t out[48]) {
  finish<k_block512, uint64_t, compress512>(c->h, c->len, c->buf, 16);
  store_be(c->h, 48, out);
  codec_wipe(c, sizeof *c);
}

void codec_sha384(const uint8_t *p, size_t n, uint8_t out[48]) {
  codec_sha512_ctx c;
  codec_sha384_init(&c);
  codec_sha384_update(&c, p, n);
  codec_sha384_final(&c, out);
}
