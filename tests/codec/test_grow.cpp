// The growth rule: doubling from the first size or the current capacity,
// need itself when doubling cannot reach it, contents kept, and a refused
// request leaving the buffer as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "codec/grow.h"

namespace {

struct grow_case {
  const char *name;
  size_t cap, need, first;
  size_t want;  // capacity afterwards
};

const grow_case cases[] = {
    {"fits_already", 64, 64, 16, 64},      {"first_size", 0, 10, 16, 16},
    {"first_size_doubles", 0, 40, 16, 64}, {"doubles_once", 64, 65, 16, 128},
    {"doubles_twice", 64, 200, 16, 256},   {"no_first_size", 0, 5, 0, 8},
};

class Grow : public ::testing::TestWithParam<grow_case> {};
[[maybe_unused]] void PrintTo(const grow_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Grow, CapacityAndContents) {
  const grow_case &c = GetParam();
  uint8_t *buf = c.cap ? static_cast<uint8_t *>(malloc(c.cap)) : nullptr;
  for (size_t i = 0; i < c.cap; i++) buf[i] = uint8_t(i * 7);
  size_t cap = c.cap;
  ASSERT_TRUE(codec_grow(&buf, &cap, c.need, c.first));
  EXPECT_EQ(cap, c.want);
  for (size_t i = 0; i < c.cap; i++) ASSERT_EQ(buf[i], uint8_t(i * 7));
  memset(buf, 0, cap);  // the whole capacity is usable
  free(buf);
}

INSTANTIATE_TEST_SUITE_P(Cases, Grow, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<grow_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(GrowEdges, RefusedRequestsLeaveTheBuffer) {
  uint8_t *buf = static_cast<uint8_t *>(malloc(32));
  uint8_t *const was = buf;
  size_t cap = 32;
  EXPECT_FALSE(codec_grow(&buf, &cap, size_t(PTRDIFF_MAX) + 1, 16));
  EXPECT_FALSE(codec_grow(&buf, &cap, SIZE_MAX, 16));
  EXPECT_EQ(buf, was);
  EXPECT_EQ(cap, 32u);
  free(buf);
}

}  // namespace
