// Adler-32 and CRC-32 against zlib's on random data of every length up to
// past the SSE2 step, the Adler reduction interval and the CRC's folding
// limit, whole, from every alignment and in pieces, the tables alone too;
// Adler-32 combined from pieces against zlib's checksum of the whole and
// against zlib's own combine.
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
    // Around where CRC-32 folds (256 bytes), its four lanes of 64 and its
    // 16-byte steps with a tail of table steps.
    {"fold_min_less_1", 255, -1},
    {"fold_min", 256, -1},
    {"fold_min_plus_1", 257, -1},
    {"fold_lanes_steps_tail", 64 * 5 + 48 + 15, -1},
    {"ones_fold", 4096 + 64, 0xFF},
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
  EXPECT_EQ(codec_crc32_portable(0, d.data(), d.size()), z_crc);
  // The folded CRC from every start alignment, continuing another value.
  for (size_t off = 1; off < 16 && off < d.size(); off++) {
    const size_t n = d.size() - off;
    EXPECT_EQ(codec_crc32(0xA5A5A5A5u, d.data() + off, n),
              uint32_t(crc32(0xA5A5A5A5u, d.data() + off, uInt(n))))
        << "offset " << off;
  }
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

// The Adler-32 of the whole from the Adler-32s of random pieces and their
// lengths, combined in order, as the parallel deflater does it.
TEST_P(Checksum, CombinedFromPiecesIsZlibsOfTheWhole) {
  const length_case &c = GetParam();
  std::mt19937 rng(unsigned(c.len) * 3 + 1);
  bytes d(c.len);
  for (auto &b : d) b = uint8_t(c.fill < 0 ? rng() : unsigned(c.fill));
  const uint32_t want = uint32_t(adler32(1, d.data(), uInt(d.size())));
  for (int round = 0; round < 20; round++) {
    uint32_t a = 1;
    for (size_t pos = 0; pos < d.size() || pos == 0;) {
      // Empty pieces too, and sometimes one piece of everything.
      size_t n = round == 0 ? d.size() : std::min<size_t>(d.size() - pos, rng() % 9000);
      a = codec_adler32_combine(a, codec_adler32(1, d.data() + pos, n), n);
      pos += n;
      if (d.empty()) break;
    }
    EXPECT_EQ(a, want) << "round " << round;
  }
}

// Against zlib's combine on random reduced values, with second lengths up
// past 2^32 and past many multiples of 65521.
TEST(ChecksumCombine, SameAsZlibsCombine) {
  std::mt19937_64 rng(2024);
  for (int k = 0; k < 20000; k++) {
    const uint32_t a1 = uint32_t(rng() % 65521 | (rng() % 65521) << 16);
    const uint32_t a2 = uint32_t(rng() % 65521 | (rng() % 65521) << 16);
    uint64_t len2 = k % 4 == 0   ? rng() % 70000
                    : k % 4 == 1 ? rng() % (uint64_t(1) << 40)
                                 : rng() % 65521 * 65521 + k % 3;
    if (k < 4) len2 = uint64_t(k) * 65521;
    const uint32_t z = uint32_t(adler32_combine64(a1, a2, z_off64_t(len2)));
    ASSERT_EQ(codec_adler32_combine(a1, a2, len2), z)
        << std::hex << a1 << " " << a2 << " " << std::dec << len2;
  }
  // An empty second piece leaves the first checksum.
  EXPECT_EQ(codec_adler32_combine(0x091E01DEu, 1, 0), 0x091E01DEu);
  EXPECT_EQ(codec_adler32_combine(1, 0x091E01DEu, 9), 0x091E01DEu);
}

}  // namespace
