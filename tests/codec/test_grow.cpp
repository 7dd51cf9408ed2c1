// The growth rule: doubling from the first size or the current capacity,
// need itself when doubling cannot reach it, contents kept, and a refused
// request leaving the buffer as it was; for bytes and for arrays of any
// element size.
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

// The array form: the same rule in elements, for any element size, with the
// largest capacity the caller's count type (or max_items) allows.
struct items_case {
  const char *name;
  size_t elem;  // element size in bytes
  size_t cap, need, first, max_items;
  size_t want;  // capacity afterwards, in elements
};

const items_case items_cases[] = {
    {"one_byte_elements", 1, 0, 10, 16, SIZE_MAX, 16},
    {"first_capacity_in_elements", 24, 0, 3, 128, SIZE_MAX, 128},
    {"first_capacity_doubles", 24, 0, 300, 128, SIZE_MAX, 512},
    {"odd_size_doubles_once", 3, 8, 9, 4, SIZE_MAX, 16},
    {"eight_byte_doubles_twice", 8, 256, 1000, 256, SIZE_MAX, 1024},
    {"doubling_stops_at_the_limit", 4, 64, 65, 16, 100, 65},
    {"first_above_the_limit", 4, 0, 10, 64, 50, 10},
};

class GrowItems : public ::testing::TestWithParam<items_case> {};
[[maybe_unused]] void PrintTo(const items_case &c, std::ostream *os) { *os << c.name; }

TEST_P(GrowItems, CapacityAndContents) {
  const items_case &c = GetParam();
  uint8_t *bytes = c.cap ? static_cast<uint8_t *>(malloc(c.cap * c.elem)) : nullptr;
  for (size_t i = 0; i < c.cap * c.elem; i++) bytes[i] = uint8_t(i * 13 + 1);
  void *items = bytes;
  size_t cap = c.cap;
  ASSERT_TRUE(codec_grow_items(&items, &cap, c.need, c.first, c.elem, c.max_items));
  EXPECT_EQ(cap, c.want);
  bytes = static_cast<uint8_t *>(items);
  for (size_t i = 0; i < c.cap * c.elem; i++) ASSERT_EQ(bytes[i], uint8_t(i * 13 + 1));
  memset(bytes, 0, cap * c.elem);  // every element is usable
  free(bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, GrowItems, ::testing::ValuesIn(items_cases),
                         [](const ::testing::TestParamInfo<items_case> &i) {
                           return std::string(i.param.name);
                         });

struct record {
  int64_t a, b, c;
};

TEST(GrowItemsEdges, RefusedRequestsLeaveTheArray) {
  void *items = malloc(4 * sizeof(record));
  void *const was = items;
  size_t cap = 4;
  const size_t most = size_t(PTRDIFF_MAX) / sizeof(record);
  // More bytes than a buffer may hold, and a count whose byte size wraps.
  EXPECT_FALSE(codec_grow_items(&items, &cap, most + 1, 4, sizeof(record), SIZE_MAX));
  EXPECT_FALSE(codec_grow_items(&items, &cap, SIZE_MAX / 8 + 2, 4, sizeof(record), SIZE_MAX));
  EXPECT_FALSE(codec_grow_items(&items, &cap, 5, 4, sizeof(record), 4));  // above max_items
  EXPECT_FALSE(codec_grow_items(&items, &cap, 5, 4, 0, SIZE_MAX));        // no element size
  EXPECT_EQ(items, was);
  EXPECT_EQ(cap, 4u);
  free(items);
}

// A record's int32_t count stays int32_t: its array is refused past INT32_MAX
// elements, and the capacity it grows to is written back as int32_t.
TEST(GrowItemsEdges, CountTypesOfTheCaller) {
  record *items = nullptr;
  int32_t cap = 0;
  ASSERT_TRUE(codec_grow_array(&items, &cap, 1, 16));
  EXPECT_EQ(cap, 16);
  ASSERT_TRUE(codec_grow_array(&items, &cap, 17, 16));
  EXPECT_EQ(cap, 32);
  EXPECT_FALSE(codec_grow_array(&items, &cap, size_t(INT32_MAX) + 1, 16));
  EXPECT_EQ(cap, 32);
  free(items);

  int64_t *pos = nullptr;
  int64_t pos_cap = 0;
  ASSERT_TRUE(codec_grow_array(&pos, &pos_cap, 257, 256));
  EXPECT_EQ(pos_cap, 512);
  free(pos);

  uint8_t tiny[1];
  uint8_t *p = tiny;
  int32_t bad = -1;  // a broken record is refused, not reallocated
  EXPECT_FALSE(codec_grow_array(&p, &bad, 1, 16));
  EXPECT_EQ(p, tiny);
}

}  // namespace
