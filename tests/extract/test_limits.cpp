// Images at the size limits: legitimate large images come out whatever
// their few stored bytes suggest.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <zlib.h>

#include <cstring>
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

// Valid data that compress far better than usual come out, and the listing
// says so: streams are grown to what they hold, up to the caller's limit.
struct valid_case {
  const char *name;
  std::string (*make)();
  int images;    // written, and listed as written
  double ratio;  // the fixture's stream that matters compresses at least this much (0: none)
};

static std::string one_image_pdf(const std::string &image_entries, const std::string &data,
                                 const std::string &extra = "") {
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + image_entries, data);
  pdf.raw(extra);
  return pdfw::finish(pdf).bytes;
}

static std::string stream_obj(long num, const std::string &entries, const std::string &data) {
  pdfw::Pdf p;
  p.stream(num, entries, data);
  return p.bytes;
}

// A flat image of six colourants: 2000 x 2000 x 6 bytes, more than four
// components' worth of samples.
static std::string devicen6() {
  std::string px((size_t)2000 * 2000 * 6, '\0');
  return one_image_pdf(
      "/Width 2000 /Height 2000 /BitsPerComponent 8 /ColorSpace [/DeviceN [/C /M /Y /K /O /G] "
      "/DeviceRGB 5 0 R] /Filter /FlateDecode",
      pdfw::zlib_compress(px, 9),
      stream_obj(5, "/FunctionType 4 /Domain [0 1 0 1 0 1 0 1 0 1 0 1] /Range [0 1 0 1 0 1]",
                 "{ add add add add add 6 div dup dup }"));
}

// Function streams as a rewrite leaves them: Flate-compressed, a type 4
// program of 40 KB, a type 0 table of 65536 x 3 samples.
static std::string type4_flate() {
  std::string prog = "{";
  for (int i = 0; i < 4000; i++) prog += " 0.999 mul";
  prog += " dup dup }";
  return one_image_pdf(
      "/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceRGB 5 0 R]",
      std::string(256, '\x80'),
      stream_obj(5, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] /Filter /FlateDecode",
                 pdfw::zlib_compress(prog, 9)));
}

static std::string type0_flate() {
  return one_image_pdf(
      "/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace [/Separation /Spot /DeviceRGB 5 0 R]",
      std::string(256, '\x80'),
      stream_obj(5,
                 "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [65536] "
                 "/BitsPerSample 8 /Filter /FlateDecode",
                 pdfw::zlib_compress(std::string((size_t)65536 * 3, '\x40'), 9)));
}

// Page content holding an inline image after a long run of comments or
// spaces that compresses 300:1, or 1000:1.
static std::string content_pdf(const std::string &filler) {
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents 4 0 R >>");
  pdf.stream(4, "/Filter /FlateDecode",
             pdfw::zlib_compress(filler + "BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI\n", 9));
  return pdfw::finish(pdf).bytes;
}

static std::string content_300() {
  std::string f;
  for (int i = 0; i < 400; i++) f += "% " + std::to_string(i) + std::string(2000, ' ') + "\n";
  return content_pdf(f);
}

static std::string content_1000() { return content_pdf(std::string(2000000, ' ')); }

class ValidData : public ::testing::TestWithParam<valid_case> {};
[[maybe_unused]] static void PrintTo(const valid_case &c, std::ostream *os) { *os << c.name; }

TEST_P(ValidData, ComesOutAndIsListed) {
  const valid_case &c = GetParam();
  const std::string pdf = c.make();
  if (c.ratio > 0) {  // the content stream, object 4: its text against its stored bytes
    const size_t at = pdf.find("stream\n", pdf.find("4 0 obj")) + 7;
    const size_t stored = pdf.find("\nendstream", at) - at;
    std::string text((size_t)4 << 20, '\0');
    uLongf n = (uLongf)text.size();
    ASSERT_EQ(uncompress((Bytef *)&text[0], &n, (const Bytef *)pdf.data() + at, (uLong)stored),
              Z_OK);
    EXPECT_GE((double)n / (double)stored, c.ratio);
  }
  quarrow_doc *doc = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  int listed = 0;
  for (int i = 0; i < quarrow_image_count(doc); i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(doc, i, &m), 0);
    EXPECT_STREQ(m.skipped, "") << i;
    listed += strcmp(m.type, "png") == 0;
  }
  EXPECT_EQ(listed, c.images);
  std::string dir = pdfw::temp_dir(c.name);
  quarrow_options o = {};
  o.size = sizeof o;
  o.threads = 1;
  EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), c.images) << quarrow_last_error();
  EXPECT_FALSE(pdfw::read_file(dir + "/image_001.png").empty());
  quarrow_close(doc);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidData,
                         ::testing::Values(valid_case{"DeviceN6Flat", devicen6, 1, 0},
                                           valid_case{"Type4FunctionFlate", type4_flate, 1, 0},
                                           valid_case{"Type0FunctionFlate", type0_flate, 1, 0},
                                           valid_case{"Content300To1", content_300, 1, 300},
                                           valid_case{"Content1000To1", content_1000, 1, 1000}),
                         [](const ::testing::TestParamInfo<valid_case> &i) {
                           return std::string(i.param.name);
                         });
