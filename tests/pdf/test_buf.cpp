// Tests of the growable buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/buf.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

TEST(Buf, GrowthIsExact) {
  pdf_buf b{};
  pdf_buf_str(&b, "abc");
  ASSERT_NE(b.data, nullptr);
  EXPECT_EQ(b.cap, size_t(1) << 20);
  EXPECT_EQ(b.len, 3u);
  EXPECT_STREQ(b.data, "abc");
  pdf_buf_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.cap, 0u);

  pdf_buf_init(&b);
  std::string mb(size_t(1) << 20, 'x');
  pdf_buf_bytes(&b, mb.data(), mb.size());  // the NUL needs one more byte
  EXPECT_EQ(b.cap, size_t(2) << 20);
  EXPECT_EQ(b.data[b.len], 0);
  pdf_buf_int(&b, -42);
  EXPECT_STREQ(b.data + mb.size(), "-42");
  pdf_buf_reserve(&b, SIZE_MAX);  // impossible growth: the buffer becomes empty
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  pdf_buf_str(&b, "z");  // and is usable again
  EXPECT_STREQ(b.data, "z");
  pdf_buf_free(&b);
}

}  // namespace
