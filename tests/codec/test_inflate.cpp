// Tests of the inflater through both entry points (zlib streams for PDF,
// raw DEFLATE for the PNG decoder) and of the PNG predictor reversal.
//
// The inflater is table-driven with a fast and a careful loop; ref_inflate
// below is the plain decoder it must agree with (bit-by-bit canonical
// decoding from per-length counts), and both are run side by side on
// zlib-produced, hand-built, corrupted and truncated streams.
#include "codec/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <ostream>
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

// What a watch saw: the bytes it took out of the decoder's buffer (then
// spoiling them there), and whether the reports only grew.
struct watch_log {
  uint64_t cap;  // the buffer's size, as each report must tell it
  bytes taken;
  uint64_t last = 0;
  bool ordered = true;
  int reports = 0;
};

void watch_take(void *ctx, uint8_t *out, uint64_t n, uint64_t cap) {
  watch_log *w = static_cast<watch_log *>(ctx);
  w->ordered = w->ordered && n >= w->last && n <= cap && cap == w->cap;
  w->last = n;
  w->reports++;
  const uint64_t behind = n > 32768 ? n - 32768 : 0;
  for (uint64_t i = w->taken.size(); i < behind; i++) {
    w->taken.push_back(out[i]);
    out[i] = uint8_t(~out[i]);  // the decoder must not read it again
  }
}

// Watched, the same result and bytes, and the bytes the watcher rewrote
// behind the decoder's reach were never read again.
TEST_P(InflateZlib, WatchedGivesTheSameBytesAndMayRewriteBehindIt) {
  const zlib_case c = GetParam();
  const bytes data = make_data(c.kind, c.size, uint32_t(c.size * 31 + c.kind));
  const bytes z = zlib_compress(data, c.level, c.strategy);
  for (size_t cut : {z.size(), z.size() / 2}) {
    bytes out(data.size() + 64);
    watch_log log;
    log.cap = out.size();
    const inflate_watch watch = {watch_take, &log, 4096};
    uint64_t n = 0, plain_n = 0;
    bytes plain(data.size() + 64);
    const int plain_rc = inflate_decompress(z.data(), cut, plain.data(), plain.size(), &plain_n);
    ASSERT_EQ(inflate_decompress_watched(z.data(), cut, out.data(), out.size(), &watch, &n),
              plain_rc);
    EXPECT_EQ(n, plain_n);
    EXPECT_TRUE(log.ordered);
    EXPECT_LE(log.last, data.size());
    if (plain_rc != 0) continue;
    bytes got = log.taken;
    got.insert(got.end(), out.begin() + (long)got.size(), out.begin() + (long)n);
    EXPECT_TRUE(got == data);
    if (data.size() > 65536 && c.level > 0 && c.kind != RANDOM) {  // coded, not stored
      EXPECT_GT(log.reports, 4);
    }
  }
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

// ===========================================================================
// Raw DEFLATE (qk_inflate, the PNG decoder's entry point): streams that zlib writes at every level
// and strategy decode to the original; hand-built streams, bit by bit, for each failure and format
// corner; every truncation fails and damaged streams stay inside their buffers.

namespace raw {

using Bytes = std::vector<uint8_t>;

// DEFLATE bit writer: fields go out least significant bit first, Huffman
// codes most significant bit first.
struct Bits {
  Bytes b;
  int used = 8;  // bits used in the last byte
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used == 8) b.push_back(0), used = 0;
      if ((v >> i) & 1) b.back() |= uint8_t(1 << used);
      used++;
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) put((c >> i) & 1, 1);
  }
  void align() { used = 8; }
  void pad_ones() {  // the rest of the last byte
    if (used < 8) b.back() |= uint8_t(0xFF << used);
    used = 8;
  }
  void raw(std::initializer_list<uint8_t> bytes) {
    align();
    b.insert(b.end(), bytes);
  }
};

// The fixed literal/length code of RFC 1951.
void fixed(Bits &w, int sym) {
  if (sym < 144) {
    w.code(0x30 + sym, 8);
  } else if (sym < 256) {
    w.code(0x190 + sym - 144, 9);
  } else if (sym < 280) {
    w.code(sym - 256, 7);
  } else {
    w.code(0xC0 + sym - 280, 8);
  }
}

// Dynamic blocks below share one code-length code: symbols 1, 17 and 18
// with 2-bit codes 00, 01, 10 and symbols 2 and 16 with 3-bit codes 110, 111.
void cl(Bits &w, int sym) {
  switch (sym) {
    case 1:
      w.code(0, 2);
      break;
    case 17:
      w.code(1, 2);
      break;
    case 18:
      w.code(2, 2);
      break;
    case 2:
      w.code(6, 3);
      break;
    default:
      w.code(7, 3);
      break;  // 16
  }
}

// Block header up to the code-length code; hlit and hdist as coded.
void dyn_head(Bits &w, uint32_t hlit, uint32_t hdist) {
  w.put(1, 1);      // BFINAL
  w.put(2, 2);      // BTYPE dynamic
  w.put(hlit, 5);   // HLIT: hlit + 257 literal/length codes
  w.put(hdist, 5);  // HDIST: hdist + 1 distance codes
  w.put(14, 4);     // HCLEN: 18 code-length code lengths
  // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
  for (uint32_t len : {3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2}) w.put(len, 3);
}

// Lengths of literal/length symbols 0..96 (none), 97 = 'a' (1), 98..255
// (none): the start shared by the dynamic cases.
void dyn_lit_a(Bits &w) {
  cl(w, 18), w.put(97 - 11, 7);   // 0..96: 97 zeros
  cl(w, 1);                       // 'a': length 1
  cl(w, 18), w.put(138 - 11, 7);  // 98..235: 138 zeros
  cl(w, 18), w.put(20 - 11, 7);   // 236..255: 20 zeros
}

struct Case {
  const char *name;
  void (*build)(Bits &);
  size_t cap;
  int64_t rc;       // expected result
  std::string out;  // expected output when rc >= 0
};

const Case kCases[] = {
    // ---- Stored blocks ----
    {"stored_empty_final",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x00, 0x00, 0xFF, 0xFF});  // LEN 0, NLEN
     },
     16, 0, ""},
    {"stored_exact_capacity",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b', 'c'});           // data
     },
     3, 3, "abc"},
    {"stored_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b', 'c'});           // data
     },
     2, -1, ""},
    {"stored_nlen_not_complement",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x03, 0x00, 0xFD, 0xFF});  // LEN 3, NLEN off by one
       w.raw({'a', 'b', 'c'});           // data
     },
     16, -1, ""},
    {"stored_nlen_equal_to_len",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x00, 0x00, 0x00, 0x00});  // LEN 0, NLEN 0
     },
     16, -1, ""},
    {"stored_header_cut",
     [](Bits &w) {
       w.put(1, 1);                // BFINAL
       w.put(0, 2);                // BTYPE stored
       w.raw({0x00, 0x00, 0xFF});  // LEN, half of NLEN
     },
     16, -1, ""},
    {"stored_data_cut",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b'});                // two of three bytes
     },
     16, -1, ""},
    {"stored_then_fixed_reaches_back",
     [](Bits &w) {
       w.put(0, 1);                      // BFINAL no
       w.put(0, 2);                      // BTYPE stored
       w.raw({0x02, 0x00, 0xFD, 0xFF});  // LEN 2, NLEN
       w.raw({'a', 'b'});                // data
       w.put(1, 1);                      // BFINAL
       w.put(1, 2);                      // BTYPE fixed
       fixed(w, 257);                    // length 3
       w.code(1, 5);                     // distance 2: into the stored block
       fixed(w, 256);                    // end of block
     },
     16, 5, "ababa"},
    {"fixed_then_stored_aligns",
     [](Bits &w) {
       w.put(0, 1);                      // BFINAL no
       w.put(1, 2);                      // BTYPE fixed
       fixed(w, 'a');                    // literal
       fixed(w, 256);                    // end of block, byte not full
       w.put(1, 1);                      // BFINAL
       w.put(0, 2);                      // BTYPE stored; rest of byte skipped
       w.raw({0x01, 0x00, 0xFE, 0xFF});  // LEN 1, NLEN
       w.raw({'b'});                     // data
     },
     16, 2, "ab"},

    {"stored_drops_the_bits_before_it",
     [](Bits &w) {
       w.put(0, 1);                      // BFINAL no
       w.put(1, 2);                      // BTYPE fixed
       fixed(w, 'a');                    // literal
       fixed(w, 256);                    // end of block
       w.put(0, 1);                      // BFINAL no
       w.put(0, 2);                      // BTYPE stored
       w.pad_ones();                     // padding of ones, not zeros
       w.raw({0x01, 0x00, 0xFE, 0xFF});  // LEN 1, NLEN
       w.raw({'b'});                     // data
       w.put(1, 1);                      // BFINAL
       w.put(1, 2);                      // BTYPE fixed
       fixed(w, 'c');                    // literal
       fixed(w, 256);                    // end of block
     },
     16, 3, "abc"},

    // ---- Fixed blocks ----
    {"fixed_end_of_block_only",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 256);  // end of block: the bytes 03 00
     },
     16, 0, ""},
    {"fixed_overlapping_run_259",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 285);  // length 258
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     259, 259, std::string(259, 'a')},
    {"fixed_match_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 285);  // length 258
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     258, -1, ""},
    {"fixed_literal_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(1, 2);  // BTYPE fixed
       for (int c : {'a', 'b', 'c'}) fixed(w, c);
       fixed(w, 256);  // end of block
     },
     2, -1, ""},
    {"fixed_extra_bits",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(1, 2);  // BTYPE fixed
       // a..f, then 200 with a 9-bit code
       for (int c : {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 200}) fixed(w, c);
       fixed(w, 265);  // length 11 + extra
       w.put(1, 1);    // extra: 12
       w.code(4, 5);   // distance 5 + extra
       w.put(1, 1);    // extra: 6
       fixed(w, 256);  // end of block
     },
     64, 19,
     "abcdef\xC8"
     "bcdef\xC8"
     "bcdef\xC8"},
    {"fixed_distance_past_output",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 257);  // length 3
       w.code(1, 5);   // distance 2, one byte produced
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_match_first",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 257);  // length 3
       w.code(0, 5);   // distance 1, nothing produced
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_length_symbol_286",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 286);  // no such length
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_length_symbol_287",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 287);  // no such length
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_distance_symbol_30",
     [](Bits &w) {
       w.put(1, 1);     // BFINAL
       w.put(1, 2);     // BTYPE fixed
       fixed(w, 'a');   // literal
       fixed(w, 257);   // length 3
       w.code(30, 5);   // no such distance
       w.put(0xFF, 8);  // plenty of bits after it
       w.put(0xFF, 8);
     },
     16, -1, ""},
    {"trailing_bytes_ignored",
     [](Bits &w) {
       w.put(1, 1);                      // BFINAL
       w.put(1, 2);                      // BTYPE fixed
       fixed(w, 'a');                    // literal
       fixed(w, 256);                    // end of block
       w.raw({0xDE, 0xAD, 0xBE, 0xEF});  // a zlib trailer, say
     },
     16, 1, "a"},

    // ---- Stream structure ----
    {"empty_input", [](Bits &) {}, 16, -1, ""},
    {"ends_after_non_final_block",
     [](Bits &w) {
       w.put(0, 1);    // BFINAL no
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 256);  // end of block; no block follows
     },
     16, -1, ""},
    {"btype_3",
     [](Bits &w) {
       w.put(1, 1);   // BFINAL
       w.put(3, 2);   // BTYPE reserved
       w.put(0, 13);  // bits that would be an end of block
     },
     16, -1, ""},
    {"cut_in_end_of_block",
     [](Bits &w) {
       w.put(1, 1);   // BFINAL
       w.put(1, 2);   // BTYPE fixed
       w.code(0, 5);  // first 5 of the 7 bits of end of block
     },
     16, -1, ""},

    // ---- Dynamic blocks ----
    {"dynamic_literals",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);      // 256: length 1
       cl(w, 1);      // distance 0: length 1
       w.code(0, 1);  // 'a'
       w.code(0, 1);  // 'a'
       w.code(1, 1);  // end of block
     },
     16, 2, "aa"},
    {"dynamic_286_and_30_codes",
     [](Bits &w) {
       dyn_head(w, 29, 29);  // 286 + 30 codes: the most allowed
       dyn_lit_a(w);
       cl(w, 1);                      // 256: length 1
       cl(w, 18), w.put(29 - 11, 7);  // 257..285: 29 zeros
       cl(w, 1);                      // distance 0: length 1
       cl(w, 18), w.put(29 - 11, 7);  // distances 1..29: 29 zeros
       w.code(0, 1);                  // 'a'
       w.code(1, 1);                  // end of block
     },
     16, 1, "a"},
    {"dynamic_hlit_30",
     [](Bits &w) {
       dyn_head(w, 30, 0);  // 287 literal/length codes
       dyn_lit_a(w);
       cl(w, 1);                      // 256: length 1
       cl(w, 18), w.put(30 - 11, 7);  // 257..286: 30 zeros
       cl(w, 1);                      // distance 0: length 1
       w.code(0, 1);                  // 'a'
       w.code(1, 1);                  // end of block
     },
     16, -1, ""},
    {"dynamic_hdist_30",
     [](Bits &w) {
       dyn_head(w, 0, 30);  // 31 distance codes
       dyn_lit_a(w);
       cl(w, 1);                      // 256: length 1
       cl(w, 1);                      // distance 0: length 1
       cl(w, 18), w.put(30 - 11, 7);  // distances 1..30: 30 zeros
       w.code(0, 1);                  // 'a'
       w.code(1, 1);                  // end of block
     },
     16, -1, ""},
    {"dynamic_hlit_31_hdist_31",
     [](Bits &w) {
       dyn_head(w, 31, 31);  // 288 + 32 codes
       dyn_lit_a(w);
       cl(w, 1);                      // 256: length 1
       cl(w, 18), w.put(31 - 11, 7);  // 257..287: 31 zeros
       cl(w, 1);                      // distance 0: length 1
       cl(w, 18), w.put(31 - 11, 7);  // distances 1..31: 31 zeros
       w.code(0, 1);                  // 'a'
       w.code(1, 1);                  // end of block
     },
     16, -1, ""},
    {"dynamic_repeat_crosses_into_distances",
     [](Bits &w) {
       dyn_head(w, 3, 1);  // 260 + 2 codes
       dyn_lit_a(w);
       cl(w, 2);                // 256: length 2 (code 10)
       cl(w, 2);                // 257: length 2 (code 11)
       cl(w, 17), w.put(0, 3);  // 258, 259, distance 0: 3 zeros
       cl(w, 1);                // distance 1: length 1
       w.code(0, 1);            // 'a'
       w.code(0, 1);            // 'a'
       w.code(3, 2);            // length 3
       w.code(0, 1);            // distance 2
       w.code(2, 2);            // end of block
     },
     16, 5, "aaaaa"},
    {"dynamic_repeat_previous_at_start",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       cl(w, 16), w.put(0, 2);         // 0..2: repeat the previous length, of which there is none
       cl(w, 18), w.put(94 - 11, 7);   // 3..96: 94 zeros
       cl(w, 1);                       // 'a': length 1
       cl(w, 18), w.put(138 - 11, 7);  // 98..235: 138 zeros
       cl(w, 18), w.put(20 - 11, 7);   // 236..255: 20 zeros
       cl(w, 1);                       // 256: length 1
       cl(w, 1);                       // distance 0: length 1
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_repeat_past_count",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);                // 256: length 1
       cl(w, 16), w.put(0, 2);  // 3 more ones: only 1 length is left
       w.code(0, 1);            // 'a'
       w.code(1, 1);            // end of block
     },
     16, -1, ""},
    {"dynamic_code_length_code_oversubscribed",
     [](Bits &w) {
       w.put(1, 1);   // BFINAL
       w.put(2, 2);   // BTYPE dynamic
       w.put(0, 5);   // HLIT: 257 codes
       w.put(0, 5);   // HDIST: 1 code
       w.put(14, 4);  // HCLEN: 18 code-length code lengths
       // The usual code-length code plus symbol 0 with length 3: one too
       // many. The codes of 1, 17 and 18 stay as they are.
       for (uint32_t len : {3, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2}) w.put(len, 3);
       dyn_lit_a(w);
       cl(w, 1);      // 256: length 1
       cl(w, 1);      // distance 0: length 1
       w.code(0, 1);  // 'a'
       w.code(1, 1);  // end of block
     },
     16, -1, ""},
    {"dynamic_literal_code_oversubscribed",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       cl(w, 18), w.put(97 - 11, 7);   // 0..96: 97 zeros
       cl(w, 1);                       // 'a': length 1
       cl(w, 2);                       // 'b': length 2, one too many
       cl(w, 18), w.put(138 - 11, 7);  // 99..236: 138 zeros
       cl(w, 18), w.put(19 - 11, 7);   // 237..255: 19 zeros
       cl(w, 1);                       // 256: length 1
       cl(w, 1);                       // distance 0: length 1
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_incomplete_code_accepted",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       dyn_lit_a(w);
       cl(w, 2);      // 256: length 2 (code 10; 11 is unused)
       cl(w, 1);      // distance 0: length 1
       w.code(0, 1);  // 'a'
       w.code(2, 2);  // end of block
     },
     16, 1, "a"},
    {"dynamic_bits_match_no_code",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       dyn_lit_a(w);
       cl(w, 2);           // 256: length 2 (code 10; 11 is unused)
       cl(w, 1);           // distance 0: length 1
       w.code(0, 1);       // 'a'
       w.put(0x7FFF, 15);  // 15 ones: no code
       w.code(0, 1);       // 'a'
       w.code(2, 2);       // end of block
     },
     16, -1, ""},
    {"dynamic_no_end_of_block_code",
     [](Bits &w) {
       dyn_head(w, 0, 1);  // 257 + 2 codes
       dyn_lit_a(w);
       cl(w, 17), w.put(0, 3);                     // 256, distances 0 and 1: no code
       for (int i = 0; i < 12; i++) w.code(0, 1);  // 'a' until the input runs out
     },
     16, -1, ""},
    {"dynamic_zero_run_past_count",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);                // 256: length 1
       cl(w, 17), w.put(0, 3);  // 3 zeros: only 1 length is left
       w.code(0, 1);            // 'a'
       w.code(1, 1);            // end of block
     },
     16, -1, ""},
    {"dynamic_empty_distance_code",
     [](Bits &w) {
       dyn_head(w, 1, 1);  // 258 + 2 codes
       dyn_lit_a(w);
       cl(w, 1);                // 256: length 1
       cl(w, 17), w.put(0, 3);  // 257, distances 0 and 1: 3 zeros
       w.code(0, 1);            // 'a'
       w.code(1, 1);            // end of block
     },
     16, 1, "a"},
    {"dynamic_header_cut",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(2, 2);  // BTYPE dynamic
       w.put(0, 5);  // HLIT; HDIST and HCLEN missing
     },
     16, -1, ""},
};

class RawInflateCases : public ::testing::TestWithParam<Case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

TEST_P(RawInflateCases, Decodes) {
  const Case &c = GetParam();
  Bits w;
  c.build(w);
  Bytes out(c.cap + 1, 0xAA);
  int64_t rc = qk_inflate(w.b.data(), w.b.size(), out.data(), c.cap);
  ASSERT_EQ(rc, c.rc);
  EXPECT_EQ(out[c.cap], 0xAA) << "wrote past the capacity";
  if (rc >= 0) {
    EXPECT_EQ(std::string(out.begin(), out.begin() + rc), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Inflate, RawInflateCases, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(RawInflate, FixedEndOfBlockBytes) {
  const uint8_t eob[] = {0x03, 0x00};
  uint8_t out[1];
  EXPECT_EQ(qk_inflate(eob, sizeof eob, out, 0), 0);
  const uint8_t stored[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(qk_inflate(stored, sizeof stored, nullptr, 0), 0);
}

// ---- zlib's streams ----

Bytes make_data(int kind, size_t n) {
  std::mt19937 rng(99);
  Bytes d(n);
  for (size_t i = 0; i < n; i++) {
    switch (kind) {
      case 0:
        d[i] = uint8_t(rng());
        break;  // noise
      case 1:
        d[i] = 'q';
        break;  // one run
      case 2:
        d[i] = uint8_t("lorem ipsum dolor sit amet, "[rng() % 28]);
        break;
      default:  // RGBA-like pixels: slow gradient, opaque alpha
        d[i] = uint8_t(((i % 4096) / 64) * 3 + (i % 4 == 3 ? 255 : rng() % 4));
        break;
    }
  }
  return d;
}

// Raw deflate (negative window bits); flush_every > 0 adds sync flushes, so
// empty stored blocks appear between the others.
Bytes zlib_raw(const Bytes &data, int level, int strategy, int window_bits, int mem_level,
               size_t flush_every) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 + (flush_every ? data.size() / flush_every * 8 : 0));
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  size_t pos = 0;
  do {
    size_t n = flush_every ? std::min(flush_every, data.size() - pos) : data.size() - pos;
    z.next_in = const_cast<Bytef *>(data.data()) + pos;
    z.avail_in = uInt(n);
    pos += n;
    int flush = pos == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
    int r = deflate(&z, flush);
    EXPECT_EQ(r, flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  } while (pos < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZCase {
  const char *name;
  int kind;
  size_t size;
  int window_bits;
  int mem_level;
  size_t flush_every;
};

const ZCase kZCases[] = {
    {"empty", 2, 0, 15, 8, 0},
    {"one_byte", 2, 1, 15, 8, 0},
    {"text", 2, 50000, 15, 8, 0},
    {"noise_past_64k", 0, 150000, 15, 8, 0},  // several stored blocks at level 0
    {"long_run", 1, 300000, 15, 8, 0},
    {"pixels", 3, 200000, 15, 8, 0},
    {"pixels_small_window_small_blocks", 3, 100000, 9, 1, 0},
    {"text_sync_flushes", 2, 40000, 15, 8, 3001},
};

const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

class RawInflateZlib : public ::testing::TestWithParam<ZCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const ZCase &c, std::ostream *os) { *os << c.name; }

TEST_P(RawInflateZlib, AllLevelsAndStrategies) {
  const ZCase &c = GetParam();
  const Bytes data = make_data(c.kind, c.size);
  for (int level = 0; level <= 9; level++) {
    for (int strategy : kStrategies) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      Bytes z = zlib_raw(data, level, strategy, c.window_bits, c.mem_level, c.flush_every);
      Bytes out(data.size() + 1, 0xAA);
      ASSERT_EQ(qk_inflate(z.data(), z.size(), out.data(), data.size()), int64_t(data.size()));
      ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
      ASSERT_EQ(out[data.size()], 0xAA);
      if (!data.empty()) {
        // One byte less room fails.
        ASSERT_EQ(qk_inflate(z.data(), z.size(), out.data(), data.size() - 1), -1);
      }
      // A trailer after the final block changes nothing.
      Bytes zt = z;
      zt.insert(zt.end(), {0x12, 0x34, 0x56, 0x78});
      ASSERT_EQ(qk_inflate(zt.data(), zt.size(), out.data(), data.size()), int64_t(data.size()));
      // The stream without its last byte, or cut elsewhere, is short.
      for (size_t cut : {z.size() - 1, z.size() / 2, size_t(1)}) {
        if (cut < z.size()) {
          ASSERT_EQ(qk_inflate(z.data(), cut, out.data(), data.size()), -1) << "cut " << cut;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inflate, RawInflateZlib, ::testing::ValuesIn(kZCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The block types that the levels and strategies stand for are really there.
TEST(RawInflate, ZlibBlockTypesCovered) {
  const Bytes text = make_data(2, 5000);
  auto btype = [&](int level, int strategy) {
    return (zlib_raw(text, level, strategy, 15, 8, 0)[0] >> 1) & 3;
  };
  EXPECT_EQ(btype(0, Z_DEFAULT_STRATEGY), 0);
  EXPECT_EQ(btype(6, Z_FIXED), 1);
  EXPECT_EQ(btype(6, Z_DEFAULT_STRATEGY), 2);
}

// Every proper prefix of a stream fails: the last byte always holds bits of
// the final end-of-block code.
TEST(RawInflate, EveryTruncationFails) {
  const Bytes data = make_data(3, 3000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    Bytes z = zlib_raw(data, 6, strategy, 15, 8, 0);
    Bytes out(data.size());
    for (size_t cut = 0; cut < z.size(); cut++)
      ASSERT_EQ(qk_inflate(z.data(), cut, out.data(), out.size()), -1) << "cut " << cut;
  }
}

// Damaged streams: each byte flipped or zeroed. The result is a count within
// the capacity or -1, and (under the sanitizers) nothing is read or written
// outside the buffers.
TEST(RawInflate, DamagedStreamsStayInBounds) {
  const Bytes data = make_data(2, 2000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes z = zlib_raw(data, 9, strategy, 15, 8, 0);
    for (size_t i = 0; i < z.size(); i++) {
      for (int mode = 0; mode < 2; mode++) {
        Bytes bad(z);
        bad[i] = mode ? uint8_t(~bad[i]) : 0;
        Bytes out(data.size());
        int64_t rc = qk_inflate(bad.data(), bad.size(), out.data(), out.size());
        ASSERT_TRUE(rc == -1 || (rc >= 0 && rc <= int64_t(out.size()))) << i;
      }
    }
  }
}

// ---- The plain raw decoder, as the reference ----

// Bit by bit, as the format describes it: canonical codes from per-length
// counts, every code read one bit at a time and compared with the codes of
// each length; incomplete codes accepted, NLEN checked.
struct ref_raw {
  const uint8_t *data;
  size_t pos, len;
  uint64_t bit_buf;
  int bit_cnt;
  bool failed;

  uint32_t bits(int n) {
    while (bit_cnt < n) {
      if (pos >= len) {
        failed = true;
        return 0;
      }
      bit_buf |= uint64_t(data[pos++]) << bit_cnt;
      bit_cnt += 8;
    }
    const uint32_t v = uint32_t(bit_buf & ((uint64_t(1) << n) - 1));
    bit_buf >>= n;
    bit_cnt -= n;
    return v;
  }
};

struct ref_table {
  int count[16], first[16], offset[16];
  uint16_t symbols[288];
};

bool ref_build(ref_table *t, const int *lens, int n) {
  *t = ref_table{};
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->count[lens[s]]++;
  int left = 1;
  for (int len = 1; len <= 15; len++) {
    left = 2 * left - t->count[len];
    if (left < 0) return false;
  }
  for (int len = 1; len < 15; len++) {
    t->first[len + 1] = (t->first[len] + t->count[len]) * 2;
    t->offset[len + 1] = t->offset[len] + t->count[len];
  }
  int next[16];
  std::copy(t->offset, t->offset + 16, next);
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->symbols[next[lens[s]]++] = uint16_t(s);
  return true;
}

int ref_sym(ref_raw *in, const ref_table *t) {
  int code = 0;
  for (int len = 1; len <= 15; len++) {
    code = code << 1 | int(in->bits(1));
    if (in->failed) return -1;
    if (code >= t->first[len] && code < t->first[len] + t->count[len])
      return t->symbols[t->offset[len] + code - t->first[len]];
  }
  return -1;
}

const int ref_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                              31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const int ref_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const int ref_dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                               33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const int ref_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const int ref_cl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool ref_codes(ref_raw *in, const ref_table *lit, const ref_table *dist, uint8_t *out, size_t *n,
               size_t cap) {
  for (;;) {
    const int sym = ref_sym(in, lit);
    if (sym < 0) return false;
    if (sym < 256) {
      if (*n >= cap) return false;
      out[(*n)++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) return true;
    if (sym > 285) return false;
    const size_t length = size_t(ref_len_base[sym - 257]) + in->bits(ref_len_extra[sym - 257]);
    const int dsym = ref_sym(in, dist);
    if (dsym < 0 || dsym > 29) return false;
    const size_t distance = size_t(ref_dist_base[dsym]) + in->bits(ref_dist_extra[dsym]);
    if (in->failed || distance > *n || length > cap - *n) return false;
    for (size_t i = 0; i < length; i++, (*n)++) out[*n] = out[*n - distance];
  }
}

int64_t ref_raw_inflate(const uint8_t *data, size_t len, uint8_t *out, size_t cap) {
  ref_raw in{data, 0, len, 0, 0, false};
  size_t n = 0;
  for (;;) {
    const uint32_t header = in.bits(3);
    if (in.failed) return -1;
    const uint32_t type = header >> 1;
    ref_table lit, dist;
    if (type == 0) {
      in.bit_buf = 0;
      in.bit_cnt = 0;
      if (in.len - in.pos < 4) return -1;
      const uint32_t l = data[in.pos] | uint32_t(data[in.pos + 1]) << 8;
      const uint32_t nl = data[in.pos + 2] | uint32_t(data[in.pos + 3]) << 8;
      in.pos += 4;
      if (nl != (~l & 0xFFFF) || in.len - in.pos < l || l > cap - n) return -1;
      std::copy(data + in.pos, data + in.pos + l, out + n);
      in.pos += l;
      n += l;
    } else if (type == 1) {
      int lens[288 + 30];
      for (int s = 0; s < 288; s++) lens[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
      for (int s = 0; s < 30; s++) lens[288 + s] = 5;
      ref_build(&lit, lens, 288);
      ref_build(&dist, lens + 288, 30);
      if (!ref_codes(&in, &lit, &dist, out, &n, cap)) return -1;
    } else if (type == 2) {
      const int nlit = int(in.bits(5)) + 257, ndist = int(in.bits(5)) + 1;
      const int ncl = int(in.bits(4)) + 4;
      if (in.failed || nlit > 286 || ndist > 30) return -1;
      int cl_lens[19] = {};
      for (int i = 0; i < ncl; i++) cl_lens[ref_cl_order[i]] = int(in.bits(3));
      ref_table clt;
      if (in.failed || !ref_build(&clt, cl_lens, 19)) return -1;
      int lens[286 + 30] = {};
      for (int i = 0; i < nlit + ndist;) {
        const int sym = ref_sym(&in, &clt);
        if (sym < 0) return -1;
        if (sym < 16) {
          lens[i++] = sym;
          continue;
        }
        int value = 0, repeat;
        if (sym == 16) {
          if (i == 0) return -1;
          value = lens[i - 1];
          repeat = 3 + int(in.bits(2));
        } else if (sym == 17) {
          repeat = 3 + int(in.bits(3));
        } else {
          repeat = 11 + int(in.bits(7));
        }
        if (repeat > nlit + ndist - i) return -1;
        while (repeat-- > 0) lens[i++] = value;
      }
      if (in.failed || !ref_build(&lit, lens, nlit) || !ref_build(&dist, lens + nlit, ndist))
        return -1;
      if (!ref_codes(&in, &lit, &dist, out, &n, cap)) return -1;
    } else {
      return -1;
    }
    if (header & 1) return int64_t(n);
  }
}

// qk_inflate and the reference agree on the result and, on success, on
// every byte.
void expect_same_raw(const Bytes &z, size_t cap, const std::string &what) {
  Bytes ours(cap + 1, 0xAA), ref(cap + 1, 0xAA);
  const int64_t a = qk_inflate(z.data(), z.size(), ours.data(), cap);
  const int64_t b = ref_raw_inflate(z.data(), z.size(), ref.data(), cap);
  ASSERT_EQ(a, b) << what;
  ASSERT_EQ(ours[cap], 0xAA) << what << ": wrote past the capacity";
  if (a > 0) {
    ASSERT_TRUE(std::equal(ours.begin(), ours.begin() + a, ref.begin())) << what;
  }
}

// Canonical codes of the given lengths, as RFC 1951 assigns them.
std::vector<uint32_t> canonical(const std::vector<int> &lens) {
  int count[16] = {};
  for (int l : lens) count[l]++;
  count[0] = 0;
  uint32_t next[16] = {};
  for (int l = 1, code = 0; l <= 15; l++) {
    code = (code + count[l - 1]) << 1;
    next[l] = uint32_t(code);
  }
  std::vector<uint32_t> codes(lens.size());
  for (size_t s = 0; s < lens.size(); s++)
    if (lens[s]) codes[s] = next[lens[s]]++;
  return codes;
}

// Random code lengths for n symbols, at most 15 bits, never
// over-subscribed and often incomplete; must_have gets a code.
std::vector<int> random_lengths(std::mt19937 &rng, int n, int must_have) {
  std::vector<int> lens(size_t(n), 0);
  uint32_t used = 0;  // code space taken, in units of 2^-15
  const int max_len = 1 + int(rng() % 15);
  std::vector<int> order(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; i++) order[size_t(i)] = i;
  std::shuffle(order.begin(), order.end(), rng);
  std::swap(*std::find(order.begin(), order.end(), must_have), order[0]);
  const int wanted = 1 + int(rng() % uint32_t(n));
  for (int k = 0; k < wanted; k++) {
    const int l = std::max(1, max_len - int(rng() % 4));
    const uint32_t space = 1u << (15 - l);
    if (used + space > (1u << 15)) continue;
    used += space;
    lens[size_t(order[size_t(k)])] = l;
  }
  if (!lens[size_t(must_have)]) lens[size_t(must_have)] = 15, used += 1;
  // A complete code leaves no room for that fallback: draw again.
  return used <= (1u << 15) ? lens : random_lengths(rng, n, must_have);
}

// One final dynamic block with the given codes: every length sent as a
// 4-bit code of the code-length code (symbols 0..15, codes 0..15), then
// random literals and, where codes exist, matches of length 3 at
// distance 1; sometimes a bit pattern no code has.
Bytes random_dynamic_block(std::mt19937 &rng, const std::vector<int> &lit,
                           const std::vector<int> &dist) {
  Bits w;
  w.put(1, 1);                           // BFINAL
  w.put(2, 2);                           // BTYPE dynamic
  w.put(uint32_t(lit.size() - 257), 5);  // HLIT
  w.put(uint32_t(dist.size() - 1), 5);   // HDIST
  w.put(15, 4);                          // HCLEN: all 19 code-length code lengths
  for (int k = 0; k < 19; k++) w.put(ref_cl_order[k] < 16 ? 4 : 0, 3);
  for (int l : lit) w.code(uint32_t(l), 4);
  for (int l : dist) w.code(uint32_t(l), 4);
  const std::vector<uint32_t> lc = canonical(lit), dc = canonical(dist);
  std::vector<int> literals;
  for (int s = 0; s < 256; s++)
    if (lit[size_t(s)]) literals.push_back(s);
  const bool matches = lit.size() > 257 && lit[257] && dist[0];
  const int symbols = int(rng() % 40);
  for (int k = 0, out = 0; k < symbols; k++) {
    if (matches && out > 0 && rng() % 3 == 0) {
      w.code(lc[257], lit[257]);  // length 3
      w.code(dc[0], dist[0]);     // distance 1
      out += 3;
    } else if (!literals.empty()) {
      const int s = literals[rng() % literals.size()];
      w.code(lc[size_t(s)], lit[size_t(s)]);
      out++;
    }
  }
  if (rng() % 8 == 0) w.put(0x7FFF, 15);  // all ones: the unused end of an incomplete code
  w.code(lc[256], lit[256]);              // end of block
  return w.b;
}

// Incomplete codes whose longest codes go past the probe width: the last
// subtable is only partly filled, and its other entries match nothing.
TEST(RawInflate, IncompleteLongCodesDecode) {
  Bits w;
  w.put(1, 1);   // BFINAL
  w.put(2, 2);   // BTYPE dynamic
  w.put(0, 5);   // HLIT: 257 codes
  w.put(0, 5);   // HDIST: 1 code
  w.put(15, 4);  // HCLEN: 19 code-length code lengths
  for (int k = 0; k < 19; k++) w.put(ref_cl_order[k] < 16 ? 4 : 0, 3);  // 0..15: 4-bit codes
  std::vector<int> lit(257, 0);
  lit['a'] = 1;   // code 0
  lit['b'] = 15;  // code 100000000000000
  lit[256] = 15;  // code 100000000000001; the rest of the code space unused
  for (int l : lit) w.code(uint32_t(l), 4);
  w.code(0, 4);        // distance 0: no code
  w.code(0, 1);        // 'a'
  w.code(0x4000, 15);  // 'b'
  w.code(0, 1);        // 'a'
  w.code(0x4001, 15);  // end of block
  Bytes out(8, 0);
  ASSERT_EQ(qk_inflate(w.b.data(), w.b.size(), out.data(), out.size()), 3);
  EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "aba");
  // The same block with the unused code 100000000000010 before the end.
  Bits again;
  again.put(1, 1), again.put(2, 2), again.put(0, 5), again.put(0, 5), again.put(15, 4);
  for (int k = 0; k < 19; k++) again.put(ref_cl_order[k] < 16 ? 4 : 0, 3);
  for (int l : lit) again.code(uint32_t(l), 4);
  again.code(0, 4);
  again.code(0, 1);        // 'a'
  again.code(0x4002, 15);  // no code
  again.code(0x4001, 15);  // end of block
  EXPECT_EQ(qk_inflate(again.b.data(), again.b.size(), out.data(), out.size()), -1);
  EXPECT_EQ(ref_raw_inflate(again.b.data(), again.b.size(), out.data(), out.size()), -1);
}

// Random incomplete and complete codes, agreement with the reference.
TEST(RawInflate, AgreesWithReferenceOnRandomCodes) {
  std::mt19937 rng(13);
  for (int iter = 0; iter < 3000; iter++) {
    const std::vector<int> lit = random_lengths(rng, 257 + int(rng() % 30), 256);
    const std::vector<int> dist = random_lengths(rng, 1 + int(rng() % 30), 0);
    const Bytes z = random_dynamic_block(rng, lit, dist);
    expect_same_raw(z, 200, "codes " + std::to_string(iter));
    expect_same_raw(z, rng() % 40, "small cap " + std::to_string(iter));
  }
}

// Damaged and truncated zlib output, and random bits, agree with the
// reference.
TEST(RawInflate, AgreesWithReferenceOnDamagedStreams) {
  std::mt19937 rng(29);
  for (int kind = 0; kind < 4; kind++) {
    for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED, Z_HUFFMAN_ONLY}) {
      const Bytes data = make_data(kind, 1 + rng() % 4000);
      const Bytes z = zlib_raw(data, 1 + int(rng() % 9), strategy, 15, 8, 0);
      for (int iter = 0; iter < 200; iter++) {
        Bytes m = z;
        for (int f = 1 + int(rng() % 3); f > 0; f--)
          m[rng() % m.size()] ^= uint8_t(1u << (rng() % 8));
        if (rng() % 4 == 0) m.resize(rng() % m.size());
        expect_same_raw(m, data.size() + rng() % 50, "damaged " + std::to_string(iter));
      }
    }
  }
  for (int iter = 0; iter < 5000; iter++) {
    Bytes m(1 + rng() % 300);
    for (auto &b : m) b = uint8_t(rng());
    if (iter % 2) m[0] = uint8_t((m[0] & ~0x06) | 0x04);  // a dynamic block
    expect_same_raw(m, 1000, "random " + std::to_string(iter));
  }
}

// The two entry points decode the same DEFLATE data alike: a zlib stream
// through inflate_decompress and its body through qk_inflate.
TEST(RawInflate, SameBytesAsTheStreamEntryPoint) {
  for (int kind = 0; kind < 4; kind++) {
    const Bytes data = make_data(kind, 70000);
    for (int level : {1, 6, 9}) {
      uLongf zlen = compressBound(uLong(data.size()));
      Bytes z(zlen);
      ASSERT_EQ(compress2(z.data(), &zlen, data.data(), uLong(data.size()), level), Z_OK);
      z.resize(zlen);
      Bytes a(data.size()), b(data.size());
      uint64_t n = 0;
      ASSERT_EQ(inflate_decompress(z.data(), z.size(), a.data(), a.size(), &n), 0);
      ASSERT_EQ(qk_inflate(z.data() + 2, z.size() - 6, b.data(), b.size()), int64_t(n));
      EXPECT_TRUE(a == data && b == data);
    }
  }
}

}  // namespace raw
