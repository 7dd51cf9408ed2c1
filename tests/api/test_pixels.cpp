// quarrow_image_pixels() against the PNG of the same image: for every image
// of each document, the RGBA pixels libpng reads from quarrow_image_encode()'s
// file are the pixels the call gives, and the images without a PNG fail
// with their code.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "jpeg_oracle.h"
#include "pdfwriter.h"

namespace {

// Small PDFs are built in memory, and each image is asked for both as RGBA bytes and as a PNG,
// which must hold the same pixels. The pixel calls come in pairs: one without a buffer fills in
// the size, the next fills a buffer made from it. One test walks whole documents, one compares
// decoded JPEGs with extracted files, and one repeats the comparison on damaged copies. This
// holder closes its document when a failed assertion returns early.
struct doc_closer {
  quarrow_doc *d;
  ~doc_closer() { quarrow_close(d); }
};

std::string image(const std::string &entries) {
  return "/Type /XObject /Subtype /Image " + entries;
}

// Byte i is i * step modulo 256: with a step of 29, byte 8 is 232 and byte 9 wraps from 261 to 5.
std::string ramp(size_t n, int step) {
  std::string s(n, 0);
  for (size_t i = 0; i < n; i++) s[i] = (char)(i * step);
  return s;
}

// One page of every kind of image the pipeline treats apart, an inline one
// among them, a JPEG (whose pixels OfAJpegAreThoseOfItsPng checks) and a
// Crypt image, which has none.
std::string kinds_pdf() {
  // Object 10 has no name here because it is reached only as the soft mask of object 9.
  pdfw::Pdf p = pdfw::one_page(
      "<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R /D 7 0 R /E 8 0 R /F 9 0 R /G 11 0 R "
      "/H 12 0 R /J 13 0 R /K 14 0 R >> >> /Contents 15 0 R");
  p.stream(4, image("/Width 5 /Height 3 /ColorSpace /DeviceGray /BitsPerComponent 8"),
           ramp(15, 17));
  p.stream(5,
           image("/Width 4 /Height 3 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                 "/FlateDecode"),
           pdfw::zlib_compress(ramp(36, 7)));
  // Sixteen-bit samples take two bytes each: 3 x 2 pixels x 3 channels x 2 bytes is 36.
  p.stream(6, image("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 16"),
           ramp(36, 29));
  // Rows are padded to whole bytes, so 9 one-bit pixels take 2 bytes and the two rows take 4. The
  // explicit length keeps the zero byte, where a plain C string would end.
  p.stream(7, image("/Width 9 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1"),
           std::string("\xA5\x80\x3C\x00", 4));
  // A highest index of 2 means three palette entries of three bytes, and the samples 0, 1, 2, 1
  // use them all. The length is given because the first sample is a zero byte.
  p.stream(8,
           image("/Width 2 /Height 2 /ColorSpace [/Indexed /DeviceRGB 2 <ff000000ff000000ff>] "
                 "/BitsPerComponent 8"),
           std::string("\x00\x01\x02\x01", 4));
  // Four CMYK pixels take 16 bytes; the mask gives each pixel a different alpha, from 0 to 255.
  p.stream(9, image("/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /SMask 10 0 R"),
           ramp(16, 31));
  p.stream(10, image("/Width 2 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"),
           std::string("\x00\x40\x80\xFF", 4));
  p.stream(11, image("/Width 8 /Height 2 /ImageMask true"), std::string("\xF0\x0F", 2));
  p.stream(12,
           image("/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter "
                 "/DCTDecode"),
           pdfw::tiny_jpeg(16, 8));
  p.stream(13, image("/Width 8 /Height 8 /Filter /Crypt"), "xx");
  // The reversed Decode ranges invert every channel, so a stored 0 stands for full intensity.
  p.stream(14,
           image("/Width 2 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Decode "
                 "[1 0 1 0 1 0]"),
           ramp(12, 21));
  // The inline image needs 3 x 1 x 3 = 9 bytes. The single space after ID ends the operator, so
  // the ramp's leading zero byte is already the first sample.
  p.stream(15, "",
           "q /A Do /B Do /C Do /D Do /E Do /F Do /G Do /H Do /J Do /K Do Q\n"
           "BI /W 3 /H 1 /BPC 8 /CS /RGB ID " +
               ramp(9, 25) + "\nEI\n");
  return pdfw::finish(p).bytes;
}

struct pixels_doc {
  const char *name;
  // A function rather than a string, so the document is built or read when the test runs, not when
  // the cases are registered.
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
    // With no buffer this asks only for the layout. The result is judged further down, since what
    // it should be depends on the image's type.
    int rc = quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, nullptr, 0, &info);
    if (std::string(m.type) == "jpeg" && m.jpeg_decode) continue;  // see OfAJpeg...
    // What is left without a PNG splits in two: an image with a type, such as a JPEG without
    // jpeg_decode, is unsupported, and one with an empty type was left out.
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
    // Rows are packed with no padding: a 5 x 3 image has a stride of 20 and 60 bytes in all.
    EXPECT_EQ(info.stride, (size_t)m.width * 4);
    ASSERT_EQ(info.bytes, info.stride * (size_t)m.height);
    // One byte short is refused; the byte past the pixels is never written.
    std::vector<unsigned char> px(info.bytes + 1, 0xA5);
    EXPECT_EQ(quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, px.data(), info.bytes - 1, &info),
              -1);
    // The capacity passed is one byte more than needed, so a call that filled the whole buffer
    // would overwrite the final 0xA5.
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
  // Without this the test would pass on a document whose images all took one of the branches that
  // skip the comparison.
  EXPECT_GT(compared, 0);
  // Format 0 must be refused as a bad argument even with no buffer, rather than answered as a size
  // query.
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

// A JPEG image the decoder reads gives the pixels of the PNG that the
// QUARROW_JPEG_PNG extraction writes of it: colour, grey, CMYK, and colour
// under a soft mask.
TEST(Pixels, OfAJpegAreThoseOfItsPng) {
  auto jpeg = [](jpego::Model model) {
    jpego::Params p;
    p.width = 24;
    // The height is not a multiple of 8, so the last row of JPEG blocks is only partly used and
    // must be cropped.
    p.height = 10;
    p.model = model;
    std::vector<uint8_t> f = jpego::encode(p);
    return std::string(f.begin(), f.end());
  };
  // The text is spliced in after the colour space's slash, so a caller can add entries behind the
  // name, as the soft mask case does.
  auto dct = [](const char *cs) {
    return image(std::string("/Width 24 /Height 10 /BitsPerComponent 8 /ColorSpace /") + cs +
                 " /Filter /DCTDecode");
  };
  pdfw::Pdf p = pdfw::one_page("<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R /D 7 0 R >> >>");
  p.stream(4, dct("DeviceRGB"), jpeg(jpego::kYcc));
  p.stream(5, dct("DeviceGray"), jpeg(jpego::kGrey));
  p.stream(6, dct("DeviceCMYK"), jpeg(jpego::kCmyk));
  p.stream(7, dct("DeviceRGB /SMask 8 0 R"), jpeg(jpego::kYcc));
  p.stream(8, image("/Width 24 /Height 10 /ColorSpace /DeviceGray /BitsPerComponent 8"),
           ramp(240, 3));
  std::string pdf = pdfw::finish(p).bytes;
  // Declared after pdf, so it is destroyed first: the document is closed while its bytes still
  // exist.
  doc_closer h{quarrow_open_memory(pdf.data(), pdf.size(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::string dir = pdfw::temp_dir("jpeg-png");
  quarrow_options o = {};
  o.size = sizeof o;
  o.jpeg = QUARROW_JPEG_PNG;
  // Four files from five image objects: the soft mask is applied to its image and not written on
  // its own.
  ASSERT_EQ(quarrow_extract(h.d, dir.c_str(), &o), 4) << quarrow_last_error();
  ASSERT_EQ(quarrow_image_count(h.d), 4);
  for (int i = 0; i < 4; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(h.d, i, &m), 0);
    ASSERT_STREQ(m.type, "jpeg");
    // The same flag makes the Pixels cases above pass over an image, so it must be set for the
    // ones compared here.
    ASSERT_NE(m.jpeg_decode, 0) << i;
    quarrow_pixels_info info = {};
    info.size = sizeof info;
    ASSERT_EQ(quarrow_image_pixels(h.d, i, QUARROW_PIXELS_RGBA8, nullptr, 0, &info), 0);
    std::string px(info.bytes, 0);
    ASSERT_EQ(quarrow_image_pixels(h.d, i, QUARROW_PIXELS_RGBA8, &px[0], px.size(), &info), 0)
        << quarrow_last_error();
    char name[32];
    // The listing counts from 0 and the files from 1: image 0 is image_001.png.
    std::snprintf(name, sizeof name, "/image_%03d.png", i + 1);
    pdfw::rgba_png png = pdfw::read_png(pdfw::read_file(dir + name));
    ASSERT_TRUE(png.ok) << name;
    EXPECT_EQ(png.w, info.width);
    EXPECT_EQ(png.h, info.height);
    EXPECT_EQ(png.px, px) << "image " << i;
  }
}

// A small document whose every byte is flipped, zeroed and cut after: for
// each image of every variant the pixels call and the encoder agree (both
// fail, or the pixels are the PNG's), and every failure has a code and a
// text.
TEST(Pixels, AgreeWithThePngOnEveryMutation) {
  pdfw::Pdf p = pdfw::one_page("<< /XObject << /A 4 0 R >> >> /Contents 6 0 R");
  p.stream(4,
           image("/Width 3 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 /SMask 5 0 R "
                 "/Filter /FlateDecode"),
           pdfw::zlib_compress(ramp(18, 13)));
  p.stream(5, image("/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8"), ramp(6, 40));
  p.stream(6, "", "/A Do BI /W 2 /H 1 /BPC 8 /CS /G ID \x10\x20\nEI\n");
  const std::string good = pdfw::finish(p).bytes;
  int compared = 0;
  for (size_t at = 0; at < good.size(); at++) {
    for (int how = 0; how < 3; how++) {
      std::string pdf = good;
      // Flipping all eight bits changes the byte whatever it was.
      if (how == 0) pdf[at] = (char)(pdf[at] ^ 0xFF);
      if (how == 1) pdf[at] = 0;
      // Keeps only the bytes before at, so the first cut leaves an empty document.
      if (how == 2) pdf.resize(at);
      quarrow_doc *d = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
      if (!d) {
        EXPECT_NE(quarrow_last_error_code(), QUARROW_OK);
        continue;
      }
      int n = quarrow_image_count(d);
      for (int i = 0; i < n; i++) {
        quarrow_pixels_info info = {};
        info.size = sizeof info;
        std::string px;
        int rc = quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, nullptr, 0, &info);
        // rc ends up holding the first failure of the two calls: damaged data may let the size
        // query succeed and still fail when the pixels are read.
        if (rc == 0) {
          px.resize(info.bytes);
          rc = quarrow_image_pixels(d, i, QUARROW_PIXELS_RGBA8, &px[0], px.size(), &info);
        }
        // The code and text are checked here because the encoder call below could replace them.
        if (rc != 0) {
          EXPECT_NE(quarrow_last_error_code(), QUARROW_OK);
          EXPECT_NE(quarrow_last_error()[0], 0);
        }
        // Starts as null because quarrow_free is reached even when encoding fails.
        unsigned char *file = nullptr;
        size_t size = 0;
        int encoded = quarrow_image_encode(d, i, &file, &size);
        // Encoding may succeed with a file that is not a PNG, and the pixels call must then fail,
        // so the signature is tested as well as the result. The size is checked first to keep
        // memcmp inside the file.
        const bool png = encoded == 0 && size > 4 && std::memcmp(file, "\x89PNG", 4) == 0;
        EXPECT_EQ(rc == 0, png) << "byte " << at << " way " << how << " image " << i;
        if (rc == 0) {
          ASSERT_EQ(encoded, 0) << "byte " << at << " way " << how << " image " << i;
          EXPECT_EQ(pdfw::read_png(file, size).px, px) << "byte " << at << " way " << how;
          compared++;
        }
        quarrow_free(file);
      }
      quarrow_close(d);
    }
  }
  // Asks for more than one successful comparison per byte of the document on average, so the test
  // cannot pass by having nearly every variant refused.
  EXPECT_GT(compared, (int)good.size());
}

}  // namespace
