// aes: FIPS 197. A block is a 4x4 byte state, column by column; a round is
// SubBytes (the S-box), ShiftRows (row r turned left by r), MixColumns (each
// column times a fixed matrix over GF(2^8)) and AddRoundKey; the last round
// has no MixColumns. Keys of Nk = 4, 6 or 8 words make 10, 12 or 14 rounds.
//
// Table code: a column word here holds row 0 in its low byte. te[r][x] is
// the column that byte x in row r gives after SubBytes and MixColumns, so
// a round is sixteen lookups and XORs; td does the same for decryption by
// the equivalent inverse cipher, whose middle round keys have been through
// InvMixColumns (FIPS 197 section 5.3.5). The lookups depend on the data:
// the AES instructions, used where the processor has them, do not.
//
// AES instructions: AESDEC and AESDECLAST take exactly those decryption
// round keys. CBC decryption has no chain between blocks, so eight blocks
// are in flight at once; CBC encryption does, and runs one block at a time.
#include "codec/aes.h"

#include <cstring>

#include "codec/wipe.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CODEC_AES_NI 1
#include <cpuid.h>
#include <smmintrin.h>
#include <wmmintrin.h>
#endif

namespace {

constexpr int k_max_rounds = 14;
constexpr size_t k_ni_lanes = 8;  // blocks decrypted at once with the AES instructions

struct aes_tables {
  uint8_t sbox[256];    // [byte]: SubBytes
  uint8_t isbox[256];   // [byte]: InvSubBytes
  uint32_t te[4][256];  // [row 0..3][byte]: MixColumns column of SubBytes(byte) in that row
  uint32_t td[4][256];  // [row 0..3][byte]: InvMixColumns column of InvSubBytes(byte)
  uint8_t rcon[10];     // [key-expansion step 0..9]: x^step in GF(2^8)
};

constexpr uint8_t gf_mul(uint8_t a, uint8_t b) {
  uint8_t r = 0;
  while (b) {
    if (b & 1) r ^= a;
    a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
    b >>= 1;
  }
  return r;
}

constexpr uint32_t rotl32(uint32_t x, int s) { return s ? (x << s) | (x >> (32 - s)) : x; }

constexpr aes_tables make_tables() {
  aes_tables t{};
  for (int x = 0; x < 256; x++) {
    // The inverse in GF(2^8) is x^254; 0 maps to 0.
    uint8_t inv = 1, base = uint8_t(x), e = 254;
    while (e) {
      if (e & 1) inv = gf_mul(inv, base);
      base = gf_mul(base, base);
      e >>= 1;
    }
    if (x == 0) inv = 0;
    uint8_t s = inv;
    for (int r = 1; r <= 4; r++) s ^= uint8_t((inv << r) | (inv >> (8 - r)));
    s ^= 0x63;
    t.sbox[x] = s;
    t.isbox[s] = uint8_t(x);
  }
  for (int x = 0; x < 256; x++) {
    uint8_t s = t.sbox[x], m = t.isbox[x];
    uint32_t e = uint32_t(gf_mul(s, 2)) | uint32_t(s) << 8 | uint32_t(s) << 16 |
                 uint32_t(gf_mul(s, 3)) << 24;
    uint32_t d = uint32_t(gf_mul(m, 14)) | uint32_t(gf_mul(m, 9)) << 8 |
                 uint32_t(gf_mul(m, 13)) << 16 | uint32_t(gf_mul(m, 11)) << 24;
    for (int r = 0; r < 4; r++) {
      t.te[r][x] = rotl32(e, 8 * r);
      t.td[r][x] = rotl32(d, 8 * r);
    }
  }
  uint8_t c = 1;
  for (int i = 0; i < 10; i++, c = gf_mul(c, 2)) t.rcon[i] = c;
  return t;
}

constexpr aes_tables s_t = make_tables();

inline uint32_t load_le32(const uint8_t *p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void store_le32(uint8_t *p, uint32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v >> 16);
  p[3] = uint8_t(v >> 24);
}

inline uint32_t sub_word(uint32_t w) {
  return uint32_t(s_t.sbox[w & 0xFF]) | uint32_t(s_t.sbox[(w >> 8) & 0xFF]) << 8 |
         uint32_t(s_t.sbox[(w >> 16) & 0xFF]) << 16 | uint32_t(s_t.sbox[w >> 24]) << 24;
}

// InvMixColumns of one column: td undoes the S-box it starts with.
inline uint32_t inv_mix(uint32_t w) {
  return s_t.td[0][s_t.sbox[w & 0xFF]] ^ s_t.td[1][s_t.sbox[(w >> 8) & 0xFF]] ^
         s_t.td[2][s_t.sbox[(w >> 16) & 0xFF]] ^ s_t.td[3][s_t.sbox[w >> 24]];
}

int expand(codec_aes_key *k, const uint8_t *key, size_t key_len, int use_ni) {
  if (key_len != 16 && key_len != 24 && key_len != 32) return -1;
  int nk = int(key_len / 4), rounds = nk + 6, words = 4 * (rounds + 1);
  uint32_t *w = k->ek;
  for (int i = 0; i < nk; i++) w[i] = load_le32(key + 4 * i);
  for (int i = nk; i < words; i++) {
    uint32_t t = w[i - 1];
    if (i % nk == 0)
      t = sub_word((t >> 8) | (t << 24)) ^ s_t.rcon[i / nk - 1];  // RotWord, SubWord, Rcon
    else if (nk > 6 && i % nk == 4)
      t = sub_word(t);
    w[i] = w[i - nk] ^ t;
  }
  for (int r = 0; r <= rounds; r++)
    for (int c = 0; c < 4; c++) {
      uint32_t v = w[4 * (rounds - r) + c];
      k->dk[4 * r + c] = (r == 0 || r == rounds) ? v : inv_mix(v);
    }
  for (int i = words; i < 4 * (k_max_rounds + 1); i++) k->ek[i] = k->dk[i] = 0;
  k->rounds = rounds;
  k->use_ni = use_ni;
  return 0;
}

void encrypt_table(const codec_aes_key *k, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = k->ek;
  uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
  uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
  const auto &te = s_t.te;
  for (int r = 1; r < k->rounds; r++) {
    rk += 4;
    uint32_t t0 = te[0][s0 & 0xFF] ^ te[1][(s1 >> 8) & 0xFF] ^ te[2][(s2 >> 16) & 0xFF] ^
                  te[3][s3 >> 24] ^ rk[0];
    uint32_t t1 = te[0][s1 & 0xFF] ^ te[1][(s2 >> 8) & 0xFF] ^ te[2][(s3 >> 16) & 0xFF] ^
                  te[3][s0 >> 24] ^ rk[1];
    uint32_t t2 = te[0][s2 & 0xFF] ^ te[1][(s3 >> 8) & 0xFF] ^ te[2][(s0 >> 16) & 0xFF] ^
                  te[3][s1 >> 24] ^ rk[2];
    uint32_t t3 = te[0][s3 & 0xFF] ^ te[1][(s0 >> 8) & 0xFF] ^ te[2][(s1 >> 16) & 0xFF] ^
                  te[3][s2 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *sb = s_t.sbox;
  store_le32(out, (uint32_t(sb[s0 & 0xFF]) | uint32_t(sb[(s1 >> 8) & 0xFF]) << 8 |
                   uint32_t(sb[(s2 >> 16) & 0xFF]) << 16 | uint32_t(sb[s3 >> 24]) << 24) ^
                      rk[0]);
  store_le32(out + 4, (uint32_t(sb[s1 & 0xFF]) | uint32_t(sb[(s2 >> 8) & 0xFF]) << 8 |
                       uint32_t(sb[(s3 >> 16) & 0xFF]) << 16 | uint32_t(sb[s0 >> 24]) << 24) ^
                          rk[1]);
  store_le32(out + 8, (uint32_t(sb[s2 & 0xFF]) | uint32_t(sb[(s3 >> 8) & 0xFF]) << 8 |
                       uint32_t(sb[(s0 >> 16) & 0xFF]) << 16 | uint32_t(sb[s1 >> 24]) << 24) ^
                          rk[2]);
  store_le32(out + 12, (uint32_t(sb[s3 & 0xFF]) | uint32_t(sb[(s0 >> 8) & 0xFF]) << 8 |
                        uint32_t(sb[(s1 >> 16) & 0xFF]) << 16 | uint32_t(sb[s2 >> 24]) << 24) ^
                           rk[3]);
}

void decrypt_table(const codec_aes_key *k, const uint8_t *in, uint8_t *out) {
  const uint32_t *rk = k->dk;
  uint32_t s0 = load_le32(in) ^ rk[0], s1 = load_le32(in + 4) ^ rk[1];
  uint32_t s2 = load_le32(in + 8) ^ rk[2], s3 = load_le32(in + 12) ^ rk[3];
  const auto &td = s_t.td;
  for (int r = 1; r < k->rounds; r++) {
    rk += 4;
    uint32_t t0 = td[0][s0 & 0xFF] ^ td[1][(s3 >> 8) & 0xFF] ^ td[2][(s2 >> 16) & 0xFF] ^
                  td[3][s1 >> 24] ^ rk[0];
    uint32_t t1 = td[0][s1 & 0xFF] ^ td[1][(s0 >> 8) & 0xFF] ^ td[2][(s3 >> 16) & 0xFF] ^
                  td[3][s2 >> 24] ^ rk[1];
    uint32_t t2 = td[0][s2 & 0xFF] ^ td[1][(s1 >> 8) & 0xFF] ^ td[2][(s0 >> 16) & 0xFF] ^
                  td[3][s3 >> 24] ^ rk[2];
    uint32_t t3 = td[0][s3 & 0xFF] ^ td[1][(s2 >> 8) & 0xFF] ^ td[2][(s1 >> 16) & 0xFF] ^
                  td[3][s0 >> 24] ^ rk[3];
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk += 4;
  const uint8_t *sb = s_t.isbox;
  store_le32(out, (uint32_t(sb[s0 & 0xFF]) | uint32_t(sb[(s3 >> 8) & 0xFF]) << 8 |
                   uint32_t(sb[(s2 >> 16) & 0xFF]) << 16 | uint32_t(sb[s1 >> 24]) << 24) ^
                      rk[0]);
  store_le32(out + 4, (uint32_t(sb[s1 & 0xFF]) | uint32_t(sb[(s0 >> 8) & 0xFF]) << 8 |
                       uint32_t(sb[(s3 >> 16) & 0xFF]) << 16 | uint32_t(sb[s2 >> 24]) << 24) ^
                          rk[1]);
  store_le32(out + 8, (uint32_t(sb[s2 & 0xFF]) | uint32_t(sb[(s1 >> 8) & 0xFF]) << 8 |
                       uint32_t(sb[(s0 >> 16) & 0xFF]) << 16 | uint32_t(sb[s3 >> 24]) << 24) ^
                          rk[2]);
  store_le32(out + 12, (uint32_t(sb[s3 & 0xFF]) | uint32_t(sb[(s2 >> 8) & 0xFF]) << 8 |
                        uint32_t(sb[(s1 >> 16) & 0xFF]) << 16 | uint32_t(sb[s0 >> 24]) << 24) ^
                           rk[3]);
}

void xor16(uint8_t *dst, const uint8_t *a, const uint8_t *b) {
  for (int i = 0; i < 16; i++) dst[i] = a[i] ^ b[i];
}

void cbc_encrypt_table(const codec_aes_key *k, uint8_t *iv, const uint8_t *in, size_t n,
                       uint8_t *out) {
  uint8_t x[16];
  for (size_t off = 0; off < n; off += 16) {
    xor16(x, in + off, iv);
    encrypt_table(k, x, iv);
    std::memcpy(out + off, iv, 16);
  }
  codec_wipe(x, sizeof x);
}

// Each ciphertext block is copied out before its plaintext is written, so
// out may equal in or lie before it.
void cbc_decrypt_table(const codec_aes_key *k, uint8_t *iv, const uint8_t *in, size_t n,
                       uint8_t *out) {
  uint8_t c[16], p[16];
  for (size_t off = 0; off < n; off += 16) {
    std::memcpy(c, in + off, 16);
    decrypt_table(k, c, p);
    xor16(out + off, p, iv);
    std::memcpy(iv, c, 16);
  }
  codec_wipe(p, sizeof p);
}

#if CODEC_AES_NI

__attribute__((target("aes,sse4.1"))) inline __m128i rk_load(const uint32_t *rk, int r) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i *>(rk + 4 * r));
}

__attribute__((target("aes,sse4.1"))) void encrypt_ni(const codec_aes_key *k, const uint8_t *in,
                                                      uint8_t *out) {
  __m128i x =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), rk_load(k->ek, 0));
  for (int r = 1; r < k->rounds; r++) x = _mm_aesenc_si128(x, rk_load(k->ek, r));
  x = _mm_aesenclast_si128(x, rk_load(k->ek, k->rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
}

__attribute__((target("aes,sse4.1"))) void decrypt_ni(const codec_aes_key *k, const uint8_t *in,
                                                      uint8_t *out) {
  __m128i x =
      _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in)), rk_load(k->dk, 0));
  for (int r = 1; r < k->rounds; r++) x = _mm_aesdec_si128(x, rk_load(k->dk, r));
  x = _mm_aesdeclast_si128(x, rk_load(k->dk, k->rounds));
  _mm_storeu_si128(reinterpret_cast<__m128i *>(out), x);
}

__attribute__((target("aes,sse4.1"))) void cbc_encrypt_ni(const codec_aes_key *k, uint8_t *iv,
                                                          const uint8_t *in, size_t n,
                                                          uint8_t *out) {
  __m128i rk[k_max_rounds + 1];
  for (int r = 0; r <= k->rounds; r++) rk[r] = rk_load(k->ek, r);
  __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
  for (size_t off = 0; off < n; off += 16) {
    x = _mm_xor_si128(x, _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + off)));
    x = _mm_xor_si128(x, rk[0]);
    for (int r = 1; r < k->rounds; r++) x = _mm_aesenc_si128(x, rk[r]);
    x = _mm_aesenclast_si128(x, rk[k->rounds]);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + off), x);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), x);
}

// Eight blocks at a time, in registers: the ciphertext is read again for
// the chaining XORs (it is in the cache), and all of a group's reads come
// before its first store, so out may equal in or lie before it. The last
// ciphertext of a group chains into the next.
__attribute__((target("aes,sse4.1"))) void cbc_decrypt_ni(const codec_aes_key *k, uint8_t *iv,
                                                          const uint8_t *in, size_t n,
                                                          uint8_t *out) {
  const int rounds = k->rounds;
  __m128i prev = _mm_loadu_si128(reinterpret_cast<const __m128i *>(iv));
  size_t off = 0;
  static_assert(k_ni_lanes == 8, "the group below is written out for eight blocks");
  for (; n - off >= 16 * k_ni_lanes; off += 16 * k_ni_lanes) {
    const __m128i *c = reinterpret_cast<const __m128i *>(in + off);
    __m128i rk = rk_load(k->dk, 0);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(c + 0), rk);
    __m128i x1 = _mm_xor_si128(_mm_loadu_si128(c + 1), rk);
    __m128i x2 = _mm_xor_si128(_mm_loadu_si128(c + 2), rk);
    __m128i x3 = _mm_xor_si128(_mm_loadu_si128(c + 3), rk);
    __m128i x4 = _mm_xor_si128(_mm_loadu_si128(c + 4), rk);
    __m128i x5 = _mm_xor_si128(_mm_loadu_si128(c + 5), rk);
    __m128i x6 = _mm_xor_si128(_mm_loadu_si128(c + 6), rk);
    __m128i x7 = _mm_xor_si128(_mm_loadu_si128(c + 7), rk);
    for (int r = 1; r < rounds; r++) {
      rk = rk_load(k->dk, r);
      x0 = _mm_aesdec_si128(x0, rk);
      x1 = _mm_aesdec_si128(x1, rk);
      x2 = _mm_aesdec_si128(x2, rk);
      x3 = _mm_aesdec_si128(x3, rk);
      x4 = _mm_aesdec_si128(x4, rk);
      x5 = _mm_aesdec_si128(x5, rk);
      x6 = _mm_aesdec_si128(x6, rk);
      x7 = _mm_aesdec_si128(x7, rk);
    }
    rk = rk_load(k->dk, rounds);
    x0 = _mm_xor_si128(_mm_aesdeclast_si128(x0, rk), prev);
    x1 = _mm_xor_si128(_mm_aesdeclast_si128(x1, rk), _mm_loadu_si128(c + 0));
    x2 = _mm_xor_si128(_mm_aesdeclast_si128(x2, rk), _mm_loadu_si128(c + 1));
    x3 = _mm_xor_si128(_mm_aesdeclast_si128(x3, rk), _mm_loadu_si128(c + 2));
    x4 = _mm_xor_si128(_mm_aesdeclast_si128(x4, rk), _mm_loadu_si128(c + 3));
    x5 = _mm_xor_si128(_mm_aesdeclast_si128(x5, rk), _mm_loadu_si128(c + 4));
    x6 = _mm_xor_si128(_mm_aesdeclast_si128(x6, rk), _mm_loadu_si128(c + 5));
    x7 = _mm_xor_si128(_mm_aesdeclast_si128(x7, rk), _mm_loadu_si128(c + 6));
    prev = _mm_loadu_si128(c + 7);
    __m128i *o = reinterpret_cast<__m128i *>(out + off);
    _mm_storeu_si128(o + 0, x0);
    _mm_storeu_si128(o + 1, x1);
    _mm_storeu_si128(o + 2, x2);
    _mm_storeu_si128(o + 3, x3);
    _mm_storeu_si128(o + 4, x4);
    _mm_storeu_si128(o + 5, x5);
    _mm_storeu_si128(o + 6, x6);
    _mm_storeu_si128(o + 7, x7);
  }
  for (; off < n; off += 16) {
    __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + off));
    __m128i x = _mm_xor_si128(c, rk_load(k->dk, 0));
    for (int r = 1; r < rounds; r++) x = _mm_aesdec_si128(x, rk_load(k->dk, r));
    x = _mm_aesdeclast_si128(x, rk_load(k->dk, rounds));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + off), _mm_xor_si128(x, prev));
    prev = c;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(iv), prev);
}

#endif

}  // namespace

int codec_aes_has_ni(void) {
#if CODEC_AES_NI
  // CPUID leaf 1 asked directly: the compiler's feature probe keeps its
  // answers in a writable global of the runtime.
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return 0;
  return (c & bit_AES) && (c & bit_SSE4_1) ? 1 : 0;
#else
  return 0;
#endif
}

int codec_aes_init(codec_aes_key *k, const uint8_t *key, size_t key_len) {
  return expand(k, key, key_len, codec_aes_has_ni());
}

int codec_aes_init_portable(codec_aes_key *k, const uint8_t *key, size_t key_len) {
  return expand(k, key, key_len, 0);
}

void codec_aes_encrypt_block(const codec_aes_key *k, const uint8_t in[16], uint8_t out[16]) {
#if CODEC_AES_NI
  if (k->use_ni) return encrypt_ni(k, in, out);
#endif
  encrypt_table(k, in, out);
}

void codec_aes_decrypt_block(const codec_aes_key *k, const uint8_t in[16], uint8_t out[16]) {
#if CODEC_AES_NI
  if (k->use_ni) return decrypt_ni(k, in, out);
#endif
  decrypt_table(k, in, out);
}

int codec_aes_cbc_encrypt(const codec_aes_key *k, uint8_t iv[16], const uint8_t *in, size_t n,
                          uint8_t *out) {
  if (n % codec_aes_block) return -1;
  if (n == 0) return 0;
#if CODEC_AES_NI
  if (k->use_ni) {
    cbc_encrypt_ni(k, iv, in, n, out);
    return 0;
  }
#endif
  cbc_encrypt_table(k, iv, in, n, out);
  return 0;
}

int codec_aes_cbc_decrypt(const codec_aes_key *k, uint8_t iv[16], const uint8_t *in, size_t n,
                          uint8_t *out) {
  if (n % codec_aes_block) return -1;
  if (n == 0) return 0;
#if CODEC_AES_NI
  if (k->use_ni) {
    cbc_decrypt_ni(k, iv, in, n, out);
    return 0;
  }
#endif
  cbc_decrypt_table(k, iv, in, n, out);
  return 0;
}

int codec_aes_cbc_decrypt_prefixed(const codec_aes_key *k, const uint8_t *data, size_t len,
                                   uint8_t *out, size_t *out_len) {
  *out_len = 0;
  if (len < codec_aes_block) return 1;
  size_t body = len - codec_aes_block;
  size_t whole = body - body % codec_aes_block;
  if (whole == 0) return 1;
  uint8_t iv[16];
  std::memcpy(iv, data, 16);
  codec_aes_cbc_decrypt(k, iv, data + codec_aes_block, whole, out);
  int rc = whole == body ? 0 : 1;
  uint8_t pad = out[whole - 1];
  bool pad_ok = pad >= 1 && pad <= codec_aes_block;
  for (size_t i = 1; pad_ok && i < pad; i++) pad_ok = out[whole - 1 - i] == pad;
  *out_len = pad_ok ? whole - pad : whole;
  return pad_ok ? rc : 1;
}
