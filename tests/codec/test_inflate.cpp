// Tests of the stream inflater and the PNG predictor reversal.
//
// The inflater is table-driven with a fast and a careful loop; ref_inflate
// below is the plain decoder it must agree with (bit-by-bit canonical
// decoding from per-length counts), and both are run side by side on
// zlib-produced, hand-built, corrupted and truncated streams.
#include "codec/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Reference decoder: the straightforward algorithm, one bit at a time.

struct ref_huffman {
  uint16_t count[16];
  uint16_t symbol[288];
};

struct ref_state {
  const uint8_t *src;
  uint64_t src_len, src_cnt;
  uint32_t bit_buf;
  int bit_cnt;
  uint8_t *dst;
  bool counting;
  uint64_t dst_cap, dst_cnt;
  jmp_buf env;
};

const uint16_t ref_lens[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint16_t ref_lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t ref_dists[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint16_t ref_dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                               6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t ref_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

int ref_bits(ref_state *s, int need) {
  uint32_t val = s->bit_buf;
  while (s->bit_cnt < need) {
    if (s->src_cnt == s->src_len) longjmp(s->env, 1);
    val |= uint32_t(s->src[s->src_cnt++]) << s->bit_cnt;
    s->bit_cnt += 8;
  }
  s->bit_buf = val >> need;
  s->bit_cnt -= need;
  return int(val & ((1u << need) - 1));
}

int ref_decode(ref_state *s, const ref_huffman *h) {
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= 15; len++) {
    code |= ref_bits(s, 1);
    const int count = h->count[len];
    if (code - count < first) return h->symbol[index + (code - first)];
    index += count;
    first = 2 * (first + count);
    code *= 2;
  }
  return -10;
}

int ref_construct(ref_huffman *h, const uint16_t *length, int n) {
  for (int len = 0; len <= 15; len++) h->count[len] = 0;
  for (int s = 0; s < n; s++) h->count[length[s]]++;
  if (h->count[0] == n) return 0;
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left = 2 * left - h->count[len];
    if (left < 0) return left;
  }
  uint16_t offs[16];
  offs[1] = 0;
  for (int len = 1; len < 15; len++) offs[len + 1] = uint16_t(offs[len] + h->count[len]);
  for (int s = 0; s < n; s++)
    if (length[s]) h->symbol[offs[length[s]]++] = uint16_t(s);
  return left;
}

int ref_codes(ref_state *s, const ref_huffman *lencode, const ref_huffman *distcode) {
  for (;;) {
    int symbol = ref_decode(s, lencode);
    if (symbol < 0) return symbol;
    if (symbol < 256) {
      if (!s->counting) {
        if (s->dst_cnt == s->dst_cap) return 1;
        s->dst[s->dst_cnt] = uint8_t(symbol);
      }
      s->dst_cnt++;
    } else if (symbol == 256) {
      return 0;
    } else {
      symbol -= 257;
      if (symbol >= 29) return -10;
      const int len = ref_lens[symbol] + ref_bits(s, ref_lext[symbol]);
      symbol = ref_decode(s, distcode);
      if (symbol < 0) return symbol;
      const uint64_t dist = ref_dists[symbol] + uint64_t(ref_bits(s, ref_dext[symbol]));
      if (dist > s->dst_cnt) return -11;
      if (!s->counting) {
        if (s->dst_cnt + len > s->dst_cap) return 1;
        for (int i = 0; i < len; i++, s->dst_cnt++) s->dst[s->dst_cnt] = s->dst[s->dst_cnt - dist];
      } else {
        s->dst_cnt += len;
      }
    }
  }
}

int ref_stored(ref_state *s) {
  s->bit_buf = 0;
  s->bit_cnt = 0;
  if (s->src_len - s->src_cnt < 4) return -1;
  const uint64_t len = s->src[s->src_cnt] | uint64_t(s->src[s->src_cnt + 1]) << 8;
  s->src_cnt += 4;
  if (s->src_len - s->src_cnt < len) return -1;
  if (!s->counting) {
    if (s->dst_cnt + len > s->dst_cap) return -1;
    if (len) memcpy(s->dst + s->dst_cnt, s->src + s->src_cnt, len);
  }
  s->dst_cnt += len;
  s->src_cnt += len;
  return 0;
}

int ref_fixed(ref_state *s) {
  ref_huffman lencode, distcode;
  uint16_t lengths[288];
  for (int i = 0; i < 288; i++) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
  ref_construct(&lencode, lengths, 288);
  for (int i = 0; i < 30; i++) lengths[i] = 5;
  ref_construct(&distcode, lengths, 30);
  return ref_codes(s, &lencode, &distcode);
}

int ref_dynamic(ref_state *s) {
  uint16_t lengths[316];
  const int nlen = ref_bits(s, 5) + 257;
  const int ndist = ref_bits(s, 5) + 1;
  const int ncode = ref_bits(s, 4) + 4;
  if (nlen > 286 || ndist > 30) return -3;
  int index;
  for (index = 0; index < ncode; index++) lengths[ref_order[index]] = uint16_t(ref_bits(s, 3));
  for (; index < 19; index++) lengths[ref_order[index]] = 0;
  ref_huffman lencode, distcode;
  if (ref_construct(&lencode, lengths, 19) != 0) return -4;
  index = 0;
  while (index < nlen + ndist) {
    int symbol = ref_decode(s, &lencode);
    if (symbol < 0) return symbol;
    if (symbol < 16) {
      lengths[index++] = uint16_t(symbol);
    } else {
      int len = 0;
      if (symbol == 16) {
        if (index == 0) return -5;
        len = lengths[index - 1];
        symbol = 3 + ref_bits(s, 2);
      } else if (symbol == 17) {
        symbol = 3 + ref_bits(s, 3);
      } else {
        symbol = 11 + ref_bits(s, 7);
      }
      if (index + symbol > nlen + ndist) return -6;
      while (symbol--) lengths[index++] = uint16_t(len);
    }
  }
  if (lengths[256] == 0) return -9;
  int err = ref_construct(&lencode, lengths, nlen);
  if (err < 0 || (err > 0 && nlen - lencode.count[0] != 1)) return -7;
  err = ref_construct(&distcode, lengths + nlen, ndist);
  if (err < 0 || (err > 0 && ndist - distcode.count[0] != 1)) return -8;
  return ref_codes(s, &lencode, &distcode);
}

int ref_run(ref_state *s) {
  if (setjmp(s->env)) return -2;
  int last;
  do {
    last = ref_bits(s, 1);
    const int type = ref_bits(s, 2);
    const int err = type == 0   ? ref_stored(s)
                    : type == 1 ? ref_fixed(s)
                    : type == 2 ? ref_dynamic(s)
                                : -1;
    if (err) return err;
  } while (!last);
  return 0;
}

int ref_inflate(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                uint64_t *out_len) {
  *out_len = 0;
  if (src_len < 2 || cap > (uint64_t(1) << 30) || (src[0] & 0x0F) != 8 || (src[1] & 0x20))
    return -1;
  ref_state s;
  s.src = src + 2;
  s.src_len = src_len - 2;
  s.src_cnt = 0;
  s.bit_buf = 0;
  s.bit_cnt = 0;
  s.dst = out;
  s.counting = out == INFLATE_COUNT_ONLY;
  s.dst_cap = cap;
  s.dst_cnt = 0;
  if (ref_run(&s)) return -1;
  *out_len = s.dst_cnt;
  return 0;
}

// ---------------------------------------------------------------------------
// Helpers.

// Writes DEFLATE fields: put() sends a value lowest bit first, code() a
// Huffman code most significant bit first.
struct bit_writer {
  bytes out{0x78, 0x9C};  // zlib header: deflate, 32 KiB window, check value ok
  int nbits = 0;
  void bit(unsigned b) {
    if (nbits % 8 == 0) out.push_back(0);
    out.back() |= uint8_t((b & 1) << (nbits % 8));
    nbits++;
  }
  bit_writer &put(uint32_t v, int n) {
    for (int i = 0; i < n; i++) bit(v >> i);
    return *this;
  }
  bit_writer &code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) bit(c >> i);
    return *this;
  }
  bit_writer &align() {
    nbits = (nbits + 7) / 8 * 8;
    return *this;
  }
  bit_writer &byte(uint8_t b) {
    align();
    out.push_back(b);
    nbits += 8;
    return *this;
  }
};

// Fixed literal/length code of a symbol (0..287), sent MSB first.
void fixed_lit(bit_writer &w, int sym) {
  if (sym < 144)
    w.code(0x30 + sym, 8);
  else if (sym < 256)
    w.code(0x190 + sym - 144, 9);
  else if (sym < 280)
    w.code(sym - 256, 7);
  else
    w.code(0xC0 + sym - 280, 8);
}

// Canonical codes for a list of code lengths.
std::vector<uint32_t> canon(const std::vector<int> &lens) {
  int count[16] = {};
  for (int l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {};
  uint32_t code = 0;
  for (int l = 1; l < 16; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = code;
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s]) codes[s] = next[lens[s]]++;
  return codes;
}

// A dynamic block's header for the given literal/length and distance code
// lengths, sent as plain lengths with a code-length code that gives each of
// the lengths 0..15 the 4-bit code equal to its value.
void dynamic_header(bit_writer &w, bool last, const std::vector<int> &lit,
                    const std::vector<int> &dist) {
  w.put(last, 1);                        // BFINAL
  w.put(2, 2);                           // BTYPE: dynamic
  w.put(uint32_t(lit.size() - 257), 5);  // HLIT
  w.put(uint32_t(dist.size() - 1), 5);   // HDIST
  w.put(15, 4);                          // HCLEN: all 19 code-length lengths follow
  for (int i = 0; i < 19; i++)           // lengths in the header's order: 16, 17, 18 unused
    w.put(i < 3 ? 0 : 4, 3);
  for (int l : lit)  // literal/length code lengths
    w.code(uint32_t(l), 4);
  for (int l : dist)  // distance code lengths
    w.code(uint32_t(l), 4);
}

bytes zlib_compress(const bytes &in, int level, int strategy) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 9, strategy), Z_OK);
  bytes out(deflateBound(&z, in.size()) + 16);
  z.next_in = const_cast<uint8_t *>(in.data());
  z.avail_in = uInt(in.size());
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Sample data of several kinds, deterministic.
enum data_kind { RANDOM, TEXT, PHOTO, SCREEN, PERIODS, SKEWED, ZEROS };

bytes make_data(data_kind kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  bytes d;
  d.reserve(n);
  static const char *words[] = {"the ",   "stream ", "of ",    "page ",  "image ",    "object ",
                                "xref\n", "endobj ", "1 0 R ", "/Type ", "/XObject ", "q Q "};
  while (d.size() < n) {
    switch (kind) {
      case RANDOM:
        d.push_back(uint8_t(rng()));
        break;
      case TEXT: {
        const char *w = words[rng() % 12];
        d.insert(d.end(), w, w + strlen(w));
        break;
      }
      case PHOTO: {  // filtered RGBA scanlines of a noisy gradient
        const size_t x = d.size() % 401;
        d.push_back(x == 0 ? 1 : uint8_t(x / 7 + rng() % 9));
        break;
      }
      case SCREEN: {  // runs of flat colour pixels
        const uint32_t px = rng() % 4 == 0 ? rng() : 0xFFEEDDCCu;
        const size_t run = 1 + rng() % 60;
        for (size_t i = 0; i < run; i++)
          for (int c = 0; c < 4; c++) d.push_back(uint8_t(px >> (8 * c)));
        break;
      }
      case PERIODS: {  // repeats of period 1..9, each a while
        const size_t p = 1 + rng() % 9;
        const size_t reps = 3 + rng() % 300;
        bytes pat(p);
        for (auto &b : pat) b = uint8_t(rng());
        for (size_t i = 0; i < reps * p; i++) d.push_back(pat[i % p]);
        break;
      }
      case SKEWED: {  // geometric byte distribution: codes up to 15 bits
        int b = 0;
        while (b < 255 && (rng() & 1)) b++;
        d.push_back(uint8_t(b));
        break;
      }
      case ZEROS:
        d.push_back(0);
        break;
    }
  }
  d.resize(n);
  return d;
}

// Runs the inflater into a buffer of exactly cap bytes (so that a sanitizer
// sees any write past it).
struct run_result {
  int rc;
  uint64_t len;
  bytes out;
};

run_result run_ours(const bytes &src, uint64_t cap) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[cap ? cap : 1]);
  uint64_t len = 12345;
  const int rc = inflate_decompress(src.data(), src.size(), buf.get(), cap, &len);
  return {rc, len, rc == 0 ? bytes(buf.get(), buf.get() + len) : bytes()};
}

run_result run_ref(const bytes &src, uint64_t cap) {
  std::unique_ptr<uint8_t[]> buf(new uint8_t[cap ? cap : 1]);
  uint64_t len = 0;
  const int rc = ref_inflate(src.data(), src.size(), buf.get(), cap, &len);
  return {rc, len, rc == 0 ? bytes(buf.get(), buf.get() + len) : bytes()};
}

// Ours and the reference agree, in writing mode with capacity cap and in
// counting mode.
void expect_same(const bytes &src, uint64_t cap, const std::string &what) {
  const run_result a = run_ours(src, cap), b = run_ref(src, cap);
  ASSERT_EQ(a.rc, b.rc) << what;
  ASSERT_EQ(a.len, b.len) << what;
  ASSERT_TRUE(a.out == b.out) << what;
  uint64_t la = 1, lb = 1;
  const int ra = inflate_decompress(src.data(), src.size(), INFLATE_COUNT_ONLY, 0, &la);
  const int rb = ref_inflate(src.data(), src.size(), INFLATE_COUNT_ONLY, 0, &lb);
  ASSERT_EQ(ra, rb) << what << " (counting)";
  ASSERT_EQ(la, lb) << what << " (counting)";
}

// ---------------------------------------------------------------------------
// zlib-produced streams of every level and strategy.

struct zlib_case {
  data_kind kind;
  size_t size;
  int level;
  int strategy;
};

void PrintTo(const zlib_case &c, std::ostream *os) {
  *os << "kind " << c.kind << ", " << c.size << " bytes, level " << c.level << ", strategy "
      << c.strategy;
}

class InflateZlib : public ::testing::TestWithParam<zlib_case> {};

TEST_P(InflateZlib, DecodesExactlyIntoExactCapacity) {
  const zlib_case c = GetParam();
  const bytes data = make_data(c.kind, c.size, uint32_t(c.size * 31 + c.kind));
  const bytes z = zlib_compress(data, c.level, c.strategy);

  run_result r = run_ours(z, data.size());
  ASSERT_EQ(r.rc, 0);
  ASSERT_EQ(r.len, data.size());
  ASSERT_TRUE(r.out == data);

  uint64_t n = 7;
  ASSERT_EQ(inflate_decompress(z.data(), z.size(), INFLATE_COUNT_ONLY, 0, &n), 0);
  EXPECT_EQ(n, data.size());

  if (!data.empty()) {
    r = run_ours(z, data.size() - 1);
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.len, 0u);
  }
  r = run_ours(z, data.size() + 1000);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.len, data.size());
}

std::vector<zlib_case> zlib_cases() {
  std::vector<zlib_case> v;
  const data_kind kinds[] = {RANDOM, TEXT, PHOTO, SCREEN, PERIODS, SKEWED, ZEROS};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
  for (data_kind k : kinds)
    for (int level = 0; level <= 9; level++)
      for (int st : strategies)
        if (level > 0 || st == Z_DEFAULT_STRATEGY)
          v.push_back({k, k == ZEROS ? 300000u : 70000u, level, st});
  for (size_t n : {0, 1, 2, 3, 17, 258, 259, 1000})
    for (int st : strategies) v.push_back({TEXT, n, 6, st});
  v.push_back({RANDOM, 0, 0, Z_DEFAULT_STRATEGY});
  v.push_back({RANDOM, 5, 0, Z_DEFAULT_STRATEGY});
  v.push_back({RANDOM, 200000, 0, Z_DEFAULT_STRATEGY});  // several stored blocks
  return v;
}

INSTANTIATE_TEST_SUITE_P(AllLevels, InflateZlib, ::testing::ValuesIn(zlib_cases()));

// ---------------------------------------------------------------------------
// Hand-built streams: edge cases and every failure condition.

struct stream_case {
  const char *name;
  bytes (*build)();
  uint64_t cap;
  int rc;
  uint64_t len;  // decoded length when rc is 0
};

constexpr uint64_t GiB = uint64_t(1) << 30;

bytes empty_fixed() { return {0x78, 0x9C, 0x03, 0x00}; }

// Fixed block: literal 'a', then a match of length 3 (symbol 257) at the
// given 5-bit distance code, then end of block.
bytes fixed_match(int dist_code) {
  bit_writer w;
  w.put(1, 1);                     // BFINAL
  w.put(1, 2);                     // BTYPE: fixed
  fixed_lit(w, 'a');               // literal 'a'
  fixed_lit(w, 257);               // length 3
  w.code(uint32_t(dist_code), 5);  // distance code
  fixed_lit(w, 256);               // end of block
  return w.out;
}

// Dynamic block over the literal/length code {'a': 1, 256: 2, 257: 2}
// (257 is length 3) with the given distance code lengths, holding 'a', then
// the symbols in seq (-1 is the end of block; a pair is 257 followed by a
// distance symbol).
bytes dyn_block(const std::vector<int> &dist, const std::vector<int> &seq) {
  std::vector<int> lit(258, 0);
  lit['a'] = 1;
  lit[256] = 2;
  lit[257] = 2;
  const std::vector<uint32_t> lc = canon(lit), dc = canon(dist);
  bit_writer w;
  dynamic_header(w, true, lit, dist);
  w.code(lc['a'], 1);  // literal 'a'
  for (size_t i = 0; i < seq.size(); i++) {
    if (seq[i] < 0) {
      w.code(lc[256], 2);  // end of block
    } else {
      w.code(lc[257], 2);                                // length 3
      w.code(dc[size_t(seq[i])], dist[size_t(seq[i])]);  // distance symbol
    }
  }
  return w.out;
}

// Dynamic block whose code lengths end with a repeat of 'zeros' zeros
// (code 17) where three distance lengths remain; holds one literal 0.
bytes repeat_to_end(int zeros) {
  // Code-length code: 16 = 00, 17 = 01, 18 = 10, 0 = 110, 1 = 111.
  bit_writer w;
  w.put(1, 1).put(2, 2);            // BFINAL, BTYPE dynamic
  w.put(0, 5);                      // HLIT: 257 codes
  w.put(2, 5);                      // HDIST: 3 codes
  w.put(14, 4);                     // HCLEN: 18 code-length lengths
  w.put(2, 3).put(2, 3).put(2, 3);  // 16, 17, 18: length 2
  w.put(3, 3);                      // 0: length 3
  for (int i = 0; i < 13; i++)      // 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14: unused
    w.put(0, 3);
  w.put(3, 3);                               // 1: length 3
  w.code(7, 3);                              // literal 0: length 1
  w.code(2, 2).put(127, 7);                  // 18: 138 zeros (literals 1..138)
  w.code(2, 2).put(106, 7);                  // 18: 117 zeros (literals 139..255)
  w.code(7, 3);                              // 256: length 1
  w.code(1, 2).put(uint32_t(zeros - 3), 3);  // 17: the distance lengths, zero
  w.code(0, 1);                              // literal 0
  w.code(1, 1);                              // end of block
  return w.out;
}

// clang-format off
const stream_case stream_cases[] = {
    {"one byte", [] { return bytes{0x78}; }, 10, -1, 0},
    {"header only", [] { return bytes{0x78, 0x9C}; }, 10, -1, 0},
    {"empty fixed block", empty_fixed, 10, 0, 0},
    {"empty fixed block, capacity 0", empty_fixed, 0, 0, 0},
    {"wrong header check value", [] { return bytes{0x78, 0x00, 0x03, 0x00}; }, 10, 0, 0},
    {"method 7", [] { return bytes{0x77, 0x9C, 0x03, 0x00}; }, 10, -1, 0},
    {"preset dictionary flag", [] { return bytes{0x78, 0xBB, 0x03, 0x00}; }, 10, -1, 0},
    {"capacity 2^30", empty_fixed, GiB, 0, 0},
    {"capacity 2^30 + 1", empty_fixed, GiB + 1, -1, 0},
    {"trailing bytes ignored", [] { return bytes{0x78, 0x9C, 0x03, 0x00, 0xFF, 0xFF, 0xFF}; }, 10, 0, 0},
    {"block type 3",
     [] {
       bit_writer w;
       w.put(1, 1); // BFINAL
       w.put(3, 2); // BTYPE: reserved
       w.put(0, 5); // padding
       return w.out;
     },
     10, -1, 0},
    {"stored, NLEN not the complement of LEN",
     [] {
       bit_writer w;
       w.put(1, 1).put(0, 2).align();   // BFINAL, BTYPE stored, to the byte boundary
       w.byte(3).byte(0);               // LEN 3
       w.byte(0x12).byte(0x34);         // NLEN, not ~LEN
       w.byte('a').byte('b').byte('c'); // data
       return w.out;
     },
     3, 0, 3},
    {"stored, LEN/NLEN past the input",
     [] {
       bit_writer w;
       w.put(1, 1).put(0, 2).align(); // BFINAL, BTYPE stored
       w.byte(3).byte(0).byte(0xFC);  // LEN 3, one byte of NLEN
       return w.out;
     },
     10, -1, 0},
    {"stored, data past the input",
     [] {
       bit_writer w;
       w.put(1, 1).put(0, 2).align();           // BFINAL, BTYPE stored
       w.byte(4).byte(0).byte(0xFB).byte(0xFF); // LEN 4, NLEN
       w.byte('a').byte('b').byte('c');         // three of the four bytes
       return w.out;
     },
     10, -1, 0},
    {"stored, data larger than capacity",
     [] {
       bit_writer w;
       w.put(1, 1).put(0, 2).align();           // BFINAL, BTYPE stored
       w.byte(3).byte(0).byte(0xFC).byte(0xFF); // LEN 3, NLEN
       w.byte('a').byte('b').byte('c');         // data
       return w.out;
     },
     2, -1, 0},
    {"input ends before the final block",
     [] {
       bit_writer w;
       w.put(0, 1).put(0, 2).align();           // BFINAL clear, BTYPE stored
       w.byte(1).byte(0).byte(0xFE).byte(0xFF); // LEN 1, NLEN
       w.byte('a');                             // data; no further block
       return w.out;
     },
     10, -1, 0},
    {"stored block after a fixed block, mid-byte",
     [] {
       bit_writer w;
       w.put(0, 1).put(1, 2);                   // BFINAL clear, BTYPE fixed
       fixed_lit(w, 'x');                       // literal 'x'
       fixed_lit(w, 256);                       // end of block
       w.put(1, 1).put(0, 2).align();           // BFINAL, BTYPE stored, to the byte boundary
       w.byte(2).byte(0).byte(0xFD).byte(0xFF); // LEN 2, NLEN
       w.byte('y').byte('z');                   // data
       return w.out;
     },
     3, 0, 3},
    {"fixed block ends inside a code",
     [] {
       bit_writer w;
       w.put(1, 1).put(1, 2); // BFINAL, BTYPE fixed
       fixed_lit(w, 'a');     // literal 'a'; no end of block
       return w.out;
     },
     10, -1, 0},
    {"fixed match at distance 1", [] { return fixed_match(0); }, 4, 0, 4},
    {"fixed distance beyond the output", [] { return fixed_match(1); }, 10, -1, 0},
    {"fixed distance code 30", [] { return fixed_match(30); }, 10, -1, 0},
    {"fixed distance code 31", [] { return fixed_match(31); }, 10, -1, 0},
    {"fixed match past capacity", [] { return fixed_match(0); }, 3, -1, 0},
    {"fixed literal past capacity", [] { return fixed_match(0); }, 0, -1, 0},
    {"fixed length symbol 286",
     [] {
       bit_writer w;
       w.put(1, 1).put(1, 2); // BFINAL, BTYPE fixed
       fixed_lit(w, 'a');     // literal 'a'
       fixed_lit(w, 286);     // no such length
       w.code(0, 5);          // distance 1
       fixed_lit(w, 256);     // end of block
       return w.out;
     },
     10, -1, 0},
    {"fixed length symbol 287",
     [] {
       bit_writer w;
       w.put(1, 1).put(1, 2); // BFINAL, BTYPE fixed
       fixed_lit(w, 'a');     // literal 'a'
       fixed_lit(w, 287);     // no such length
       w.code(0, 5);          // distance 1
       fixed_lit(w, 256);     // end of block
       return w.out;
     },
     10, -1, 0},
    {"dynamic, 287 literal/length codes",
     [] {
       bit_writer w;
       w.put(1, 1).put(2, 2); // BFINAL, BTYPE dynamic
       w.put(30, 5);          // HLIT: 287 codes
       w.put(0, 5);           // HDIST: 1 code
       w.put(0, 4);           // HCLEN: 4 code-length lengths
       w.put(0, 12);          // lengths of 16, 17, 18, 0
       return w.out;
     },
     10, -1, 0},
    {"dynamic, 31 distance codes",
     [] {
       bit_writer w;
       w.put(1, 1).put(2, 2); // BFINAL, BTYPE dynamic
       w.put(0, 5);           // HLIT: 257 codes
       w.put(30, 5);          // HDIST: 31 codes
       w.put(0, 4);           // HCLEN: 4 code-length lengths
       w.put(0, 12);          // lengths of 16, 17, 18, 0
       return w.out;
     },
     10, -1, 0},
    {"dynamic, incomplete code-length code",
     [] {
       bit_writer w;
       w.put(1, 1).put(2, 2);        // BFINAL, BTYPE dynamic
       w.put(0, 5).put(0, 5);        // HLIT 257, HDIST 1
       w.put(0, 4);                  // HCLEN: 4 code-length lengths
       w.put(0, 3).put(0, 3).put(0, 3); // symbols 16, 17, 18: unused
       w.put(1, 3);                  // symbol 0: length 1, alone
       w.put(0, 32);                 // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, over-subscribed code-length code",
     [] {
       bit_writer w;
       w.put(1, 1).put(2, 2);        // BFINAL, BTYPE dynamic
       w.put(0, 5).put(0, 5);        // HLIT 257, HDIST 1
       w.put(0, 4);                  // HCLEN: 4 code-length lengths
       w.put(1, 3).put(1, 3).put(1, 3); // symbols 16, 17, 18: length 1 each
       w.put(0, 3);                  // symbol 0: unused
       w.put(0, 32);                 // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, repeat with no previous length",
     [] {
       // Code-length code: 16, 17, 18, 0 all of length 2: 0 = 00, 16 = 01,
       // 17 = 10, 18 = 11.
       bit_writer w;
       w.put(1, 1).put(2, 2);                   // BFINAL, BTYPE dynamic
       w.put(0, 5).put(0, 5);                   // HLIT 257, HDIST 1
       w.put(0, 4);                             // HCLEN: 4 code-length lengths
       w.put(2, 3).put(2, 3).put(2, 3).put(2, 3); // 16, 17, 18, 0: length 2
       w.code(1, 2).put(0, 2);                  // 16 first: repeat 3 times of nothing
       w.put(0, 32);                            // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, repeat past the declared lengths",
     [] {
       bit_writer w;
       w.put(1, 1).put(2, 2);                   // BFINAL, BTYPE dynamic
       w.put(0, 5).put(0, 5);                   // HLIT 257, HDIST 1: 258 lengths
       w.put(0, 4);                             // HCLEN: 4 code-length lengths
       w.put(2, 3).put(2, 3).put(2, 3).put(2, 3); // 16, 17, 18, 0: length 2
       w.code(3, 2).put(127, 7);                // 18: 138 zeros
       w.code(3, 2).put(127, 7);                // 18: 138 more, past 258
       w.put(0, 32);                            // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, repeat ending exactly at the declared lengths", [] { return repeat_to_end(3); },
     10, 0, 1},
    {"dynamic, repeat one past the declared lengths", [] { return repeat_to_end(4); }, 10, -1, 0},
    {"dynamic, no code for end of block",
     [] {
       std::vector<int> lit(258, 0);
       lit['a'] = 1;
       lit[257] = 1;
       bit_writer w;
       dynamic_header(w, true, lit, {1});
       w.put(0, 32); // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, over-subscribed literal/length code",
     [] {
       std::vector<int> lit(258, 0);
       lit['a'] = 1;
       lit['b'] = 1;
       lit[256] = 1;
       bit_writer w;
       dynamic_header(w, true, lit, {1});
       w.put(0, 32); // padding
       return w.out;
     },
     10, -1, 0},
    {"dynamic, incomplete literal/length code",
     [] {
       std::vector<int> lit(258, 0);
       lit['a'] = 2;
       lit[256] = 2;
       bit_writer w;
       dynamic_header(w, true, lit, {1});
       w.code(0, 2).code(1, 2); // 'a', end of block
       return w.out;
     },
     10, -1, 0},
    {"dynamic, end of block as the one 1-bit code",
     [] {
       std::vector<int> lit(257, 0);
       lit[256] = 1;
       bit_writer w;
       dynamic_header(w, true, lit, {0});
       w.code(0, 1); // end of block
       return w.out;
     },
     10, 0, 0},
    {"dynamic, one distance code of one bit", [] { return dyn_block({1}, {0, -1}); }, 10, 0, 4},
    {"dynamic, one-bit distance code, unused code used",
     [] {
       bit_writer w;
       std::vector<int> lit(258, 0);
       lit['a'] = 1;
       lit[256] = 2;
       lit[257] = 2;
       dynamic_header(w, true, lit, {1});
       w.code(0, 1);  // literal 'a'
       w.code(3, 2);  // length 3
       w.code(1, 1);  // distance: the code no symbol has
       w.code(2, 2);  // end of block
       return w.out;
     },
     10, -1, 0},
    {"dynamic, two 2-bit distance codes (incomplete)", [] { return dyn_block({2, 2}, {0, -1}); },
     10, -1, 0},
    {"dynamic, no distance codes, literals only", [] { return dyn_block({0}, {-1}); }, 10, 0, 1},
    {"dynamic, no distance codes, a match", [] { return dyn_block({0}, {0, -1}); }, 10, -1, 0},
    {"dynamic, over-subscribed distance code", [] { return dyn_block({1, 1, 1}, {0, -1}); }, 10,
     -1, 0},
};
// clang-format on

void PrintTo(const stream_case &c, std::ostream *os) { *os << c.name; }

class InflateStreams : public ::testing::TestWithParam<stream_case> {};

TEST_P(InflateStreams, ResultAndLength) {
  const stream_case &c = GetParam();
  const bytes src = c.build();
  // Large capacities are accepted only on these tiny outputs: allocate at
  // most what can be written.
  const uint64_t alloc = c.cap > 4096 ? 4096 : c.cap;
  std::unique_ptr<uint8_t[]> buf(new uint8_t[alloc + 1]);
  uint64_t len = 99;
  EXPECT_EQ(inflate_decompress(src.data(), src.size(), buf.get(), c.cap, &len), c.rc);
  EXPECT_EQ(len, c.rc == 0 ? c.len : 0u);
  uint64_t ref_len = 99;
  EXPECT_EQ(ref_inflate(src.data(), src.size(), buf.get(), c.cap, &ref_len), c.rc);
  EXPECT_EQ(ref_len, len);
}

INSTANTIATE_TEST_SUITE_P(Cases, InflateStreams, ::testing::ValuesIn(stream_cases),
                         [](const ::testing::TestParamInfo<stream_case> &i) {
                           std::string s;
                           for (const char *p = i.param.name; *p; p++)
                             s += isalnum(uint8_t(*p)) ? *p : '_';
                           return s;
                         });

TEST(Inflate, TrailerIsNotChecked) {
  const bytes data = make_data(TEXT, 5000, 1);
  bytes z = zlib_compress(data, 6, Z_DEFAULT_STRATEGY);
  z[z.size() - 1] ^= 0x55;  // wrong Adler-32
  run_result r = run_ours(z, data.size());
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == data);
  z.resize(z.size() - 4);  // no Adler-32
  r = run_ours(z, data.size());
  EXPECT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == data);
}

TEST(Inflate, NullLengthPointerFails) {
  const bytes z = empty_fixed();
  uint8_t out[4];
  EXPECT_EQ(inflate_decompress(z.data(), z.size(), out, sizeof out, nullptr), -1);
}

TEST(Inflate, CountingModeAllowsAnyLengthAndChecksDistances) {
  // 300000 bytes decoded in counting mode with capacity 0: not enforced.
  const bytes data = make_data(SCREEN, 300000, 5);
  const bytes z = zlib_compress(data, 9, Z_DEFAULT_STRATEGY);
  uint64_t n = 0;
  EXPECT_EQ(inflate_decompress(z.data(), z.size(), INFLATE_COUNT_ONLY, 0, &n), 0);
  EXPECT_EQ(n, data.size());
  const bytes far = fixed_match(1);  // distance 2 after one byte
  EXPECT_EQ(inflate_decompress(far.data(), far.size(), INFLATE_COUNT_ONLY, 0, &n), -1);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(inflate_decompress(far.data(), far.size(), INFLATE_COUNT_ONLY, GiB + 1, &n), -1);
}

// ---------------------------------------------------------------------------
// Agreement with the reference on corrupted and truncated streams.

TEST(Inflate, AgreesWithReferenceOnDamagedStreams) {
  std::mt19937 rng(20240607);
  const data_kind kinds[] = {TEXT, PHOTO, SCREEN, PERIODS, SKEWED, RANDOM};
  const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE};
  int n = 0;
  for (data_kind k : kinds) {
    for (int st : strategies) {
      const bytes data = make_data(k, 1 + rng() % 3000, rng());
      const bytes z = zlib_compress(data, 1 + int(rng() % 9), st);
      for (int iter = 0; iter < 150; iter++, n++) {
        bytes m = z;
        const int flips = 1 + int(rng() % 3);
        for (int f = 0; f < flips; f++) {
          const size_t bit = 16 + rng() % ((m.size() - 2) * 8);
          m[bit / 8] ^= uint8_t(1u << (bit % 8));
        }
        if (rng() % 4 == 0) m.resize(2 + rng() % (m.size() - 2));
        const uint64_t caps[] = {data.size(), data.size() + 300 + rng() % 700,
                                 rng() % (data.size() + 1)};
        for (uint64_t cap : caps) expect_same(m, cap, "stream " + std::to_string(n));
      }
      for (size_t cut = 2; cut <= z.size(); cut++)  // every truncation
        expect_same(bytes(z.begin(), z.begin() + long(cut)), data.size(),
                    "cut " + std::to_string(cut));
    }
  }
}

TEST(Inflate, AgreesWithReferenceOnRandomBits) {
  // Random data after a valid header: mostly early failures, some random
  // dynamic and fixed blocks that decode.
  std::mt19937 rng(7);
  int decoded = 0;
  for (int iter = 0; iter < 20000; iter++) {
    bytes m(4 + rng() % 600);
    for (auto &b : m) b = uint8_t(rng());
    m[0] = 0x78;
    m[1] = 0x9C;
    if (iter % 2)  // a dynamic block header with in-range counts
      m[2] = uint8_t((m[2] & ~0x07) | 0x05), m[3] &= 0xEF;
    expect_same(m, 2000, "random " + std::to_string(iter));
    decoded += run_ref(m, 2000).rc == 0;
  }
  RecordProperty("decoded", decoded);
}

// ---------------------------------------------------------------------------
// PNG predictor reversal.

// The literal algorithm: per row, move the rest of the buffer over the
// filter-type byte, then reconstruct the row.
int ref_unfilter(uint8_t *buf, uint64_t len, int row_len) {
  if (row_len <= 0) return -1;
  const uint64_t r = uint64_t(row_len);
  const uint64_t rows = len / (r + 1);
  for (uint64_t i = 0; i < rows; i++) {
    const uint64_t at = i * r;
    const int type = buf[at];
    if (type > 4) return -1;
    memmove(buf + at, buf + at + 1, len - at - 1);
    uint8_t *row = buf + at;
    const uint8_t *up = i ? buf + at - r : nullptr;
    for (uint64_t j = 0; j < r; j++) {
      const int a = j ? row[j - 1] : 0;
      const int b = up ? up[j] : 0;
      const int c = up && j ? up[j - 1] : 0;
      int pred = 0;
      if (type == 1)
        pred = a;
      else if (type == 2)
        pred = b;
      else if (type == 3)
        pred = (a + b) / 2;
      else if (type == 4) {
        const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      }
      row[j] = uint8_t(row[j] + pred);
    }
  }
  return 0;
}

struct unfilter_case {
  const char *name;
  int row_len;
  bytes in;
  int rc;
  bytes prefix;  // the first bytes after the call
};

const unfilter_case unfilter_cases[] = {
    {"row length 0", 0, {0, 1, 2}, -1, {0, 1, 2}},
    {"row length -1", -1, {0, 1, 2}, -1, {0, 1, 2}},
    {"empty buffer", 3, {}, 0, {}},
    {"shorter than one row", 3, {1, 5, 5}, 0, {1, 5, 5}},
    {"two None rows", 3, {0, 1, 2, 3, 0, 4, 5, 6}, 0, {1, 2, 3, 4, 5, 6}},
    {"Sub", 3, {1, 1, 1, 1}, 0, {1, 2, 3}},
    {"Sub wraps modulo 256", 2, {1, 200, 100}, 0, {200, 44}},
    {"Up on the first row adds nothing", 2, {2, 7, 9}, 0, {7, 9}},
    {"Up", 2, {0, 7, 9, 2, 1, 250}, 0, {7, 9, 8, 3}},
    {"Average on the first row", 2, {3, 2, 4}, 0, {2, 5}},
    // Row 1 under 200 200: byte 0 is 100 + 200 / 2; byte 1 is 0 + (200 + 200) / 2.
    {"Average sums without overflow", 2, {0, 200, 200, 3, 100, 0}, 0, {200, 200, 200, 200}},
    {"Paeth on the first row is Sub", 3, {4, 1, 1, 1}, 0, {1, 2, 3}},
    // In the cases below byte 0 of row 1 has a = c = 0 and predicts b; byte 1
    // has a = row 1 byte 0, b = row 0 byte 1, c = row 0 byte 0.
    // a = 11, b = 20, c = 10: pa 10, pb 1, pc 11.
    {"Paeth picks b", 2, {0, 10, 20, 4, 1, 1}, 0, {10, 20, 11, 21}},
    // a = 3, b = 7, c = 5: pa 2, pb 2, pc 0.
    {"Paeth picks c", 2, {0, 5, 7, 4, 254, 0}, 0, {5, 7, 3, 5}},
    // a = 0, b = 3, c = 2: pa 1, pb 2, pc 1.
    {"Paeth tie of a and c goes to a", 2, {0, 2, 3, 4, 254, 10}, 0, {2, 3, 0, 10}},
    // a = 3, b = 0, c = 2: pa 2, pb 1, pc 1.
    {"Paeth tie of b and c goes to b", 2, {0, 2, 0, 4, 1, 10}, 0, {2, 0, 3, 10}},
    {"filter type 5", 2, {5, 1, 2}, -1, {5, 1, 2}},
    {"partial row after a whole one", 3, {1, 1, 1, 1, 9, 9, 9}, 0, {1, 2, 3}},
    // Row 0 done, row 1 refused: the rest moves one byte forward, the last
    // byte stays.
    {"bad type mid-buffer", 2, {0, 1, 2, 7, 3, 4, 0, 5, 6}, -1, {1, 2, 7, 3, 4, 0, 5, 6, 6}},
};

void PrintTo(const unfilter_case &c, std::ostream *os) { *os << c.name; }

class Unfilter : public ::testing::TestWithParam<unfilter_case> {};

TEST_P(Unfilter, Rows) {
  const unfilter_case &c = GetParam();
  bytes ours = c.in, ref = c.in;
  EXPECT_EQ(inflate_png_unfilter(ours.data(), ours.size(), c.row_len), c.rc);
  EXPECT_EQ(ref_unfilter(ref.data(), ref.size(), c.row_len), c.rc);
  ASSERT_GE(ours.size(), c.prefix.size());
  EXPECT_TRUE(bytes(ours.begin(), ours.begin() + long(c.prefix.size())) == c.prefix);
  EXPECT_TRUE(ours == ref);
}

INSTANTIATE_TEST_SUITE_P(Cases, Unfilter, ::testing::ValuesIn(unfilter_cases),
                         [](const ::testing::TestParamInfo<unfilter_case> &i) {
                           std::string s;
                           for (const char *p = i.param.name; *p; p++)
                             s += isalnum(uint8_t(*p)) ? *p : '_';
                           return s;
                         });

TEST(Unfilter, TwentyRows) {
  bytes in;
  for (int i = 0; i < 20; i++) in.insert(in.end(), {uint8_t(i % 5), uint8_t(i), uint8_t(3 * i)});
  in.push_back(9);  // a partial row: not a row, not a filter type
  bytes ours = in, ref = in;
  EXPECT_EQ(inflate_png_unfilter(ours.data(), ours.size(), 2), 0);
  EXPECT_EQ(ref_unfilter(ref.data(), ref.size(), 2), 0);
  EXPECT_TRUE(ours == ref);
}

TEST(Unfilter, BadTypeMidBufferMatchesReference) {
  std::mt19937 rng(3);
  for (int iter = 0; iter < 400; iter++) {
    const int row_len = 1 + int(rng() % 17);
    const uint64_t rows = 1 + rng() % 30;
    bytes in(rows * uint64_t(row_len + 1) + rng() % uint64_t(row_len + 1));
    for (auto &b : in) b = uint8_t(rng());
    for (uint64_t i = 0; i < rows; i++) in[i * uint64_t(row_len + 1)] = uint8_t(rng() % 5);
    if (iter % 2)  // one bad type somewhere
      in[(rng() % rows) * uint64_t(row_len + 1)] = uint8_t(5 + rng() % 251);
    bytes ours = in, ref = in;
    const int rc = ref_unfilter(ref.data(), ref.size(), row_len);
    ASSERT_EQ(inflate_png_unfilter(ours.data(), ours.size(), row_len), rc) << iter;
    ASSERT_TRUE(ours == ref) << iter;
  }
}

}  // namespace
