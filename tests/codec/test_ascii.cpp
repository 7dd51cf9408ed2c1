// ASCII filters: hex and base-85 decoding, table-driven on the format's
// corners, and base 85 against an independent encoder (the fixture
// writer's).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>

#include "codec/ascii.h"
#include "pdfwriter.h"

namespace {

struct ascii_case {
  const char *name;
  // Picks the decoder: true runs codec_a85_decode on the input, false codec_hex_decode.
  bool a85;
  std::string in;
  // A string literal would end at its first zero byte, so expected zeros are built with a count,
  // as in std::string(4, '\0').
  std::string want;
};

class AsciiDecode : public ::testing::TestWithParam<ascii_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] void PrintTo(const ascii_case &c, std::ostream *os) { *os << c.name; }

TEST_P(AsciiDecode, GivesTheBytes) {
  const ascii_case &c = GetParam();
  // Starts at a wrong count, so that a decoder that never stores the length fails even where no
  // bytes are expected.
  uint64_t n = 99;
  uint8_t *out = c.a85 ? codec_a85_decode((const uint8_t *)c.in.data(), c.in.size(), &n)
                       : codec_hex_decode((const uint8_t *)c.in.data(), c.in.size(), &n);
  // Empty input must also give a buffer: null would mean failure, not zero bytes.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string((const char *)out, n), c.want);
  free(out);
}

// Hex "414" gives 0x41, then the lone 4 becomes 0x40. In base 85, "!!!!!!" is one full group (four
// zero bytes) plus a digit too few to make a byte. "uuuuu" is five digits of 84, 85^5 - 1 =
// 4437053124, which modulo 2^32 leaves 0x08780EC4.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsciiDecode,
    ::testing::Values(
        ascii_case{"HexOddDigitIsHighNibble", false, "414", "\x41\x40"},
        ascii_case{"HexSpacesAndStrayBytesSkipped", false, "4 1\n4g", "\x41\x40"},
        ascii_case{"HexStopsAtGreaterThan", false, "41>42", "A"},
        ascii_case{"HexEmpty", false, "", ""},
        ascii_case{"HexBothCases", false, "aBcD", "\xAB\xCD"},
        ascii_case{"A85ZeroGroup", true, "z~>", std::string(4, '\0')},
        ascii_case{"A85TwoDigitsGiveOneByte", true, "!!", std::string(1, '\0')},
        ascii_case{"A85Text", true, "87cURD_*#4DfTZ)~>", "Hello, World"},
        ascii_case{"A85WhiteSpaceAndLoneTildeSkipped", true, "87c\nUR~D_*#4 DfTZ)", "Hello, World"},
        ascii_case{"A85SingleLeftoverDigitDropped", true, "!!!!!!", std::string(4, '\0')},
        ascii_case{"A85ZInsideGroupSkipped", true, "!z!!!!", std::string(4, '\0')},
        ascii_case{"A85AllOnes", true, "s8W-!~>", "\xFF\xFF\xFF\xFF"},
        ascii_case{"A85GroupValueWraps", true, "uuuuu", "\x08\x78\x0E\xC4"},
        ascii_case{"A85StopsAtEndMarker", true, "z~>z", std::string(4, '\0')},
        ascii_case{"A85GrowsBeyondReserve", true, std::string(40, 'z'), std::string(160, '\0')}),
    [](const ::testing::TestParamInfo<ascii_case> &i) { return std::string(i.param.name); });

// Lengths 0 to 63 end in groups of every size, from one to four bytes, and the fixed seed repeats
// the same data on each run.
TEST(AsciiDecode, A85ReadsWhatAnEncoderWrites) {
  std::mt19937 rng(7);
  for (int len = 0; len < 64; len++) {
    std::string data;
    // At least a third of the bytes are zero, which makes four zeros in a row, the group that "z"
    // can stand for, far more frequent.
    for (int i = 0; i < len; i++) data += (char)(rng() % 3 == 0 ? 0 : rng());
    std::string enc = pdfw::a85(data);
    uint64_t n = 0;
    uint8_t *out = codec_a85_decode((const uint8_t *)enc.data(), enc.size(), &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((const char *)out, n), data) << "length " << len;
    free(out);
  }
}

TEST(AsciiDecode, HexReadsWhatAnEncoderWrites) {
  std::mt19937 rng(8);
  for (int len = 0; len < 64; len++) {
    std::string data;
    for (int i = 0; i < len; i++) data += (char)rng();
    // The end marker is added here, so length 0 decodes ">" alone and must still return a buffer.
    std::string enc = pdfw::hex(data) + ">";
    uint64_t n = 0;
    uint8_t *out = codec_hex_decode((const uint8_t *)enc.data(), enc.size(), &n);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(std::string((const char *)out, n), data) << "length " << len;
    free(out);
  }
}

// Into a caller's buffer: the cap keeps the first bytes, the odd digit is
// handed back rather than stored.
struct into_case {
  const char *name;
  std::string in;
  // Counted in decoded bytes, not digits; at most 8, the size of the test's buffer.
  uint64_t cap;
  std::string want;
  // Value of the unpaired last digit, 0 to 15, or -1 when the digits pair up.
  int odd;
};

class HexInto : public ::testing::TestWithParam<into_case> {};
[[maybe_unused]] void PrintTo(const into_case &c, std::ostream *os) { *os << c.name; }

TEST_P(HexInto, StoresUpToCapAndReportsTheOddDigit) {
  const into_case &c = GetParam();
  std::string out(8, '#');
  // Neither -1 nor a digit value, so an odd that is never stored shows up.
  int odd = 99;
  const uint64_t n = codec_hex_decode_into((const uint8_t *)c.in.data(), c.in.size(),
                                           (uint8_t *)&out[0], c.cap, &odd);
  EXPECT_EQ(out.substr(0, n), c.want);
  // Everything past the n stored bytes keeps its '#', which also proves that the odd digit was not
  // written as a high nibble.
  EXPECT_EQ(out.substr(n), std::string(8 - n, '#'));
  EXPECT_EQ(odd, c.odd);
}

// In "414243 4" with room for 2, the pair 43 is read but not stored, so the final 4 is still the
// odd digit and the count stays 2.
INSTANTIATE_TEST_SUITE_P(Cases, HexInto,
                         ::testing::Values(into_case{"Pairs", "4142", 8, "AB", -1},
                                           into_case{"OddDigitReported", "414", 8, "A", 4},
                                           into_case{"CapKeepsTheFirst", "414243 4", 2, "AB", 4},
                                           into_case{"CapZero", "41", 0, "", -1},
                                           into_case{"StopsAtGreaterThan", "41f>42", 8, "A", 15}),
                         [](const ::testing::TestParamInfo<into_case> &i) {
                           // GoogleTest accepts only letters, digits and underscores here, and
                           // names must be unique within the suite.
                           return std::string(i.param.name);
                         });

}  // namespace
