// Adler-32 and CRC-32 against zlib's on random data of every length up to
// past the SSE2 step and the Adler reduction interval, whole and in pieces.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/checksum.h"

namespace {

using bytes = std::vector<uint8_t>;

struct length_case {
  const char *name;
  size_t len;
  int fill;  // -1: random bytes, else this byte throughout
};

// Around the 16-byte vector step, the 5552-byte reduction interval and
// several of it; all 0xFF drives the sums to their largest.
const length_case lengths[] = {
    {"empty", 0, -1},
    {"one", 1, -1},
    {"fifteen", 15, -1},
    {"sixteen", 16, -1},
    {"seventeen", 17, -1},
    {"nmax_less_1", 5551, -1},
    {"nmax", 5552, -1},
    {"nmax_plus_1", 5553, -1},
    {"large", 100003, -1},
    {"ones_nmax", 5552, 0xFF},
    {"ones_large", 200000, 0xFF},
    {"zeros", 70000, 0},
};

class Checksum : public ::testing::TestWithParam<length_case> {};
[[maybe_unused]] void PrintTo(const length_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Checksum, SameAsZlibWholeAndInPieces) {
  const length_case &c = GetParam();
  std::mt19937 rng(unsigned(c.len));
  bytes d(c.len);
  for (auto &b : d) b = uint8_t(c.fill < 0 ? rng() : unsigned(c.fill));
  const uint32_t z_adler = uint32_t(adler32(1, d.data(), uInt(d.size())));
  const uint32_t z_crc = uint32_t(crc32(0, d.data(), uInt(d.size())));
  EXPECT_EQ(codec_adler32(1, d.data(), d.size()), z_adler);
  EXPECT_EQ(codec_crc32(0, d.data(), d.size()), z_crc);
  // In random pieces, each call continuing the last.
  uint32_t a = 1, k = 0;
  for (size_t pos = 0; pos < d.size();) {
    const size_t n = std::min<size_t>(d.size() - pos, 1 + rng() % 7000);
    a = codec_adler32(a, d.data() + pos, n);
    k = codec_crc32(k, d.data() + pos, n);
    pos += n;
  }
  EXPECT_EQ(a, z_adler);
  EXPECT_EQ(k, z_crc);
}

INSTANTIATE_TEST_SUITE_P(Lengths, Checksum, ::testing::ValuesIn(lengths),
                         [](const ::testing::TestParamInfo<length_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(ChecksumEdges, NullWithNoBytesKeepsTheValue) {
  EXPECT_EQ(codec_adler32(1, nullptr, 0), 1u);
  EXPECT_EQ(codec_adler32(0x12345678u, nullptr, 0), 0x12345678u);
  EXPECT_EQ(codec_crc32(0, nullptr, 0), 0u);
  EXPECT_EQ(codec_crc32(0xCAFEF00Du, nullptr, 0), 0xCAFEF00Du);
  // The known check values of "123456789".
  const uint8_t nine[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  EXPECT_EQ(codec_crc32(0, nine, 9), 0xCBF43926u);
  EXPECT_EQ(codec_adler32(1, nine, 9), 0x091E01DEu);
}

}  // namespace
