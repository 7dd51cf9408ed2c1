// Images at the size limits: legitimate large images come out whatever
// their few stored bytes suggest.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <string>

#include "pdfwriter.h"

struct large_case {
  const char *name;
  int width, height;
};

class LargeImage : public ::testing::TestWithParam<large_case> {};
[[maybe_unused]] static void PrintTo(const large_case &c, std::ostream *os) { *os << c.name; }

// White grey images that inflate about a thousand times their stored size:
// 16384 x 16384 is 2^28 pixels exactly (the bound is "above 2^28"), 70000
// pixels is wider than any side the decoder once planned for.
TEST_P(LargeImage, ComesOut) {
  const large_case &c = GetParam();
  std::string px((size_t)c.width * c.height, '\xFF');
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4,
             "/Type /XObject /Subtype /Image /Width " + std::to_string(c.width) + " /Height " +
                 std::to_string(c.height) +
                 " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
             pdfw::zlib_compress(px, 9));
  px.clear();
  px.shrink_to_fit();
  pdfw::finish(pdf);
  std::string path = pdfw::temp_file(std::string(c.name) + ".pdf", pdf.bytes);
  const char *json = quarrow_info(path.c_str());
  ASSERT_NE(json, nullptr) << quarrow_last_error();
  std::string want = "\"width\":" + std::to_string(c.width) +
                     ",\"height\":" + std::to_string(c.height) + ",\"type\":\"png\"";
  EXPECT_NE(std::string(json).find(want), std::string::npos) << json;
  quarrow_cleanup();
}

INSTANTIATE_TEST_SUITE_P(Cases, LargeImage,
                         ::testing::Values(large_case{"Square2To28", 16384, 16384},
                                           large_case{"Wide70000", 70000, 1000}),
                         [](const ::testing::TestParamInfo<large_case> &i) {
                           return std::string(i.param.name);
                         });
