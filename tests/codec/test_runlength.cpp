// RunLength decoder: hand-built runs for the format's corners (literal and
// repeat runs, the 128-byte limits, end of data, data cut short, capacity),
// round trips through a plain encoder, and the size function against the
// decoder on every cut and on random bytes.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/runlength.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A plain encoder: repeat runs for 2 or more equal bytes, literal runs for
// the rest, at most 128 bytes a run; the end-of-data byte when asked.
Bytes rle_encode(const Bytes &d, bool eod) {
  Bytes out;
  size_t i = 0;
  while (i < d.size()) {
    size_t same = 1;
    while (i + same < d.size() && same < 128 && d[i + same] == d[i]) same++;
    if (same >= 2) {
      out.push_back(uint8_t(257 - same));
      out.push_back(d[i]);
      i += same;
      continue;
    }
    size_t lit = 1;  // up to the next pair of equal bytes
    while (i + lit < d.size() && lit < 128 &&
           !(i + lit + 1 < d.size() && d[i + lit] == d[i + lit + 1]))
      lit++;
    out.push_back(uint8_t(lit - 1));
    out.insert(out.end(), d.begin() + long(i), d.begin() + long(i + lit));
    i += lit;
  }
  if (eod) out.push_back(128);
  return out;
}

struct Result {
  int rc;
  Bytes out;
};

constexpr uint64_t UNTOUCHED = 0xDEADBEEF;

Result decode(const Bytes &src, uint64_t cap) {
  Bytes out(cap + 1, 0xA5);  // one spare byte that must stay untouched
  uint64_t n = UNTOUCHED;
  const int rc = codec_rle_decode(src.data(), src.size(), out.data(), cap, &n);
  EXPECT_EQ(out[cap], 0xA5) << "wrote past the capacity";
  if (rc != 0) {
    EXPECT_EQ(n, UNTOUCHED) << "length stored on failure";
    return {rc, {}};
  }
  EXPECT_LE(n, cap);
  out.resize(n);
  return {rc, out};
}

Bytes rep(size_t n, uint8_t v) { return Bytes(n, v); }
Bytes seq(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + 1);
  return b;
}
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes b;
  for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

struct RunCase {
  const char *name;
  Bytes src;
  uint64_t cap;
  int rc;
  Bytes out;  // when rc is 0
};

const RunCase kRunCases[] = {
    {"empty_input", {}, 4, 0, {}},
    {"eod_only", {128}, 4, 0, {}},
    {"literal_1", {0, 'a', 128}, 4, 0, {'a'}},
    {"literal_128", cat({{127}, seq(128), {128}}), 128, 0, seq(128)},
    // 129 literal bytes need two runs: the 129th is a length byte.
    {"literal_limit_then_run", cat({{127}, seq(128), {0, 'z'}}), 200, 0, cat({seq(128), {'z'}})},
    {"repeat_2", {255, 'x', 128}, 4, 0, {'x', 'x'}},
    {"repeat_128", {129, 'y', 128}, 128, 0, rep(128, 'y')},
    {"repeat_of_eod_byte", {254, 128, 128}, 4, 0, {128, 128, 128}},
    {"mixed", {1, 'a', 'b', 253, 'c', 0, 'd', 128}, 16, 0, {'a', 'b', 'c', 'c', 'c', 'c', 'd'}},
    {"bytes_after_eod_unread", {0, 'a', 128, 0, 'b', 200}, 16, 0, {'a'}},
    {"no_eod", {0, 'a', 254, 'b'}, 16, 0, {'a', 'b', 'b', 'b'}},
    {"literal_cut_short", {4, 'a', 'b', 'c'}, 16, 0, {'a', 'b', 'c'}},
    {"literal_length_byte_last", {0, 'a', 7}, 16, 0, {'a'}},
    {"repeat_byte_missing", {0, 'a', 200}, 16, 0, {'a'}},
    {"exact_capacity", {253, 'c', 0, 'd'}, 5, 0, {'c', 'c', 'c', 'c', 'd'}},
    {"repeat_past_capacity", {253, 'c'}, 3, -1, {}},
    {"literal_past_capacity", {0, 'a', 2, 'a', 'b', 'c'}, 3, -1, {}},
    {"zero_capacity", {0, 'a'}, 0, -1, {}},
    {"zero_capacity_nothing_out", {128, 0, 'a'}, 0, 0, {}},
};

class RleRuns : public ::testing::TestWithParam<RunCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const RunCase &c, std::ostream *os) { *os << c.name; }

TEST_P(RleRuns, Decodes) {
  const RunCase &c = GetParam();
  const Result r = decode(c.src, c.cap);
  ASSERT_EQ(r.rc, c.rc);
  if (c.rc == 0) {
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(codec_rle_decoded_size(c.src.data(), c.src.size()), c.out.size());
  }
}

INSTANTIATE_TEST_SUITE_P(Rle, RleRuns, ::testing::ValuesIn(kRunCases),
                         [](const auto &i) { return std::string(i.param.name); });

// On failure the runs that fitted whole are written, the rest untouched.
TEST(Rle, FailureKeepsWholeRuns) {
  const Bytes src = {1, 'a', 'b', 253, 'c'};
  uint8_t out[5] = {0, 0, 0, 0, 0xA5};
  EXPECT_EQ(codec_rle_decode(src.data(), src.size(), out, 4, nullptr), -1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[4], 0xA5);
}

TEST(Rle, NullPointers) {
  uint8_t b[2] = {0, 'a'};
  uint64_t n = UNTOUCHED;
  EXPECT_EQ(codec_rle_decode(nullptr, 2, b, 2, &n), -1);
  EXPECT_EQ(codec_rle_decode(b, 2, nullptr, 2, &n), -1);
  EXPECT_EQ(n, UNTOUCHED);
  EXPECT_EQ(codec_rle_decode(nullptr, 0, nullptr, 0, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(codec_rle_decode(b, 2, b + 1, 1, nullptr), 0);  // the length pointer may be null
  EXPECT_EQ(codec_rle_decoded_size(nullptr, 5), 0u);
}

struct TripCase {
  const char *name;
  int kind;
  size_t size;
  bool eod;
};

const TripCase kTripCases[] = {
    {"noise", 0, 100000, true},
    {"noise_no_eod", 0, 5000, false},
    {"one_long_run", 1, 300000, true},
    {"runs_and_literals", 2, 100000, true},
    {"pairs", 3, 10000, false},
    {"single_byte", 0, 1, true},
    {"empty", 0, 0, true},
};

class RleRoundTrip : public ::testing::TestWithParam<TripCase> {};
[[maybe_unused]] static void PrintTo(const TripCase &c, std::ostream *os) { *os << c.name; }

Bytes make_data(int kind, size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes d(n);
  uint8_t v = 0;
  size_t left = 0;  // of the current run (kind 2)
  for (size_t i = 0; i < n; i++) {
    if (kind == 0) {
      d[i] = uint8_t(rng());
    } else if (kind == 1) {
      d[i] = 'q';
    } else if (kind == 2) {  // runs of 1..300 of a few values
      if (left == 0) {
        v = uint8_t(rng() % 4);
        left = 1 + rng() % 300;
      }
      d[i] = v;
      left--;
    } else {
      d[i] = uint8_t(i / 2);  // every byte twice
    }
  }
  return d;
}

// Our decoder reads what the plain encoder writes, at exactly the decoded
// size; one byte less is refused.
TEST_P(RleRoundTrip, DecodesToOriginal) {
  const TripCase &c = GetParam();
  const Bytes data = make_data(c.kind, c.size, 5);
  const Bytes src = rle_encode(data, c.eod);
  EXPECT_EQ(codec_rle_decoded_size(src.data(), src.size()), data.size());
  const Result r = decode(src, data.size());
  ASSERT_EQ(r.rc, 0);
  EXPECT_TRUE(r.out == data);
  if (!data.empty()) {
    EXPECT_EQ(decode(src, data.size() - 1).rc, -1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rle, RleRoundTrip, ::testing::ValuesIn(kTripCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Every cut of an encoded stream, and random bytes: the size function gives
// exactly what the decoder writes, and a cut decodes to a prefix of the data.
TEST(Rle, SizeMatchesDecoder) {
  const Bytes data = make_data(2, 3000, 9);
  const Bytes src = rle_encode(cat({data, seq(300)}), false);
  const Bytes whole = cat({data, seq(300)});
  for (size_t len = 0; len <= src.size(); len++) {
    const Bytes cut(src.begin(), src.begin() + long(len));
    const uint64_t size = codec_rle_decoded_size(cut.data(), cut.size());
    const Result r = decode(cut, size);
    ASSERT_EQ(r.rc, 0) << len;
    ASSERT_EQ(r.out.size(), size);
    ASSERT_TRUE(std::equal(r.out.begin(), r.out.end(), whole.begin())) << len;
  }
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; i++) {
    Bytes b(rng() % 64);
    for (uint8_t &v : b) v = uint8_t(rng());
    const uint64_t size = codec_rle_decoded_size(b.data(), b.size());
    ASSERT_EQ(decode(b, size).out.size(), size);
    if (size > 0) {
      ASSERT_EQ(decode(b, size - 1).rc, -1);
    }
  }
}

}  // namespace
