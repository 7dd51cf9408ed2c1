// bitjoin: appending bit strings at every bit offset, against a plain
// bit-by-bit reference; the bytes past the room named are never touched,
// the first bits are kept, and the bits past the new end come out zero.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/bitjoin.h"

namespace {

using bytes = std::vector<uint8_t>;

bool bit(const bytes &b, uint64_t k) { return (b[size_t(k >> 3)] >> (k & 7)) & 1; }

// The reference: the dst_bits first bits of dst, then src_bits bits of src,
// one at a time, every other bit zero.
bytes reference(const bytes &dst, uint64_t dst_bits, const bytes &src, uint64_t src_bits) {
  bytes r(size_t((dst_bits + src_bits + 7) / 8), 0);
  for (uint64_t k = 0; k < dst_bits + src_bits; k++) {
    bool v = k < dst_bits ? bit(dst, k) : bit(src, k - dst_bits);
    if (v) r[size_t(k >> 3)] = uint8_t(r[size_t(k >> 3)] | 1u << (k & 7));
  }
  return r;
}

struct join_case {
  const char *name;
  uint64_t dst_max, src_max;  // bit counts drawn up to these
  int rounds;
};

// Short strings reach every pair of offsets; long ones run the word loop
// with tails of every length.
const join_case join_cases[] = {
    {"short", 24, 24, 4000},
    {"word_loop", 80, 700, 3000},
    {"long", 9000, 40000, 60},
};

class BitJoin : public ::testing::TestWithParam<join_case> {};
[[maybe_unused]] void PrintTo(const join_case &c, std::ostream *os) { *os << c.name; }

TEST_P(BitJoin, SameAsBitByBitAndWritesOnlyItsRoom) {
  const join_case &c = GetParam();
  std::mt19937_64 rng(c.dst_max * 7 + c.src_max);
  constexpr size_t k_guard = 16;  // bytes after the room, must stay as they are
  for (int r = 0; r < c.rounds; r++) {
    const uint64_t dst_bits = rng() % (c.dst_max + 1), src_bits = rng() % (c.src_max + 1);
    // Random bits everywhere, also past the ends of both strings.
    bytes dst(size_t((dst_bits + src_bits + 7) / 8) + k_guard), src(size_t((src_bits + 7) / 8));
    for (auto &b : dst) b = uint8_t(rng());
    for (auto &b : src) b = uint8_t(rng());
    const bytes before = dst;
    const bytes want = reference(dst, dst_bits, src, src_bits);
    codec_bits_append(dst.data(), dst_bits, src.data(), src_bits);
    SCOPED_TRACE("dst_bits " + std::to_string(dst_bits) + " src_bits " + std::to_string(src_bits));
    ASSERT_TRUE(bytes(dst.begin(), dst.end() - long(k_guard)) == want);
    ASSERT_TRUE(bytes(dst.end() - long(k_guard), dst.end()) ==
                bytes(before.end() - long(k_guard), before.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, BitJoin, ::testing::ValuesIn(join_cases),
                         [](const ::testing::TestParamInfo<join_case> &i) {
                           return std::string(i.param.name);
                         });

// Many strings appended one after another build the string of all of them.
TEST(BitJoinChain, AppendsInTurnGiveTheWholeString) {
  std::mt19937_64 rng(77);
  bytes all, out(1 << 16, 0xA5);
  uint64_t all_bits = 0, out_bits = 0;
  std::vector<bool> want;
  for (int k = 0; k < 300; k++) {
    uint64_t n = rng() % 1200;
    bytes piece(size_t((n + 7) / 8));
    for (auto &b : piece) b = uint8_t(rng());
    for (uint64_t i = 0; i < n; i++) want.push_back(bit(piece, i));
    codec_bits_append(out.data(), out_bits, piece.data(), n);
    out_bits += n;
    all_bits += n;
  }
  ASSERT_EQ(want.size(), all_bits);
  for (uint64_t i = 0; i < all_bits; i++) ASSERT_EQ(bit(out, i), want[size_t(i)]) << "bit " << i;
  for (uint64_t i = all_bits; i < (all_bits + 7) / 8 * 8; i++) EXPECT_FALSE(bit(out, i));
}

}  // namespace
