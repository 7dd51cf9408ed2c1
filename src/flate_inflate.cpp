// flate (decompressor half): decodes the raw DEFLATE data of a zlib stream
// into a buffer of fixed size, for the PNG decoder.
//
// Algorithm: a small, plain decoder. Blocks are read one after another until
// the final one. Stored blocks are copied; fixed and dynamic blocks build
// canonical Huffman tables (count, first code and first symbol per length)
// and decode one bit at a time, comparing the code read so far with the
// codes of each length. Matches are copied byte by byte, so an overlapping
// copy repeats its pattern. Every bad or short input ends the call with -1.
//
// Format corners relied on:
// - Bits are taken least significant first; a Huffman code arrives most
//   significant bit first.
// - Between reads fewer than 8 bits are held, all from the last byte
//   fetched, so dropping them aligns a stored block to the next byte.
// - A stored block's NLEN is the ones' complement of its LEN.
// - A dynamic block codes at most 286 literal/length and 30 distance code
//   lengths, in one sequence: a repeat may run from the first set into the
//   second.
// - Incomplete codes are accepted; a bit sequence that matches no code
//   within 15 bits fails when it is read.
#include <cstring>

#include "flate.h"

// ---- Limits ----
constexpr int inflate_max_bits = 15;         // longest Huffman code
constexpr int inflate_max_symbols = 288;     // largest code built (fixed literal/length)
constexpr int inflate_max_lit_codes = 286;   // HLIT + 257 at most
constexpr int inflate_max_dist_codes = 30;   // HDIST + 1 at most
constexpr int inflate_cl_codes = 19;         // code-length code symbols
constexpr int inflate_fixed_lit_codes = 288;
constexpr int inflate_fixed_dist_codes = 30;

// ---- Constant tables (RFC 1951) ----

// index: length symbol - 257, 0..28
constexpr uint16_t inflate_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t inflate_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// index: distance symbol, 0..29
constexpr uint16_t inflate_dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                            17,   25,   33,   49,   65,   97,    129,   193,
                                            257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                            4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t inflate_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                            6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// index: position in the header, 0..18; value: code-length symbol
constexpr uint8_t inflate_cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5,
                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

// ---- Records ----

struct flate_input {
  const uint8_t *data;
  size_t pos;  // next byte to fetch
  size_t len;
  int32_t failed;  // 1 once the input ran out or proved invalid; never cleared
};

// One canonical Huffman decoding table.
struct huff_table {
  int32_t count[16];   // [1..15]: symbols per code length
  int32_t first[16];   // [1..15]: smallest code of that length
  int32_t offset[16];  // [1..15]: index in symbols of its first symbol
  uint16_t symbols[inflate_max_symbols];  // by code length, then by value
};

// ---- Module storage (one caller at a time) ----

static uint64_t s_bitbuf;  // fetched bits not yet used, the next in bit 0
static int32_t s_bitcnt;
static int32_t lit_lens[inflate_fixed_lit_codes];    // fixed code
static int32_t dist_lens[inflate_fixed_dist_codes];  // fixed code
static int32_t cl_lens[inflate_cl_codes];            // dynamic: code-length code
static int32_t all_lens[inflate_fixed_lit_codes + inflate_max_dist_codes];  // dynamic

// ---- Bits and codes ----

// The next n (0..13) bits, first bit in bit 0; 0 with failed set when the
// input runs out.
static uint32_t in_bits(flate_input *in, int n) {
  while (s_bitcnt < n) {
    if (in->pos >= in->len) {
      in->failed = 1;
      return 0;
    }
    s_bitbuf |= uint64_t(in->data[in->pos++]) << s_bitcnt;
    s_bitcnt += 8;
  }
  const uint32_t v = uint32_t(s_bitbuf & ((uint64_t(1) << n) - 1));
  s_bitbuf >>= n;
  s_bitcnt -= n;
  return v;
}

// Builds t from the code lengths of symbols 0..n-1 (0 or less: no code).
// Returns 0, with failed set, when the lengths over-subscribe the code space.
static int huff_build(flate_input *in, huff_table *t, const int32_t *lens, int n) {
  std::memset(t, 0, sizeof *t);
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->count[lens[s]]++;
  int32_t left = 1;
  for (int len = 1; len <= inflate_max_bits; len++) {
    left = 2 * left - t->count[len];
    if (left < 0) {
      in->failed = 1;
      return 0;
    }
  }
  for (int len = 1; len < inflate_max_bits; len++) {
    t->first[len + 1] = (t->first[len] + t->count[len]) * 2;
    t->offset[len + 1] = t->offset[len] + t->count[len];
  }
  int32_t next[16];
  std::memcpy(next, t->offset, sizeof next);
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->symbols[next[lens[s]]++] = uint16_t(s);
  return 1;
}

// The next symbol of t, or -1 with failed set.
static int huff_decode(flate_input *in, const huff_table *t) {
  int32_t code = 0;
  for (int len = 1; len <= inflate_max_bits; len++) {
    code = code << 1 | int32_t(in_bits(in, 1));
    if (in->failed) return -1;
    if (code >= t->first[len] && code < t->first[len] + t->count[len])
      return t->symbols[t->offset[len] + code - t->first[len]];
  }
  in->failed = 1;
  return -1;
}

// ---- Blocks ----

// Literals and matches up to the end-of-block symbol: 1 after it, 0 on
// failure. *count is the output produced so far, across blocks.
static int inflate_symbols(flate_input *in, const huff_table *lit, const huff_table *dist,
                           uint8_t *out, size_t *count, size_t out_cap) {
  size_t n = *count;
  for (;;) {
    const int sym = huff_decode(in, lit);
    if (in->failed) return 0;
    if (sym < 256) {
      if (n >= out_cap) return 0;
      out[n++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) break;
    if (sym > 285) return 0;
    const size_t length =
        inflate_len_base[sym - 257] + in_bits(in, inflate_len_extra[sym - 257]);
    const int dsym = huff_decode(in, dist);
    if (dsym < 0 || dsym > 29) return 0;
    const size_t distance = inflate_dist_base[dsym] + in_bits(in, inflate_dist_extra[dsym]);
    if (in->failed) return 0;
    if (distance > n || length > out_cap - n) return 0;
    for (size_t i = 0; i < length; i++, n++) out[n] = out[n - distance];
  }
  *count = n;
  return 1;
}

static int inflate_block_fixed(flate_input *in, uint8_t *out, size_t *count, size_t out_cap) {
  int s = 0;
  for (; s < 144; s++) lit_lens[s] = 8;
  for (; s < 256; s++) lit_lens[s] = 9;
  for (; s < 280; s++) lit_lens[s] = 7;
  for (; s < inflate_fixed_lit_codes; s++) lit_lens[s] = 8;
  for (int d = 0; d < inflate_fixed_dist_codes; d++) dist_lens[d] = 5;
  huff_table lit, dist;
  if (!huff_build(in, &lit, lit_lens, inflate_fixed_lit_codes)) return 0;
  if (!huff_build(in, &dist, dist_lens, inflate_fixed_dist_codes)) return 0;
  return inflate_symbols(in, &lit, &dist, out, count, out_cap);
}

static int inflate_block_dynamic(flate_input *in, uint8_t *out, size_t *count, size_t out_cap) {
  const int nlit = int(in_bits(in, 5)) + 257;
  const int ndist = int(in_bits(in, 5)) + 1;
  const int ncl = int(in_bits(in, 4)) + 4;
  if (in->failed) return 0;
  if (nlit > inflate_max_lit_codes || ndist > inflate_max_dist_codes) return 0;

  std::memset(cl_lens, 0, sizeof cl_lens);
  for (int i = 0; i < ncl; i++) cl_lens[inflate_cl_order[i]] = int32_t(in_bits(in, 3));
  if (in->failed) return 0;
  huff_table cl, lit, dist;
  if (!huff_build(in, &cl, cl_lens, inflate_cl_codes)) return 0;

  const int total = nlit + ndist;
  int i = 0;
  while (i < total) {
    const int sym = huff_decode(in, &cl);
    if (sym < 0) return 0;
    if (sym < 16) {
      all_lens[i++] = sym;
      continue;
    }
    int32_t value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return 0;  // nothing to repeat
      value = all_lens[i - 1];
      repeat = 3 + int(in_bits(in, 2));
    } else if (sym == 17) {
      repeat = 3 + int(in_bits(in, 3));
    } else {
      repeat = 11 + int(in_bits(in, 7));
    }
    if (repeat > total - i) return 0;
    while (repeat-- > 0) all_lens[i++] = value;
  }
  if (in->failed) return 0;
  if (!huff_build(in, &lit, all_lens, nlit)) return 0;
  if (!huff_build(in, &dist, all_lens + nlit, ndist)) return 0;
  return inflate_symbols(in, &lit, &dist, out, count, out_cap);
}

int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap) {
  s_bitbuf = 0;
  s_bitcnt = 0;
  flate_input src = {in, 0, in_len, 0};
  size_t count = 0;
  for (;;) {
    const uint32_t header = in_bits(&src, 3);
    if (src.failed) return -1;
    const uint32_t type = header >> 1;
    if (type == 0) {
      s_bitbuf = 0;  // the rest of the current byte
      s_bitcnt = 0;
      if (src.len - src.pos < 4) return -1;
      const uint8_t *h = src.data + src.pos;
      const uint32_t len = uint32_t(h[0]) | uint32_t(h[1]) << 8;
      const uint32_t nlen = uint32_t(h[2]) | uint32_t(h[3]) << 8;
      src.pos += 4;
      if (nlen != (~len & 0xFFFF)) return -1;
      if (src.len - src.pos < len || len > out_cap - count) return -1;
      if (len > 0) std::memcpy(out + count, src.data + src.pos, len);
      src.pos += len;
      count += len;
    } else if (type == 1) {
      if (!inflate_block_fixed(&src, out, &count, out_cap)) return -1;
    } else if (type == 2) {
      if (!inflate_block_dynamic(&src, out, &count, out_cap)) return -1;
    } else {
      return -1;
    }
    if (header & 1) return int64_t(count);
  }
}
