// flate compressor: Huffman code construction, the exact bytes of small
// streams, the parse decisions, bit identity with a plain reference
// deflater, and zlib as an independent decoder of everything written.
#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "codec/flate.h"

using bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Reference deflater: the algorithm written out step by step, with a 32-bit
// accumulator and bit-by-byte output, byte compares and linear code
// searches. qk_deflate must produce the same bytes on every input.
namespace ref {

struct sym {
  uint16_t length;  // 0 = literal
  uint16_t value;   // byte or distance
  bool operator==(const sym &o) const { return length == o.length && value == o.value; }
};

const uint16_t len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                               31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                               2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t dist_base[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t bl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct stream {
  uint32_t acc = 0;
  int32_t nbits = 0;
  bytes data;
};

void put(stream &s, uint32_t value, int count) {
  s.acc |= value << s.nbits;
  s.nbits += count;
  while (s.nbits >= 8) {
    s.data.push_back((uint8_t)s.acc);
    s.acc >>= 8;
    s.nbits -= 8;
  }
}

struct state {
  std::vector<int32_t> head = std::vector<int32_t>(32768), prev = std::vector<int32_t>(32768);
};

uint32_t hash(const uint8_t *p) { return ((p[0] * 31u + p[1]) * 31u + p[2]) & 0x7FFF; }

void enter(state &st, const uint8_t *b, uint32_t p) {
  uint32_t h = hash(b + p);
  st.prev[p % 32768] = st.head[h];
  st.head[h] = (int32_t)p;
}

std::vector<sym> parse(state &st, const uint8_t *b, uint32_t n) {
  std::vector<sym> out;
  uint32_t i = 0;
  while (i < n) {
    uint32_t rem = n - i;
    uint32_t max = std::min<uint32_t>(258, rem);
    if (i >= 1 && i + 3 <= n && b[i - 1] == b[i] && b[i] == b[i + 1] && b[i + 1] == b[i + 2]) {
      uint32_t len = 3;
      while (len < max && b[i + len] == b[i + len - 1]) len++;
      out.push_back({(uint16_t)len, 1});
      enter(st, b, i + len - 3);
      i += len;
      continue;
    }
    if (i >= 4 && rem >= 8 && std::memcmp(b + i - 4, b + i, 8) == 0) {
      uint32_t len = 8;
      while (len < max && b[i + len] == b[i + len - 4]) len++;
      out.push_back({(uint16_t)len, 4});
      enter(st, b, i + len - 3);
      i += len;
      continue;
    }
    if (rem >= 3) {
      uint32_t h = hash(b + i);
      int64_t limit = i >= 32768 ? (int64_t)i - 32768 : 0;
      int64_t cand = st.head[h];
      uint32_t best = 0, best_pos = 0;
      for (int examined = 0; cand > limit && examined < 128; examined++) {
        uint32_t c = (uint32_t)cand;
        if (b[c] == b[i] && b[c + 1] == b[i + 1] && b[c + 2] == b[i + 2]) {
          uint32_t len = 0;
          while (len < max && b[c + len] == b[i + len]) len++;
          if (len > 2 && len > best) {
            best = len;
            best_pos = c;
          }
          if (len == 258) break;
        }
        cand = st.prev[c % 32768];
      }
      if (best > 0) {
        out.push_back({(uint16_t)best, (uint16_t)(i - best_pos)});
        for (uint32_t p = i; p < i + best && p + 3 <= n; p++) enter(st, b, p);
        i += best;
        continue;
      }
    }
    out.push_back({0, b[i]});
    if (i + 3 <= n) enter(st, b, i);
    i++;
  }
  return out;
}

int len_code(uint32_t len) {
  if (len == 258) return 28;
  int k = 0;
  for (int j = 0; j <= 27; j++)
    if (len_base[j] <= len) k = j;
  return k;
}

int dist_code(uint32_t dist) {
  int k = 0;
  for (int j = 0; j <= 29; j++)
    if (dist_base[j] <= dist) k = j;
  return k;
}

// The run-length walk shared by scan (send == false) and send.
void tree_runs(stream *s, const d_node *tree, int max_code, d_node *bl, bool send) {
  auto emit = [&](int symbol, int extra_bits, int extra) {
    if (!send) {
      bl[symbol].freq++;
      return;
    }
    put(*s, bl[symbol].code, bl[symbol].len);
    if (extra_bits) put(*s, (uint32_t)extra, extra_bits);
  };
  int prevlen = -1, count = 0, nextlen = tree[0].len;
  int max_count = nextlen == 0 ? 138 : 7, min_count = nextlen == 0 ? 3 : 4;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].len;
    count++;
    if (count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      for (int k = 0; k < count; k++) emit(curlen, 0, 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        emit(curlen, 0, 0);
        count--;
      }
      emit(16, 2, count - 3);
    } else if (count <= 10) {
      emit(17, 3, count - 3);
    } else {
      emit(18, 7, count - 11);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

void emit_block(stream &s, state &st, const uint8_t *b, uint32_t n, int final,
                std::vector<sym> *syms) {
  d_node lit[572] = {}, dist[61] = {}, bl[39] = {};
  d_heap work = {};
  std::fill(st.head.begin(), st.head.end(), 0);
  std::fill(st.prev.begin(), st.prev.end(), 0);
  lit[256].freq = 1;
  std::vector<sym> v = parse(st, b, n);
  for (const sym &y : v) {
    if (y.length == 0) {
      lit[y.value].freq++;
    } else {
      lit[257 + len_code(y.length)].freq++;
      dist[dist_code(y.value)].freq++;
    }
  }
  int max_lit = d_build(&work, lit, 286, 15);
  int max_dist = d_build(&work, dist, 30, 15);
  lit[max_lit + 1].len = -1;
  dist[max_dist + 1].len = -1;
  tree_runs(nullptr, lit, max_lit, bl, false);
  tree_runs(nullptr, dist, max_dist, bl, false);
  d_build(&work, bl, 19, 7);
  int n_bl = 4;
  for (int k = 18; k >= 4; k--) {
    if (bl[bl_order[k]].len != 0) {
      n_bl = k + 1;
      break;
    }
  }
  put(s, (uint32_t) final, 1);
  put(s, 2, 2);
  put(s, (uint32_t)(max_lit - 256), 5);
  put(s, (uint32_t)max_dist, 5);
  put(s, (uint32_t)(n_bl - 4), 4);
  for (int k = 0; k < n_bl; k++) put(s, (uint32_t)bl[bl_order[k]].len, 3);
  tree_runs(&s, lit, max_lit, bl, true);
  tree_runs(&s, dist, max_dist, bl, true);
  for (const sym &y : v) {
    if (y.length == 0) {
      put(s, lit[y.value].code, lit[y.value].len);
      continue;
    }
    int lc = len_code(y.length), dc = dist_code(y.value);
    put(s, lit[257 + lc].code, lit[257 + lc].len);
    if (len_extra[lc]) put(s, y.length - len_base[lc], len_extra[lc]);
    put(s, dist[dc].code, dist[dc].len);
    if (dist_extra[dc]) put(s, y.value - dist_base[dc], dist_extra[dc]);
  }
  put(s, lit[256].code, lit[256].len);
  if (syms) *syms = v;
}

uint32_t adler32(const uint8_t *p, size_t n) {
  uint32_t a = 1, b = 0;
  for (size_t k = 0; k < n; k++) {
    a += p[k];
    b += a;
    if ((k + 1) % 5552 == 0) a %= 65521, b %= 65521;
  }
  return (b % 65521) << 16 | (a % 65521);
}

// Whole stream; `blocks`, when given, receives each block's symbols.
bytes deflate(const bytes &in, std::vector<std::vector<sym>> *blocks = nullptr) {
  stream s;
  state st;
  s.data = {0x78, 0x01};
  size_t block = in.size() > 67108864 ? 1048576 : 65536;
  size_t pos = 0;
  do {
    size_t n = std::min(block, in.size() - pos);
    std::vector<sym> v;
    emit_block(s, st, in.data() + pos, (uint32_t)n, pos + n == in.size(), &v);
    if (blocks) blocks->push_back(v);
    pos += n;
  } while (pos < in.size());
  if (s.nbits) put(s, 0, 8 - s.nbits);
  uint32_t a = adler32(in.data(), in.size());
  for (int sh = 24; sh >= 0; sh -= 8) s.data.push_back((uint8_t)(a >> sh));
  return s.data;
}

}  // namespace ref

// ---------------------------------------------------------------------------
// Test data: deterministic generators of the kinds the encoder meets.

static uint64_t g_rng;
static uint32_t rnd() {
  g_rng ^= g_rng << 13;
  g_rng ^= g_rng >> 7;
  g_rng ^= g_rng << 17;
  return (uint32_t)(g_rng >> 11);
}

enum kind {
  k_random,    // incompressible
  k_text,      // words from a small vocabulary: many matches of all kinds
  k_runs,      // runs of random length
  k_photo,     // RGBA scanlines, smooth colour with noise
  k_screen,    // RGBA scanlines, flat areas, repeated glyphs
  k_binary,    // two symbols: long chains, many equal-length candidates
  k_periodic,  // a random period with rare mutations: 258-byte matches
  k_far,       // repeats at distances around the window size
};

static bytes make_data(kind k, size_t n, uint64_t seed) {
  g_rng = seed * 0x9E3779B97F4A7C15ull + 1;
  bytes d(n);
  switch (k) {
    case k_random:
      for (auto &c : d) c = (uint8_t)rnd();
      break;
    case k_text: {
      static const char *words[] = {"the ",  "quick ", "brown ",  "fox ",  "jumps ", "over ",
                                    "lazy ", "dog ",   "pack ",   "my ",   "box ",   "with ",
                                    "five ", "dozen ", "liquor ", "jugs\n"};
      size_t i = 0;
      while (i < n) {
        const char *w = words[rnd() % 16];
        for (size_t j = 0; w[j] && i < n; j++) d[i++] = (uint8_t)w[j];
      }
      break;
    }
    case k_runs: {
      size_t i = 0;
      while (i < n) {
        uint8_t c = (uint8_t)(rnd() % 4);
        size_t len = 1 + rnd() % (rnd() % 8 == 0 ? 600 : 6);
        for (size_t j = 0; j < len && i < n; j++) d[i++] = c;
      }
      break;
    }
    case k_photo:
    case k_screen: {
      size_t w = 64 + rnd() % 200, row = 1 + 4 * w;
      for (size_t i = 0; i < n; i++) {
        size_t y = i / row, x = (i % row);
        if (x == 0) {
          d[i] = 0;  // filter byte
          continue;
        }
        size_t px = (x - 1) / 4, ch = (x - 1) % 4;
        if (ch == 3) {
          d[i] = k == k_photo ? 255 : (uint8_t)(px % 97 == 0 ? 128 : 255);
        } else if (k == k_photo) {
          d[i] = (uint8_t)((px * (ch + 1) + y * (3 - ch)) / 3 + rnd() % 5);
        } else {
          bool glyph = ((px / 6 + y / 9) % 5 == 0) && ((px * 7 + y * 3) % 11 < 4);
          d[i] = glyph ? (uint8_t)(ch * 40) : (uint8_t)(y / 40 % 2 ? 240 : 250 - ch);
        }
      }
      break;
    }
    case k_binary:
      for (auto &c : d) c = rnd() % 2 ? 'a' : 'b';
      break;
    case k_periodic: {
      size_t p = 3 + rnd() % 300;
      for (size_t i = 0; i < n; i++) d[i] = i < p ? (uint8_t)rnd() : d[i - p];
      for (size_t i = 0; i < n / 500; i++) d[rnd() % n] ^= 0x5A;
      break;
    }
    case k_far: {
      // Random bytes; from time to time a stretch copied from 32760..32775
      // bytes back.
      for (size_t i = 0; i < n; i++) {
        if (i >= 32775 && rnd() % 64 == 0) {
          size_t dist = 32760 + rnd() % 16, len = 3 + rnd() % 40;
          for (size_t j = 0; j < len && i < n; j++, i++) d[i] = d[i - dist];
          if (i < n) d[i] = (uint8_t)rnd();
        } else {
          d[i] = (uint8_t)rnd();
        }
      }
      break;
    }
  }
  return d;
}

static bytes fast_deflate(const bytes &in) {
  uint8_t *out = nullptr;
  size_t out_len = 0;
  EXPECT_EQ(qk_deflate(in.data(), in.size(), &out, &out_len), 0);
  if (!out) return {};
  bytes r(out, out + out_len);
  std::free(out);
  return r;
}

// Inflates z with zlib, stopping at every block boundary. Checks that the
// data equals `expect`, that the trailer is zlib's own Adler-32 of it, and
// that every block is a dynamic-Huffman block. Returns the bytes per block.
static std::vector<size_t> zlib_blocks(const bytes &z, const bytes &expect) {
  std::vector<size_t> sizes;
  bytes out(expect.size() + 1);
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  EXPECT_EQ(inflateInit(&zs), Z_OK);
  zs.next_in = const_cast<uint8_t *>(z.data());
  zs.avail_in = (uInt)z.size();
  zs.next_out = out.data();
  zs.avail_out = (uInt)out.size();
  size_t last = 0;
  bool started = false, final_ended = false;
  for (;;) {
    int r = inflate(&zs, Z_BLOCK);
    if (r == Z_STREAM_END) break;
    if (r != Z_OK) {
      ADD_FAILURE() << "zlib: " << (zs.msg ? zs.msg : "error") << " at output " << zs.total_out;
      break;
    }
    if (!(zs.data_type & 128)) continue;  // not at a block boundary
    if (started) sizes.push_back(zs.total_out - last);
    started = true;
    last = zs.total_out;
    if (zs.data_type & 64) {  // the final block has ended
      final_ended = true;
      continue;
    }
    // The next block header starts (data_type & 63) bits before next_in.
    size_t bit = (size_t)(zs.next_in - z.data()) * 8 - (zs.data_type & 63);
    if (bit + 3 > z.size() * 8) break;
    int btype = 0;
    for (int k = 1; k <= 2; k++) btype |= ((z[(bit + k) / 8] >> ((bit + k) % 8)) & 1) << (k - 1);
    EXPECT_EQ(btype, 2) << "block " << sizes.size();
  }
  // zlib may also pass from the last block's end to the trailer in one call.
  if (!final_ended) sizes.push_back(zs.total_out - last);
  EXPECT_EQ(zs.total_out, expect.size());
  EXPECT_EQ(zs.avail_in, 0u) << "bytes after the stream";
  inflateEnd(&zs);
  out.resize(std::min<size_t>(zs.total_out, out.size()));
  EXPECT_TRUE(out == expect) << "inflated data differs";
  uint32_t a = (uint32_t)adler32(1, expect.data(), (uInt)expect.size());
  EXPECT_GE(z.size(), 6u);
  if (z.size() >= 6) {
    const uint8_t *t = z.data() + z.size() - 4;
    EXPECT_EQ((uint32_t)t[0] << 24 | (uint32_t)t[1] << 16 | (uint32_t)t[2] << 8 | t[3], a);
  }
  return sizes;
}

static std::string hex(const bytes &b) {
  std::string s;
  char t[4];
  for (uint8_t c : b) {
    std::snprintf(t, sizeof t, "%02X ", c);
    s += t;
  }
  return s;
}

// ---------------------------------------------------------------------------
// Huffman code construction.

// Checks what every build must give: lengths within the limit, a complete
// code (Kraft sum exactly 1), and canonical codes.
static void expect_sound_codes(const d_node *t, int max_code, int limit) {
  uint64_t kraft = 0;  // in units of 2^-15
  for (int n = 0; n <= max_code; n++) {
    ASSERT_GE(t[n].len, 0);
    ASSERT_LE(t[n].len, limit) << "leaf " << n;
    if (t[n].len) kraft += 1u << (15 - t[n].len);
  }
  EXPECT_EQ(kraft, 1u << 15) << "code space not filled exactly";
  auto unreversed = [&](int n) {
    uint32_t c = 0;
    for (int i = 0; i < t[n].len; i++) c = (c << 1) | ((t[n].code >> i) & 1);
    return c;
  };
  for (int a = 0; a <= max_code; a++) {
    for (int b = a + 1; b <= max_code; b++) {
      if (!t[a].len || !t[b].len) continue;
      // Compare the codes as left-aligned 15-bit fractions.
      uint32_t ca = unreversed(a) << (15 - t[a].len), cb = unreversed(b) << (15 - t[b].len);
      if (t[a].len <= t[b].len) {
        EXPECT_LT(ca, cb) << "leaves " << a << ", " << b;
      } else {
        EXPECT_GT(ca, cb) << "leaves " << a << ", " << b;
      }
    }
  }
}

struct leaf_code {
  int leaf, len, code;  // code reversed, as sent; -1: not checked
};

struct huff_case {
  const char *name;
  int elems, limit;
  std::vector<uint32_t> freq;  // leaves beyond the list have frequency 0
  int max_code;
  std::vector<leaf_code> want;  // every leaf not listed has no code
};

static std::vector<uint32_t> fib19() {
  std::vector<uint32_t> f = {1, 1};
  while (f.size() < 19) f.push_back(f[f.size() - 1] + f[f.size() - 2]);
  return f;
}

static std::vector<leaf_code> fib19_lengths() {
  std::vector<leaf_code> w;
  for (int n = 0; n < 16; n++) w.push_back({n, 7, -1});
  w.push_back({16, 3, -1});
  w.push_back({17, 2, -1});
  w.push_back({18, 1, -1});
  return w;
}

static std::vector<uint32_t> only(int leaf, uint32_t f) {
  std::vector<uint32_t> v(leaf + 1);
  v[leaf] = f;
  return v;
}

// clang-format off
static const huff_case huff_cases[] = {
    // Empty block: only end of block used; leaf 0 is forced beside it.
    {"empty_literal_tree", 286, 15, only(256, 1), 256, {{0, 1, 0}, {256, 1, 1}}},
    {"unused_distance_tree", 30, 15, {}, 1, {{0, 1, 0}, {1, 1, 1}}},
    {"only_leaf_0", 30, 15, {7}, 1, {{0, 1, 0}, {1, 1, 1}}},
    {"only_leaf_1", 30, 15, {0, 7}, 2, {{1, 1, 0}, {2, 1, 1}}},
    {"only_leaf_2", 19, 7, {0, 0, 9}, 2, {{0, 1, 0}, {2, 1, 1}}},
    {"only_leaf_9", 19, 7, only(9, 4), 9, {{0, 1, 0}, {9, 1, 1}}},
    // Would be 18 deep unlimited; the repair gives exactly these lengths.
    {"fibonacci_limited_to_7", 19, 7, fib19(), 18, fib19_lengths()},
    // Canonical order: lengths 2, 1, 3, 3 give codes 10, 0, 110, 111.
    {"canonical", 19, 7, {2, 5, 1, 1}, 3, {{0, 2, 0x1}, {1, 1, 0x0}, {2, 3, 0x3}, {3, 3, 0x7}}},
    // Ties in frequency and depth: the sift-down keeps the left child (here
    // leaf 7 rather than leaf 4 is merged with leaf 2) ...
    {"tie_keeps_left_child", 19, 7, {0, 0, 1, 4, 1, 0, 0, 1}, 7, {{2, 3, 0x3}, {3, 1, 0x0}, {4, 2, 0x1}, {7, 3, 0x7}}},
    // ... and a node that is not deeper than the chosen child stays put.
    {"tie_equal_depth_stays", 19, 7, {0, 1, 0, 4, 4}, 4, {{1, 2, 0x1}, {3, 1, 0x0}, {4, 2, 0x3}}},
};
// clang-format on

class Huffman : public ::testing::TestWithParam<huff_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const huff_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Huffman, BuildsTheExpectedCodes) {
  const huff_case &c = GetParam();
  d_node tree[573] = {};
  d_heap work;
  for (size_t n = 0; n < c.freq.size(); n++) tree[n].freq = c.freq[n];
  int max_code = d_build(&work, tree, c.elems, c.limit);
  EXPECT_EQ(max_code, c.max_code);
  std::vector<int> want_len(c.elems, 0);
  for (const leaf_code &w : c.want) {
    want_len[w.leaf] = w.len;
    if (w.code >= 0) {
      EXPECT_EQ(tree[w.leaf].code, w.code) << "leaf " << w.leaf;
    }
    // A forced leaf enters the tree as if it occurred once.
    if (w.leaf >= (int)c.freq.size() || c.freq[w.leaf] == 0) {
      EXPECT_EQ(tree[w.leaf].freq, 1u) << "leaf " << w.leaf;
    }
  }
  for (int n = 0; n < c.elems; n++) EXPECT_EQ(tree[n].len, want_len[n]) << "leaf " << n;
  expect_sound_codes(tree, max_code, c.limit);
}

INSTANTIATE_TEST_SUITE_P(Cases, Huffman, ::testing::ValuesIn(huff_cases),
                         [](const testing::TestParamInfo<huff_case> &i) {
                           return std::string(i.param.name);
                         });

// Random and steeply skewed frequencies for the three tree shapes: the
// repair must always leave a complete, canonical, limited code.
TEST(HuffmanRandom, LimitedCompleteCanonical) {
  struct shape {
    int elems, limit;
  } shapes[] = {{286, 15}, {30, 15}, {19, 7}};
  g_rng = 12345;
  for (const shape &sh : shapes) {
    for (int round = 0; round < 400; round++) {
      d_node tree[573] = {};
      d_heap work;
      int used = 1 + (int)(rnd() % (uint32_t)sh.elems);
      for (int k = 0; k < used; k++) {
        int leaf = (int)(rnd() % (uint32_t)sh.elems);
        // Geometric spread up to 2^24 forces overflow often.
        tree[leaf].freq = 1 + (rnd() % 3 ? rnd() % 4 : 1u << (rnd() % 25));
      }
      SCOPED_TRACE("elems " + std::to_string(sh.elems) + " round " + std::to_string(round));
      int max_code = d_build(&work, tree, sh.elems, sh.limit);
      expect_sound_codes(tree, max_code, sh.limit);
      if (HasFatalFailure()) return;
    }
  }
}

// ---------------------------------------------------------------------------
// Exact bytes and parse decisions.

TEST(Deflate, EmptyInputIsTheKnown18Bytes) {
  const bytes want = {0x78, 0x01, 0x05, 0xC1, 0x81, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x10, 0xFF, 0xD5, 0x08, 0x00, 0x00, 0x00, 0x01};
  EXPECT_EQ(hex(ref::deflate({})), hex(want));
  EXPECT_EQ(hex(fast_deflate({})), hex(want));
  uint8_t *out = nullptr;
  size_t out_len = 0;
  ASSERT_EQ(qk_deflate(nullptr, 0, &out, &out_len), 0);
  EXPECT_EQ(hex(bytes(out, out + out_len)), hex(want));
  std::free(out);
}

using syms = std::vector<ref::sym>;
static ref::sym L(char c) { return {0, (uint16_t)(uint8_t)c}; }
static ref::sym M(int len, int dist) { return {(uint16_t)len, (uint16_t)dist}; }

// A marker "\x01\x02\x03" at 1 and again `dist` bytes later, all other bytes
// from 16..255 and never four equal in a row: only the hash search can see
// the second marker.
static bytes window_edge(size_t dist) {
  g_rng = 99;
  bytes d(dist + 40);
  for (auto &c : d) c = (uint8_t)(16 + rnd() % 240);
  for (int k = 0; k < 3; k++) d[1 + k] = d[1 + dist + k] = (uint8_t)(1 + k);
  return d;
}

struct parse_case {
  const char *name;
  bytes in;
  size_t block;      // which block's symbols to look at
  size_t at;         // block offset where the expected symbols start
  syms want;         // the expected symbols from there
  size_t n_symbols;  // total symbols in that block (0: not checked)
};

static bytes str(const char *s) { return bytes(s, s + std::strlen(s)); }
static bytes fill(size_t n, uint8_t c) { return bytes(n, c); }

// clang-format off
static const parse_case parse_cases[] = {
    // The repeat would have to start at position 0, which is never a source.
    {"abcabc_six_literals", str("abcabc"), 0, 0, {L('a'), L('b'), L('c'), L('a'), L('b'), L('c')}, 6},
    {"xabcabc_one_match", str("xabcabc"), 0, 0, {L('x'), L('a'), L('b'), L('c'), M(3, 3)}, 5},
    {"run_of_1000", fill(1000, 'z'), 0, 0, {L('z'), M(258, 1), M(258, 1), M(258, 1), M(225, 1)}, 5},
    {"pixel_repeat", str("RGBARGBARGBARGBAx"), 0, 0, {L('R'), L('G'), L('B'), L('A'), M(12, 4), L('x')}, 6},
    // A match may run up to the last byte; too short for the pixel rule.
    {"match_runs_to_block_end", str("-xyzwxyzw"), 0, 5, {M(4, 4)}, 6},
    {"window_32767_matches", window_edge(32767), 0, 32768, {M(3, 32767)}, 0},
    {"window_32768_is_literal", window_edge(32768), 0, 32769, {L('\x01'), L('\x02'), L('\x03')}, 0},
    // 65537 bytes: a full first block, then one literal in a final block.
    {"block_boundary", fill(65537, 'q'), 1, 0, {L('q')}, 1},
    // Every block starts afresh, even inside one long run.
    {"second_block_starts_with_literal", fill(65536 + 1000, 'q'), 1, 0,
     {L('q'), M(258, 1), M(258, 1), M(258, 1), M(225, 1)}, 5},
};
// clang-format on

class Parse : public ::testing::TestWithParam<parse_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const parse_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Parse, GivesTheExpectedSymbols) {
  const parse_case &c = GetParam();
  std::vector<syms> blocks;
  bytes r = ref::deflate(c.in, &blocks);
  ASSERT_LT(c.block, blocks.size());
  const syms &v = blocks[c.block];
  if (c.n_symbols) {
    EXPECT_EQ(v.size(), c.n_symbols);
  }
  size_t first = 0, pos = 0;
  while (first < v.size() && pos < c.at) pos += v[first].length ? v[first].length : 1, first++;
  ASSERT_EQ(pos, c.at) << "no symbol starts at offset " << c.at;
  ASSERT_GE(v.size(), first + c.want.size());
  for (size_t k = 0; k < c.want.size(); k++) {
    EXPECT_EQ(v[first + k].length, c.want[k].length) << "symbol " << first + k;
    EXPECT_EQ(v[first + k].value, c.want[k].value) << "symbol " << first + k;
  }
  // Identical bytes mean identical symbols.
  EXPECT_TRUE(fast_deflate(c.in) == r);
  zlib_blocks(r, c.in);
}

INSTANTIATE_TEST_SUITE_P(Cases, Parse, ::testing::ValuesIn(parse_cases),
                         [](const testing::TestParamInfo<parse_case> &i) {
                           return std::string(i.param.name);
                         });

// ---------------------------------------------------------------------------
// Bit identity with the reference, and zlib as decoder, over kinds and sizes.

struct kind_case {
  const char *name;
  kind k;
};

static const kind_case kind_cases[] = {
    {"random", k_random}, {"text", k_text},     {"runs", k_runs},         {"photo", k_photo},
    {"screen", k_screen}, {"binary", k_binary}, {"periodic", k_periodic}, {"far", k_far},
};

static const size_t sizes[] = {0,     1,     2,     3,     4,     5,     7,      8,      9,
                               15,    16,    257,   258,   259,   1000,  4096,   32767,  32768,
                               32769, 65535, 65536, 65537, 65539, 98304, 131072, 131073, 250000};

class Identity : public ::testing::TestWithParam<kind_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const kind_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Identity, MatchesReferenceAndInflatesWithZlib) {
  const kind_case &c = GetParam();
  for (size_t n : sizes) {
    for (uint64_t seed = 1; seed <= (n < 100000 ? 3u : 1u); seed++) {
      SCOPED_TRACE("size " + std::to_string(n) + " seed " + std::to_string(seed));
      bytes in = make_data(c.k, n, seed);
      bytes got = fast_deflate(in);
      bytes want = ref::deflate(in);
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want) << "first difference at byte "
                               << (std::mismatch(got.begin(), got.end(), want.begin()).first -
                                   got.begin());
      std::vector<size_t> blocks = zlib_blocks(got, in);
      size_t expect_blocks = n == 0 ? 1 : (n + 65535) / 65536;
      EXPECT_EQ(blocks.size(), expect_blocks);
      if (HasFatalFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, Identity, ::testing::ValuesIn(kind_cases),
                         [](const testing::TestParamInfo<kind_case> &i) {
                           return std::string(i.param.name);
                         });

// Above 64 MiB the blocks are 1 MiB: 64 MiB + 1 gives 64 full blocks and a
// final one-byte block; exactly 64 MiB still gives 1024 blocks of 64 KiB.
TEST(DeflateLarge, BlockSizeSwitchesAbove64MiB) {
  const size_t mib64 = 67108864;
  bytes in = make_data(k_screen, mib64 + 1, 7);
  for (size_t i = 0; i < in.size(); i += 4099) in[i] = (uint8_t)rnd();  // keep all rules busy
  bytes got = fast_deflate(in);
  std::vector<size_t> blocks = zlib_blocks(got, in);
  ASSERT_EQ(blocks.size(), 65u);
  for (size_t k = 0; k < 64; k++) EXPECT_EQ(blocks[k], 1048576u) << "block " << k;
  EXPECT_EQ(blocks[64], 1u);
  EXPECT_TRUE(got == ref::deflate(in));

  in.pop_back();
  blocks = zlib_blocks(fast_deflate(in), in);
  ASSERT_EQ(blocks.size(), 1024u);
  EXPECT_EQ(blocks.front(), 65536u);
  EXPECT_EQ(blocks.back(), 65536u);
}

TEST(Deflate, RejectsMissingArguments) {
  uint8_t b = 0, *out = nullptr;
  size_t out_len = 7;
  EXPECT_EQ(qk_deflate(nullptr, 1, &out, &out_len), -1);
  EXPECT_EQ(qk_deflate(&b, 1, nullptr, &out_len), -1);
  EXPECT_EQ(qk_deflate(&b, 1, &out, nullptr), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_len, 7u);
}

// When the output cannot grow, the call fails and hands nothing over. The
// address-space limit cannot be combined with the sanitizers' shadow memory.
#if defined(__SANITIZE_ADDRESS__)
#define QK_NO_RLIMIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QK_NO_RLIMIT 1
#endif
#endif

#ifndef QK_NO_RLIMIT
static size_t address_space_in_use() {
  FILE *f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return (size_t)pages * 4096;
}

// In a child process: limits the address space to a little more than is in
// use, then compresses 24 MiB of random bytes, whose output must pass 16 MiB.
static void deflate_under_memory_limit(const bytes &in) {
  size_t used = address_space_in_use();
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = used + (6u << 20);
  if (used == 0 || setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t out_len = 5;
  int r = qk_deflate(in.data(), in.size(), &out, &out_len);
  std::_Exit(r == -1 && out == reinterpret_cast<uint8_t *>(1) && out_len == 5 ? 0 : 1);
}

TEST(DeflateDeathTest, FailsCleanlyWhenOutputCannotGrow) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bytes in = make_data(k_random, 24u << 20, 3);
  EXPECT_EXIT(deflate_under_memory_limit(in), ::testing::ExitedWithCode(0), "");
}
#endif

// ===========================================================================
// Raw-DEFLATE inflater: streams that zlib writes at every level and strategy
// decode to the original; hand-built streams, bit by bit, for each failure
// and format corner; every truncation fails and damaged streams stay inside
// their buffers.

namespace {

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

class InflateCases : public ::testing::TestWithParam<Case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

TEST_P(InflateCases, Decodes) {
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

INSTANTIATE_TEST_SUITE_P(Inflate, InflateCases, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Inflate, FixedEndOfBlockBytes) {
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

class InflateZlib : public ::testing::TestWithParam<ZCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const ZCase &c, std::ostream *os) { *os << c.name; }

TEST_P(InflateZlib, AllLevelsAndStrategies) {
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

INSTANTIATE_TEST_SUITE_P(Inflate, InflateZlib, ::testing::ValuesIn(kZCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The block types that the levels and strategies stand for are really there.
TEST(Inflate, ZlibBlockTypesCovered) {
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
TEST(Inflate, EveryTruncationFails) {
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
TEST(Inflate, DamagedStreamsStayInBounds) {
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

}  // namespace
