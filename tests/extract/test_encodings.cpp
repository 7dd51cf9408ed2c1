// Image encodings through the whole pipeline: CCITT fax images written by
// libtiff (Group 4, Group 3 1-D and 2-D) read back with libpng and compared
// pixel by pixel with the source bitmap, each /DecodeParms entry the
// pipeline reads, damaged fax data, RunLength against a plain encoder, JPX
// bytes written as stored, JBIG2 pages decoded.
#include <gtest/gtest.h>

#include <ostream>
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <quarrow.h>

#include "fax.h"
#include "jbig2enc.h"
#include "pdfwriter.h"
#include "pngread.h"
#include "native_expect.h"

using pdfw::Pdf;

namespace {

// ---- A bitmap: 1 bits black, rows padded to bytes (libtiff's MINISWHITE) ----

struct Bitmap {
  int w = 0, h = 0;
  std::string bits;
  Bitmap(int width, int height) : w(width), h(height), bits(size_t((width + 7) / 8 * height), 0) {}
  size_t row() const { return size_t((w + 7) / 8); }
  void set(int x, int y) { bits[row() * size_t(y) + size_t(x / 8)] |= char(0x80 >> (x % 8)); }
  bool black(int x, int y) const {
    return (uint8_t(bits[row() * size_t(y) + size_t(x / 8)]) >> (7 - x % 8)) & 1;
  }
  // The samples of a DeviceGray 1-bit image (0 black): the bits inverted.
  std::string samples() const {
    std::string s = bits;
    for (char &c : s) c = char(~c);
    return s;
  }
};

// Glyph-like blocks and noise: long and short runs of both colours.
Bitmap pattern(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Bitmap b(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      bool block = ((x / 7) + (y / 5)) % 3 == 0;
      if (block || rng() % 23 == 0) b.set(x, y);
    }
  return b;
}

// ---- libtiff as the fax encoder ----

// libtiff's fax strip for the bitmap: compression and Group 3 options.
std::string tiff_fax(const Bitmap &b, int compression, uint32_t g3_options) {
  return pdfw::tiff_fax_strip(b.bits, b.w, b.h, compression, g3_options);
}

// ---- The document and its one image, through the handle API ----

using more_objects = std::function<void(Pdf &)>;

// A one-page document whose image XObject 4 has the entries and data;
// more objects (numbered from 5) are written by `more`.
std::string image_doc(const std::string &entries, const std::string &data,
                      const more_objects &more = {}) {
  Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, data);
  if (more) more(pdf);
  return pdfw::finish(pdf).bytes;
}

// Object 5 with the body.
more_objects obj5(const std::string &body) {
  return [body](Pdf &pdf) { pdf.obj(5, body); };
}

struct encoded {
  int rc = -1;
  std::string bytes;
  quarrow_image_info info = {};
};

// Image `index` of the document: its listing entry and its encoded file.
encoded encode(const std::string &pdf, int index = 0) {
  encoded e;
  quarrow_doc *d = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  if (!d) return e;
  e.info.size = sizeof e.info;
  if (quarrow_image_get(d, index, &e.info) != 0) {
    quarrow_close(d);
    return e;
  }
  unsigned char *p = nullptr;
  size_t n = 0;
  e.rc = quarrow_image_encode(d, index, &p, &n);
  if (e.rc == 0) e.bytes.assign((const char *)p, n);
  if (e.rc == 0 && !strcmp(e.info.type, "png")) expect_native(d, index, e.info, e.bytes);
  quarrow_free(p);
  if (e.rc == 0 && std::string(e.info.type) == "png") {
    // The pixels call gives the PNG's pixels, for every image encoded here.
    quarrow_pixels_info px = {};
    px.size = sizeof px;
    std::string got;
    if (quarrow_image_pixels(d, index, QUARROW_PIXELS_RGBA8, nullptr, 0, &px) == 0) {
      got.resize(px.bytes);
      if (quarrow_image_pixels(d, index, QUARROW_PIXELS_RGBA8, &got[0], got.size(), &px) != 0)
        got.clear();
    }
    EXPECT_EQ(got, pdfw::read_png(e.bytes).px) << "image " << index << ": " << quarrow_last_error();
  }
  quarrow_close(d);
  return e;
}

using pdfw::read_png;
using rgba = pdfw::rgba_png;

// The bitmap as the grey PNG must show it: black 0, white 255, opaque.
std::string want_grey(const Bitmap &b, bool inverted = false) {
  std::string s;
  for (int y = 0; y < b.h; y++)
    for (int x = 0; x < b.w; x++) {
      char v = (b.black(x, y) != inverted) ? 0 : char(255);
      s += {v, v, v, char(255)};
    }
  return s;
}

// Row y of the decoded pixels equals the bitmap's row (black 0, white 255).
bool row_matches(const rgba &img, const Bitmap &b, int y) {
  for (int x = 0; x < b.w; x++)
    if ((img.at(x, y, 0) == 0) != b.black(x, y)) return false;
  return true;
}

bool row_white(const rgba &img, int y) {
  for (int x = 0; x < img.w; x++)
    if (img.at(x, y, 0) != 255) return false;
  return true;
}

// ---- CCITT: libtiff's output, each form and parameter ----

enum class expect { source, inverted };

struct ccitt_case {
  const char *name;
  int w, h;
  int compression;
  uint32_t g3_options;
  std::string parms;  // DecodeParms entries after /K and /Columns (or the whole text, see below)
  int32_t k;
  bool columns;       // write /Columns
  std::string extra;  // more image entries
  expect want;
};

class Ccitt : public ::testing::TestWithParam<ccitt_case> {};
[[maybe_unused]] static void PrintTo(const ccitt_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Ccitt, MatchesTheSourceBitmap) {
  const ccitt_case &c = GetParam();
  Bitmap b = pattern(c.w, c.h, 7);
  std::string fax = tiff_fax(b, c.compression, c.g3_options);
  ASSERT_FALSE(fax.empty());
  std::string parms = "<< /K " + std::to_string(c.k) +
                      (c.columns ? " /Columns " + std::to_string(c.w) : std::string()) + " " +
                      c.parms + " >>";
  encoded e = encode(image_doc("/Width " + std::to_string(c.w) + " /Height " + std::to_string(c.h) +
                                   " /ColorSpace /DeviceGray /BitsPerComponent 1"
                                   " /Filter /CCITTFaxDecode /DecodeParms " +
                                   parms + " " + c.extra,
                               fax));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  EXPECT_STREQ(e.info.type, "png");
  EXPECT_STREQ(e.info.filters, "CCITTFaxDecode");
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.w, c.w);
  ASSERT_EQ(img.h, c.h);
  EXPECT_TRUE(img.px == want_grey(b, c.want == expect::inverted));
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Ccitt,
    ::testing::Values(
        ccitt_case{"G4", 61, 40, COMPRESSION_CCITTFAX4, 0, "", -1, true, "", expect::source},
        ccitt_case{"G4RowsGiven", 61, 40, COMPRESSION_CCITTFAX4, 0, "/Rows 40", -1, true, "",
                   expect::source},
        ccitt_case{"G4NoEndOfBlock", 64, 33, COMPRESSION_CCITTFAX4, 0, "/EndOfBlock false", -1,
                   true, "", expect::source},
        ccitt_case{"G3OneD", 75, 30, COMPRESSION_CCITTFAX3, 0, "", 0, true, "", expect::source},
        ccitt_case{"G3OneDEndOfLine", 75, 30, COMPRESSION_CCITTFAX3, 0, "/EndOfLine true", 0, true,
                   "", expect::source},
        ccitt_case{"G3OneDByteAligned", 75, 30, COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS,
                   "/EncodedByteAlign true /EndOfLine true", 0, true, "", expect::source},
        ccitt_case{"G3TwoD", 90, 37, COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, "", 4, true, "",
                   expect::source},
        // /Columns omitted: 1728, the fax width.
        ccitt_case{"DefaultColumns", 1728, 6, COMPRESSION_CCITTFAX4, 0, "", -1, false, "",
                   expect::source},
        // BlackIs1: the 1 bits are black in the samples, which DeviceGray shows white...
        ccitt_case{"BlackIs1", 61, 20, COMPRESSION_CCITTFAX4, 0, "/BlackIs1 true", -1, true, "",
                   expect::inverted},
        // ... unless /Decode [1 0] turns them back.
        ccitt_case{"BlackIs1Decode", 61, 20, COMPRESSION_CCITTFAX4, 0, "/BlackIs1 true", -1, true,
                   "/Decode [1 0]", expect::source},
        ccitt_case{"Decode", 61, 20, COMPRESSION_CCITTFAX4, 0, "", -1, true, "/Decode [1 0]",
                   expect::inverted},
        // Keys of nested dictionaries are not the parameters' own.
        ccitt_case{"NestedKeyIgnored", 61, 20, COMPRESSION_CCITTFAX4, 0,
                   "/Extra << /BlackIs1 true /K 0 >>", -1, true, "", expect::source}),
    [](const ::testing::TestParamInfo<ccitt_case> &i) { return std::string(i.param.name); });

// How /DecodeParms reaches the CCITT stage.
struct parms_case {
  const char *name;
  std::string filter;  // the /Filter value
  std::string parms;   // the /DecodeParms value; %P stands for the CCITT dictionary
  std::string extra;   // the body of object 5, or ""
  bool hex;            // the data hex-encoded
};

class CcittParms : public ::testing::TestWithParam<parms_case> {};
[[maybe_unused]] static void PrintTo(const parms_case &c, std::ostream *os) { *os << c.name; }

TEST_P(CcittParms, ReachTheStage) {
  const parms_case &c = GetParam();
  Bitmap b = pattern(50, 21, 3);
  std::string fax = tiff_fax(b, COMPRESSION_CCITTFAX4, 0);
  const std::string dict = "<< /K -1 /Columns 50 >>";
  std::string parms = c.parms, extra = c.extra;
  for (std::string *s : {&parms, &extra}) {
    size_t at = s->find("%P");
    if (at != std::string::npos) s->replace(at, 2, dict);
  }
  encoded e = encode(
      image_doc("/Width 50 /Height 21 /ColorSpace /DeviceGray /BitsPerComponent 1"
                " /Filter " +
                    c.filter + " /DecodeParms " + parms,
                c.hex ? pdfw::hex(fax) + ">" : fax, extra.empty() ? more_objects() : obj5(extra)));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  EXPECT_TRUE(img.px == want_grey(b));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, CcittParms,
    ::testing::Values(
        parms_case{"Reference", "/CCITTFaxDecode", "5 0 R", "%P", false},
        parms_case{"ParallelArray", "[/ASCIIHexDecode /CCITTFaxDecode]", "[null %P]", "", true},
        parms_case{"ParallelArrayReference", "[/AHx /CCF]", "[null 5 0 R]", "%P", true},
        parms_case{"ArrayByReference", "[/AHx /CCF]", "5 0 R", "[null %P]", true}),
    [](const ::testing::TestParamInfo<parms_case> &i) { return std::string(i.param.name); });

// An image mask and a soft mask apply to fax samples as to any 1-bit image:
// the PNG equals that of the same bits stored unfiltered.
struct mask_case {
  const char *name;
  std::string entries;
  more_objects extra;
};

class CcittMasks : public ::testing::TestWithParam<mask_case> {};
[[maybe_unused]] static void PrintTo(const mask_case &c, std::ostream *os) { *os << c.name; }

TEST_P(CcittMasks, AsUnfilteredBits) {
  const mask_case &c = GetParam();
  Bitmap b = pattern(40, 16, 5);
  std::string fax = tiff_fax(b, COMPRESSION_CCITTFAX4, 0);
  encoded got = encode(image_doc(
      "/Width 40 /Height 16 " + c.entries + " /Filter /CCF /DecodeParms << /K -1 /Columns 40 >>",
      fax, c.extra));
  encoded ref = encode(image_doc("/Width 40 /Height 16 " + c.entries, b.samples(), c.extra));
  ASSERT_EQ(got.rc, 0) << quarrow_last_error();
  ASSERT_EQ(ref.rc, 0);
  rgba g = read_png(got.bytes), r = read_png(ref.bytes);
  ASSERT_TRUE(g.ok && r.ok);
  EXPECT_EQ(got.info.has_alpha, 1);
  EXPECT_TRUE(g.px == r.px);
  bool any_clear = false;
  for (size_t i = 3; i < g.px.size(); i += 4) any_clear |= g.px[i] == 0;
  EXPECT_TRUE(any_clear);  // the mask took effect
}

void gradient_mask(Pdf &pdf) {
  std::string a;
  for (int i = 0; i < 40 * 16; i++) a += char(i % 3 ? 0 : 200);
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 40 /Height 16 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8",
             a);
}

INSTANTIATE_TEST_SUITE_P(
    Masks, CcittMasks,
    ::testing::Values(mask_case{"ImageMask", "/ImageMask true", {}},
                      mask_case{"ImageMaskDecode", "/ImageMask true /Decode [1 0]", {}},
                      mask_case{"SoftMask",
                                "/ColorSpace /DeviceGray /BitsPerComponent 1 /SMask 5 0 R",
                                gradient_mask}),
    [](const ::testing::TestParamInfo<mask_case> &i) { return std::string(i.param.name); });

// Damaged data: the rows decoded so far, white after; never a failure.
TEST(CcittDamage, TruncatedGivesPartialRowsThenWhite) {
  Bitmap b = pattern(64, 60, 9);
  std::string fax = tiff_fax(b, COMPRESSION_CCITTFAX4, 0);
  std::string cut = fax.substr(0, fax.size() / 2);
  encoded e =
      encode(image_doc("/Width 64 /Height 60 /ColorSpace /DeviceGray /BitsPerComponent 1"
                       " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 64 >>",
                       cut));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.h, 60);
  int whole = 0;
  while (whole < 60 && row_matches(img, b, whole)) whole++;
  EXPECT_GE(whole, 10);  // half the data hold far more than a few rows
  EXPECT_LT(whole, 60);
  for (int y = whole + 1; y < 60; y++) EXPECT_TRUE(row_white(img, y)) << "row " << y;
}

TEST(CcittDamage, GarbageIsWhiteNotAFailure) {
  encoded e =
      encode(image_doc("/Width 30 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 1"
                       " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 30 >>",
                       std::string(12, '\0')));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  for (int y = 0; y < 8; y++) EXPECT_TRUE(row_white(img, y));
}

// /Rows below /Height: the rows the data give, then white; /Rows above: the
// image's rows.
TEST(CcittRows, RowsBelowHeightAreWhiteAfter) {
  Bitmap b = pattern(40, 20, 4);
  std::string fax = tiff_fax(b, COMPRESSION_CCITTFAX4, 0);
  encoded e =
      encode(image_doc("/Width 40 /Height 20 /ColorSpace /DeviceGray /BitsPerComponent 1"
                       " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns 40 "
                       "/Rows 12 >>",
                       fax));
  ASSERT_EQ(e.rc, 0);
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  for (int y = 0; y < 12; y++) EXPECT_TRUE(row_matches(img, b, y)) << y;
  for (int y = 12; y < 20; y++) EXPECT_TRUE(row_white(img, y)) << y;
}

// EndOfLine lets decoding resume after a damaged row, as long as
// DamagedRowsBeforeError allows; without it the rows after are white.
// Twelve rows of white 1, black 63 (1-D codes), each after fill and an EOL
// ending on a byte boundary; row 5 damaged (8 zeros, then 8 ones).
TEST(CcittDamage, DamagedRowsBeforeErrorResumes) {
  const std::string eol = "000000000001", white1 = "000111", black63 = "000001100111";
  std::string bits;
  for (int y = 0; y < 12; y++) {
    while ((bits.size() + 12) % 8) bits += '0';
    bits += eol;
    bits += y == 5 ? "0000000011111111" : white1 + black63;
  }
  while (bits.size() % 8) bits += '0';
  std::string fax;
  for (size_t i = 0; i < bits.size(); i += 8) fax += char(std::stoi(bits.substr(i, 8), nullptr, 2));
  Bitmap b(64, 12);
  for (int y = 0; y < 12; y++)
    for (int x = 1; x < 64; x++) b.set(x, y);
  auto run = [&](const std::string &parms) {
    return read_png(
        encode(image_doc("/Width 64 /Height 12 /ColorSpace /DeviceGray /BitsPerComponent 1"
                         " /Filter /CCITTFaxDecode /DecodeParms << /K 0 /Columns 64 " +
                             parms + " >>",
                         fax))
            .bytes);
  };
  rgba resumed = run("/EndOfLine true /DamagedRowsBeforeError 1");
  rgba stopped = run("/EndOfLine true");
  rgba no_eol = run("/DamagedRowsBeforeError 1");
  ASSERT_TRUE(resumed.ok && stopped.ok && no_eol.ok);
  for (int y = 0; y < 12; y++) {
    EXPECT_EQ(row_matches(resumed, b, y), y != 5) << y;
    EXPECT_EQ(row_matches(stopped, b, y), y < 5) << y;
    EXPECT_EQ(row_white(stopped, y), y >= 5) << y;
    EXPECT_EQ(row_matches(no_eol, b, y), y < 5) << y;
  }
}

// An inline fax image (abbreviated filter and parameters) decodes as the
// bitmap, like the XObject.
TEST(CcittInline, MatchesTheSourceBitmap) {
  Bitmap b = pattern(45, 18, 8);
  std::string fax = tiff_fax(b, COMPRESSION_CCITTFAX4, 0);
  Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents 4 0 R >>");
  pdf.stream(4, "",
             "q BI /W 45 /H 18 /BPC 1 /CS /G /F /CCF /DP << /K -1 /Columns 45 >> /L " +
                 std::to_string(fax.size()) + " ID " + fax + "\nEI Q\n");
  encoded e = encode(pdfw::finish(pdf).bytes);
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  EXPECT_EQ(e.info.is_inline, 1);
  EXPECT_STREQ(e.info.filters, "CCITTFaxDecode");
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  EXPECT_TRUE(img.px == want_grey(b));
}

// ---- RunLength ----

// A plain encoder: repeat runs of 2..128, literal runs of 1..128, then 128.
std::string rle_encode(const std::string &s) {
  std::string out;
  size_t i = 0;
  while (i < s.size()) {
    size_t r = 1;
    while (i + r < s.size() && r < 128 && s[i + r] == s[i]) r++;
    if (r >= 2) {
      out += char(257 - r);
      out += s[i];
      i += r;
      continue;
    }
    size_t j = i;
    while (j < s.size() && j - i < 128 && !(j + 1 < s.size() && s[j + 1] == s[j])) j++;
    if (j == i) j = i + 1;
    out += char(j - i - 1);
    out += s.substr(i, j - i);
    i = j;
  }
  out += char(128);
  return out;
}

struct rl_case {
  const char *name;
  std::string filter;
  bool hex;
};

class RunLength : public ::testing::TestWithParam<rl_case> {};
[[maybe_unused]] static void PrintTo(const rl_case &c, std::ostream *os) { *os << c.name; }

TEST_P(RunLength, DecodesToTheSamples) {
  const rl_case &c = GetParam();
  std::mt19937 rng(2);
  std::string grey;
  for (int i = 0; i < 33 * 17; i++) grey += char(i % 50 < 30 ? 77 : rng() % 256);
  std::string rl = rle_encode(grey);
  encoded e =
      encode(image_doc("/Width 33 /Height 17 /ColorSpace /DeviceGray /BitsPerComponent 8 "
                       "/Filter " +
                           c.filter,
                       c.hex ? pdfw::hex(rl) + ">" : rl));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  std::string want;
  for (char g : grey) want += {g, g, g, char(255)};
  EXPECT_TRUE(img.px == want);
}

INSTANTIATE_TEST_SUITE_P(
    Chains, RunLength,
    ::testing::Values(rl_case{"Alone", "/RunLengthDecode", false},
                      rl_case{"Abbreviated", "/RL", false},
                      rl_case{"AfterAsciiHex", "[/ASCIIHexDecode /RunLengthDecode]", true}),
    [](const ::testing::TestParamInfo<rl_case> &i) { return std::string(i.param.name); });

// Runs declaring far more bytes than the image holds are refused, not
// allocated.
TEST(RunLengthCapacity, BeyondTheImageIsRefused) {
  std::string rl;
  for (int i = 0; i < 4000; i++) rl += {char(129), 'x'};  // 4000 x 128 bytes
  encoded e =
      encode(image_doc("/Width 2 /Height 2 /ColorSpace /DeviceGray /Filter /RunLengthDecode", rl));
  EXPECT_EQ(e.rc, -1);
}

// ---- JPX: the bytes as stored ----

const std::string kJp2 = std::string("\x00\x00\x00\x0CjP  \r\n\x87\n", 12) +
                         std::string(
                             "\x00\x00\x00\x14"
                             "ftypjp2 \x00\x00\x00\x00jp2 ",
                             20) +
                         "not decoded";

struct jpx_case {
  const char *name;
  std::string entries;
  std::string data;
  more_objects extra;
};

class Jpx : public ::testing::TestWithParam<jpx_case> {};
[[maybe_unused]] static void PrintTo(const jpx_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Jpx, WrittenAsStored) {
  const jpx_case &c = GetParam();
  std::string pdf = image_doc("/Width 31 /Height 9 " + c.entries, c.data, c.extra);
  encoded e = encode(pdf);
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  EXPECT_STREQ(e.info.type, "jpx");
  EXPECT_EQ(e.info.has_alpha, 0);  // a soft mask is not merged
  EXPECT_EQ(e.bytes, kJp2);

  std::string path = pdfw::temp_file("jpx.pdf", pdf);
  std::string dir = pdfw::temp_dir("jpx_out");
  ASSERT_EQ(quarrow_all(path.c_str(), dir.c_str()), 1) << quarrow_last_error();
  EXPECT_EQ(pdfw::read_file(dir + "/image_001.jp2"), kJp2);
  const char *json = quarrow_info(path.c_str());
  ASSERT_NE(json, nullptr);
  EXPECT_EQ(std::string(json), "[{\"page\":1,\"width\":31,\"height\":9,\"type\":\"jpx\",\"size\":" +
                                   std::to_string(kJp2.size()) + "}]");
  std::remove((dir + "/image_001.jp2").c_str());
  std::remove(dir.c_str());
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, Jpx,
    ::testing::Values(jpx_case{"Plain", "/Filter /JPXDecode", kJp2, {}},
                      jpx_case{
                          "AfterAsciiHex", "/Filter [/AHx /JPXDecode]", pdfw::hex(kJp2) + ">", {}},
                      jpx_case{"WithSoftMask", "/Filter /JPXDecode /SMask 5 0 R", kJp2,
                               [](Pdf &pdf) {
                                 pdf.stream(5,
                                            "/Type /XObject /Subtype /Image /Width 31 /Height 9 "
                                            "/ColorSpace /DeviceGray /BitsPerComponent 8",
                                            std::string(31 * 9, '\x40'));
                               }}),
    [](const ::testing::TestParamInfo<jpx_case> &i) { return std::string(i.param.name); });

// ---- JBIG2: pages of the tests' encoder, as 1-bit images ----

struct jbig2_case {
  const char *name;
  int w, h;           // the image; the page is 40 x 24
  bool globals;       // the symbols in a /JBIG2Globals stream, else in the image's
  std::string extra;  // more image entries
  bool flate;         // the segments also Flate-compressed
  bool inverted;      // /Decode [1 0]
};

class Jbig2 : public ::testing::TestWithParam<jbig2_case> {};
[[maybe_unused]] static void PrintTo(const jbig2_case &c, std::ostream *os) { *os << c.name; }

// A page of a generic region and a text region over two symbols.
TEST_P(Jbig2, GivesThePage) {
  const jbig2_case &c = GetParam();
  using namespace jbig2w;
  static const int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  const bitmap top = random_bitmap(40, 10, 4, 30);
  std::vector<bitmap> syms = {random_bitmap(5, 6, 1, 60), random_bitmap(7, 6, 2, 60)};
  const std::string dict = segment(1, 0, {}, c.globals ? 0 : 1, symbol_dict(syms, 0));
  jbig2w::instance i0, i1;
  i0.step = 2;
  i0.t = 0;
  i0.id = 0;
  i1.step = 3;
  i1.t = 0;
  i1.id = 1;
  const std::string page =
      segment(0, 48, {}, 1, page_info(40, 24)) + (c.globals ? "" : dict) +
      segment(2, 38, {}, 1, generic_region(top, 0, 0, 0, 0, at, true)) +
      segment(3, 6, {1}, 1,
              text_region(40, 14, 0, 10, 0, text_options{}, 0, {{2, {i0, i1}}}, syms));
  // What the page shows: the text region's strip T is 2, its instances
  // at S = 2 and 2 + 5 - 1 + 3 = 9, top left corners.
  Bitmap want(c.w, c.h);
  for (int y = 0; y < 24 && y < c.h; y++)
    for (int x = 0; x < 40 && x < c.w; x++) {
      int v = y < 10 ? top.at(x, y) : 0;
      v |= syms[0].at(x - 2, y - 12) | syms[1].at(x - 9, y - 12);
      if (v) want.set(x, y);
    }
  const std::string data = c.flate ? pdfw::zlib_compress(page) : page;
  std::string entries = "/Width " + std::to_string(c.w) + " /Height " + std::to_string(c.h) +
                        " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter " +
                        (c.flate ? "[/FlateDecode /JBIG2Decode]" : "/JBIG2Decode") + " " + c.extra;
  if (c.globals)
    entries +=
        " /DecodeParms [" + std::string(c.flate ? "null " : "") + "<< /JBIG2Globals 5 0 R >>]";
  encoded e = encode(image_doc(entries, data, [&](Pdf &pdf) {
    if (c.globals) pdf.stream(5, "", dict);
  }));
  ASSERT_EQ(e.rc, 0) << quarrow_last_error();
  EXPECT_STREQ(e.info.type, "png");
  EXPECT_STREQ(e.info.skipped, "");
  rgba img = read_png(e.bytes);
  ASSERT_TRUE(img.ok);
  ASSERT_EQ(img.w, c.w);
  ASSERT_EQ(img.h, c.h);
  EXPECT_TRUE(img.px == want_grey(want, c.inverted));
}

INSTANTIATE_TEST_SUITE_P(
    Pages, Jbig2,
    ::testing::Values(jbig2_case{"Plain", 40, 24, false, "", false, false},
                      jbig2_case{"Globals", 40, 24, true, "", false, false},
                      jbig2_case{"GlobalsAfterFlate", 40, 24, true, "", true, false},
                      jbig2_case{"Decode", 40, 24, false, "/Decode [1 0]", false, true},
                      // The image's size rules: white past the page, cut before its end.
                      jbig2_case{"ImageLargerThanPage", 45, 30, false, "", false, false},
                      jbig2_case{"ImageSmallerThanPage", 33, 17, false, "", false, false}),
    [](const ::testing::TestParamInfo<jbig2_case> &i) { return std::string(i.param.name); });

}  // namespace
