// quarrow_image_pixels() against the PNG of the same image: for every image
// of each document, the RGBA pixels libpng reads from quarrow_image_encode()'s
// file are the pixels the call gives, and the images without a PNG fail
// with their code.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <ostream>
#include <string>
#include <vector>

#include "pdfwriter.h"

namespace {

std::string image(const std::string &entries) {
  return "/Type /XObject /Subtype /Image " + entries;
}

std::string ramp(size_t n, int step) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)(i * step);
  return s;
}

// One page of every kind of image the pipeline treats apart, an inline one
// among them, and a JPEG and a JBIG2 image that have no PNG.
std::string kinds_pdf() {
  pdfw::Pdf p = pdfw::one_page(
      "<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R /D 7 0 R /E 8 0 R /F 9 0 R /G 11 0 R "
      "/H 12 0 R /J 13 0 R /K 14 0 R >> >> /Contents 15 0 R");
  p.stream(4, image("/Width 5 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8"),
           ramp(15, 17));
  p.stream(5,
           image("/Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                 "/FlateDecode"),
           pdfw::zlib_compress(ramp(36, 7)));
  p.stream(6, image("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 16"),
           ramp(36, 29));
  p.stream(7, image("/Width 9 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1"),
           std::string("\xA5\x80\x3C\x00", 4));
  p.stream(8,
           image("/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2 <ff000000ff000000ff>] "
                 "/BitsPerComponent 8"),
           std::string("\x00\x01\x02\x01", 4));
  p.stream(9, image("/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /SMask 10 0 R"),
           ramp(16, 31));
  p.stream(10, image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
           std::string("\x00\x40\x80\xFF", 4));
  p.stream(11, image("/Width 8 /Height 2 /ImageMask true"), std::string("\xF0\x0F", 2));
  p.stream(12,
           image("/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                 "/DCTDecode"),
           pdfw::tiny_jpeg(16, 8));
  p.stream(13, image("/Width 8 /Height 8 /Filter /JBIG2Decode"), "xx");
  p.stream(14,
           image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode "
                 "[1 0 1 0 1 0]"),
           ramp(12, 21));
  p.stream(15, "",
           "q /A Do /B Do /C Do /D Do /E Do /F Do /G Do /H Do /J Do /K Do Q\n"
           "BI /W 3 /H 1 /BPC 8 /CS /RGB ID " +
               ramp(9, 25) + "\nEI\n");
  return pdfw::finish(p).bytes;
}

struct pixels_doc {
  const char *name;
  std::string (*bytes)();
};

[[maybe_unused]] void PrintTo(const pixels_doc &c, std::ostream *os) { *os << c.name; }

class Pixels : public ::testing::TestWithParam<pixels_doc> {};

TEST_P(Pixels, AreThePngsPixels) {
  std::string pdf = GetParam().bytes();
  quarrow_doc *d = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(d, nullptr) << quarrow_last_error();
  int n = quarrow_image_count(d), compared = 0;
  ASSERT_GT(n, 0);
  for (int i = 0; i < n; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(d, i, &m), 0);
    quarrow_pixels_info info = {};
    info.size = sizeof info;
    int rc = quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, nullptr, 0, &info);
    if (std::string(m.type) != "png") {
      EXPECT_EQ(rc, -1) << i;
      EXPECT_EQ(quarrow_last_error_code(),
                m.type[0] ? QUARROW_ERR_UNSUPPORTED : QUARROW_ERR_LEFT_OUT)
          << i;
      continue;
    }
    ASSERT_EQ(rc, 0) << i << ": " << quarrow_last_error();
    EXPECT_EQ(info.width, m.width);
    EXPECT_EQ(info.height, m.height);
    EXPECT_EQ(info.channels, 4);
    EXPECT_EQ(info.depth, 8);
    EXPECT_EQ(info.stride, (size_t)m.width * 4);
    ASSERT_EQ(info.bytes, info.stride * (size_t)m.height);
    // One byte short is refused; the byte past the pixels is never written.
    std::vector<unsigned char> px(info.bytes + 1, 0xA5);
    EXPECT_EQ(quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, px.data(), info.bytes - 1, &info),
              -1);
    ASSERT_EQ(quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, px.data(), px.size(), &info), 0)
        << i << ": " << quarrow_last_error();
    EXPECT_EQ(px.back(), 0xA5);
    unsigned char *file;
    size_t size;
    ASSERT_EQ(quarrow_image_encode(d, i, &file, &size), 0);
    pdfw::rgba_png png = pdfw::read_png(file, size);
    quarrow_free(file);
    ASSERT_TRUE(png.ok);
    EXPECT_EQ(png.w, info.width);
    EXPECT_EQ(png.h, info.height);
    EXPECT_EQ(png.px, std::string((const char *)px.data(), info.bytes)) << "image " << i;
    compared++;
  }
  EXPECT_GT(compared, 0);
  EXPECT_EQ(quarrow_image_pixels(d, 0, 0, nullptr, 0, nullptr), -1);
  EXPECT_EQ(quarrow_last_error_code(), QUARROW_ERR_BAD_ARGUMENT);
  quarrow_close(d);
}

INSTANTIATE_TEST_SUITE_P(Cases, Pixels,
                         ::testing::Values(pixels_doc{"Kinds", kinds_pdf},
                                           pixels_doc{"Sample",
                                                      [] {
                                                        return pdfw::read_file(
                                                            QUARROW_SOURCE_DIR
                                                            "/examples/sample.pdf");
                                                      }}),
                         [](const ::testing::TestParamInfo<pixels_doc> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
