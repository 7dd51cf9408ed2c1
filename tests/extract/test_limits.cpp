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

// Ten 8192 x 8192 grey images of ten bytes each: 2^26 pixels a piece made
// from samples that are not there. One call pads out at most 2^28 of them
// (the file is small), so the first four come out, the rest are left out,
// and every thread count gives the same files.
TEST(PaddedPixels, OneCallPadsOutAtMostItsBudget) {
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string xo;
  for (int i = 0; i < 10; i++)
    xo += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
  pdf.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << " + xo + ">> >> >>");
  for (int i = 0; i < 10; i++)
    pdf.stream(10 + i,
               "/Type /XObject /Subtype /Image /Width 8192 /Height 8192 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8",
               std::string(10, (char)(i + 1)));
  pdfw::finish(pdf);
  std::string path = pdfw::temp_file("padded.pdf", pdf.bytes);
  EXPECT_EQ(quarrow_count(path.c_str()), 4) << quarrow_last_error();
  quarrow_doc *doc = quarrow_open(path.c_str(), nullptr);
  ASSERT_NE(doc, nullptr);
  std::string one = pdfw::temp_dir("pad1"), four = pdfw::temp_dir("pad4");
  quarrow_options o = {};
  o.size = sizeof o;
  o.threads = 1;
  EXPECT_EQ(quarrow_extract(doc, one.c_str(), &o), 4);
  o.threads = 4;
  EXPECT_EQ(quarrow_extract(doc, four.c_str(), &o), 4);
  for (int n = 1; n <= 4; n++) {
    std::string name = "/image_00" + std::to_string(n) + ".png";
    EXPECT_EQ(pdfw::read_file(four + name), pdfw::read_file(one + name)) << name;
    EXPECT_FALSE(pdfw::read_file(one + name).empty()) << name;
  }
  quarrow_close(doc);
}
