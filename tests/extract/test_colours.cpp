// Colours and transparency: keys read at the image dictionary's own level,
// predictor rows from /DecodeParms, palettes over any base, stencil and
// colour-key masks, ICCBased (by its profile's header, /Alternate, /N), Cal,
// Lab, Separation and DeviceN through
// their tint transforms, /Decode arrays, spaces by reference and nested;
// the family a listing names, with its component count.
// Expected pixels come from the formulas written plainly below; the PNG
// files are read back with libpng.
#include <gtest/gtest.h>

#include <png.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "extract/colour_math.h"
#include "extract/extract.h"
#include "extract/native.h"
#include "extract/params.h"
#include "pdfwriter.h"
#include "pngread.h"

using pdfw::Pdf;

namespace {

using pdfw::bytes;

// The channels are ints, not bytes, so the formulas below can fill them without casts, and a wrong
// result outside 0..255 would show as it is. The order r, g, b, a is what the brace lists in the
// case tables rely on.
struct px4 {
  int r, g, b, a;
};

// Turns pixels into text so that a failed comparison prints both pictures in full. The pixel {16,
// 32, 48, 0} becomes "16 32 48 0 | ", so a missing or extra pixel makes the texts differ just as a
// wrong channel does.
std::string show(const std::vector<px4> &v) {
  std::string s;
  for (const px4 &p : v)
    s += std::to_string(p.r) + " " + std::to_string(p.g) + " " + std::to_string(p.b) + " " +
         std::to_string(p.a) + " | ";
  return s;
}

// Round half up of v in 0..1 scaled to 0..255.
int u8(double v) {
  // Written as a negated test so that NaN, for which v > 0 is false, also gives 0 and never
  // reaches the cast to int, which would be undefined for it.
  if (!(v > 0)) return 0;
  if (v > 1) v = 1;
  // 0.5 scales to 127.5 and comes out as 128; 0.2 scales to 51 and stays 51.
  return (int)std::floor(v * 255 + 0.5);
}

// The CMYK rule: (1 - c)(1 - k) x 255 truncated, per channel.
px4 cmyk(int c, int m, int y, int k) {
  // For (200, 100, 50, 25) kk is 230/255, about 0.902, and the channels come to 49.6, 139.8 and
  // 184.9, giving 49, 139 and 184. The casts cut the fraction off; going through u8 would give 50,
  // 140 and 185, which is a different rule.
  double kk = 1 - k / 255.0;
  return {(int)((1 - c / 255.0) * kk * 255), (int)((1 - m / 255.0) * kk * 255),
          (int)((1 - y / 255.0) * kk * 255), 255};
}

// Lab under a D65 white point (no adaptation needed) to sRGB.
px4 lab_d65(double L, double a, double b) {
  // Undoes the Lab companding: a cube above 6/29 and a straight line below it. The two pieces meet
  // at t = 6/29, where both give 216/24389, so it makes no difference which side the limit itself
  // falls on.
  auto g = [](double t) {
    return t >= 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29);
  };
  // L = 100 gives fy = 1 and so Y = 1; L = 0 gives fy = 16/116 = 4/29, where the straight piece of
  // g is exactly 0, so black comes out as black.
  double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  // The factors are the white point that the Lab cases write as /WhitePoint [0.9505 1 1.089]. A
  // case with another white point cannot take its expected pixels from this function.
  double X = 0.9505 * g(fx), Y = g(fy), Z = 1.089 * g(fz);
  // XYZ to linear sRGB. The matrix is the one for D65, so the white above lands at about 1 in all
  // three channels and no adaptation step comes between.
  double lin[3] = {3.2406 * X - 1.5372 * Y - 0.4986 * Z, -0.9689 * X + 1.8758 * Y + 0.0415 * Z,
                   0.0557 * X - 0.2040 * Y + 1.0570 * Z};
  int out[3];
  for (int i = 0; i < 3; i++) {
    // Colours outside the sRGB gamut give linear values below 0 or above 1. They are clamped here,
    // before the curve, so that the curve works on 0..1 alone.
    double v = lin[i] < 0 ? 0 : lin[i] > 1 ? 1 : lin[i];
    // The sRGB transfer curve: linear near black, a power of 1/2.4 above 0.0031308.
    v = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    out[i] = u8(v);
  }
  return {out[0], out[1], out[2], 255};
}

// Lab under D50 (the white of ICC Lab data) to sRGB: the formula is checked
// in test_colour_math; here only which L, a, b an image gives matters.
px4 lab_d50(double L, double a, double b) {
  // The expected bytes come from the library's own conversion, so a case using them can fail only
  // through the L, a and b that the image yields, and it follows any change made to the conversion
  // itself.
  uint8_t rgb[3];
  cm_lab_to_srgb((float)L, (float)a, (float)b, nullptr, rgb);
  return {rgb[0], rgb[1], rgb[2], 255};
}

// Alpha defaults to opaque, so a case states it just where a mask is at work.
px4 grey(int v, int a = 255) { return {v, v, v, a}; }

// A component stored pre-blended with matte m under alpha a (both 0..255).
int unblend(int stored, int m, int a) {
  // unblend(227, 255, 128) is 255 - 28 x 255 / 128 = 199.2, so 199. The alpha must not be 0, as it
  // is the divisor; the case with a transparent pixel therefore lists the stored colour directly
  // instead of calling this.
  double c = m + (stored - m) * 255.0 / a;
  return c <= 0 ? 0 : c >= 255 ? 255 : (int)std::floor(c + 0.5);
}

// Object 4 drawn by a one-page document, run through ex_extract_image; the
// PNG read back as RGBA. rc is the extraction's result.
struct result {
  // Stays 0 when the document does not load. BadColours expects that same value, so it is the load
  // check inside run, not rc, that tells a broken test document from an image left out.
  int rc = 0;
  // Filled only when the extraction returned 1 and its data could be read as a PNG; otherwise it
  // stays empty and the comparison with the expected pixels fails.
  std::vector<px4> px;
};

// The text in extra is appended as it stands, with the object numbers written in it, and entries
// refers to those numbers. They must not clash with 4, the image itself, or with the objects the
// one-page document already has.
result run(const std::string &name, const std::string &entries, const std::string &data,
           const std::string &extra) {
  Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, data);
  pdf.raw(extra);
  pdfw::finish(pdf);
  std::string path = pdfw::temp_file(name + ".pdf", pdf.bytes);
  result out;
  pdfcore_doc doc;
  memset(&doc, 0, sizeof doc);
  bool loaded = pdfcore_load(path.c_str(), &doc) == 1;
  // Removed before the load result is looked at, so that the early return below leaves no
  // temporary file behind. The extraction further down therefore runs with the path already gone.
  unlink(path.c_str());
  // An EXPECT with a return of its own after it, because the ASSERT macros return nothing and do
  // not compile in a function that returns a value.
  EXPECT_TRUE(loaded);
  if (!loaded) return out;
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  out.rc = ex_extract_image(&doc, 4, 1, &rec);
  // The comparison applies to PNG results alone. It runs inside this helper, so each colour case
  // also checks the native mode against the default one without saying so.
  if (out.rc == 1 && !strcmp(rec.type, "png")) {
    // The native mode's file holds the same pixels.
    extracted_image nat;
    memset(&nat, 0, sizeof nat);
    // The PNG mode is the last argument, so the ones before it have to be spelled out here
    // although the call above leaves them off.
    EXPECT_EQ(ex_extract_image(&doc, 4, 1, &nat, 1, {}, nullptr, 0, ex_png_native), 1);
    // Both files are passed with their explicit lengths because PNG data holds zero bytes, at
    // which a plain C string would end. An empty answer means that the pixels agree; anything else
    // describes the difference and is printed.
    EXPECT_EQ(pngr::native_mismatch(std::string((const char *)rec.data, rec.data_len),
                                    std::string((const char *)nat.data, nat.data_len)),
              "")
        << name;
    // The caller releases what a successful extraction hands over. This comes after the
    // comparison, which is the last use of nat.data.
    free(nat.owned);
  }
  if (out.rc == 1) {
    // The pixels are decoded into img and copied to out.px before rec.owned is released, so the
    // result returned does not depend on the extraction's memory.
    pdfw::rgba_png img = pdfw::read_png(rec.data, rec.data_len);
    // Steps through whole pixels of four bytes; a failed read skips the loop through img.ok. The
    // casts to uint8_t give 0..255 whatever the sign of the element type, so 200 cannot turn into
    // -56.
    for (size_t i = 0; img.ok && i + 3 < img.px.size(); i += 4)
      out.px.push_back({(uint8_t)img.px[i], (uint8_t)img.px[i + 1], (uint8_t)img.px[i + 2],
                        (uint8_t)img.px[i + 3]});
    free(rec.owned);
  }
  pdfcore_doc_free(&doc);
  return out;
}

// Gives the text of one stream object, to be joined with others and passed as extra. The entries
// go in without the surrounding << >>, unlike the body of plain_obj, which has to bring its own
// brackets.
std::string stream_obj(long num, const std::string &entries, const std::string &data) {
  Pdf p;
  p.stream(num, entries, data);
  return p.bytes;
}
// For objects that are not streams: dictionaries, arrays and bare references such as "7 0 R". The
// body is written as given, delimiters included.
std::string plain_obj(long num, const std::string &body) {
  Pdf p;
  p.obj(num, body);
  return p.bytes;
}

// The 128-byte header of an ICC profile whose data colour space has the
// signature sig: the signature at bytes 16..19, "acsp" at 36..39.
std::string icc_header(const char *sig) {
  // sig has to be exactly four characters, so "Lab " and "RGB " carry a trailing space: a shorter
  // one would shrink the string and move the later fields. The cases spoil this header on purpose,
  // by cutting it to 127 bytes or by overwriting "acsp".
  std::string h(128, '\0');
  h.replace(16, 4, sig);
  h.replace(36, 4, "acsp");
  return h;
}

// PNG Sub filter over rows of row bytes with bpp bytes a pixel.
std::string png_sub(const std::string &raw, size_t row, size_t bpp) {
  // raw must consist of whole rows: a row is started as long as a byte is left and then read to
  // its full length. The output is one byte a row longer than the input, for the filter type.
  std::string out;
  for (size_t y = 0; y * row < raw.size(); y++) {
    // Filter type 1 is Sub. It goes before each row and is not itself filtered.
    out += '\x01';
    for (size_t i = 0; i < row; i++) {
      // The neighbour is the unfiltered byte one pixel back in the same row. The first bpp bytes
      // of a row have none and count it as 0, so nothing carries over from the row above.
      uint8_t left = i >= bpp ? (uint8_t)raw[y * row + i - bpp] : 0;
      // The difference wraps modulo 256, which the decoder undoes by adding. In the first row of
      // kCmykRow2, with 2 bytes a pixel, 50 after 200 is stored as 106 and 25 after 100 as 181.
      out += (char)(uint8_t)((uint8_t)raw[y * row + i] - left);
    }
  }
  return out;
}

// ---- pixels of each rule -----------------------------------------------------

struct colour_case {
  // Used both as the test's name and as the stem of the temporary PDF, so it has to be unique in
  // its suite and made of letters, digits and underscores, which is all GoogleTest accepts there.
  const char *name;
  std::string entries;  // image dictionary entries besides /Type /Subtype
  // The stream's bytes as stored. When entries names a /Filter the case has to encode them itself,
  // as with zlib_compress.
  std::string data;
  std::string extra;  // further objects
  // Left to right and top row first. The count is compared too, so it has to be width times
  // height.
  std::vector<px4> want;
};

// Empty because all the work is in run; the class just ties the parameter type to the suite.
class Colours : public ::testing::TestWithParam<colour_case> {};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// colour_case. Without it a failing case would be listed as a dump of the structure's bytes.
[[maybe_unused]] static void PrintTo(const colour_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Colours, GiveThePixels) {
  const colour_case &c = GetParam();
  result r = run(c.name, c.entries, c.data, c.extra);
  // Stops here when the image was refused, since comparing an empty picture would just add a
  // second, misleading failure.
  ASSERT_EQ(r.rc, 1);
  EXPECT_EQ(show(r.px), show(c.want));
}

// The first pixel has no ink and is white; the second is 49, 139, 184 by the rule in cmyk.
const std::string kCmykRaw = bytes({0, 0, 0, 0, 200, 100, 50, 25});  // 2 pixels, 8 bits
// Two rows of 8 bytes. The predictor case describes them as 4 columns of 4 components at 4 bits,
// which is also 8 bytes a row but 2 bytes a pixel instead of the image's 4. Undoing the filter
// with the image's own layout would add the wrong neighbour.
const std::string kCmykRow2 = kCmykRaw + bytes({255, 0, 0, 0, 10, 20, 30, 40});

// Tint transform objects.
const std::string kSepToCmyk =  // t -> (t, 0, 0, 0)
    plain_obj(10, "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [1 0 0 0] /N 1 >>");
// The six data bytes are the two samples, (0, 0, 0) at t = 0 and (255, 128, 0) at t = 1, with
// straight interpolation between. A stored 100 gives 100 for red and 50 for green.
const std::string kSampledToRgb =  // t -> (t, t * 128 / 255, 0), sampled at 2 points
    stream_obj(10, "/FunctionType 0 /Domain [0 1] /Range [0 1 0 1 0 1] /Size [2] /BitsPerSample 8",
               bytes({0, 0, 0, 255, 128, 0}));
// The program only pushes a 0: both inputs are still on the stack, and the three values left there
// are the outputs in order.
const std::string kPsToRgb =  // (a, b) -> (a, b, 0)
    stream_obj(10, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]", "{ 0 }");
// The inputs 0 and 255 average to 0.5, which rounds to 128; 100 and 50 give 150/510, which is 75.
const std::string kPsMean =  // (a, b) -> (a + b) / 2
    stream_obj(10, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1]", "{ add 2 div }");
// The first piece is constant, since its C0 and C1 are equal. The second is object 11, reached by
// reference, and relies on the default C0 of 0 and C1 of 1. /Encode stretches its half of the
// domain back to 0..1, and an input of exactly 0.5 belongs to it.
const std::string kStitchToGrey =  // [0, .5) -> 0; [.5, 1] -> x^1 over [0, 1]
    plain_obj(10,
              "<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 0 1] /Functions "
              "[<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [0] /N 1 >> 11 0 R] >>") +
    plain_obj(11, "<< /FunctionType 2 /Domain [0 1] /N 1 >>");

// The green channel of kSampledToRgb for a stored byte s: s/255 along the way from 0 to 128/255.
int sampled_g(int s) { return u8(s / 255.0 * 128 / 255.0); }
int stitch(int s) {
  // The bytes of the stitching case fall on both sides of the bound: 100 is below it and gives 0,
  // 128 is just past it and gives 1, and 230 gives 205.
  double x = s / 255.0;
  return x < 0.5 ? 0 : u8((x - 0.5) / 0.5);
}

// The entries refer to further objects by fixed numbers: 5 is a mask, 9 an ICC profile, 10 a tint
// transform, 6 and 7 nested spaces. Some data is longer than needed, so the space alone must set
// the component count: IccN1NotGuessed and CalGray have six bytes for two pixels, as RGB would,
// and CalRgb four for one, as CMYK would. In StencilMaskScaled a 1 x 2 mask covers a 2 x 2 image:
// its rows start on new bytes, so 0x80 hides both upper pixels and 0x00 shows both lower ones.
INSTANTIATE_TEST_SUITE_P(
    Rules, Colours,
    ::testing::Values(
        // 1a: keys at the image dictionary's own level.
        colour_case{"DecodeParmsDepthBeforeOwn",
                    "/DecodeParms << /BitsPerComponent 1 /Colors 1 >> /Width 3 /Height 1 "
                    "/BitsPerComponent 8 /ColorSpace /DeviceGray /Filter /FlateDecode",
                    pdfw::zlib_compress(bytes({10, 20, 30})),
                    "",
                    {grey(10), grey(20), grey(30)}},
        colour_case{"WidthInsideNestedDictionaryIgnored",
                    "/Metadata << /Width 9 /Height 9 >> /Width 2 /Height 1 /ColorSpace /DeviceGray",
                    bytes({1, 2}),
                    "",
                    {grey(1), grey(2)}},
        colour_case{
            "SoftMaskKeysAtItsOwnLevel",
            "/Width 2 /Height 1 /ColorSpace /DeviceGray /SMask 5 0 R",
            bytes({50, 60}),
            stream_obj(5, "/DecodeParms << /Width 7 >> /Width 2 /Height 1 /BitsPerComponent 8",
                       bytes({0, 200})),
            {grey(50, 0), grey(60, 200)}},
        // A colour stored pre-blended with the soft mask's /Matte m comes
        // back as m + (stored - m) / alpha; alpha 0 keeps what is stored.
        colour_case{
            "SoftMaskMatteUnblended",
            "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R",
            bytes({227, 177, 152, 255, 255, 255}),
            stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8 /Matte [1 1 1]", bytes({128, 0})),
            {{unblend(227, 255, 128), unblend(177, 255, 128), unblend(152, 255, 128), 128},
             {255, 255, 255, 0}}},
        // A soft mask's /Decode maps its samples: [1 0] inverts the alpha.
        colour_case{
            "SoftMaskDecodeInverts",
            "/Width 2 /Height 1 /ColorSpace /DeviceGray /SMask 5 0 R",
            bytes({50, 60}),
            stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8 /Decode [1 0]", bytes({0, 200})),
            {grey(50, 255), grey(60, 255 - 200)}},
        colour_case{
            "SoftMaskOfFourBitsDecodeRange",
            "/Width 2 /Height 1 /ColorSpace /DeviceGray /SMask 5 0 R",
            bytes({50, 60}),
            stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 4 /Decode [0 0.5]", bytes({0xF8})),
            {grey(50, u8(0.5)), grey(60, u8(8 / 15.0 * 0.5))}},
        colour_case{
            "SoftMaskMatteOfOtherCountIgnored",
            "/Width 1 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R",
            bytes({227, 177, 152}),
            stream_obj(5, "/Width 1 /Height 1 /BitsPerComponent 8 /Matte [1]", bytes({128})),
            {{227, 177, 152, 128}}},
        // 1b: predictor rows laid out as /DecodeParms say (2 bytes a pixel).
        colour_case{
            "PredictorRowsFromDecodeParms",
            "/Width 2 /Height 2 /ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter "
            "/FlateDecode /DecodeParms << /Predictor 15 /Colors 4 /BitsPerComponent 4 "
            "/Columns 4 >>",
            pdfw::zlib_compress(png_sub(kCmykRow2, 8, 2)),
            "",
            {cmyk(0, 0, 0, 0), cmyk(200, 100, 50, 25), cmyk(255, 0, 0, 0), cmyk(10, 20, 30, 40)}},
        // 1c: palettes over any base.
        colour_case{
            "IndexedOverDeviceN",
            "/Width 2 /Height 1 /ColorSpace [/Indexed [/DeviceN [/A /B] /DeviceRGB 10 0 R] 1 "
            "<ff004080>]",
            bytes({0, 1}),
            kPsToRgb,
            {{255, 0, 0, 255}, {64, 128, 0, 255}}},
        colour_case{
            "IndexedOverLab",
            "/Width 1 /Height 1 /ColorSpace [/Indexed [/Lab << /WhitePoint [0.9505 1 1.089] "
            ">>] 0 <ff8080>]",
            bytes({0}),
            "",
            {lab_d65(100, -100 + 128 * 200 / 255.0, -100 + 128 * 200 / 255.0)}},
        colour_case{
            "IndexedOverSeparation",
            "/Width 2 /Height 1 /ColorSpace [/Indexed [/Separation /Spot /DeviceCMYK 10 0 R] "
            "1 <00c8>]",
            bytes({0, 1}),
            kSepToCmyk,
            {cmyk(0, 0, 0, 0), cmyk(200, 0, 0, 0)}},
        // 2: transparency.
        colour_case{
            "StencilMaskScaled",
            "/Width 2 /Height 2 /ColorSpace /DeviceGray /Mask 5 0 R",
            bytes({1, 2, 3, 4}),
            stream_obj(5, "/Type /XObject /Subtype /Image /ImageMask true /Width 1 /Height 2",
                       bytes({0x80, 0x00})),
            {grey(1, 0), grey(2, 0), grey(3), grey(4)}},
        colour_case{
            "StencilMaskDecodeInverts",
            "/Width 2 /Height 1 /ColorSpace /DeviceGray /Mask 5 0 R",
            bytes({1, 2}),
            stream_obj(5, "/ImageMask true /Width 2 /Height 1 /Decode [1 0]", bytes({0x80})),
            {grey(1), grey(2, 0)}},
        colour_case{"ColourKeyRgb",
                    "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Mask [16 16 30 40 48 48]",
                    bytes({16, 32, 48, 16, 41, 48}),
                    "",
                    {{16, 32, 48, 0}, {16, 41, 48, 255}}},
        colour_case{"ColourKeyIsRawBeforeDecode",
                    "/Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [1 0] /Mask [0 0]",
                    bytes({0, 5}),
                    "",
                    {grey(255, 0), grey(250)}},
        colour_case{"ColourKeyOnIndex",
                    "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <0a0b0c141516>] "
                    "/Mask [1 1]",
                    bytes({0, 1}),
                    "",
                    {{10, 11, 12, 255}, {20, 21, 22, 0}}},
        colour_case{"SoftMaskWinsOverMask",
                    "/Width 2 /Height 1 /ColorSpace /DeviceGray /Mask [0 255] /SMask 5 0 R",
                    bytes({7, 8}),
                    stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8", bytes({90, 91})),
                    {grey(7, 90), grey(8, 91)}},
        // 3: colour spaces.
        colour_case{"IccN1NotGuessed",
                    "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({16, 32, 48, 64, 80, 96}),
                    stream_obj(9, "/N 1", "icc"),
                    {grey(16), grey(32)}},
        colour_case{"IccN4Cmyk",
                    "/Width 1 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({200, 100, 50, 25}),
                    stream_obj(9, "/N 4", "icc"),
                    {cmyk(200, 100, 50, 25)}},
        // The profile header's data colour space wins over /N; ICC Lab data
        // are L 0..100, a and b -128..127 under D50.
        colour_case{
            "IccLabHeaderIsLab",
            "/Width 3 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
            bytes({255, 128, 128, 0, 128, 128, 128, 228, 28}),
            stream_obj(9, "/N 3 /Filter /FlateDecode", pdfw::zlib_compress(icc_header("Lab "))),
            {grey(255), grey(0), lab_d50(128 * 100 / 255.0, 100, -100)}},
        colour_case{"SeparationOverIccLabTintZeroIsWhite",
                    "/Width 2 /Height 1 /ColorSpace [/Separation /Spot [/ICCBased 9 0 R] 10 0 R]",
                    bytes({0, 255}),
                    plain_obj(10,
                              "<< /FunctionType 2 /Domain [0 1] /C0 [100 0 0] /C1 [30 60 -40] "
                              "/N 1 >>") +
                        stream_obj(9, "/N 3", icc_header("Lab ")),
                    {grey(255), lab_d50(30, 60, -40)}},
        colour_case{"IndexedOverIccLab",
                    "/Width 1 /Height 1 /ColorSpace [/Indexed [/ICCBased 9 0 R] 0 <ff8080>]",
                    bytes({0}),
                    stream_obj(9, "/N 3", icc_header("Lab ")),
                    {grey(255)}},
        colour_case{"IccGrayHeaderOverN3",
                    "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({16, 32}),
                    stream_obj(9, "/N 3", icc_header("GRAY")),
                    {grey(16), grey(32)}},
        // /N 1 and 4 say what the header would: the profile is not read.
        colour_case{"IccN1IsGreyWhateverTheHeader",
                    "/Width 3 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({16, 32, 48}),
                    stream_obj(9, "/N 1", icc_header("RGB ")),
                    {{16, 16, 16, 255}, {32, 32, 32, 255}, {48, 48, 48, 255}}},
        colour_case{"IccCmykHeaderOverN3",
                    "/Width 1 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({200, 100, 50, 25}),
                    stream_obj(9, "/N 3 /Alternate /DeviceRGB", icc_header("CMYK")),
                    {cmyk(200, 100, 50, 25)}},
        // No header to read: /Alternate, then /N.
        colour_case{"IccShortProfileTakesAlternate",
                    "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({16, 32}),
                    stream_obj(9, "/N 3 /Alternate /DeviceGray", icc_header("RGB ").substr(0, 127)),
                    {grey(16), grey(32)}},
        colour_case{
            "IccUndecodableTakesAlternate",
            "/Width 1 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
            bytes({16, 32, 48}),
            stream_obj(9, "/N 4 /Filter /FlateDecode /Alternate /DeviceRGB", icc_header("CMYK")),
            {{16, 32, 48, 255}}},
        colour_case{"IccNoProfileTakesLabAlternate",
                    "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({255, 128, 128, 128, 200, 40}),
                    stream_obj(9,
                               "/N 3 /Alternate [/Lab << /WhitePoint [0.9505 1 1.089] /Range "
                               "[-128 127 -128 127] >>]",
                               "icc"),
                    {lab_d65(100, 0, 0), lab_d65(128 * 100 / 255.0, -128 + 200.0, -128 + 40.0)}},
        colour_case{"IccWithoutSignatureTakesN",
                    "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                    bytes({16, 32}),
                    stream_obj(9, "/N 1 /Alternate /NoSuchSpace",
                               icc_header("CMYK").replace(36, 4, "xxxx")),
                    {grey(16), grey(32)}},
        colour_case{"CalGray",
                    "/Width 2 /Height 1 /ColorSpace [/CalGray << /WhitePoint [1 1 1] >>]",
                    bytes({16, 32, 48, 64, 80, 96}),
                    "",
                    {grey(16), grey(32)}},
        colour_case{"CalRgb",
                    "/Width 1 /Height 1 /ColorSpace [/CalRGB << /WhitePoint [1 1 1] >>]",
                    bytes({16, 32, 48, 64}),
                    "",
                    {{16, 32, 48, 255}}},
        colour_case{"LabD65",
                    "/Width 2 /Height 1 /ColorSpace [/Lab << /WhitePoint [0.9505 1 1.089] "
                    "/Range [-128 127 -128 127] >>]",
                    bytes({255, 128, 128, 128, 200, 40}),
                    "",
                    {lab_d65(100, -128 + 128 * 255 / 255.0, -128 + 128 * 255 / 255.0),
                     lab_d65(128 * 100 / 255.0, -128 + 200.0, -128 + 40.0)}},
        colour_case{"SeparationToCmyk",
                    "/Width 3 /Height 1 /ColorSpace [/Separation /Spot /DeviceCMYK 10 0 R]",
                    bytes({0, 128, 255}),
                    kSepToCmyk,
                    {cmyk(0, 0, 0, 0), cmyk(128, 0, 0, 0), cmyk(255, 0, 0, 0)}},
        colour_case{"SeparationSampledToRgb",
                    "/Width 3 /Height 1 /ColorSpace [/Separation /Spot /DeviceRGB 10 0 R]",
                    bytes({0, 100, 255}),
                    kSampledToRgb,
                    {{0, 0, 0, 255}, {100, sampled_g(100), 0, 255}, {255, 128, 0, 255}}},
        colour_case{"Separation4BitThroughTable",
                    "/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Separation /S "
                    "/DeviceCMYK 10 0 R]",
                    bytes({0x3F}),
                    kSepToCmyk,
                    {cmyk(51, 0, 0, 0), cmyk(255, 0, 0, 0)}},
        colour_case{"SeparationStitching",
                    "/Width 3 /Height 1 /ColorSpace [/Separation /S /DeviceGray 10 0 R]",
                    bytes({100, 128, 230}),
                    kStitchToGrey,
                    {grey(stitch(100)), grey(stitch(128)), grey(stitch(230))}},
        colour_case{"SeparationNoneIsWhite",
                    "/Width 2 /Height 1 /ColorSpace [/Separation /None /DeviceGray 10 0 R]",
                    bytes({0, 255}),
                    kSepToCmyk,
                    {grey(255), grey(255)}},
        colour_case{"SeparationAllIsGrey",
                    "/Width 2 /Height 1 /ColorSpace [/Separation /All /DeviceCMYK 10 0 R]",
                    bytes({0, 200}),
                    kSepToCmyk,
                    {grey(255), grey(55)}},
        colour_case{"DeviceNPostScript",
                    "/Width 2 /Height 1 /ColorSpace [/DeviceN [/A /B] /DeviceGray 10 0 R]",
                    bytes({0, 255, 100, 50}),
                    kPsMean,
                    {grey(u8(0.5)), grey(u8((100 + 50) / 510.0))}},
        colour_case{"DecodeOnRgb",
                    "/Width 1 /Height 1 /ColorSpace /DeviceRGB /Decode [1 0 0 1 0.5 1]",
                    bytes({40, 50, 61}),
                    "",
                    {{u8(1 - 40 / 255.0), 50, u8(0.5 + 61 / 255.0 * 0.5), 255}}},
        colour_case{"DecodeOnCmyk",
                    "/Width 1 /Height 1 /ColorSpace /DeviceCMYK /Decode [1 0 1 0 1 0 1 0]",
                    bytes({0, 100, 255, 200}),
                    "",
                    {cmyk(255, 155, 0, 55)}},
        colour_case{
            "DecodeOn16BitRgb",
            "/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB /Decode [0 1 0 1 1 0]",
            bytes({0x80, 0xFF, 0x00, 0x80, 0x00, 0x00}),
            "",
            {{u8(0x80FF / 65535.0), u8(0x80 / 65535.0), 255, 255}}},
        colour_case{"Decode2BitGrey",
                    "/Width 2 /Height 1 /BitsPerComponent 2 /ColorSpace /DeviceGray "
                    "/Decode [0.2 0.8]",
                    bytes({0x30}),
                    "",
                    {grey(u8(0.2)), grey(u8(0.2 + 0.6 * 3 / 3.0))}},
        colour_case{"NestedByReference",
                    "/Width 2 /Height 1 /ColorSpace 6 0 R",
                    bytes({0, 1}),
                    plain_obj(6, "[/Indexed 7 0 R 1 <10c8>]") + plain_obj(7, "[/ICCBased 9 0 R]") +
                        stream_obj(9, "/N 1", "icc"),
                    {grey(16), grey(200)}}),
    [](const ::testing::TestParamInfo<colour_case> &i) { return std::string(i.param.name); });

// ---- images left out, never the call ------------------------------------------

struct bad_case {
  const char *name;
  // The same three parts as in colour_case. There are no expected pixels, since the image must not
  // come out at all.
  std::string entries, data, extra;
};

class BadColours : public ::testing::TestWithParam<bad_case> {};
[[maybe_unused]] static void PrintTo(const bad_case &c, std::ostream *os) { *os << c.name; }

TEST_P(BadColours, LeaveTheImageOut) {
  const bad_case &c = GetParam();
  // The result has to be exactly 0, the image skipped. A document that failed to load would also
  // give 0, but run reports that as a failure of its own.
  EXPECT_EQ(run(c.name, c.entries, c.data, c.extra).rc, 0);
}

// The documents themselves load; the fault lies in the colour space. StitchingLoop's function
// lists itself as its only piece and ColourSpaceLoop's palette has itself as its base, so
// following references without a limit would not end. FunctionOfWrongOutputCount yields three
// values where DeviceCMYK takes four, and MissingTintTransform refers to an object 10 that is not
// written.
INSTANTIATE_TEST_SUITE_P(
    Hostile, BadColours,
    ::testing::Values(
        bad_case{"PostScriptStackOverflow",
                 "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray 10 0 R]", bytes({9}),
                 stream_obj(
                     10, "/FunctionType 4 /Domain [0 1] /Range [0 1]",
                     "{ " +
                         [] {
                           // Builds a program of 200 pushes and nothing that pops, twice the 100
                           // operands a calculator function's stack holds.
                           std::string s;
                           for (int i = 0; i < 200; i++) s += "1 ";
                           return s;
                         }() +
                         "}")},
        bad_case{"FunctionOfWrongOutputCount",
                 "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceCMYK 10 0 R]", bytes({9}),
                 plain_obj(10, "<< /FunctionType 2 /Domain [0 1] /C1 [1 1 1] /N 1 >>")},
        bad_case{
            "StitchingLoop", "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray 10 0 R]",
            bytes({9}),
            plain_obj(10, "<< /FunctionType 3 /Domain [0 1] /Encode [0 1] /Functions [10 0 R] >>")},
        bad_case{"ColourSpaceLoop", "/Width 1 /Height 1 /ColorSpace 6 0 R", bytes({0}),
                 plain_obj(6, "[/Indexed 6 0 R 0 <00>]")},
        bad_case{"MissingTintTransform",
                 "/Width 1 /Height 1 /ColorSpace [/Separation /S /DeviceGray 10 0 R]", bytes({9}),
                 ""}),
    [](const ::testing::TestParamInfo<bad_case> &i) { return std::string(i.param.name); });

// ---- the family alone, as the listing and the inline scanner read it ---------

// A one-page document holding the objects extra, loaded.
struct loaded_doc {
  pdfcore_doc doc;
  // A constructor cannot use the ASSERT macros, so the outcome is left here and the test has to
  // check it before touching doc.
  bool ok = false;
  loaded_doc(const std::string &name, const std::string &extra) {
    // Has to come first: the destructor frees doc whether or not the load succeeded, so it must
    // never see indeterminate fields.
    memset(&doc, 0, sizeof doc);
    Pdf pdf = pdfw::one_page("<< >>");
    pdf.raw(extra);
    pdfw::finish(pdf);
    std::string path = pdfw::temp_file(name + ".pdf", pdf.bytes);
    ok = pdfcore_load(path.c_str(), &doc) == 1;
    unlink(path.c_str());
  }
  // Runs on an early return from a failed ASSERT as well. The structure is not to be copied,
  // because each copy would free the same document.
  ~loaded_doc() { pdfcore_doc_free(&doc); }
};

struct family_case {
  const char *name;
  // Handed to the parser as text of its own and not stored in the document; references in it are
  // still looked up there, among the objects in extra.
  std::string value;  // the /ColorSpace value
  std::string extra;  // further objects
  const char *family;
  // 0 when the count cannot be told: a resource name that is not resolved, or a reference that
  // leads nowhere. Indexed counts 1, the index, whatever its base has.
  int components;
};

class Families : public ::testing::TestWithParam<family_case> {};
[[maybe_unused]] static void PrintTo(const family_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Families, NameTheFamilyAndItsComponents) {
  const family_case &c = GetParam();
  loaded_doc d(c.name, c.extra);
  ASSERT_TRUE(d.ok);
  // Room for the longest name and its terminating zero.
  char family[k_ex_cs_name_max + 1];
  // The slice is a base pointer with start and end offsets, here the whole text. It borrows
  // c.value, which belongs to the parameter and outlives the call.
  EXPECT_EQ(ex_cs_family(&d.doc, {(const uint8_t *)c.value.data(), 0, (int64_t)c.value.size()},
                         family, sizeof family),
            c.components);
  EXPECT_STREQ(family, c.family);
}

// Several values name an object 10 that is not in the document, so the family and count must come
// from the array alone, without the tint transform. IccByItsN likewise has three bytes that are no
// profile, and its count comes from /N. ReferencesFollowed passes through two references, 6 and
// then 7, before it meets the array.
INSTANTIATE_TEST_SUITE_P(
    Names, Families,
    ::testing::Values(
        family_case{"Abbreviation", "/RGB", "", "DeviceRGB", 3},
        family_case{"AbbreviatedIndexed", "[/I /DeviceRGB 1 <000000ffffff>]", "", "Indexed", 1},
        family_case{"CalCmykCountsFour", "[/CalCMYK << >>]", "", "CalCMYK", 4},
        family_case{"ResourceNameAsWritten", "/CS0", "", "CS0", 0},
        family_case{"IccByItsN", "[/ICCBased 9 0 R]", stream_obj(9, "/N 4", "icc"), "ICCBased", 4},
        family_case{"DeviceNByItsNames", "[/DeviceN [/A /B /C] /DeviceCMYK 10 0 R]", "", "DeviceN",
                    3},
        family_case{"DeviceNNamesByReference", "[/DeviceN 12 0 R /DeviceCMYK 10 0 R]",
                    plain_obj(12, "[/A /B]"), "DeviceN", 2},
        family_case{"ReferencesFollowed", "6 0 R",
                    plain_obj(6, "7 0 R") + plain_obj(7, "[/Separation /S /DeviceGray 10 0 R]"),
                    "Separation", 1},
        family_case{"ReferenceToNothing", "8 0 R", "", "", 0}),
    [](const ::testing::TestParamInfo<family_case> &i) { return std::string(i.param.name); });

// ---- named spaces in the resources ----------------------------------------------

TEST(ColourResources, NameLooksUpTheResources) {
  // Only the profile, object 9, is in the document. The image and resource dictionaries are
  // strings passed straight to the reader, so the lookup is tested without a page or an
  // extraction.
  Pdf pdf = pdfw::one_page("<< >>");
  pdf.raw(stream_obj(9, "/N 4", "icc"));
  pdfw::finish(pdf);
  std::string path = pdfw::temp_file("ColourResources.pdf", pdf.bytes);
  pdfcore_doc doc;
  memset(&doc, 0, sizeof doc);
  ASSERT_EQ(pdfcore_load(path.c_str(), &doc), 1);
  unlink(path.c_str());
  const std::string d = "<< /Width 1 /Height 1 /ColorSpace /CS0 >>";
  // /CS1 stands before /CS0, so taking the first entry instead of the matching one would give RGB.
  // The right entry is an ICCBased space with /N 4, hence the CMYK kind and 4 components expected
  // below.
  const std::string r = "<< /ColorSpace << /CS1 /DeviceRGB /CS0 [/ICCBased 9 0 R] >> >>";
  ex_image_params ip;
  ex_read_image_params_in(&doc, {(const uint8_t *)d.data(), 0, (int64_t)d.size()}, ex_params_image,
                          {(const uint8_t *)r.data(), 0, (int64_t)r.size()}, &ip);
  EXPECT_EQ(ip.cs.kind, ex_cs_cmyk);
  EXPECT_EQ(ip.cs.ncomp, 4);
  // ip is reused for the next read, so what this read put in it has to be released first; each of
  // the three reads is paired with its own free.
  ex_image_params_free(&ip);
  // The same dictionary through the entry point that takes no resources.
  ex_read_image_params(&doc, {(const uint8_t *)d.data(), 0, (int64_t)d.size()}, ex_params_image,
                       &ip);
  EXPECT_EQ(ip.cs.kind, ex_cs_unset);  // without resources the name stays unknown
  ex_image_params_free(&ip);
  // A name ends where the lexer ends it: /CS.0 is not /CS.
  const std::string dotted = "<< /Width 1 /Height 1 /ColorSpace /CS.0 >>";
  // The shorter /CS comes first, so a lookup that compared just the beginning of the name, or cut
  // it at the dot, would find DeviceRGB instead of the grey expected below.
  const std::string dr = "<< /ColorSpace << /CS /DeviceRGB /CS.0 /DeviceGray >> >>";
  ex_read_image_params_in(&doc, {(const uint8_t *)dotted.data(), 0, (int64_t)dotted.size()},
                          ex_params_image, {(const uint8_t *)dr.data(), 0, (int64_t)dr.size()},
                          &ip);
  EXPECT_EQ(ip.cs.kind, ex_cs_gray);
  ex_image_params_free(&ip);
  pdfcore_doc_free(&doc);
}

}  // namespace
