// Tests of the stream decoding routine and its one sizing rule, with zlib
// as the encoder: what fits the first capacity, what an expected size or a
// limit lets through, and that sizing by counting gives the result of
// decoding into a buffer of the limit.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "codec/inflate.h"
#include "pdf/stream.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// The first capacity of a Flate stage of n stored bytes.
uint64_t flate_first(uint64_t n) { return (n + 256) * 16; }

struct SizeCase {
  const char *name;
  size_t decoded;   // bytes of 'a' compressed by zlib
  uint64_t expect;  // pdf_decode_size.expect; ~0: the decoded size
  uint64_t limit;   // pdf_decode_size.limit; ~0: the decoded size
  bool ok;
};

constexpr uint64_t kExact = ~0ull;

// 'a' x 300000 compresses to a few hundred bytes: far past its first
// capacity of 16 x (stored + 256).
const SizeCase kSizes[] = {
    {"fits_first_capacity", 1000, 0, 0, true},
    {"past_first_capacity_fails", 300000, 0, 0, false},
    {"expected_size_lets_it_through", 300000, kExact, 0, true},
    {"expected_size_one_short_fails", 300000, 300000 - 1, 0, false},
    {"limit_lets_it_through", 300000, 0, kExact, true},
    {"limit_one_short_fails", 300000, 0, 300000 - 1, false},
    {"limit_lowers_the_first_capacity", 1000, 0, 999, false},
    {"empty_output", 0, 0, 0, true},
};

class Sizing : public ::testing::TestWithParam<SizeCase> {};
[[maybe_unused]] static void PrintTo(const SizeCase &c, std::ostream *os) { *os << c.name; }

TEST_P(Sizing, FlateOutcome) {
  const SizeCase &c = GetParam();
  std::string plain(c.decoded, 'a');
  std::string z = pdfw::zlib_compress(plain);
  ASSERT_LT(flate_first(z.size()), 300000u);
  pdf_decode_size sz = {c.expect == kExact ? c.decoded : c.expect,
                        c.limit == kExact ? c.decoded : c.limit};
  uint64_t n = 77;
  uint8_t *out = pdf_decode(pdf_codec_flate, U(z), z.size(), sz, &n);
  EXPECT_EQ(out != nullptr, c.ok);
  if (out) {
    ASSERT_EQ(n, c.decoded);
    EXPECT_EQ(std::string((const char *)out, n), plain);
    EXPECT_EQ(out[n], 0);  // a NUL after the bytes
  } else {
    EXPECT_EQ(n, 77u);  // untouched on failure
  }
  free(out);
}
INSTANTIATE_TEST_SUITE_P(Cases, Sizing, ::testing::ValuesIn(kSizes),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Sizing, CountingMatchesDecodingIntoTheLimitOnDamagedStreams) {
  // The retry sizes the output by counting; it must accept exactly what a
  // buffer of the limit would, with the same bytes.
  std::mt19937 rng(9);
  std::string plain;
  for (int i = 0; i < 40000; i++) plain += (char)(rng() % 3 == 0 ? rng() % 256 : 'q');
  const std::string good = pdfw::zlib_compress(plain);
  for (int round = 0; round < 400; round++) {
    std::string z = good;
    int edits = 1 + (int)(rng() % 3);
    for (int k = 0; k < edits; k++) z[rng() % z.size()] ^= (char)(1 + rng() % 255);
    if (round % 5 == 0) z.resize(rng() % z.size());
    uint64_t limit = 1 + rng() % 80000;
    std::vector<uint8_t> big(limit);
    uint64_t want_n = 0;
    int want = inflate_decompress(U(z), z.size(), big.data(), limit, &want_n);
    uint64_t n = 0;
    uint8_t *out = pdf_decode(pdf_codec_flate, U(z), z.size(), {0, limit}, &n);
    ASSERT_EQ(out != nullptr, want == 0) << round;
    if (out) {
      ASSERT_EQ(n, want_n);
      ASSERT_EQ(memcmp(out, big.data(), n), 0);
    }
    free(out);
  }
}

TEST(Sizing, LzwDecodes) {
  // Clear (256), 'A' 'B' as 9-bit literals, end of data (257).
  const uint8_t lzw[] = {0x80, 0x10, 0x48, 0x50, 0x10};
  uint64_t n = 0;
  uint8_t *out = pdf_decode(pdf_codec_lzw, lzw, sizeof lzw, {0, 0}, &n);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string((const char *)out, n), "AB");
  free(out);
}

TEST(StreamBytes, OnlyDataInsideTheFile) {
  std::string s =
      "1 0 obj << /Length 3 /Filter /FlateDecode >> stream\nabc\nendstream endobj\n"
      "2 0 obj << /Filter [/A85 /Fl] >> endobj\n";
  Scan sc(s);
  const uint8_t *src = nullptr;
  uint64_t len = 0;
  ASSERT_TRUE(pdf_stream_bytes(U(s), L(s), sc.find(1), &src, &len));
  EXPECT_EQ(std::string((const char *)src, len), "abc");
  EXPECT_FALSE(pdf_stream_bytes(U(s), L(s), sc.find(2), &src, &len));  // no stream
  EXPECT_FALSE(pdf_stream_bytes(U(s), L(s), nullptr, &src, &len));
  pdfcore_obj cut = *sc.find(1);
  cut.data_end = L(s) + 1;  // reaching past the file
  EXPECT_FALSE(pdf_stream_bytes(U(s), L(s), &cut, &src, &len));
}

}  // namespace
