// The JPEG modes: a JPEG image the mode decodes must give exactly the PNG
// that the same dictionary gives over libjpeg's decoded pixels stored
// uncompressed, so that soft masks (of the image's size and of another),
// stencil and colour-key masks, /Decode maps and the colour rules hold
// for it as the colour tests check them for Flate images; the keep mode
// and the images a mode does not select stay byte for byte as stored; the
// list says which mode decodes each image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/jpeg.h"
#include "extract/listing.h"
#include "jpeg_oracle.h"
#include "pdfwriter.h"

namespace {

using pdfw::bytes;
using pdfw::Pdf;

struct made {
  int rc = 0;
  std::string type;
  std::string data;
};

// Object 4 (the image, entries + data) drawn by a one-page document with
// the further objects extra, extracted in mode.
made extract(const std::string &name, const std::string &entries, const std::string &data,
             const std::string &extra, int mode, ex_image_meta *meta = nullptr) {
  Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, data);
  pdf.raw(extra);
  pdfw::finish(pdf);
  const std::string path = pdfw::temp_file(name + ".pdf", pdf.bytes);
  made out;
  pdfcore_doc doc;
  memset(&doc, 0, sizeof doc);
  const bool loaded = pdfcore_load(path.c_str(), &doc) == 1;
  unlink(path.c_str());
  EXPECT_TRUE(loaded);
  if (!loaded) return out;
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  out.rc = ex_extract_image(&doc, 4, 1, &rec, 1, {}, nullptr, mode);
  if (out.rc == 1) {
    out.type = rec.type;
    out.data.assign((const char *)rec.data, rec.data_len);
    free(rec.owned);
  }
  if (meta) ex_describe_image(&doc, 4, 1, meta);
  pdfcore_doc_free(&doc);
  return out;
}

std::string stream_obj(long num, const std::string &entries, const std::string &data) {
  Pdf p;
  p.stream(num, entries, data);
  return p.bytes;
}

struct mode_case {
  const char *name;
  jpego::Model model;
  int width, height;
  std::string colour;  // the dictionary's /ColorSpace (and /Decode, /Mask, /SMask ...)
  std::string extra;   // further objects
  int least;           // the least mode that decodes it
  bool alpha;          // the PNG carries alpha
};

const char *const kSpace[] = {"/DeviceGray", "/DeviceRGB", "/DeviceRGB", "/DeviceCMYK",
                              "/DeviceCMYK"};

// A soft mask of w x h: a ramp, Flate-free (no filter).
std::string soft_mask(int w, int h, const std::string &more = "") {
  std::string d;
  for (int i = 0; i < w * h; i++) d += (char)(uint8_t)(i * 37 % 256);
  return stream_obj(5,
                    "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                        std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8" + more,
                    d);
}

const mode_case kCases[] = {
    {"plain_rgb", jpego::kYcc, 21, 13, "", "", ex_jpeg_png, false},
    {"plain_grey", jpego::kGrey, 21, 13, "", "", ex_jpeg_png, false},
    {"plain_cmyk", jpego::kCmyk, 9, 7, "", "", ex_jpeg_png, false},
    {"plain_ycck", jpego::kYcck, 9, 7, "", "", ex_jpeg_png, false},
    {"default_decode", jpego::kYcc, 9, 7, "/Decode [0 1 0 1 0 1]", "", ex_jpeg_png, false},
    {"soft_mask", jpego::kYcc, 21, 13, "/SMask 5 0 R", soft_mask(21, 13), ex_jpeg_masked, true},
    {"soft_mask_grey", jpego::kGrey, 21, 13, "/SMask 5 0 R", soft_mask(21, 13), ex_jpeg_masked,
     true},
    {"soft_mask_other_size", jpego::kYcc, 21, 13, "/SMask 5 0 R", soft_mask(5, 4), ex_jpeg_masked,
     true},
    {"soft_mask_matte", jpego::kYcc, 21, 13, "/SMask 5 0 R",
     soft_mask(21, 13, " /Matte [0.5 0.25 1]"), ex_jpeg_masked, true},
    {"soft_mask_decode", jpego::kYcc, 21, 13, "/SMask 5 0 R", soft_mask(21, 13, " /Decode [1 0]"),
     ex_jpeg_masked, true},
    {"stencil", jpego::kYcc, 16, 8, "/Mask 5 0 R",
     stream_obj(5, "/Type /XObject /Subtype /Image /ImageMask true /Width 4 /Height 2",
                bytes({0xA0, 0x50})),
     ex_jpeg_masked, true},
    {"stencil_decode", jpego::kGrey, 16, 8, "/Mask 5 0 R",
     stream_obj(5,
                "/Type /XObject /Subtype /Image /ImageMask true /Width 4 /Height 2 /Decode [1 0]",
                bytes({0xA0, 0x50})),
     ex_jpeg_masked, true},
    {"colour_key", jpego::kYcc, 21, 13, "/Mask [0 120 0 255 100 255]", "", ex_jpeg_masked, true},
    {"colour_key_grey", jpego::kGrey, 21, 13, "/Mask [60 130]", "", ex_jpeg_masked, true},
    {"decode_inverted_rgb", jpego::kYcc, 21, 13, "/Decode [1 0 1 0 1 0]", "", ex_jpeg_masked,
     false},
    {"decode_inverted_grey", jpego::kGrey, 21, 13, "/Decode [1 0]", "", ex_jpeg_masked, false},
    {"decode_inverted_cmyk", jpego::kCmyk, 9, 7, "/Decode [1 0 1 0 1 0 1 0]", "", ex_jpeg_masked,
     false},
    {"decode_inverted_ycck", jpego::kYcck, 9, 7, "/Decode [1 0 1 0 1 0 1 0]", "", ex_jpeg_masked,
     false},
    {"decode_partial", jpego::kYcc, 9, 7, "/Decode [0 1 0.25 0.75 0 1]", "", ex_jpeg_masked, false},
};

class JpegModes : public ::testing::TestWithParam<mode_case> {};
[[maybe_unused]] static void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }

TEST_P(JpegModes, DecodedAsTheSamplesStoredPlain) {
  const mode_case &c = GetParam();
  jpego::Params p;
  p.width = c.width;
  p.height = c.height;
  p.model = c.model;
  p.h[0] = p.v[0] = 2;
  const std::vector<uint8_t> jpeg = jpego::encode(p);
  const jpego::Decoded ref = jpego::decode(jpeg);
  ASSERT_TRUE(ref.ok);
  const std::string size = "/Width " + std::to_string(c.width) + " /Height " +
                           std::to_string(c.height) + " /BitsPerComponent 8 /ColorSpace " +
                           kSpace[c.model] + " " + c.colour;
  const std::string file(jpeg.begin(), jpeg.end());
  const std::string samples(ref.pixels.begin(), ref.pixels.end());
  const made plain = extract(std::string(c.name) + "_plain", size, samples, c.extra, ex_jpeg_keep);
  ASSERT_EQ(plain.rc, 1);
  ASSERT_EQ(plain.type, "png");
  for (int mode : {ex_jpeg_keep, ex_jpeg_masked, ex_jpeg_png}) {
    ex_image_meta meta;
    const made m = extract(c.name, size + " /Filter /DCTDecode", file, c.extra, mode, &meta);
    ASSERT_EQ(m.rc, 1) << "mode " << mode;
    EXPECT_EQ(meta.jpeg_decode, c.least);
    EXPECT_EQ(meta.jpeg_has_alpha, c.alpha ? 1 : 0);
    EXPECT_EQ(std::string(meta.type), "jpeg");
    if (mode >= c.least) {
      EXPECT_EQ(m.type, "png") << "mode " << mode;
      EXPECT_TRUE(m.data == plain.data) << "mode " << mode << ": not the plain image's PNG";
      const pdfw::rgba_png img = pdfw::read_png(m.data);
      ASSERT_TRUE(img.ok);
      bool any_clear = false;
      for (size_t i = 3; i < img.px.size(); i += 4) any_clear |= (uint8_t)img.px[i] != 255;
      EXPECT_EQ(any_clear, c.alpha);
    } else {
      EXPECT_EQ(m.type, "jpeg") << "mode " << mode;
      EXPECT_TRUE(m.data == file) << "mode " << mode << ": not the stored bytes";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegModes, ::testing::ValuesIn(kCases),
                         [](const auto &pi) { return std::string(pi.param.name); });

// One case by its formula, tying the table to the colour rules: /Decode
// [1 0 1 0 1 0] gives 255 minus libjpeg's pixel, opaque.
TEST(JpegModesFormula, InvertedDecodeIsTheComplement) {
  jpego::Params p;
  p.width = 7;
  p.height = 5;
  const std::vector<uint8_t> jpeg = jpego::encode(p);
  const jpego::Decoded ref = jpego::decode(jpeg);
  ASSERT_TRUE(ref.ok);
  const made m = extract("formula",
                         "/Width 7 /Height 5 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                         "/Decode [1 0 1 0 1 0] /Filter /DCTDecode",
                         std::string(jpeg.begin(), jpeg.end()), "", ex_jpeg_masked);
  ASSERT_EQ(m.rc, 1);
  const pdfw::rgba_png img = pdfw::read_png(m.data);
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.px.size(), (size_t)7 * 5 * 4);
  for (size_t i = 0; i < (size_t)7 * 5; i++) {
    for (int c = 0; c < 3; c++)
      ASSERT_EQ((int)(uint8_t)img.px[4 * i + c], 255 - ref.pixels[3 * i + c]) << i;
    ASSERT_EQ((int)(uint8_t)img.px[4 * i + 3], 255);
  }
}

// A JPEG the decoder does not read (arithmetic coding) stays as stored in
// every mode, and the list says no mode decodes it.
TEST(JpegModesFormula, UndecodedKindStaysAsStored) {
  jpego::Params p;
  std::vector<uint8_t> jpeg = jpego::encode(p);
  size_t sof = 0;
  while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) sof++;
  jpeg[sof + 1] = 0xC9;
  const std::string file(jpeg.begin(), jpeg.end());
  ex_image_meta meta;
  const made m = extract("arith",
                         "/Width 16 /Height 16 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                         "/Decode [1 0 1 0 1 0] /Filter /DCTDecode",
                         file, "", ex_jpeg_png, &meta);
  ASSERT_EQ(m.rc, 1);
  EXPECT_EQ(m.type, "jpeg");
  EXPECT_TRUE(m.data == file);
  EXPECT_EQ(meta.jpeg_decode, ex_jpeg_keep);
}

}  // namespace
