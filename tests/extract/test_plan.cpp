// The judgement of an image (plan): the listing and extraction reach the
// same verdict with the same code and text for every kind of image, JPEG
// data looked at through the filters before DCT; masks are judged as
// images are, CCITT fax data 1 bit deep.
#include <gtest/gtest.h>

#include <ostream>
#include <tiff.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "extract/image.h"
#include "extract/listing.h"
#include "extract/plan.h"
#include "fax.h"
#include "pdfwriter.h"

using pdfw::Pdf;

namespace {

// A one-page document drawing image object 4 with the entries and data;
// extra holds further objects (from 5), written as given.
std::string image_doc(const std::string &entries, const std::string &data,
                      const std::string &extra = "") {
  Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, data);
  pdf.raw(extra);
  return pdfw::finish(pdf).bytes;
}

struct loaded {
  std::string bytes;  // borrowed by doc
  pdfcore_doc doc;
  bool ok;
  explicit loaded(std::string b) : bytes(std::move(b)) {
    memset(&doc, 0, sizeof doc);
    ok = pdfcore_load_memory((const uint8_t *)bytes.data(), (int64_t)bytes.size(), &doc) == 1;
  }
  ~loaded() { pdfcore_doc_free(&doc); }
};

}  // namespace

struct plan_case {
  const char *name;
  std::string entries, data;
  const char *type;  // what the listing says and extraction writes; "" left out
  int code;          // ex_skip
  const char *text;  // the reason
  int bpc;           // the listing's depth
};

class Judgement : public ::testing::TestWithParam<plan_case> {};
[[maybe_unused]] static void PrintTo(const plan_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Judgement, ListingAndExtractionAgree) {
  const plan_case &c = GetParam();
  loaded l(image_doc(c.entries, c.data));
  ASSERT_TRUE(l.ok) << pdfcore_last_error();

  ex_image_meta m;
  ex_describe_image(&l.doc, 4, 1, &m);
  EXPECT_STREQ(m.type, c.type);
  EXPECT_EQ(m.skip_code, c.code);
  EXPECT_STREQ(m.skipped, c.text);
  EXPECT_EQ(m.bpc, c.bpc);

  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  ex_reason why;
  ex_reason_set(&why, -1, "unset");
  int rc = ex_extract_image(&l.doc, 4, 1, &rec, 1, {}, &why);
  EXPECT_EQ(rc, c.type[0] ? 1 : 0);
  EXPECT_STREQ(rc ? rec.type : "", c.type);
  EXPECT_EQ(why.code, c.code);
  EXPECT_STREQ(why.text, c.text);
  free(rec.owned);
}

static const std::string kJpeg = pdfw::tiny_jpeg(4, 2);

INSTANTIATE_TEST_SUITE_P(
    Cases, Judgement,
    ::testing::Values(
        plan_case{"Png", "/Width 2 /Height 1 /ColorSpace /DeviceGray", "\x10\x20", "png",
                  ex_skip_none, "", 8},
        plan_case{"Jpeg", "/Width 4 /Height 2 /Filter /DCTDecode", kJpeg, "jpeg", ex_skip_none, "",
                  8},
        plan_case{"JpegAfterA85", "/Filter [/A85 /DCTDecode]", pdfw::a85(kJpeg), "jpeg",
                  ex_skip_none, "", 8},
        plan_case{"Jpx", "/Width 4 /Height 2 /Filter /JPXDecode",
                  std::string("\0\0\0\x0CjP  \r\n", 10), "jpx", ex_skip_none, "", 8},
        // Fax rows are 1-bit samples whatever the dictionary declares.
        plan_case{"CcittDepthOne", "/Width 8 /Height 1 /BitsPerComponent 8 /Filter /CCITTFaxDecode",
                  std::string(1, '\0'), "png", ex_skip_none, "", 1},
        // So are JBIG2 pages, which end the chain as fax data do.
        plan_case{"Jbig2", "/Width 1 /Height 1 /Filter /JBIG2Decode", "xx", "png", ex_skip_none, "",
                  1},
        plan_case{"Jbig2AfterA85", "/Width 8 /Height 1 /Filter [/A85 /JBIG2Decode]", "z~>", "png",
                  ex_skip_none, "", 1},
        plan_case{"Jbig2ThenFlate", "/Width 8 /Height 1 /Filter [/JBIG2Decode /FlateDecode]", "x",
                  "", ex_skip_filter_order, "JBIG2Decode is not the last filter", 8},
        plan_case{"Crypt", "/Width 1 /Height 1 /Filter /Crypt", "x", "", ex_skip_filter,
                  "Crypt is not supported", 8},
        plan_case{"UnknownFilter", "/Width 1 /Height 1 /Filter /Foo", "x", "", ex_skip_filter,
                  "Foo is not supported", 8},
        plan_case{"FilterNotAName", "/Width 1 /Height 1 /Filter 7", "x", "", ex_skip_bad_filter,
                  "unreadable /Filter", 8},
        // DCT, JPX and CCITT data are decoded by nothing after them.
        plan_case{"DctThenFlate", "/Width 1 /Height 1 /Filter [/DCTDecode /FlateDecode]",
                  pdfw::zlib_compress(kJpeg), "", ex_skip_filter_order,
                  "DCTDecode is not the last filter", 8},
        plan_case{"JpxThenA85", "/Width 1 /Height 1 /Filter [/JPXDecode /A85]", "z~>", "",
                  ex_skip_filter_order, "JPXDecode is not the last filter", 8},
        plan_case{"CcittThenFlate", "/Width 8 /Height 1 /Filter [/CCITTFaxDecode /FlateDecode]",
                  pdfw::zlib_compress(std::string(1, '\0')), "", ex_skip_filter_order,
                  "CCITTFaxDecode is not the last filter", 8},
        plan_case{"NoWidth", "/Height 1 /ColorSpace /DeviceGray", "\x01", "", ex_skip_no_size,
                  "no image size", 8},
        plan_case{"TooManyPixels", "/Width 16385 /Height 16384 /ColorSpace /DeviceGray", "\x01", "",
                  ex_skip_too_large, "more than 2^28 pixels", 8},
        plan_case{"EmptyStream", "/Width 1 /Height 1 /ColorSpace /DeviceGray", "", "",
                  ex_skip_no_stream, "no image stream", 8},
        // A JPEG file is its data from the first FF D8 on: without one there
        // is nothing to write, which the listing knows beforehand.
        plan_case{"DctWithoutJpegStart", "/Width 1 /Height 1 /Filter /DCTDecode",
                  "\x01\x02\x03\x04\x05", "", ex_skip_not_jpeg, "no JPEG data", 8},
        plan_case{"DctStartAtTheEnd", "/Width 1 /Height 1 /Filter /DCTDecode",
                  "\x01\x02\xFF\xD8\x01", "", ex_skip_not_jpeg, "no JPEG data", 8},
        plan_case{"A85BeforeDctWithoutJpegStart", "/Width 1 /Height 1 /Filter [/A85 /DCTDecode]",
                  pdfw::a85("not a JPEG file"), "", ex_skip_not_jpeg, "no JPEG data", 8},
        plan_case{"HexBeforeEmptyJpx", "/Width 1 /Height 1 /Filter [/AHx /JPXDecode]", ">", "",
                  ex_skip_not_jpeg, "no JPEG 2000 data", 8},
        plan_case{"CorruptFlateBeforeDct", "/Width 1 /Height 1 /Filter [/FlateDecode /DCTDecode]",
                  "\x78\x9c\xff\xff", "", ex_skip_undecodable, "undecodable data", 8}),
    [](const ::testing::TestParamInfo<plan_case> &i) { return std::string(i.param.name); });

// Sample data that turn out corrupt are known to extraction alone: the
// listing decodes no PNG's samples.
TEST(Judgement, CorruptSamplesAreKnownOnceDecoded) {
  loaded l(image_doc("/Width 1 /Height 1 /Filter /FlateDecode", "\x78\x9c\xff\xff"));
  ASSERT_TRUE(l.ok);
  ex_image_meta m;
  ex_describe_image(&l.doc, 4, 1, &m);
  EXPECT_STREQ(m.type, "png");
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  ex_reason why;
  EXPECT_EQ(ex_extract_image(&l.doc, 4, 1, &rec, 1, {}, &why), 0);
  EXPECT_EQ(why.code, ex_skip_undecodable);
  EXPECT_STREQ(why.text, "undecodable data");
}

// Rows padded past the call's budget: left out with their own code.
TEST(Judgement, PaddingPastTheBudget) {
  loaded l(image_doc("/Width 4 /Height 4 /ColorSpace /DeviceGray", "\x01\x02\x03\x04"));
  ASSERT_TRUE(l.ok);
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  ex_reason why;
  EXPECT_EQ(ex_extract_image(&l.doc, 4, 1, &rec, 1, {11}, &why), 0);  // 12 pixels are padded
  EXPECT_EQ(why.code, ex_skip_budget);
  EXPECT_EQ(ex_extract_image(&l.doc, 4, 1, &rec, 1, {12}, &why), 1);
  EXPECT_EQ(why.code, ex_skip_none);
  EXPECT_STREQ(why.text, "");
  free(rec.owned);
}

// A soft mask is judged as an image is: fax data declared 8 bits deep are
// 1-bit samples, so the alpha is that of the same bits stored unfiltered.
TEST(Judgement, FaxSoftMaskIsOneBitDeep) {
  const int w = 16, h = 2;
  std::string bits = pdfw::bytes({0xF0, 0x0F, 0x3C, 0xC3});  // 1 black
  std::string fax = pdfw::tiff_fax_strip(bits, w, h, COMPRESSION_CCITTFAX4, 0);
  ASSERT_FALSE(fax.empty());
  std::string white_is_1 = bits;
  for (char &c : white_is_1) c = char(~c);
  const std::string grey(w * h, '\x80');
  auto png_of = [&](const std::string &mask_entries, const std::string &mask_data) {
    Pdf extra;
    extra.stream(5, "/Type /XObject /Subtype /Image /Width 16 /Height 2 " + mask_entries,
                 mask_data);
    loaded l(
        image_doc("/Width 16 /Height 2 /ColorSpace /DeviceGray /SMask 5 0 R", grey, extra.bytes));
    extracted_image rec;
    memset(&rec, 0, sizeof rec);
    EXPECT_EQ(ex_extract_image(&l.doc, 4, 1, &rec, 1), 1);
    pdfw::rgba_png p = pdfw::read_png(rec.data, rec.data_len);
    free(rec.owned);
    return p;
  };
  pdfw::rgba_png got = png_of(
      "/BitsPerComponent 8 /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 16 >>", fax);
  pdfw::rgba_png want = png_of("/BitsPerComponent 1", white_is_1);
  ASSERT_TRUE(got.ok && want.ok);
  EXPECT_EQ(got.px, want.px);
  EXPECT_EQ(got.at(0, 0, 3), 0);    // black: clear
  EXPECT_EQ(got.at(4, 0, 3), 255);  // white: opaque
}
