// LZW decoder: hand-built code streams for the format's corners (widths,
// clear codes, the full dictionary, the code that defines itself, capacity),
// round trips through a small encoder, and the decoder checked against a
// plain prefix-chain decoder on random code streams.
#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/lzw.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Codes packed most significant bit first; the last byte padded with pad.
struct CodeWriter {
  Bytes bytes;
  uint64_t nbits = 0;
  void put(uint32_t code, int width) {
    for (int i = width - 1; i >= 0; i--) {
      if (nbits % 8 == 0) bytes.push_back(0);
      if ((code >> i) & 1) bytes.back() |= uint8_t(0x80 >> (nbits % 8));
      nbits++;
    }
  }
  Bytes finish(bool ones_pad = false) {
    Bytes b = bytes;
    if (ones_pad && nbits % 8) b.back() |= uint8_t(0xFF >> (nbits % 8));
    return b;
  }
};

struct Result {
  int rc;
  Bytes out;  // the decoded bytes when rc is 0
};

constexpr uint64_t UNTOUCHED = 0xDEADBEEF;

Result decode(const Bytes &src, uint64_t cap) {
  Bytes out(cap + 1, 0xAA);  // one spare byte that must stay untouched
  uint64_t n = UNTOUCHED;
  int rc = lzw_decompress(src.data(), src.size(), out.data(), cap, &n);
  EXPECT_EQ(out[cap], 0xAA) << "wrote past the capacity";
  if (rc != 0) {
    EXPECT_EQ(n, UNTOUCHED) << "count stored on failure";
    return {rc, {}};
  }
  EXPECT_LE(n, cap);
  out.resize(n);
  return {rc, out};
}

// The PDF flavour of LZW with early change 1, from the encoder's side. The
// width follows what the decoder knows: its next free code is one behind the
// encoder's, because it adds each entry one code later.
struct EncodeOpts {
  bool lead_clear = true;       // start with a clear code
  bool clear_when_full = true;  // else keep coding with a frozen dictionary
  bool eod = true;              // end with the end-of-data code
  bool ones_pad = false;        // pad the last byte with 1 bits
};

Bytes lzw_encode(const Bytes &data, const EncodeOpts &o) {
  CodeWriter w;
  int width = 9;
  uint32_t dec_next = 258;
  bool dec_first = true;
  auto emit = [&](uint32_t code) {
    w.put(code, width);
    if (code == 256) {
      width = 9;
      dec_next = 258;
      dec_first = true;
      return;
    }
    if (!dec_first && dec_next < 4096) {
      dec_next++;
      width = dec_next >= 2047 ? 12 : dec_next >= 1023 ? 11 : dec_next >= 511 ? 10 : 9;
    }
    dec_first = false;
  };
  std::vector<int16_t> dict(4096 * 256, -1);  // [prefix code * 256 + byte]
  uint32_t next = 258;
  if (o.lead_clear) emit(256);
  int cur = -1;
  for (uint8_t b : data) {
    if (cur < 0) {
      cur = b;
      continue;
    }
    int16_t &slot = dict[size_t(cur) * 256 + b];
    if (slot >= 0) {
      cur = slot;
      continue;
    }
    emit(uint32_t(cur));
    if (next < 4096) {
      slot = int16_t(next++);
    } else if (o.clear_when_full) {
      emit(256);
      std::fill(dict.begin(), dict.end(), int16_t(-1));
      next = 258;
    }
    cur = b;
  }
  if (cur >= 0) emit(uint32_t(cur));
  if (o.eod) emit(257);
  return w.finish(o.ones_pad);
}

// Plain decoder: prefix/suffix chains unwound on a string stack, the same
// rules for codes that no encoder produces.
Result reference_decode(const Bytes &src, uint64_t cap) {
  uint16_t prefix[4096];
  uint8_t suffix[4096];
  uint8_t stack[4096];
  Bytes out;
  uint64_t bitpos = 0, total = uint64_t(src.size()) * 8;
  int width = 9;
  uint32_t next = 258;
  int prev = -1;
  for (;;) {
    if (total - bitpos < uint64_t(width)) break;
    uint32_t code = 0;
    for (int i = 0; i < width; i++, bitpos++)
      code = code << 1 | ((src[bitpos / 8] >> (7 - bitpos % 8)) & 1);
    if (code == 256) {
      width = 9, next = 258, prev = -1;
      continue;
    }
    if (code == 257) break;
    if (prev < 0 && code > 255) return {-1, {}};
    if (code > next) return {-1, {}};
    // Unwind the string of code (or of prev for the self-defining code).
    uint32_t c = code == next ? uint32_t(prev) : code;
    int sp = 0;
    while (c > 257) {
      stack[sp++] = suffix[c];
      c = prefix[c];
    }
    stack[sp++] = uint8_t(c);
    uint8_t first = uint8_t(c);
    size_t need = size_t(sp) + (code == next ? 1 : 0);
    if (out.size() + need > cap) return {-1, {}};
    while (sp > 0) out.push_back(stack[--sp]);
    if (code == next) out.push_back(first);
    if (prev >= 0 && next < 4096) {
      prefix[next] = uint16_t(prev);
      suffix[next] = first;
      next++;
      width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
    }
    prev = int(code);
  }
  return {0, out};
}

Bytes str(const char *s) { return Bytes(s, s + std::strlen(s)); }

// ---- Hand-built 9-bit code streams ----

struct CodeCase {
  const char *name;
  std::vector<uint32_t> codes;  // all 9 bits wide
  Bytes tail;                   // raw bytes appended after the codes
  uint64_t cap;
  int rc;
  const char *out;  // expected output when rc is 0
};

const CodeCase kCodeCases[] = {
    {"empty_input", {}, {}, 16, 0, ""},
    {"clear_a_b_eod", {256, 65, 66, 257}, {}, 16, 0, "AB"},
    {"self_defining_after_clear", {256, 65, 258, 257}, {}, 16, 0, "AAA"},
    // A B, 258=AB; 258 -> AB, 259=BA; 260 is defined by itself: ABA.
    {"self_defining_longer", {65, 66, 258, 260, 257}, {}, 16, 0, "ABABABA"},
    // After the clear, 258 is free again: C then 258 = CC, not AB.
    {"clear_resets_dictionary", {65, 66, 258, 256, 67, 258, 257}, {}, 16, 0, "ABABCCC"},
    {"no_eod_ends_with_input", {65, 66, 258}, {}, 16, 0, "ABAB"},
    {"bytes_after_eod_unread", {65, 257}, {0xFF, 0xFF, 0xFF}, 16, 0, "A"},
    {"eod_first", {257, 65}, {}, 16, 0, ""},
    {"clear_only", {256, 256}, {}, 16, 0, ""},
    {"exact_capacity", {65, 66, 258, 257}, {}, 4, 0, "ABAB"},
    {"one_past_capacity_string", {65, 66, 258, 257}, {}, 3, -1, nullptr},
    {"one_past_capacity_literal", {65, 66, 67, 257}, {}, 2, -1, nullptr},
    {"one_past_capacity_self_defining", {65, 258, 257}, {}, 2, -1, nullptr},
    {"zero_capacity", {65, 257}, {}, 0, -1, nullptr},
    // Codes that no encoder produces end decoding as a failure.
    {"first_code_not_a_byte", {258, 257}, {}, 16, -1, nullptr},
    {"first_after_clear_not_a_byte", {65, 256, 300}, {}, 16, -1, nullptr},
    {"above_next_free", {65, 66, 260}, {}, 16, -1, nullptr},
};

class LzwCodes : public ::testing::TestWithParam<CodeCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }

TEST_P(LzwCodes, Decodes) {
  const CodeCase &c = GetParam();
  CodeWriter w;
  for (uint32_t code : c.codes) w.put(code, 9);
  Bytes src = w.finish();
  src.insert(src.end(), c.tail.begin(), c.tail.end());
  Result r = decode(src, c.cap);
  ASSERT_EQ(r.rc, c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(r.out, str(c.out));
  }
  EXPECT_EQ(reference_decode(src, c.cap).rc, c.rc);
}

INSTANTIATE_TEST_SUITE_P(Lzw, LzwCodes, ::testing::ValuesIn(kCodeCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Lzw, NullCountPointer) {
  CodeWriter w;
  for (uint32_t code : {65u, 66u, 257u}) w.put(code, 9);
  uint8_t out[4];
  EXPECT_EQ(lzw_decompress(w.bytes.data(), w.bytes.size(), out, sizeof out, nullptr), 0);
  EXPECT_EQ(out[0], 'A');
  EXPECT_EQ(out[1], 'B');
}

// The trailing partial code is dropped whatever its bits.
TEST(Lzw, TrailingPaddingIgnored) {
  for (bool ones : {false, true}) {
    CodeWriter w;
    w.put(65, 9);
    w.put(66, 9);  // 18 bits: 6 bits of padding
    Result r = decode(w.finish(ones), 16);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.out, str("AB"));
  }
}

// ---- Width changes and the full dictionary ----

// Without a clear code the i-th code (from 0) is 9 bits wide for i < 254,
// 10 bits for i < 766, 11 bits for i < 1790 and 12 bits after: codes 1..i-1
// each added one entry from 258 on, and the width grows when the next free
// code reaches 511, 1023 and 2047.
int width_at(size_t i) { return i < 254 ? 9 : i < 766 ? 10 : i < 1790 ? 11 : 12; }

uint8_t lit(size_t i) { return uint8_t(i * 37 + 11); }  // neighbours differ

enum Tail { NEWEST_ENTRY, NEXT_FREE };

struct WidthCase {
  const char *name;
  size_t literals;  // literal codes before the tail code
  Tail tail;
};

const WidthCase kWidthCases[] = {
    {"last_9bit_newest", 253, NEWEST_ENTRY},
    {"last_9bit_next_free", 253, NEXT_FREE},
    {"first_10bit_newest", 254, NEWEST_ENTRY},
    {"first_10bit_next_free", 254, NEXT_FREE},
    {"last_10bit_newest", 765, NEWEST_ENTRY},
    {"first_11bit_newest", 766, NEWEST_ENTRY},
    {"first_11bit_next_free", 766, NEXT_FREE},
    {"last_11bit_newest", 1789, NEWEST_ENTRY},
    {"first_12bit_newest", 1790, NEWEST_ENTRY},
    {"first_12bit_next_free", 1790, NEXT_FREE},
    // 3838 literals: 3837 entries up to 4094, so 4095 is still free.
    {"entry_4095_defined_by_itself", 3838, NEXT_FREE},
};

class LzwWidths : public ::testing::TestWithParam<WidthCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const WidthCase &c, std::ostream *os) { *os << c.name; }

// n literals, then a code for the newest entry (lit n-2, lit n-1) or the
// next free code (lit n-1 twice), then end of data.
TEST_P(LzwWidths, SwitchesOnTime) {
  const WidthCase &c = GetParam();
  const size_t n = c.literals;
  CodeWriter w;
  Bytes want;
  for (size_t i = 0; i < n; i++) {
    w.put(lit(i), width_at(i));
    want.push_back(lit(i));
  }
  // After n literals the entries 258..256+n are defined.
  if (c.tail == NEWEST_ENTRY) {
    w.put(uint32_t(256 + n), width_at(n));
    want.push_back(lit(n - 2));
    want.push_back(lit(n - 1));
  } else {
    w.put(uint32_t(257 + n), width_at(n));
    want.push_back(lit(n - 1));
    want.push_back(lit(n - 1));
  }
  w.put(257, width_at(n + 1));
  Bytes src = w.finish();
  Result r = decode(src, want.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, want);
}

INSTANTIATE_TEST_SUITE_P(Lzw, LzwWidths, ::testing::ValuesIn(kWidthCases),
                         [](const auto &i) { return std::string(i.param.name); });

// 3839 literals fill the dictionary (the last one adds entry 4095). Further
// 12-bit codes decode without adding entries, so 4095 keeps its string and a
// code equal to the would-be next free code does not exist; a clear code,
// still 12 bits wide, brings back 9-bit codes and a fresh dictionary.
TEST(Lzw, FullDictionaryStopsAddingUntilClear) {
  const size_t n = 3839;
  CodeWriter w;
  Bytes want;
  for (size_t i = 0; i < n; i++) {
    w.put(lit(i), width_at(i));
    want.push_back(lit(i));
  }
  for (int k = 0; k < 3; k++) {
    w.put(4095, 12);  // lit 3837, lit 3838
    want.push_back(lit(n - 2));
    want.push_back(lit(n - 1));
  }
  w.put(300, 12);  // entry 300 = lit 42, lit 43
  want.push_back(lit(42));
  want.push_back(lit(43));
  w.put(256, 12);
  w.put('x', 9);
  w.put(258, 9);  // defined by itself: xx
  w.put(257, 9);
  want.insert(want.end(), {'x', 'x', 'x'});
  Bytes src = w.finish();
  Result r = decode(src, want.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, want);
  EXPECT_EQ(reference_decode(src, want.size()).out, want);
}

// ---- Round trips through the encoder ----

Bytes make_data(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  for (size_t i = 0; i < n; i++) {
    switch (kind) {
      case 0:
        d[i] = uint8_t(rng());
        break;  // noise
      case 1:
        d[i] = 'z';
        break;  // one run
      case 2:
        d[i] = uint8_t("the quick brown fox "[rng() % 20]);
        break;  // text-like
      default:
        d[i] = uint8_t((i / 97) * 13 + (i % 7 == 0 ? rng() % 3 : 0));
        break;  // rows
    }
  }
  return d;
}

struct TripCase {
  const char *name;
  int kind;
  size_t size;
  EncodeOpts opts;
};

const TripCase kTripCases[] = {
    {"noise_clear_when_full", 0, 200000, {}},
    {"noise_frozen_dictionary", 0, 60000, {true, false, true, false}},
    {"noise_no_lead_clear_no_eod", 0, 30000, {false, true, false, true}},
    {"long_run", 1, 300000, {}},
    {"long_run_frozen", 1, 2000000, {true, false, true, false}},
    {"text_like", 2, 100000, {}},
    {"rows_frozen_ones_pad", 3, 100000, {true, false, false, true}},
    {"single_byte", 0, 1, {}},
    {"empty", 0, 0, {}},
};

class LzwRoundTrip : public ::testing::TestWithParam<TripCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const TripCase &c, std::ostream *os) { *os << c.name; }

TEST_P(LzwRoundTrip, DecodesToOriginal) {
  const TripCase &c = GetParam();
  Bytes data = make_data(c.kind, c.size, 7);
  Bytes src = lzw_encode(data, c.opts);
  Result r = decode(src, data.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == data);
  if (!data.empty()) {
    EXPECT_EQ(decode(src, data.size() - 1).rc, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Lzw, LzwRoundTrip, ::testing::ValuesIn(kTripCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Against the plain decoder on random code streams ----

// Random codes at the widths the decoder expects: bytes, defined entries and
// the next free code; when noisy also clear, end-of-data and impossible
// codes, else the streams fill the dictionary.
Bytes random_codes(std::mt19937 &rng, size_t count, bool noisy) {
  CodeWriter w;
  int width = 9;
  uint32_t next = 258;
  bool first = true;
  for (size_t i = 0; i < count; i++) {
    uint32_t r = rng() % 1000, code;
    if (noisy && r < 3) {
      code = 256;
    } else if (noisy && r == 3) {
      code = 257;
    } else if (noisy && r == 4) {
      code = first ? 258 + rng() % 10 : std::min<uint32_t>(next + 1 + rng() % 4, (1u << width) - 1);
    } else if (first || r < 300) {
      code = rng() % 256;
    } else {
      code = 258 + rng() % (next - 258 + 1);
      if (code > (1u << width) - 1) code = rng() % 256;
    }
    w.put(code, width);
    if (code == 256) {
      width = 9, next = 258, first = true;
      continue;
    }
    if (!first && next < 4096) {
      next++;
      width = next >= 2047 ? 12 : next >= 1023 ? 11 : next >= 511 ? 10 : 9;
    }
    first = false;
  }
  return w.finish(rng() & 1);
}

TEST(Lzw, MatchesPlainDecoder) {
  std::mt19937 rng(12345);
  int ok = 0, full = 0;
  for (int iter = 0; iter < 400; iter++) {
    Bytes src;
    if (iter % 4 == 3) {
      src.resize(rng() % 600);
      for (auto &b : src) b = uint8_t(rng());
    } else {
      src = random_codes(rng, rng() % 9000, iter % 2);
    }
    uint64_t cap = iter % 3 == 0 ? rng() % 2000 : 1 << 20;
    Result want = reference_decode(src, cap);
    Result got = decode(src, cap);
    ASSERT_EQ(got.rc, want.rc) << "iteration " << iter;
    if (want.rc == 0) {
      ASSERT_TRUE(got.out == want.out) << "iteration " << iter;
      ok++;
      full += src.size() > 6000 && !(iter % 2);
    }
  }
  // The streams reach far, not only up to the first bad code.
  EXPECT_GT(ok, 100);
  EXPECT_GT(full, 20);
}

}  // namespace
