// deflate encoder: Huffman code construction, the exact bytes of small
// streams, the parse decisions, bit identity with a plain reference
// deflater, zlib as an independent decoder of everything written, and the
// block-parallel deflater's streams against the one-thread ones.
#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include "codec/deflate.h"
#include "codec/huffman.h"
#include "codec/png_filter.h"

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
void tree_runs(stream *s, const huff_node *tree, int max_code, huff_node *bl, bool send) {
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
  huff_node lit[572] = {}, dist[61] = {}, bl[39] = {};
  huff_heap work = {};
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
  int max_lit = huff_build(&work, lit, 286, 15);
  int max_dist = huff_build(&work, dist, 30, 15);
  lit[max_lit + 1].len = -1;
  dist[max_dist + 1].len = -1;
  tree_runs(nullptr, lit, max_lit, bl, false);
  tree_runs(nullptr, dist, max_dist, bl, false);
  huff_build(&work, bl, 19, 7);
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
  k_noisy,     // RGBA scanlines of a noisy photo, as a decoded JPEG gives them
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
        // Two draws in sequence: an expression with both would leave
        // their order to the compiler, and the frozen streams below with it.
        uint32_t draw = rnd();
        size_t len = 1 + draw % (rnd() % 8 == 0 ? 600 : 6);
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
    case k_noisy: {
      // A smooth field with noise of -40..40 in each colour, alpha 255:
      // short matches everywhere, mostly through the alpha bytes.
      size_t w = 300 + rnd() % 500, row = 1 + 4 * w;
      for (size_t i = 0; i < n; i++) {
        size_t y = i / row, x = i % row;
        if (x == 0) {
          d[i] = 0;
          continue;
        }
        size_t px = (x - 1) / 4, ch = (x - 1) % 4;
        int v = (int)((px * (ch + 2) + y * (4 - ch)) / 5 % 200) + 28 + (int)(rnd() % 81) - 40;
        d[i] = ch == 3 ? 255 : (uint8_t)v;
      }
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
static void expect_sound_codes(const huff_node *t, int max_code, int limit) {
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
  huff_node tree[573] = {};
  huff_heap work;
  for (size_t n = 0; n < c.freq.size(); n++) tree[n].freq = c.freq[n];
  int max_code = huff_build(&work, tree, c.elems, c.limit);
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
      huff_node tree[573] = {};
      huff_heap work;
      int used = 1 + (int)(rnd() % (uint32_t)sh.elems);
      for (int k = 0; k < used; k++) {
        int leaf = (int)(rnd() % (uint32_t)sh.elems);
        // Geometric spread up to 2^24 forces overflow often.
        tree[leaf].freq = 1 + (rnd() % 3 ? rnd() % 4 : 1u << (rnd() % 25));
      }
      SCOPED_TRACE("elems " + std::to_string(sh.elems) + " round " + std::to_string(round));
      int max_code = huff_build(&work, tree, sh.elems, sh.limit);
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
    {"random", k_random},     {"text", k_text},     {"runs", k_runs},
    {"photo", k_photo},       {"screen", k_screen}, {"binary", k_binary},
    {"periodic", k_periodic}, {"far", k_far},       {"noisy", k_noisy},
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

// ---------------------------------------------------------------------------
// Golden streams: zlib's CRC-32 and the length of qk_deflate's stream on a
// table of inputs, taken from the deflater as it was before its parse got
// hashes computed ahead, prefetches and a loop without the block-end
// tests. Sizes around the block (65536), the window (32768), a longest
// match (258) and the parse's own limits: hashes in runs of 4096 reaching
// 271 further, the fast loop ending 529 before a block's end.

struct golden_case {
  kind k;
  size_t n;
  uint64_t seed;
  uint32_t crc;  // zlib crc32 of the stream
  size_t len;    // bytes of the stream
};

static const golden_case golden_cases[] = {
#include "deflate_golden.inc"
};

class Golden : public ::testing::TestWithParam<golden_case> {};
[[maybe_unused]] static void PrintTo(const golden_case &c, std::ostream *os) {
  *os << "kind " << c.k << " size " << c.n << " seed " << c.seed;
}

TEST_P(Golden, StreamIsTheFrozenOne) {
  const golden_case &c = GetParam();
  const bytes in = make_data(c.k, c.n, c.seed);
  const bytes got = fast_deflate(in);
  const uint32_t crc = (uint32_t)crc32(0, got.data(), (uInt)got.size());
  char line[96];
  std::snprintf(line, sizeof line, "{kind %d, %zu, %llu, 0x%08xu, %zu},", (int)c.k, c.n,
                (unsigned long long)c.seed, crc, got.size());
  EXPECT_EQ(got.size(), c.len) << line;
  EXPECT_EQ(crc, c.crc) << line;
}

INSTANTIATE_TEST_SUITE_P(Table, Golden, ::testing::ValuesIn(golden_cases));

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

// Calls on several threads at once: each keeps its own hash chains, so
// every stream is the one a lone call writes.
TEST(DeflateThreads, ConcurrentCallsGiveTheSequentialBytes) {
  const kind kinds[] = {k_text, k_photo, k_screen, k_far};
  std::vector<bytes> in, want;
  for (kind k : kinds) {
    in.push_back(make_data(k, 200000 + 1000 * in.size(), 5));
    uint8_t *out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(qk_deflate(in.back().data(), in.back().size(), &out, &out_len), 0);
    want.emplace_back(out, out + out_len);
    free(out);
  }
  constexpr int k_threads = 8, k_rounds = 3;
  std::vector<int> mismatches(k_threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < k_threads; t++) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < k_rounds; r++) {
        for (size_t i = 0; i < in.size(); i++) {
          const size_t k = (i + size_t(t)) % in.size();  // threads start on different inputs
          uint8_t *out = nullptr;
          size_t out_len = 0;
          if (qk_deflate(in[k].data(), in[k].size(), &out, &out_len) != 0 ||
              bytes(out, out + out_len) != want[k])
            mismatches[size_t(t)]++;
          free(out);
        }
      }
    });
  }
  for (auto &th : pool) th.join();
  for (int t = 0; t < k_threads; t++) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// Block-parallel deflate: the threaded stream is qk_deflate's, byte for byte.

// codec_deflate_threads with the given one-thread limit; empty on failure.
static bytes threads_deflate(const bytes &in, int threads, size_t min_input) {
  uint8_t *out = nullptr;
  size_t out_len = 0;
  EXPECT_EQ(codec_deflate_threads(in.data(), in.size(), threads, min_input, &out, &out_len), 0);
  if (!out) return {};
  bytes r(out, out + out_len);
  std::free(out);
  return r;
}

static size_t first_difference(const bytes &a, const bytes &b) {
  size_t n = std::min(a.size(), b.size()), i = 0;
  while (i < n && a[i] == b[i]) i++;
  return i;
}

struct par_kind {
  const char *name;
  int k;  // a kind, or -1 for zeros
};

static const par_kind par_kinds[] = {
    {"zeros", -1}, {"random", k_random}, {"photo", k_photo}, {"text", k_text}};

static bytes par_data(int k, size_t n, uint64_t seed) {
  return k < 0 ? bytes(n, 0) : make_data(kind(k), n, seed);
}

// Thread counts of every parallel test: the one-thread path, two, an odd
// count that leaves parts over, more threads than most inputs have parts,
// and one per core.
static const int par_threads[] = {1, 2, 3, 8, 0};

// Sizes at and around one block, and a few blocks, with the parallel path
// forced from two blocks on: parts meet at whatever bit offset the bits
// before them end on, and the last part may be a single byte.
static const size_t par_sizes[] = {0,     1,      65535,  65536,         65537,
                                   65539, 131072, 196613, 20 * 65536 + 7};

class DeflateParallel : public ::testing::TestWithParam<par_kind> {};
[[maybe_unused]] static void PrintTo(const par_kind &c, std::ostream *os) { *os << c.name; }

TEST_P(DeflateParallel, SmallInputsGiveThePlainBytes) {
  const par_kind &c = GetParam();
  for (size_t n : par_sizes) {
    bytes in = par_data(c.k, n, 11 + n);
    bytes want = fast_deflate(in);
    for (int t : par_threads) {
      SCOPED_TRACE("size " + std::to_string(n) + " threads " + std::to_string(t));
      bytes got = threads_deflate(in, t, 0);
      ASSERT_EQ(got.size(), want.size());
      ASSERT_TRUE(got == want) << "first difference at byte " << first_difference(got, want);
      zlib_blocks(got, in);
      if (HasFatalFailure()) return;
    }
  }
}

// 64 MiB + 1 through the public entry with its own limit: 65 blocks of
// 1 MiB (the last one byte), so 65 parts. zlib checks every block is there.
TEST_P(DeflateParallel, LargeInputGivesThePlainBytes) {
  const par_kind &c = GetParam();
  const size_t n = 67108864 + 1;
  bytes in = par_data(c.k, n, 3);
  bytes want = fast_deflate(in);
  for (int t : par_threads) {
    SCOPED_TRACE("threads " + std::to_string(t));
    uint8_t *out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(qk_deflate_threads(in.data(), in.size(), t, &out, &out_len), 0);
    bytes got(out, out + out_len);
    std::free(out);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_TRUE(got == want) << "first difference at byte " << first_difference(got, want);
  }
  EXPECT_EQ(zlib_blocks(want, in).size(), 65u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeflateParallel, ::testing::ValuesIn(par_kinds),
                         [](const testing::TestParamInfo<par_kind> &i) {
                           return std::string(i.param.name);
                         });

// Just below and at the public limit, with 64 KiB blocks: the limit itself
// is where threads begin, and the bytes are the same on both sides.
TEST(DeflateParallelLimit, BothSidesOfTheLimitGiveThePlainBytes) {
  for (size_t n : {k_deflate_threads_min_input - 1, k_deflate_threads_min_input}) {
    bytes in = make_data(k_screen, n, 9);
    bytes want = fast_deflate(in);
    uint8_t *out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(qk_deflate_threads(in.data(), in.size(), 4, &out, &out_len), 0);
    EXPECT_TRUE(bytes(out, out + out_len) == want) << "size " << n;
    std::free(out);
  }
}

TEST(DeflateParallelArgs, RejectsWhatQkDeflateRejectsAndNegativeThreads) {
  uint8_t b = 0, *out = nullptr;
  size_t out_len = 7;
  EXPECT_EQ(qk_deflate_threads(nullptr, 1, 2, &out, &out_len), -1);
  EXPECT_EQ(qk_deflate_threads(&b, 1, 2, nullptr, &out_len), -1);
  EXPECT_EQ(qk_deflate_threads(&b, 1, 2, &out, nullptr), -1);
  EXPECT_EQ(qk_deflate_threads(&b, 1, -1, &out, &out_len), -1);
  EXPECT_EQ(codec_deflate_threads(&b, 1, -2, 0, &out, &out_len), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_len, 7u);
  // No input at all is the known empty stream on any thread count.
  ASSERT_EQ(codec_deflate_threads(nullptr, 0, 8, 0, &out, &out_len), 0);
  EXPECT_EQ(hex(bytes(out, out + out_len)), hex(fast_deflate({})));
  std::free(out);
}

// Threaded calls on several threads at once, each with threads of its own:
// every stream is the one a lone plain call writes.
TEST(DeflateParallelThreads, ConcurrentThreadedCallsGiveThePlainBytes) {
  const kind kinds[] = {k_text, k_photo, k_random, k_far};
  std::vector<bytes> in, want;
  for (kind k : kinds) {
    in.push_back(make_data(k, 9 * 65536 + 1000 * in.size(), 21));
    want.push_back(fast_deflate(in.back()));
  }
  constexpr int k_callers = 4, k_rounds = 3;
  std::vector<int> mismatches(k_callers, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < k_callers; t++) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < k_rounds; r++) {
        for (size_t i = 0; i < in.size(); i++) {
          const size_t k = (i + size_t(t)) % in.size();
          uint8_t *out = nullptr;
          size_t out_len = 0;
          if (codec_deflate_threads(in[k].data(), in[k].size(), 2 + t, 0, &out, &out_len) != 0 ||
              bytes(out, out + out_len) != want[k])
            mismatches[size_t(t)]++;
          std::free(out);
        }
      }
    });
  }
  for (auto &th : pool) th.join();
  for (int t = 0; t < k_callers; t++) EXPECT_EQ(mismatches[size_t(t)], 0) << "caller " << t;
}

// A source whose bytes come from fill: a copy of `data`, with every byte's
// requests counted (from any thread) and the largest piece noted.
struct counted_source {
  const bytes *data;
  std::vector<std::atomic<uint8_t>> asked;
  std::atomic<size_t> largest{0};
  explicit counted_source(const bytes *d) : data(d), asked(d->size()) {}
};

static void counted_fill(void *ctx, uint64_t pos, size_t n, uint8_t *dst) {
  counted_source *c = static_cast<counted_source *>(ctx);
  std::memcpy(dst, c->data->data() + pos, n);
  for (size_t i = 0; i < n; i++) c->asked[size_t(pos) + i]++;
  size_t was = c->largest.load();
  while (n > was && !c->largest.compare_exchange_weak(was, n)) {
  }
}

struct framed_case {
  const char *name;
  size_t n;
  int threads;
  size_t min_input;
  bool fill;
  size_t head, tail;
};

// Both paths, both kinds of source, with and without room; the 1 MiB
// blocks of inputs above 64 MiB are left to the large test above.
// clang-format off
static const framed_case framed_cases[] = {
    {"empty_fill_plain", 0, 1, 0, true, 41, 16},
    {"one_fill_parallel", 1, 4, 0, true, 0, 0},
    {"block_plus_1_fill_parallel", 65537, 2, 0, true, 41, 16},
    {"blocks_fill_plain", 5 * 65536 + 3, 1, 0, true, 7, 1},
    {"blocks_fill_parallel", 40 * 65536 + 3, 3, 0, true, 41, 16},
    {"blocks_in_parallel_room", 40 * 65536 + 3, 8, 0, false, 100, 3},
    {"blocks_in_plain_no_room", 9 * 65536, 1, 0, false, 0, 0},
    {"fill_all_cores", 3 * 1048576 + 5, 0, 0, true, 41, 16},
};
// clang-format on

class DeflateFramed : public ::testing::TestWithParam<framed_case> {};
[[maybe_unused]] static void PrintTo(const framed_case &c, std::ostream *os) { *os << c.name; }

// The stream is qk_deflate's on the same bytes, fill is asked for every
// byte exactly once in pieces of at most 1 MiB, the room around the stream
// is there (written here, so the address sanitizer sees any shortfall), and
// the CRC is zlib's of the stream, continued from the value given.
TEST_P(DeflateFramed, SameStreamRoomAndCrc) {
  const framed_case &c = GetParam();
  bytes in = make_data(k_photo, c.n, c.n + 5);
  bytes want = fast_deflate(in);
  counted_source cs(&in);
  codec_deflate_source src = {c.fill ? nullptr : in.data(), c.fill ? counted_fill : nullptr,
                              c.fill ? &cs : nullptr, in.size()};
  const uint32_t seed = uint32_t(crc32(0, reinterpret_cast<const Bytef *>("IDAT"), 4));
  codec_deflate_frame frame = {c.head, c.tail, true, seed};
  uint8_t *out = nullptr;
  size_t out_len = 0;
  ASSERT_EQ(codec_deflate_framed(&src, c.threads, c.min_input, &frame, &out, &out_len), 0);
  std::memset(out, 0xEE, c.head);
  std::memset(out + c.head + out_len, 0xEE, c.tail);
  bytes got(out + c.head, out + c.head + out_len);
  std::free(out);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "first difference at byte " << first_difference(got, want);
  EXPECT_EQ(frame.crc, uint32_t(crc32(seed, got.data(), uInt(got.size()))));
  if (c.fill) {
    size_t wrong = 0;
    for (auto &a : cs.asked) wrong += a.load() != 1;
    EXPECT_EQ(wrong, 0u) << "bytes not asked for exactly once";
    EXPECT_LE(cs.largest.load(), size_t(1048576));
  }
  // Without a CRC asked for, the value stays as given.
  codec_deflate_frame no_crc = {c.head, c.tail, false, 0x12345678u};
  ASSERT_EQ(codec_deflate_framed(&src, c.threads, c.min_input, &no_crc, &out, &out_len), 0);
  EXPECT_TRUE(bytes(out + c.head, out + c.head + out_len) == want);
  EXPECT_EQ(no_crc.crc, 0x12345678u);
  std::free(out);
}

INSTANTIATE_TEST_SUITE_P(Cases, DeflateFramed, ::testing::ValuesIn(framed_cases),
                         [](const testing::TestParamInfo<framed_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(DeflateFramedArgs, RejectsASourceWithoutBytes) {
  uint8_t *out = nullptr;
  size_t out_len = 7;
  codec_deflate_frame frame = {0, 0, true, 99};
  const codec_deflate_source none = {nullptr, nullptr, nullptr, 10};
  EXPECT_EQ(codec_deflate_framed(&none, 2, 0, &frame, &out, &out_len), -1);
  EXPECT_EQ(codec_deflate_framed(nullptr, 2, 0, &frame, &out, &out_len), -1);
  const codec_deflate_source empty = {nullptr, nullptr, nullptr, 0};
  EXPECT_EQ(codec_deflate_framed(&empty, 2, 0, &frame, nullptr, &out_len), -1);
  EXPECT_EQ(codec_deflate_framed(&empty, -1, 0, &frame, &out, &out_len), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_len, 7u);
  EXPECT_EQ(frame.crc, 99u);
  // No bytes at all need neither: the empty stream, without a frame too.
  ASSERT_EQ(codec_deflate_framed(&empty, 2, 0, nullptr, &out, &out_len), 0);
  EXPECT_EQ(hex(bytes(out, out + out_len)), hex(fast_deflate({})));
  std::free(out);
}

#ifndef QK_NO_RLIMIT
// A source whose bytes come from fill, copied from a bytes vector.
static void copy_fill(void *ctx, uint64_t pos, size_t n, uint8_t *dst) {
  std::memcpy(dst, static_cast<const bytes *>(ctx)->data() + pos, n);
}

// In a child process: limits the address space to `margin` bytes above what
// is in use, then deflates on every core. Thread stacks, per-thread heaps and
// part buffers come out of the margin; whatever fails, the call must return
// the plain bytes or -1 with nothing handed over.
static void threads_under_memory_limit(const bytes &in, const bytes &want, size_t margin,
                                       bool fill) {
  size_t used = address_space_in_use();
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = used + margin;
  if (used == 0 || setrlimit(RLIMIT_AS, &rl) != 0) std::_Exit(3);
  uint8_t *out = reinterpret_cast<uint8_t *>(1);
  size_t out_len = 5;
  codec_deflate_frame frame = {41, 16, true, 0};
  int r = -1;
  if (fill) {
    const codec_deflate_source src = {nullptr, copy_fill, const_cast<bytes *>(&in), in.size()};
    r = codec_deflate_framed(&src, 16, 0, &frame, &out, &out_len);
  } else {
    r = codec_deflate_threads(in.data(), in.size(), 16, 0, &out, &out_len);
    frame.head = 0;
  }
  if (r == -1) std::_Exit(out == reinterpret_cast<uint8_t *>(1) && out_len == 5 ? 0 : 1);
  bool same =
      r == 0 && out_len == want.size() && std::memcmp(out + frame.head, want.data(), out_len) == 0;
  std::_Exit(same ? 0 : 2);
}

// From no room for a single thread stack (the plain path must do it all) to
// room for a few threads and some of their buffers.
TEST(DeflateParallelDeathTest, ShortOfMemoryGivesThePlainBytesOrFailsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  bytes in = make_data(k_photo, 6u << 20, 4);
  bytes want = fast_deflate(in);
  for (bool fill : {false, true}) {
    for (size_t margin_mib : {4, 7, 12, 20, 40, 80}) {
      SCOPED_TRACE("margin " + std::to_string(margin_mib) + " MiB, fill " + std::to_string(fill));
      EXPECT_EXIT(threads_under_memory_limit(in, want, margin_mib << 20, fill),
                  ::testing::ExitedWithCode(0), "");
    }
  }
}
#endif

// ---------------------------------------------------------------------------
// The lazy parse: zlib reads what it writes, its bytes do not depend on the
// thread count, and it is smaller than the greedy parse on image rows.

// codec_deflate_framed_as on in with the parse given; empty on failure.
static bytes parse_deflate(const bytes &in, int parse, int threads) {
  const codec_deflate_source src = {in.data(), nullptr, nullptr, in.size()};
  uint8_t *out = nullptr;
  size_t out_len = 0;
  EXPECT_EQ(codec_deflate_framed_as(&src, parse, threads, 0, nullptr, &out, &out_len), 0);
  if (!out) return {};
  bytes r(out, out + out_len);
  std::free(out);
  return r;
}

class DeflateLazy : public ::testing::TestWithParam<kind_case> {};

TEST_P(DeflateLazy, InflatesWithZlibOnEveryThreadCount) {
  const kind_case &c = GetParam();
  for (size_t n : sizes) {
    SCOPED_TRACE("size " + std::to_string(n));
    bytes in = make_data(c.k, n, 7 + n);
    bytes want = parse_deflate(in, codec_deflate_lazy, 1);
    zlib_blocks(want, in);
    if (HasFatalFailure()) return;
  }
  for (size_t n : par_sizes) {
    bytes in = make_data(c.k, n, 13 + n);
    bytes want = parse_deflate(in, codec_deflate_lazy, 1);
    for (int t : par_threads) {
      SCOPED_TRACE("size " + std::to_string(n) + " threads " + std::to_string(t));
      bytes got = parse_deflate(in, codec_deflate_lazy, t);
      ASSERT_TRUE(got == want) << "first difference at byte " << first_difference(got, want);
    }
    zlib_blocks(want, in);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DeflateLazy, ::testing::ValuesIn(kind_cases),
                         [](const testing::TestParamInfo<kind_case> &i) {
                           return std::string(i.param.name);
                         });

static void copy_fill_any(void *ctx, uint64_t pos, size_t n, uint8_t *dst) {
  std::memcpy(dst, static_cast<const bytes *>(ctx)->data() + pos, n);
}

// A filled source gives the stream of the same bytes in memory; a parse
// outside the enum is refused.
TEST(DeflateLazyArgs, FilledSourceSameBytesAndUnknownParseRefused) {
  bytes in = make_data(k_screen, 9 * 65536 + 11, 5);
  bytes want = parse_deflate(in, codec_deflate_lazy, 1);
  for (int t : {1, 3}) {
    const codec_deflate_source src = {nullptr, copy_fill_any, &in, in.size()};
    uint8_t *out = nullptr;
    size_t out_len = 0;
    ASSERT_EQ(codec_deflate_framed_as(&src, codec_deflate_lazy, t, 0, nullptr, &out, &out_len), 0);
    EXPECT_TRUE(bytes(out, out + out_len) == want) << "threads " << t;
    std::free(out);
  }
  const codec_deflate_source src = {in.data(), nullptr, nullptr, in.size()};
  uint8_t *out = nullptr;
  size_t out_len = 3;
  EXPECT_EQ(codec_deflate_framed_as(&src, 2, 1, 0, nullptr, &out, &out_len), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(out_len, 3u);
}

// Filtered image rows, which the lazy parse is for: its stream is the
// smaller one (the filters leave short repeats of small differences, where
// waiting one byte for a longer match pays).
TEST(DeflateLazySize, SmallerThanGreedyOnFilteredRows) {
  for (kind k : {k_photo, k_screen}) {
    const bytes raw = make_data(k, 1 << 20, 21);
    const size_t row = 4 * 200;
    bytes in;
    for (size_t y = 0; (y + 1) * row <= raw.size(); y++) {
      const uint8_t *r = raw.data() + y * row, *up = y ? r - row : nullptr;
      const int type = codec_png_pick_filter(r, up, row, 4);
      in.push_back(uint8_t(type));
      in.resize(in.size() + row);
      codec_png_filter_span(type, r, up, 0, row, 4, in.data() + in.size() - row);
    }
    const size_t lazy = parse_deflate(in, codec_deflate_lazy, 1).size();
    const size_t greedy = parse_deflate(in, codec_deflate_greedy, 1).size();
    EXPECT_LT(lazy, greedy) << "kind " << int(k);
  }
}

// The lazy parse's blocks are 256 KiB: a repeat past the greedy parse's
// 64 KiB boundary still refers back within the window, so the stream is
// about one copy of the noise long where the greedy one holds two.
TEST(DeflateLazySize, MatchesReachPastSixtyFourKiB) {
  const bytes noise = make_data(k_random, 24 * 1024, 3);
  bytes in;
  for (int k = 0; k < 4; k++) in.insert(in.end(), noise.begin(), noise.end());  // 96 KiB
  const bytes lazy = parse_deflate(in, codec_deflate_lazy, 1);
  const size_t greedy = parse_deflate(in, codec_deflate_greedy, 1).size();
  EXPECT_LT(lazy.size(), noise.size() + noise.size() / 8);
  EXPECT_GT(greedy, noise.size() + noise.size() / 2);
  zlib_blocks(lazy, in);
}
