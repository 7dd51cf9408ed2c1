// The extraction interface: ASCII decoders, image decoding and pixel
// conversion (PNG output read back with libpng), discovery through pages,
// Forms and the whole-file fallback, and the exported operations.
#include <dirent.h>
#include <gtest/gtest.h>

#include <ostream>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <quarrow.h>

#include "extract/extract.h"
#include "extract/native.h"
#include "pdf/filters.h"
#include "extract/pixels.h"
#include "png/png_encode.h"
#include "pdfwriter.h"
#include "pngread.h"

using pdfw::Pdf;

namespace {

using pdfw::bytes;
using pdfw::read_png;

// Pixels as "r g b a" groups, for readable failures.
std::string show(const std::string &px) {
  // The bytes of a pixel are split by spaces and pixels by a bar, so two opaque pixels read "16 32
  // 48 255 | 64 80 96 255". Nothing follows the last whole pixel. A string whose length is no
  // multiple of four, such as the 3-byte one in the Channels test, ends in a space instead; both
  // sides of that comparison are printed here, so they still match.
  std::string s;
  for (size_t i = 0; i < px.size(); i++) {
    s += std::to_string((unsigned char)px[i]);
    s += (i % 4 == 3) ? (i + 1 < px.size() ? " | " : "") : " ";
  }
  return s;
}

// Expected pixels from RGBA groups.
std::string rgba(std::initializer_list<std::initializer_list<int>> pixels) {
  // A group of three values becomes an opaque pixel with alpha 255 added, and a group of four is
  // taken as it stands. Transparent pixels therefore have to be spelled out, as in {0, 0, 0, 0}.
  // Groups of any other length would shift the pixels after them.
  std::string s;
  for (auto p : pixels) {
    std::vector<int> v(p);
    for (int c : v) s += (char)c;
    if (v.size() == 3) s += (char)255;
  }
  return s;
}
std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

// A loaded document, released on scope exit.
struct doc_holder {
  // The destructor calls pdfcore_doc_free whether or not the load succeeded, so the struct is
  // zeroed before pdfcore_load sees it. Tests look at ok before they use doc.
  pdfcore_doc doc;
  bool ok;
  explicit doc_holder(const std::string &path) {
    memset(&doc, 0, sizeof doc);
    ok = pdfcore_load(path.c_str(), &doc) == 1;
  }
  ~doc_holder() { pdfcore_doc_free(&doc); }
};

// The tests declare this after their doc_holder. Locals are destroyed in reverse order, so the
// list is released while the document it was collected from still exists.
struct list_holder {
  image_list list = {};
  ~list_holder() { image_list_free(&list); }
};

// One page drawing image object 4 with the given dictionary entries and
// stream data; extra objects (5 onwards) are written by the caller's text.
std::string image_pdf(const std::string &name, const std::string &entries, const std::string &data,
                      const std::string &extra = "") {
  // Object 4 is the number that extract() asks for, so the image has to stay there. The extra text
  // goes in before finish() completes the file, and its object numbers must not repeat those
  // already written. The case name also serves as the file name.
  Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, data);
  pdf.raw(extra);
  pdfw::finish(pdf);
  return pdfw::temp_file(name + ".pdf", pdf.bytes);
}

// Gives the text of a lone object with no header or ending, ready to be joined with others and
// passed as the extra text of image_pdf or pages_pdf.
std::string stream_obj(long num, const std::string &entries, const std::string &data) {
  Pdf p;
  p.stream(num, entries, data);
  return p.bytes;
}
std::string plain_obj(long num, const std::string &body) {
  Pdf p;
  p.obj(num, body);
  return p.bytes;
}
// The members have no text of their own outside the object stream, so a reference to one of them
// resolves only if the loader looks inside the stream. ColorSpacesInObjectStream relies on this
// for both the space and its base.
std::string objstm_obj(long num, const std::vector<std::pair<long, std::string>> &members) {
  Pdf p;
  p.objstm(num, members);
  return p.bytes;
}

// ex_extract_image on object 4.
struct extracted {
  int rc = 0;
  // The pointers in this record are stale once extract() returns: the owned block has been freed
  // and the document released. Read the bytes from the data member below; the sizes, dimensions
  // and type are what the tests take from the record.
  extracted_image rec;
  std::string data;
  bool borrowed = false;  // the bytes lie in the document and the record owns no block
  ex_reason why;          // the reason it gives
};
extracted extract(const std::string &path) {
  extracted e;
  // Zeroed first, so that a call which stores no image leaves a null data pointer, which the
  // LeftOut cases check.
  memset(&e.rec, 0, sizeof e.rec);
  doc_holder d(path);
  // EXPECT and a plain return are used because the ASSERT macros of GoogleTest return without a
  // value and do not compile in a function that returns one. A failed load thus still fails the
  // test, and the caller sees rc 0.
  EXPECT_TRUE(d.ok) << pdfcore_last_error();
  if (!d.ok) return e;
  e.rc = ex_extract_image(&d.doc, 4, 1, &e.rec, 1, {}, &e.why);
  // Each PNG is extracted a second time in the native mode while the document is still open. Every
  // case that goes through extract() therefore checks both modes, without the tests saying so.
  // JPEG results skip this step.
  if (e.rc == 1 && !strcmp(e.rec.type, "png")) {
    // The native mode's file holds the same pixels.
    extracted_image nat;
    memset(&nat, 0, sizeof nat);
    EXPECT_EQ(ex_extract_image(&d.doc, 4, 1, &nat, 1, {}, nullptr, 0, ex_png_native), 1);
    EXPECT_EQ(pngr::native_mismatch(std::string((const char *)e.rec.data, e.rec.data_len),
                                    std::string((const char *)nat.data, nat.data_len)),
              "")
        << path;
    // The second record is released here because nothing outside this block sees it. free()
    // accepts null, so a record that owns no block needs no test.
    free(nat.owned);
  }
  if (e.rc == 1) {
    // The copy has to come before the free below and before the document is released at the end of
    // the function, since the record's bytes live in one or the other.
    e.data.assign((const char *)e.rec.data, e.rec.data_len);
    // Borrowed means that the record owns no block and that its whole byte range, end included,
    // lies inside the document's buffer. This has to be worked out while both the record and the
    // document are alive.
    e.borrowed = !e.rec.owned && e.rec.data >= d.doc.data &&
                 e.rec.data + e.rec.data_len <= d.doc.data + d.doc.size;
    free(e.rec.owned);
  }
  return e;
}

// A minimal LZW stream: clear, every byte as a literal code, end of data;
// 9-bit codes only, so inputs stay short.
std::string lzw_literals(const std::string &data) {
  // Codes are packed with the highest bit first: 256 clears the table, 257 ends the data. The one
  // byte 0F gives the codes 256, 15 and 257, 27 bits in all, written as 80 03 E0 20. A decoder
  // adds a table entry for nearly every code and widens its codes as the table fills, so long
  // input would no longer be read as 9-bit codes.
  std::string out;
  uint32_t acc = 0;
  int nbits = 0;
  auto put = [&](unsigned code) {
    // At most 7 bits are pending when a code arrives, so at most 16 matter after it and 32 bits
    // are ample. Bits already written stay in the upper part and are shifted out in time.
    acc = acc << 9 | code;
    nbits += 9;
    while (nbits >= 8) {
      // The cast keeps the low 8 bits, which drops the bits already written that still sit above
      // them. With 16 bits pending the loop runs twice.
      out += (char)(acc >> (nbits - 8));
      nbits -= 8;
    }
  };
  put(256);
  for (unsigned char c : data) put(c);
  put(257);
  // The bits left over are moved to the top of a last byte and padded with zeros. When the codes
  // end exactly on a byte boundary, no byte is added.
  if (nbits) out += (char)(acc << (8 - nbits));
  return out;
}

// The order of the comparisons settles ties: left first, then above, then upper left. With a = 3,
// b = 0, c = 2 the estimate p is 1 and the distances are 2, 1 and 1, so b wins the tie and the
// result is 0, not 2. Using < in place of <= would break agreement with PNG decoders.
int paeth_ref(int a, int b, int c) {
  int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
  return (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
}

// Plain PNG row filtering of raw rows (row bytes, bpp) with the given types.
std::string png_filter(const std::string &raw, size_t row, size_t bpp,
                       const std::vector<int> &types) {
  std::string out;
  // Only whole rows are filtered; the division drops any bytes after the last complete one.
  size_t rows = raw.size() / row;
  for (size_t y = 0; y < rows; y++) {
    // The list of types is repeated down the image, so it may be shorter than the number of rows
    // but must not be empty, as the index is taken modulo its size.
    int t = types[y % types.size()];
    out += (char)t;
    for (size_t i = 0; i < row; i++) {
      int x = (unsigned char)raw[y * row + i];
      // All three neighbours come from the unfiltered input, because a decoder predicts from the
      // bytes it has already restored. Left means one whole pixel back, that is bpp bytes, and
      // neighbours outside the image count as 0.
      int a = i >= bpp ? (unsigned char)raw[y * row + i - bpp] : 0;
      int b = y ? (unsigned char)raw[(y - 1) * row + i] : 0;
      int c = (y && i >= bpp) ? (unsigned char)raw[(y - 1) * row + i - bpp] : 0;
      // The average is taken on ints, so a + b may pass 255 before the halving: 200 and 100 give
      // 150. Type 0, like any number outside 1 to 4, predicts 0 and leaves the byte as it is.
      int pred = t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : t == 4 ? paeth_ref(a, b, c) : 0;
      // The difference is kept modulo 256 by the cast: x = 5 with a prediction of 10 is stored as
      // 251, and adding 10 again gives back 5.
      out += (char)(x - pred);
    }
  }
  return out;
}

}  // namespace

// ---- grey or RGBA for the encoder ------------------------------------------------

// What the conversion hands the encoder: one grey byte a pixel exactly when
// the image is opaque grey whatever its pixels (the encoder then need not
// look), else RGBA.
struct channels_case {
  const char *name;
  const char *cs;  // colour space name ("" none)
  int bpc;
  int image_mask;
  bool palette_grey;  // an Indexed space with a grey (or a coloured) palette
  bool indexed;
  bool alpha;  // a soft mask
  int n;       // components
  int want;    // channels
};

class Channels : public ::testing::TestWithParam<channels_case> {};
// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the bytes of the struct.
[[maybe_unused]] static void PrintTo(const channels_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Channels, GreyOnlyWhenKnown) {
  const channels_case &c = GetParam();
  // The parameters are filled by hand, without a PDF, so what is tested is the conversion alone.
  // Fields not set below stay zero.
  ex_image_params ip;
  memset(&ip, 0, sizeof ip);
  ip.width = 3;
  ip.height = 2;
  ip.bpc = c.bpc;
  ip.image_mask = c.image_mask;
  ip.invert = c.image_mask;
  snprintf(ip.cs.name, sizeof ip.cs.name, "%s", c.cs);
  // Four entries are laid out but palette_entries below says 3, so the last lies outside the
  // palette. All are grey as written; the coloured variant changes the green of entry 1, making it
  // 200, 9, 200. Cases without an Indexed space never attach the palette.
  uint8_t pal[4 * 3] = {10, 10, 10, 200, 200, 200, 7, 7, 7, 0, 0, 0};
  if (!c.palette_grey) pal[4] = 9;  // entry 1 is coloured
  if (c.indexed) {
    ip.cs.indexed = 1;
    ip.cs.palette = pal;
    ip.cs.palette_entries = 3;
  }
  // Eighteen bytes fill 3 x 2 pixels of three components. The one-component 8-bit cases use the
  // first six. The CMYK case would need 24 and so runs on short data, which is enough here because
  // four-channel results are checked for their channel count alone.
  const uint8_t samples[18] = {0, 1, 2, 3, 200, 255, 0, 128, 1, 2, 0, 1, 9, 9, 9, 9, 9, 9};
  const uint8_t alpha[6] = {255, 0, 255, 0, 255, 0};
  int channels = 0;
  // The returned block belongs to the caller and is released with free() at the end of the test.
  uint8_t *px =
      ex_convert_pixels(ip, c.n, samples, sizeof samples, c.alpha ? alpha : nullptr, &channels);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(channels, c.want);
  // The first three samples are the indices 0, 1 and 2, so the grey bytes must be 10, 200 and 7,
  // or 0A C8 07. The later samples 3, 200 and 255 lie past the palette and are not compared,
  // though they still must not cost the image its single channel.
  if (channels == 1 && c.indexed) {  // the palette values of indices 0, 1, 2
    EXPECT_EQ(show(std::string((const char *)px, 3)), show(std::string("\x0A\xC8\x07", 3)));
  } else if (channels == 1 && c.bpc == 8) {
    // Opaque 8-bit grey must come through byte for byte. The 2-bit and 1-bit cases end in neither
    // branch, so their sample values are not checked in this test.
    EXPECT_EQ(std::string((const char *)px, 6), std::string((const char *)samples, 6));
  }
  free(px);
}

// One channel is expected for plain grey of any depth and for a palette of greys. A soft mask, an
// image mask, a coloured palette entry or a colour space with several components each calls for
// four, even when the samples themselves happen to be grey.
INSTANTIATE_TEST_SUITE_P(
    Cases, Channels,
    ::testing::Values(
        channels_case{"Grey8", "DeviceGray", 8, 0, false, false, false, 1, 1},
        channels_case{"Grey2", "DeviceGray", 2, 0, false, false, false, 1, 1},
        channels_case{"GreyWithSoftMask", "DeviceGray", 8, 0, false, false, true, 1, 4},
        channels_case{"Bilevel", "DeviceGray", 1, 0, false, false, false, 1, 1},
        channels_case{"BilevelWithSoftMask", "DeviceGray", 1, 0, false, false, true, 1, 4},
        channels_case{"ImageMask", "", 1, 1, false, false, false, 1, 4},
        channels_case{"GreyPalette", "Indexed", 8, 0, true, true, false, 1, 1},
        channels_case{"ColouredPalette", "Indexed", 8, 0, false, true, false, 1, 4},
        channels_case{"GreyPaletteWithSoftMask", "Indexed", 8, 0, true, true, true, 1, 4},
        channels_case{"Rgb", "DeviceRGB", 8, 0, false, false, false, 3, 4},
        channels_case{"Cmyk", "DeviceCMYK", 8, 0, false, false, false, 4, 4}),
    [](const auto &param_info) { return std::string(param_info.param.name); });

// ---- pixel conversion ----------------------------------------------------------

struct conv_case {
  // The name is used three times: as the test's suffix, as the text GoogleTest prints and as the
  // name of the PDF file. It therefore has to be unique in the table and made of letters, digits
  // or underscores.
  const char *name;
  std::string entries;  // image dictionary entries besides /Type, /Subtype
  std::string data;     // stream bytes
  std::string extra;    // further objects
  int width, height;
  std::string want;  // RGBA pixels
};

class Convert : public ::testing::TestWithParam<conv_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const conv_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Convert, GivesThePixels) {
  const conv_case &c = GetParam();
  // The whole path is run from a file on disk: load, decode, convert and encode. extract() also
  // compares the native mode's pixels for the same file.
  extracted e = extract(image_pdf(c.name, c.entries, c.data, c.extra));
  ASSERT_EQ(e.rc, 1);
  EXPECT_STREQ(e.rec.type, "png");
  EXPECT_EQ(e.rec.size, e.data.size());
  EXPECT_EQ(e.rec.width, c.width);
  EXPECT_EQ(e.rec.height, c.height);
  pdfw::rgba_png img = read_png((const uint8_t *)e.data.data(), e.data.size());
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.w, c.width);
  EXPECT_EQ(img.h, c.height);
  // Compared as text, so that a failure shows the pixel values rather than raw bytes.
  EXPECT_EQ(show(img.px), show(c.want));
  // Whether the pipeline hands the encoder grey bytes or RGBA, the file is
  // the one the RGBA encoder writes for these pixels.
  size_t n = 0;
  // The pixels read back are encoded again directly and the two files compared byte for byte. This
  // holds only while the encoder gives the same output for the same pixels whichever input layout
  // it was handed. The block is freed below.
  uint8_t *ref = qk_png_encode(img.w, img.h, (const uint8_t *)img.px.data(), &n);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(std::string((const char *)ref, n), e.data);
  free(ref);
}

// The two pixels {16, 32, 48} and {64, 80, 96} that many rows expect. Six bytes for two pixels
// also let the length stand for three components where the colour space does not settle it, as in
// IccGuessedRgbByLength.
static const std::string kRgb2 = bytes({0x10, 0x20, 0x30, 0x40, 0x50, 0x60});

// Apart from image masks, rows that leave out /BitsPerComponent expect 8-bit samples. Missing data
// reads as 0: in PngPredictorShortLastRowDropped the rows 1 5 5 and 2 1 1 restore to 5 10 and 6
// 11, and the incomplete third row leaves two black pixels. In Cmyk the sample 128 64 32 16 scales
// 127, 191 and 223 by 239/255 and truncates, giving 119, 179 and 209.
INSTANTIATE_TEST_SUITE_P(
    Rules, Convert,
    ::testing::Values(
        conv_case{"Rgb", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /BitsPerComponent 8", kRgb2, "",
                  2, 1, rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"RgbShortDataIsBlack", "/Width 3 /Height 1 /ColorSpace /DeviceRGB",
                  kRgb2 + "\x7F", "", 3, 1, rgba({{16, 32, 48}, {64, 80, 96}, {0, 0, 0}})},
        conv_case{"GreyInvertedByDecode",
                  "/Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [1 0]", bytes({0, 200}), "",
                  2, 1, rgba({{255, 255, 255}, {55, 55, 55}})},
        conv_case{"GreyInvertedByRealDecode", "/Width 2 /Height 1 /ColorSpace /G /Decode [1.0 0.0]",
                  bytes({0, 200}), "", 2, 1, rgba({{255, 255, 255}, {55, 55, 55}})},
        conv_case{"GreyDecodeZeroOneKeeps",
                  "/Width 2 /Height 1 /ColorSpace /DeviceGray /Decode [0 1]", bytes({0, 200}), "",
                  2, 1, rgba({{0, 0, 0}, {200, 200, 200}})},
        conv_case{"Cmyk", "/Width 4 /Height 1 /ColorSpace /DeviceCMYK",
                  bytes({0, 0, 0, 0, 0, 0, 0, 255, 255, 0, 0, 0, 128, 64, 32, 16}), "", 4, 1,
                  rgba({{255, 255, 255}, {0, 0, 0}, {0, 255, 255}, {119, 179, 209}})},
        conv_case{"IccGuessedRgbByLength", "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                  kRgb2, "", 2, 1, rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"IccGuessedGreyByLength", "/Width 2 /Height 1 /ColorSpace [/ICCBased 9 0 R]",
                  bytes({9, 99}), "", 2, 1, rgba({{9, 9, 9}, {99, 99, 99}})},
        conv_case{"ImageMask0F", "/Width 8 /Height 1 /ImageMask true", bytes({0x0F}), "", 8, 1,
                  repeat(rgba({{255, 255, 255, 255}}), 4) + repeat(rgba({{0, 0, 0, 0}}), 4)},
        // Under /Decode [1 0] the 1 samples paint.
        conv_case{"ImageMask0FDecodeInverted", "/Width 8 /Height 1 /ImageMask true /Decode [1 0]",
                  bytes({0x0F}), "", 8, 1,
                  repeat(rgba({{0, 0, 0, 0}}), 4) + repeat(rgba({{255, 255, 255, 255}}), 4)},
        conv_case{"BilevelInverted",
                  "/Width 8 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 1 /Decode [1 0]",
                  bytes({0x80}), "", 8, 1, rgba({{0, 0, 0}}) + repeat(rgba({{255, 255, 255}}), 7)},
        conv_case{"BilevelRowsStartOnByteBoundary",
                  "/Width 3 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 1",
                  bytes({0xA0, 0x40}), "", 3, 2,
                  rgba({{255, 255, 255},
                        {0, 0, 0},
                        {255, 255, 255},
                        {0, 0, 0},
                        {255, 255, 255},
                        {0, 0, 0}})},
        conv_case{"IndexedOutOfRangeIsGrey",
                  "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 <FF0000 00FF00>]",
                  bytes({5, 1}), "", 2, 1, rgba({{5, 5, 5}, {0, 255, 0}})},
        conv_case{"IndexedShortHexLeavesBlack",
                  "/Width 3 /Height 1 /ColorSpace [/Indexed /DeviceRGB 2 <FF00 00 01>]",
                  bytes({0, 1, 2}), "", 3, 1, rgba({{255, 0, 0}, {1, 0, 0}, {0, 0, 0}})},
        // The base is stepped over whole, however it is written.
        conv_case{"IndexedArrayBase",
                  "/Width 1 /Height 1 /ColorSpace [/Indexed [/ICCBased 9 0 R] 0 <102030>]",
                  bytes({0}), stream_obj(9, "/N 3", "icc"), 1, 1, rgba({{16, 32, 48}})},
        conv_case{"IndexedGreyBase",
                  "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceGray 1 <40C0>]", bytes({1, 0}),
                  "", 2, 1, rgba({{192, 192, 192}, {64, 64, 64}})},
        conv_case{"IndexedIccGreyBase",
                  "/Width 1 /Height 1 /ColorSpace [/Indexed [/ICCBased 9 0 R] 0 <40>]", bytes({0}),
                  stream_obj(9, "/N 1", "icc"), 1, 1, rgba({{64, 64, 64}})},
        conv_case{"IndexedCmykBase",
                  "/Width 1 /Height 1 /ColorSpace [/Indexed /DeviceCMYK 0 <80402010>]", bytes({0}),
                  "", 1, 1, rgba({{119, 179, 209}})},
        conv_case{"IndexedLookupStreamIsDecoded",
                  "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 5 0 R]", bytes({1, 0}),
                  stream_obj(5, "/Filter /FlateDecode",
                             pdfw::zlib_compress(bytes({1, 2, 3, 250, 251, 252}))),
                  2, 1, rgba({{250, 251, 252}, {1, 2, 3}})},
        conv_case{"IndexedLiteralLookupWithEscapes",
                  "/Width 2 /Height 1 /ColorSpace [/Indexed /DeviceRGB 1 (\\377\\(\\n\\\\\\)A)]",
                  bytes({0, 1}), "", 2, 1, rgba({{255, 40, 10}, {92, 41, 65}})},
        conv_case{"ColorSpaceByReference", "/Width 2 /Height 1 /ColorSpace 5 0 R", bytes({7, 8}),
                  plain_obj(5, "/DeviceGray"), 2, 1, rgba({{7, 7, 7}, {8, 8, 8}})},
        conv_case{"IndexedByReferenceWithBaseByReference", "/Width 1 /Height 1 /ColorSpace 5 0 R",
                  bytes({1}),
                  plain_obj(5, "[/Indexed 6 0 R 1 <000000 0A0B0C>]") + plain_obj(6, "/DeviceRGB"),
                  1, 1, rgba({{10, 11, 12}})},
        conv_case{"ColorSpacesInObjectStream", "/Width 1 /Height 1 /ColorSpace 5 0 R", bytes({1}),
                  objstm_obj(20, {{5, "[/Indexed 6 0 R 1 <000000 0A0B0C>]"}, {6, "/DeviceRGB"}}), 1,
                  1, rgba({{10, 11, 12}})},
        conv_case{
            "FourBitIndexedWithoutPaletteKeepsIndices",
            "/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 1 /Nothing]",
            bytes({0x3F}), "", 2, 1, rgba({{3, 3, 3}, {15, 15, 15}})},
        conv_case{"OneBitIndexedUsesPalette",
                  "/Width 3 /Height 1 /BitsPerComponent 1 /ColorSpace [/Indexed /DeviceRGB 1 "
                  "<FF0000 0000FF>]",
                  bytes({0x40}), "", 3, 1, rgba({{255, 0, 0}, {0, 0, 255}, {255, 0, 0}})},
        conv_case{"FourBitIndexed",
                  "/Width 2 /Height 1 /BitsPerComponent 4 /ColorSpace [/Indexed /DeviceRGB 2 "
                  "<000000 010203 040506>]",
                  bytes({0x21}), "", 2, 1, rgba({{4, 5, 6}, {1, 2, 3}})},
        conv_case{"TwoBitGreyScales",
                  "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace /DeviceGray", bytes({0x1B}),
                  "", 4, 1, rgba({{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}})},
        conv_case{"FourBitRgb", "/Width 1 /Height 2 /BitsPerComponent 4 /ColorSpace /DeviceRGB",
                  bytes({0xF0, 0x80, 0x12, 0x30}), "", 1, 2, rgba({{255, 0, 136}, {17, 34, 51}})},
        conv_case{"SixteenBitGreyTakesHighByte",
                  "/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray",
                  bytes({0x12, 0xFF, 0xAB, 0x00}), "", 2, 1,
                  rgba({{0x12, 0x12, 0x12}, {0xAB, 0xAB, 0xAB}})},
        conv_case{"SixteenBitRgb", "/Width 1 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceRGB",
                  bytes({1, 0, 2, 0, 3, 0}), "", 1, 1, rgba({{1, 2, 3}})},
        // 2 pixels x 3 components x 4 bits = 3 bytes a row, packed rows count.
        conv_case{"GuessCountsPackedRows", "/Width 2 /Height 1 /BitsPerComponent 4",
                  bytes({0xF0, 0x0F, 0x80}), "", 2, 1, rgba({{255, 0, 0}, {255, 136, 0}})},
        conv_case{"Lzw", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter /LZWDecode",
                  lzw_literals(kRgb2), "", 2, 1, rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"ChainA85ThenFlate",
                  "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter [/ASCII85Decode /FlateDecode]",
                  pdfw::a85(pdfw::zlib_compress(kRgb2)), "", 2, 1,
                  rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"ChainShortNamesAcrossLines",
                  "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter [/AHx\n/Fl\r\n]",
                  pdfw::hex(pdfw::zlib_compress(kRgb2)) + ">", "", 2, 1,
                  rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"NullFilterIsNone", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter null",
                  kRgb2, "", 2, 1, rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"FilterByReference", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /Filter 5 0 R",
                  pdfw::a85(lzw_literals(kRgb2)), plain_obj(5, "[/A85 /LZW]"), 2, 1,
                  rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"TiffPredictor8",
                  "/Width 3 /Height 1 /ColorSpace /DeviceGray /DecodeParms << /Predictor 2 >>",
                  bytes({10, 5, 251}), "", 3, 1, rgba({{10, 10, 10}, {15, 15, 15}, {10, 10, 10}})},
        conv_case{"TiffPredictorPerRow",
                  "/Width 2 /Height 2 /ColorSpace /DeviceRGB /DecodeParms << /Predictor 2 >>",
                  bytes({1, 2, 3, 1, 1, 1, 7, 8, 9, 0, 0, 1}), "", 2, 2,
                  rgba({{1, 2, 3}, {2, 3, 4}, {7, 8, 9}, {7, 8, 10}})},
        conv_case{"TiffPredictor16",
                  "/Width 2 /Height 1 /BitsPerComponent 16 /ColorSpace /DeviceGray /DecodeParms << "
                  "/Predictor 2 >>",
                  bytes({0x10, 0xFF, 0x00, 0x02}), "", 2, 1,
                  rgba({{0x10, 0x10, 0x10}, {0x11, 0x11, 0x11}})},
        conv_case{"PngPredictorTypeSevenCopied",
                  "/Width 2 /Height 1 /ColorSpace /DeviceGray /DecodeParms << /Predictor 15 >>",
                  bytes({7, 3, 4}), "", 2, 1, rgba({{3, 3, 3}, {4, 4, 4}})},
        conv_case{"PngPredictorShortLastRowDropped",
                  "/Width 2 /Height 3 /ColorSpace /DeviceGray /DecodeParms << /Predictor 15 >>",
                  bytes({1, 5, 5, 2, 1, 1, 0, 9}), "", 2, 3,
                  rgba({{5, 5, 5}, {10, 10, 10}, {6, 6, 6}, {11, 11, 11}, {0, 0, 0}, {0, 0, 0}})},
        conv_case{
            "SoftMaskGivesAlpha", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R", kRgb2,
            stream_obj(5,
                       "/Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
                       "/BitsPerComponent 8 /Filter /FlateDecode",
                       pdfw::zlib_compress(bytes({128, 7}))),
            2, 1, rgba({{16, 32, 48, 128}, {64, 80, 96, 7}})},
        conv_case{"SoftMaskFourBit", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R",
                  kRgb2, stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 4", bytes({0x5F})), 2,
                  1, rgba({{16, 32, 48, 85}, {64, 80, 96, 255}})},
        conv_case{
            "SoftMaskOwnPredictor", "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R", kRgb2,
            stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8 /DecodeParms << /Predictor 15 >>",
                       bytes({1, 100, 28})),
            2, 1, rgba({{16, 32, 48, 100}, {64, 80, 96, 128}})},
        // Sampled at the nearest pixel of the image's grid: columns 0 and 2 of row 0.
        conv_case{"SoftMaskOfOtherSizeScaled",
                  "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R", kRgb2,
                  stream_obj(5, "/Width 4 /Height 2 /BitsPerComponent 8",
                             bytes({1, 2, 3, 4, 5, 6, 7, 8})),
                  2, 1, rgba({{16, 32, 48, 1}, {64, 80, 96, 3}})},
        conv_case{"SoftMaskTooShortIgnored",
                  "/Width 2 /Height 1 /ColorSpace /DeviceRGB /SMask 5 0 R", kRgb2,
                  stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8", bytes({1})), 2, 1,
                  rgba({{16, 32, 48}, {64, 80, 96}})},
        conv_case{"BilevelWithSoftMaskTakesTwoColours",
                  "/Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /SMask 5 0 R",
                  bytes({0x80}),
                  stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8", bytes({10, 20})), 2, 1,
                  rgba({{255, 255, 255, 10}, {0, 0, 0, 20}})},
        conv_case{"BilevelWithShortSoftMaskIsGrey",
                  "/Width 2 /Height 1 /BitsPerComponent 1 /ColorSpace /DeviceGray /SMask 5 0 R",
                  bytes({0x80}),
                  stream_obj(5, "/Width 2 /Height 1 /BitsPerComponent 8", bytes({10})), 2, 1,
                  rgba({{255, 255, 255}, {0, 0, 0}})}),
    [](const ::testing::TestParamInfo<conv_case> &i) { return std::string(i.param.name); });

// Every filter type on random rows, against a plain forward filter, for each
// pixel width the reconstruction has a loop for.
struct predictor_case {
  const char *name;
  const char *colorspace;
  int comps, bpc;
};

class Predictors : public ::testing::TestWithParam<predictor_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const predictor_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Predictors, UndoReferenceFiltering) {
  const predictor_case &c = GetParam();
  // The seed is fixed, so a failing run can be repeated with the same rows.
  std::mt19937 rng(11);
  // The size is written again as literals in the dictionary text below, so a change here has to be
  // made there too. Dividing by 8 means the cases must have whole-byte samples.
  const int w = 17, h = 20, bytes_per = c.bpc / 8, bpp = c.comps * bytes_per;
  std::string raw;
  // Few distinct values in the lower half, so that Paeth's ties occur often.
  for (int i = 0; i < w * h * bpp; i++)
    raw += (char)(i < w * h * bpp / 2 ? rng() % 256 : rng() % 3);
  // Thirteen types are cycled over 20 rows. Rows 0 to 9 hold values of the full range and go
  // through types 0 to 4 and back. Rows 10 to 12, the first of the few-valued half, are all Paeth,
  // and the cycle then starts again at row 13.
  std::string filtered =
      png_filter(raw, (size_t)w * bpp, (size_t)bpp, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0, 4, 4, 4});
  // /Colors, /BitsPerComponent and /Columns are given to the predictor as well as the image,
  // because it works out the row length and pixel width from its own parameters.
  extracted e = extract(image_pdf(
      c.name,
      std::string("/Width 17 /Height 20 /ColorSpace ") + c.colorspace + " /BitsPerComponent " +
          std::to_string(c.bpc) + " /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
          std::to_string(c.comps) + " /BitsPerComponent " + std::to_string(c.bpc) +
          " /Columns 17 >>",
      pdfw::zlib_compress(filtered)));
  ASSERT_EQ(e.rc, 1);
  pdfw::rgba_png img = read_png((const uint8_t *)e.data.data(), e.data.size());
  ASSERT_TRUE(img.ok);
  std::string want;
  for (int i = 0; i < w * h; i++) {
    unsigned char v[4];
    // For 16-bit samples this takes the first of the two bytes, the high one, since the RGBA
    // output has 8 bits a channel.
    for (int k = 0; k < c.comps; k++) v[k] = (unsigned char)raw[(size_t)(i * bpp + k * bytes_per)];
    if (c.comps == 1) {
      want += rgba({{v[0], v[0], v[0]}});
    } else if (c.comps == 3) {
      want += rgba({{v[0], v[1], v[2]}});
    } else {
      // The expected values repeat the conversion in double and truncate at the end. Rearranging
      // the arithmetic could put a product just below a whole number and lower the result by one,
      // so the order of operations matters. Ink 128 with black 16 gives 119.03, stored as 119.
      double k = 1 - v[3] / 255.0;
      want += rgba({{(int)(((1 - v[0] / 255.0) * k) * 255), (int)(((1 - v[1] / 255.0) * k) * 255),
                     (int)(((1 - v[2] / 255.0) * k) * 255)}});
    }
  }
  EXPECT_EQ(img.px, want);
}

// In this order the rows cover pixels of 1, 2, 3, 6, 4 and 8 bytes, counting 8-bit RGB as 3 and
// 16-bit RGB as 6; the byte to the left that the filters predict from lies that far back.
INSTANTIATE_TEST_SUITE_P(Widths, Predictors,
                         ::testing::Values(predictor_case{"Grey8", "/DeviceGray", 1, 8},
                                           predictor_case{"Grey16", "/DeviceGray", 1, 16},
                                           predictor_case{"Rgb8", "/DeviceRGB", 3, 8},
                                           predictor_case{"Cmyk8", "/DeviceCMYK", 4, 8},
                                           predictor_case{"Rgb16", "/DeviceRGB", 3, 16},
                                           predictor_case{"Cmyk16", "/DeviceCMYK", 4, 16}),
                         [](const ::testing::TestParamInfo<predictor_case> &i) {
                           return std::string(i.param.name);
                         });

// ---- image decoding: left out, and JPEG pass-through -------------------------------

struct reject_case {
  const char *name;
  std::string entries;
  std::string data;
  int code;  // ex_skip: why
};

class LeftOut : public ::testing::TestWithParam<reject_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const reject_case &c, std::ostream *os) { *os << c.name; }

// An image left out is reported by 0, with both a code and a text. The null data pointer also
// shows that no partial result was handed out.
TEST_P(LeftOut, GivesNoRecord) {
  const reject_case &c = GetParam();
  extracted e = extract(image_pdf(c.name, c.entries, c.data));
  EXPECT_EQ(e.rc, 0);
  EXPECT_EQ(e.rec.data, nullptr);
  EXPECT_EQ(e.why.code, c.code) << e.why.text;
  EXPECT_NE(e.why.text[0], 0);
}

// A missing size is reported ahead of bad data: Jbig2NoHeight has a meaningless stream but must
// give the size as its reason. An image codec followed by another filter is refused for its order,
// even when the data, as in DctThenFlate, were really compressed that way. TooManyPixels asks for
// 16385 x 16384, which is 268,451,840 pixels, from a single byte of data.
INSTANTIATE_TEST_SUITE_P(
    Cases, LeftOut,
    ::testing::Values(
        reject_case{"NoWidth", "/Height 1 /ColorSpace /DeviceGray", "\x01", ex_skip_no_size},
        reject_case{"ZeroHeight", "/Width 1 /Height 0 /ColorSpace /DeviceGray", "\x01",
                    ex_skip_no_size},
        reject_case{"TooManyPixels", "/Width 16385 /Height 16384 /ColorSpace /DeviceGray", "\x01",
                    ex_skip_too_large},
        reject_case{"EmptyStream", "/Width 1 /Height 1 /ColorSpace /DeviceGray", "",
                    ex_skip_no_stream},
        reject_case{"CorruptFlate", "/Width 1 /Height 1 /Filter /FlateDecode", "\x78\x9c\xff\xff",
                    ex_skip_undecodable},
        // RunLength, CCITT fax, JBIG2 and JPX images are extracted: see
        // test_encodings.
        reject_case{"Jbig2NoHeight", "/Width 1 /Filter /JBIG2Decode", "xx", ex_skip_no_size},
        reject_case{"Jbig2BeforeFlate", "/Width 8 /Height 1 /Filter [/JBIG2Decode /FlateDecode]",
                    "xx", ex_skip_filter_order},
        reject_case{"DctWithoutStartOfImage", "/Width 1 /Height 1 /Filter /DCTDecode",
                    "\x01\x02\x03\x04\x05", ex_skip_not_jpeg},
        reject_case{"DctThenFlate", "/Width 1 /Height 1 /Filter [/DCTDecode /FlateDecode]",
                    pdfw::zlib_compress(pdfw::tiny_jpeg(1, 1)), ex_skip_filter_order}),
    [](const ::testing::TestParamInfo<reject_case> &i) { return std::string(i.param.name); });

// The expected size is that of the record, which need not be the one in the JPEG's own frame
// header: the dictionary may override it.
struct jpeg_case {
  const char *name;
  std::string entries;
  std::string data;
  std::string want;  // JPEG bytes written
  int width, height;
  bool borrowed;  // unfiltered data stay in the document, filtered data get their own block
};

class Jpeg : public ::testing::TestWithParam<jpeg_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const jpeg_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Jpeg, PassesThrough) {
  const jpeg_case &c = GetParam();
  // Object 9 is written for every case, but only WithSoftMask refers to it; in the others it lies
  // unused in the file.
  extracted e =
      extract(image_pdf(c.name, c.entries, c.data, stream_obj(9, "/Width 1 /Height 1", "\x01")));
  ASSERT_EQ(e.rc, 1);
  EXPECT_STREQ(e.rec.type, "jpeg");
  EXPECT_EQ(e.data, c.want);
  EXPECT_EQ(e.rec.size, c.want.size());
  EXPECT_EQ(e.rec.width, c.width);
  EXPECT_EQ(e.rec.height, c.height);
  // Shows whether the bytes were handed out in place or in a block of their own. A change that
  // starts copying unfiltered JPEGs fails here although the bytes are equal.
  EXPECT_EQ(e.borrowed, c.borrowed);
}

// The frame header says 40 x 30, so a record with other numbers must have taken them from the
// dictionary.
static const std::string kJpeg = pdfw::tiny_jpeg(40, 30);
// Markers reach the scan before any frame header.
static const std::string kJpegNoFrame =
    bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 4, 1, 2, 0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 0x3F, 0});

// In FromFirstStartOfImage a stray FF stands right before the real FF D8, so the search must not
// skip past a pair that begins on the second FF. The zero sizes there give way to the frame's 40 x
// 30, while in DictionarySizeWins the width 100 stands and only the missing height comes from the
// frame. A JPEG with no size at all is still passed on, as 0 x 0, and a soft mask does not turn a
// JPEG into a PNG.
INSTANTIATE_TEST_SUITE_P(
    Cases, Jpeg,
    ::testing::Values(
        jpeg_case{"FromFirstStartOfImage", "/Width 0 /Height 0 /Filter /DCTDecode",
                  "junk\xFF" + kJpeg, kJpeg, 40, 30, true},
        jpeg_case{"DictionarySizeWins", "/Width 100 /Filter /DCTDecode", kJpeg, kJpeg, 100, 30,
                  true},
        jpeg_case{"NoFrameNoSize", "/Filter /DCTDecode", kJpegNoFrame, kJpegNoFrame, 0, 0, true},
        jpeg_case{"A85First", "/Filter [/ASCII85Decode /DCTDecode]", pdfw::a85(kJpeg), kJpeg, 40,
                  30, false},
        jpeg_case{"FlateFirst", "/Filter [/FlateDecode /DCTDecode]", pdfw::zlib_compress(kJpeg),
                  kJpeg, 40, 30, false},
        jpeg_case{"WithSoftMask", "/Filter /DCTDecode /SMask 9 0 R", kJpeg, kJpeg, 40, 30, true}),
    [](const ::testing::TestParamInfo<jpeg_case> &i) { return std::string(i.param.name); });

// ---- discovery ---------------------------------------------------------------------

namespace {

// Discovery cares about objects and not pixels, so the smallest JPEG will do. The subtype can be
// changed to test how it is matched.
std::string jpeg_image(long num, const std::string &subtype = "/Image") {
  return stream_obj(num,
                    "/Type /XObject /Subtype " + subtype + " /Width 1 /Height 1 /Filter /DCTDecode",
                    pdfw::tiny_jpeg(1, 1));
}
// The content stream is empty: the images of a Form are found through its /Resources, not through
// drawing operators.
std::string form(long num, const std::string &resources) {
  return stream_obj(num, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources " + resources,
                    "");
}
// Wraps name and reference pairs in a resource dictionary. The order of the entries matters to the
// callers, since records are expected in that order.
std::string xobjects(const std::string &entries) { return "<< /XObject << " + entries + " >> >>"; }

// Catalog 1, page-tree root 2 with the given pages (objects 3...), then the
// extra objects.
std::string pages_pdf(const std::string &name, const std::vector<std::string> &page_entries,
                      const std::string &extra, const std::string &root_entries = "") {
  // Pages take the numbers from 3 up, one for each entry, so extra objects must start above the
  // last page. Three pages use 3, 4 and 5, while the cases that put an extra object at 5 have one
  // page. The root entries go into the page-tree root, which is how inherited resources are set
  // up.
  Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < page_entries.size(); i++) kids += std::to_string(3 + i) + " 0 R ";
  pdf.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(page_entries.size()) +
                 " " + root_entries + " >>");
  for (size_t i = 0; i < page_entries.size(); i++)
    pdf.obj(3 + (long)i,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] " + page_entries[i] + " >>");
  pdf.raw(extra);
  pdfw::finish(pdf);
  return pdfw::temp_file(name + ".pdf", pdf.bytes);
}

// (object number, page) of every record.
std::vector<std::pair<long, int>> records(const image_list &l) {
  // Copies plain numbers out of the list, so the result stays valid after the list and the
  // document are released. The page is 1-based here.
  std::vector<std::pair<long, int>> v;
  for (int i = 0; i < l.count; i++) v.push_back({(long)l.items[i].obj_num, (int)l.items[i].page});
  return v;
}

std::vector<std::pair<long, int>> all_images(const std::string &path) {
  doc_holder d(path);
  EXPECT_TRUE(d.ok) << pdfcore_last_error();
  list_holder l;
  // After a failed load the list stays empty and the function returns no records, with the failure
  // already noted by the line above.
  if (d.ok) collect_all_images(&d.doc, &l.list);
  return records(l.list);
}

// A page below a chain of `steps` /Pages nodes (objects 20...); the top one,
// the tree's root, holds the resources. A second page (4) of the root shows
// image 11 with its own resources, so that no whole-file fallback hides the
// outcome.
std::string parent_chain_pdf(const std::string &name, int steps) {
  Pdf pdf;
  pdf.header("1.4");
  // The nodes run from 20, the page's direct parent, to this number, the root. With 31 steps the
  // root is 50, with 32 it is 51. There must be at least one step, or the parent that page 3 names
  // would not exist.
  long top = 20 + steps - 1;
  pdf.obj(1, "<< /Type /Catalog /Pages " + std::to_string(top) + " 0 R >>");
  pdf.obj(3, "<< /Type /Page /Parent 20 0 R /MediaBox [0 0 10 10] >>");
  pdf.obj(4, "<< /Type /Page /Parent " + std::to_string(top) +
                 " 0 R /MediaBox [0 0 10 10] /Resources " + xobjects("/Im 11 0 R") + " >>");
  for (int i = 0; i < steps; i++) {
    // The lowest node has page 3 as its child, and each other node has the one numbered just below
    // it.
    std::string kid = i == 0 ? "3" : std::to_string(20 + i - 1);
    std::string rest = i + 1 < steps ? "/Count 1 /Parent " + std::to_string(20 + i + 1) + " 0 R"
                                     : "4 0 R] /Count 2 /Resources " + xobjects("/Im 10 0 R");
    // The bracket that closes /Kids belongs to this tail because the root puts a second child,
    // page 4, in front of it. For the nodes below the root the bracket comes at once.
    if (i + 1 < steps) rest = "] " + rest;
    pdf.obj(20 + i, "<< /Type /Pages /Kids [" + kid + " 0 R " + rest + " >>");
  }
  pdf.raw(jpeg_image(10) + jpeg_image(11));
  pdfw::finish(pdf);
  return pdfw::temp_file(name + ".pdf", pdf.bytes);
}

// Forms 30.. nested `levels` deep below the page; the deepest draws image 10.
std::string nested_forms_pdf(const std::string &name, int levels) {
  // The Forms are 30 to 30 + levels - 1, each listing the next, and the last lists image 10. The
  // page also shows image 11 directly: when the nesting is too deep, 11 is still found on the page
  // and the whole-file search, which would find 10 anyway, does not start.
  std::string extra = jpeg_image(10);
  for (int i = 0; i < levels; i++) {
    std::string inner = i + 1 < levels ? "/F " + std::to_string(30 + i + 1) + " 0 R" : "/Im 10 0 R";
    extra += form(30 + i, xobjects(inner));
  }
  return pages_pdf(name, {"/Resources " + xobjects("/F 30 0 R /Z 11 0 R")}, extra + jpeg_image(11));
}

// The objects from 1000 on are never written by the case that uses this, so the references lead
// nowhere. They must be passed over without ending the search of the page.
std::string many_refs(int n) {
  std::string s;
  for (int i = 0; i < n; i++)
    s += "/N" + std::to_string(i) + " " + std::to_string(1000 + i) + " 0 R ";
  return s;
}

}  // namespace

struct discovery_case {
  // The name suffixes the test; the file itself is written while the table of cases is built,
  // before the test body runs.
  const char *name;
  std::string path;
  std::vector<std::pair<long, int>> want;  // (object, page) from collect_all_images
};

class Discovery : public ::testing::TestWithParam<discovery_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const discovery_case &c, std::ostream *os) { *os << c.name; }

// Pages of many images: every image once, however many a page draws and
// however many the document holds (a second page repeating the first's
// images gives none again).
TEST(Discovery, ManyImagesEachOnce) {
  // A plain TEST may share its name with the parameterised class, because the instances of that
  // class are registered under the prefix Cases/.
  struct {
    int per_page;
    bool repeated;
  } cases[] = {{3000, false}, {5000, false}, {5000, true}, {6000, true}};
  for (auto &c : cases) {
    std::string refs, images;
    // Images are numbered from 100, clear of the one or two pages at 3 and 4, and in the same
    // order as their names in the resources.
    for (int i = 0; i < c.per_page; i++) {
      refs += "/I" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
      images += jpeg_image(100 + i);
    }
    std::vector<std::string> pages = {"/Resources " + xobjects(refs)};
    if (c.repeated) pages.push_back("/Resources " + xobjects(refs));
    std::vector<std::pair<long, int>> got =
        all_images(pages_pdf("many" + std::to_string(c.per_page), pages, images));
    // The count is asserted before the loop below indexes the result. A repeated page that gave
    // its images again would double it.
    ASSERT_EQ(got.size(), (size_t)c.per_page) << c.per_page;
    // Records come in the order of the resource entries, and a shared image is credited to page 1,
    // the first page that shows it.
    for (int i = 0; i < c.per_page; i++) EXPECT_EQ(got[(size_t)i], std::make_pair(100L + i, 1));
  }
}

TEST_P(Discovery, FindsTheImages) {
  const discovery_case &c = GetParam();
  // The order of the records is compared too, not just which images were found.
  EXPECT_EQ(all_images(c.path), c.want);
}

using recs = std::vector<std::pair<long, int>>;

// An image is recorded once, for the first page that shows it: in KeyOrderAndSharedPages page 1
// gives 11 then 10, page 2 adds only 12 and page 3 adds nothing. Images found by the whole-file
// search are recorded as page 1. Parent chains are followed for 31 steps and Forms for 16 levels;
// one more of either loses image 10 but leaves 11, so these rows pin both limits from each side.
INSTANTIATE_TEST_SUITE_P(
    Cases, Discovery,
    ::testing::Values(
        discovery_case{"TwoNamesOneRecord",
                       pages_pdf("twonames", {"/Resources " + xobjects("/A 10 0 R /B 10 0 R")},
                                 jpeg_image(10)),
                       recs{{10, 1}}},
        discovery_case{"KeyOrderAndSharedPages",
                       pages_pdf("shared",
                                 {"/Resources " + xobjects("/B 11 0 R /A 10 0 R"),
                                  "/Resources " + xobjects("/A 10 0 R /C 12 0 R"),
                                  "/Resources " + xobjects("/A 11 0 R")},
                                 jpeg_image(10) + jpeg_image(11) + jpeg_image(12)),
                       recs{{11, 1}, {10, 1}, {12, 2}}},
        discovery_case{
            "InheritedFromRoot",
            pages_pdf("inherit", {"", ""}, jpeg_image(10), "/Resources " + xobjects("/Im 10 0 R")),
            recs{{10, 1}}},
        discovery_case{"ParentChain31Steps", parent_chain_pdf("chain31", 31),
                       recs{{10, 1}, {11, 2}}},
        discovery_case{"ParentChain32StepsTooFar", parent_chain_pdf("chain32", 32), recs{{11, 2}}},
        discovery_case{"ResourcesByReference",
                       pages_pdf("resref", {"/Resources 5 0 R"},
                                 plain_obj(5, xobjects("/Im 10 0 R")) + jpeg_image(10)),
                       recs{{10, 1}}},
        discovery_case{"XObjectDictByReference",
                       pages_pdf("xoref", {"/Resources << /XObject 5 0 R >>"},
                                 plain_obj(5, "<< /Im 10 0 R >>") + jpeg_image(10)),
                       recs{{10, 1}}},
        // Own resources without /XObject end the search; the fallback then
        // takes every image object.
        discovery_case{
            "OwnResourcesWithoutXObjectsAreFinal",
            pages_pdf("noxo", {"/Resources << /Font << >> >>"}, jpeg_image(10) + jpeg_image(11),
                      "/Resources " + xobjects("/Im 11 0 R")),
            recs{{10, 1}, {11, 1}}},
        discovery_case{"FormsNested16", nested_forms_pdf("forms16", 16), recs{{10, 1}, {11, 1}}},
        discovery_case{"FormsNested17TooDeep", nested_forms_pdf("forms17", 17), recs{{11, 1}}},
        discovery_case{"FormListingItself",
                       pages_pdf("selfform", {"/Resources " + xobjects("/F 30 0 R")},
                                 form(30, xobjects("/Me 30 0 R /Im 10 0 R")) + jpeg_image(10)),
                       recs{{10, 1}}},
        discovery_case{"FormResourcesByReference",
                       pages_pdf("formref", {"/Resources " + xobjects("/F 30 0 R /Im 11 0 R")},
                                 form(30, "31 0 R") + plain_obj(31, xobjects("/Im 10 0 R")) +
                                     jpeg_image(10) + jpeg_image(11)),
                       recs{{10, 1}, {11, 1}}},
        // Keys of a dictionary nested in the page or the image are not theirs.
        discovery_case{
            "NestedResourcesKeyIsNotThePages",
            pages_pdf("nestedres",
                      {"/PieceInfo << /App << /Resources 5 0 R >> >> /Resources " +
                       xobjects("/Im 10 0 R")},
                      plain_obj(5, xobjects("/Im 11 0 R")) + jpeg_image(10) + jpeg_image(11)),
            recs{{10, 1}}},
        discovery_case{"NestedSubtypeIsNotTheImages",
                       pages_pdf("nestedsub", {"/Resources " + xobjects("/Im 10 0 R")},
                                 stream_obj(10,
                                            "/Type /XObject /Measure << /Subtype /RL >> /Subtype "
                                            "/Image /Width 1 /Height 1 /Filter /DCTDecode",
                                            pdfw::tiny_jpeg(1, 1))),
                       recs{{10, 1}}},
        discovery_case{"SubtypePrefixCounts",
                       pages_pdf("imagex", {"/Resources " + xobjects("/Im 10 0 R")},
                                 jpeg_image(10, "/ImageX")),
                       recs{{10, 1}}},
        // No list of what a page met fills up: the image after 2,048 other
        // objects is still looked at.
        discovery_case{
            "NoCapOnObjectsPerPage",
            pages_pdf("seen2048", {"/Resources " + xobjects(many_refs(2048) + "/Im 10 0 R")},
                      jpeg_image(11) + jpeg_image(10)),
            recs{{10, 1}}},
        discovery_case{"FallbackOnlyWithoutPageImages",
                       pages_pdf("nofallback", {"/Resources " + xobjects("/Im 10 0 R")},
                                 jpeg_image(11) + jpeg_image(10)),
                       recs{{10, 1}}}),
    [](const ::testing::TestParamInfo<discovery_case> &i) { return std::string(i.param.name); });

// Image 10 belongs to page 1 in a listing of the whole document, but a search of the second page
// alone must still give it, as page 2. Its two names there make one record.
TEST(Discovery, OnePageAloneGivesItsSharedImage) {
  std::string path = pages_pdf(
      "pageonly",
      {"/Resources " + xobjects("/A 10 0 R"), "/Resources " + xobjects("/A 10 0 R /B 10 0 R")},
      jpeg_image(10));
  doc_holder d(path);
  ASSERT_TRUE(d.ok);
  list_holder l;
  // The page argument counts from 0 while the page in the record counts from 1, so 1 here gives
  // records of page 2.
  collect_page_images(&d.doc, 1, &l.list);
  EXPECT_EQ(records(l.list), (recs{{10, 2}}));
  list_holder none;
  // With two pages the valid indices are 0 and 1. Both the index just past the end and a negative
  // one must add nothing, so one list serves for the two calls.
  collect_page_images(&d.doc, 2, &none.list);
  collect_page_images(&d.doc, -1, &none.list);
  EXPECT_EQ(none.list.count, 0);
}

// ---- exported operations -----------------------------------------------------------

namespace {

// Page 1 shows a JPEG (10) and a grey PNG (11); page 2 shows 11 again.
std::string two_page_pdf() {
  // Written on the first call and reused by later ones, so the tests that share the file must not
  // change it.
  static std::string path = pages_pdf(
      "twopage",
      {"/Resources " + xobjects("/J 10 0 R /G 11 0 R"), "/Resources " + xobjects("/G 11 0 R")},
      jpeg_image(10) +
          stream_obj(11,
                     "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray",
                     bytes({0, 80, 160, 240})));
  return path;
}

std::string no_image_pdf() {
  static std::string path = pages_pdf("noimage", {"/Resources << >>"}, "");
  return path;
}

bool exists(const std::string &p) {
  // lstat looks at the name itself, so a symbolic link counts as present even when its target does
  // not exist.
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

}  // namespace

struct arg_case {
  const char *name;
  // A plain function pointer suffices because the lambdas in the table capture nothing. Every call
  // has to give -1 on failure, so the row for quarrow_info, which returns a pointer, turns null
  // into -1.
  int (*call)();
  const char *message;
};

class Arguments : public ::testing::TestWithParam<arg_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const arg_case &c, std::ostream *os) { *os << c.name; }

// The message tells which check ran first. Rows with several bad arguments therefore fix the
// order: path, page number, output directory, and after those the loading of the document.
TEST_P(Arguments, AreCheckedInOrder) {
  const arg_case &c = GetParam();
  EXPECT_EQ(c.call(), -1);
  EXPECT_STREQ(quarrow_last_error(), c.message);
}

// PagePathFirst gets all three arguments wrong and must complain about the path.
// LoadBeforeDirectory pairs a missing file with the refused directory "/" and must report the
// file, so the document is loaded before anything is done about the output. The page range comes
// last, as it takes a loaded document to know the number of pages.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        arg_case{"AllNullPath", [] { return quarrow_all(nullptr, "x"); },
                 "Invalid input path (NULL or empty)"},
        arg_case{"AllEmptyDir", [] { return quarrow_all("a.pdf", ""); },
                 "Invalid output directory (NULL or empty)"},
        arg_case{"PagePathFirst", [] { return quarrow_page("", 0, nullptr); },
                 "Invalid input path (NULL or empty)"},
        arg_case{"PageNumberBeforeDir", [] { return quarrow_page("a.pdf", 0, nullptr); },
                 "Invalid page number 0 (pages are 1-based)"},
        arg_case{"PageNullDir", [] { return quarrow_page("a.pdf", 1, nullptr); },
                 "Invalid output directory (NULL or empty)"},
        arg_case{"CountEmptyPath", [] { return quarrow_count(""); },
                 "Invalid input path (NULL or empty)"},
        arg_case{"InfoNullPath", [] { return quarrow_info(nullptr) ? 0 : -1; },
                 "Invalid input path (NULL or empty)"},
        arg_case{"LoadBeforeDirectory", [] { return quarrow_all("/nonexistent/a.pdf", "/"); },
                 "cannot open /nonexistent/a.pdf: No such file or directory"},
        arg_case{"RootDirCannotBeMade", [] { return quarrow_all(two_page_pdf().c_str(), "/"); },
                 "Failed to create output directory: /: the root directory is not used for output"},
        arg_case{
            "PageOutOfRange",
            [] { return quarrow_page(two_page_pdf().c_str(), 3, pdfw::temp_dir("range").c_str()); },
            "Page 3 out of range (document has 2 pages)"}),
    [](const ::testing::TestParamInfo<arg_case> &i) { return std::string(i.param.name); });

TEST(Operations, WriteCountAndListTheSameImages) {
  std::string pdf = two_page_pdf();
  // Two levels of the path do not exist yet and have to be made, and the trailing slashes must do
  // no harm.
  std::string dir = pdfw::temp_dir("ops") + "/new/sub///";
  // The result is the number of files. Image 11 is shown on both pages but written once, so the
  // answer is 2.
  ASSERT_EQ(quarrow_all(pdf.c_str(), dir.c_str()), 2) << quarrow_last_error();
  EXPECT_STREQ(quarrow_last_error(), "");
  // Drops the three trailing slashes to get the path the files are expected under.
  std::string base = dir.substr(0, dir.size() - 3);
  // One counter serves both types: the JPEG is number 1 and the PNG number 2, with the extension
  // following the type.
  std::string jpg = pdfw::read_file(base + "/image_001.jpg");
  std::string png = pdfw::read_file(base + "/image_002.png");
  EXPECT_EQ(jpg, pdfw::tiny_jpeg(1, 1));
  pdfw::rgba_png img = read_png((const uint8_t *)png.data(), png.size());
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(show(img.px), show(rgba({{0, 0, 0}, {80, 80, 80}, {160, 160, 160}, {240, 240, 240}})));

  EXPECT_EQ(quarrow_count(pdf.c_str()), 2);
  // The text belongs to the library. The pointer is kept to check below that it outlives a later
  // call that fails.
  const char *json = quarrow_info(pdf.c_str());
  ASSERT_NE(json, nullptr);
  // The listing has no spaces, and its sizes are those of the files written above, so listing and
  // extraction have to produce the same bytes.
  std::string want = "[{\"page\":1,\"width\":1,\"height\":1,\"type\":\"jpeg\",\"size\":" +
                     std::to_string(jpg.size()) +
                     "},{\"page\":1,\"width\":2,\"height\":2,\"type\":\"png\",\"size\":" +
                     std::to_string(png.size()) + "}]";
  EXPECT_EQ(std::string(json), want);

  // A failed listing leaves the previous text in place.
  EXPECT_EQ(quarrow_info("/nonexistent/x.pdf"), nullptr);
  EXPECT_STREQ(quarrow_last_error(), "cannot open /nonexistent/x.pdf: No such file or directory");
  // Reads through the old pointer again, so the failed call must neither have freed nor
  // overwritten the text.
  EXPECT_EQ(std::string(json), want);
  // Cleanup also resets the error text that the failed listing left. The listing's pointer is not
  // read after this call.
  quarrow_cleanup();
  EXPECT_STREQ(quarrow_last_error(), "");
}

// Page 2 shows image 11, the second image of the document, yet its file is image_001: numbers
// count the files of the call, not the images of the document.
TEST(Operations, PageNumbersItsFilesFromOne) {
  std::string pdf = two_page_pdf();
  std::string dir = pdfw::temp_dir("page2");
  ASSERT_EQ(quarrow_page(pdf.c_str(), 2, dir.c_str()), 1) << quarrow_last_error();
  EXPECT_TRUE(exists(dir + "/image_001.png"));
  EXPECT_FALSE(exists(dir + "/image_002.png"));
}

// A document without images is a success, so the results are 0 and an empty array rather than -1
// and null, and no error text is set.
TEST(Operations, NoImages) {
  std::string pdf = no_image_pdf();
  std::string dir = pdfw::temp_dir("none");
  EXPECT_EQ(quarrow_all(pdf.c_str(), dir.c_str()), 0);
  EXPECT_EQ(quarrow_page(pdf.c_str(), 1, dir.c_str()), 0);
  EXPECT_EQ(quarrow_count(pdf.c_str()), 0);
  EXPECT_STREQ(quarrow_info(pdf.c_str()), "[]");
  EXPECT_STREQ(quarrow_last_error(), "");
}

// Since the output directory is made only after the document has loaded, a failed load must leave
// nothing behind. The directory is a level that does not exist yet, and both entry points are
// tried.
TEST(Operations, LoadFailureLeavesNoDirectory) {
  std::string dir = pdfw::temp_dir("loadfail") + "/made";
  EXPECT_EQ(quarrow_all("/nonexistent/y.pdf", dir.c_str()), -1);
  EXPECT_STREQ(quarrow_last_error(), "cannot open /nonexistent/y.pdf: No such file or directory");
  EXPECT_FALSE(exists(dir));
  EXPECT_EQ(quarrow_page("/nonexistent/y.pdf", 1, dir.c_str()), -1);
  EXPECT_FALSE(exists(dir));
}

TEST(Operations, OutputDirectoryThatIsAFileIsRefused) {
  std::string file = pdfw::temp_file("plain", "x");
  EXPECT_EQ(quarrow_all(two_page_pdf().c_str(), file.c_str()), -1);
  EXPECT_EQ(std::string(quarrow_last_error()),
            "Failed to create output directory: " + file + ": Not a directory");
}

TEST(Operations, LongOutputDirectoryIsRefusedAndTheTextCut) {
  // Each part is 201 characters with its slash. A single name of 200 is within the usual limit of
  // file systems, so the length of the whole path is what gets refused.
  std::string base = pdfw::temp_dir("long"), part = "/" + std::string(200, 'd');
  std::string dir = base;
  while (dir.size() < 1100) dir += part;
  EXPECT_EQ(quarrow_all(two_page_pdf().c_str(), dir.c_str()), -1);
  std::string want = "output directory path too long: " + dir;
  // The directory alone has at least 1100 characters, so the message is certain to be longer than
  // the 1023 that the error text holds. It must be cut there, keeping its beginning.
  EXPECT_EQ(std::string(quarrow_last_error()), want.substr(0, 1023));
  EXPECT_FALSE(exists(base + part));  // nothing made of a path that does not fit
}

TEST(Operations, FileThatCannotBeWrittenFailsTheCall) {
  std::string pdf = two_page_pdf();
  std::string dir = pdfw::temp_dir("blocked");
  // A directory planted under the second file's name makes that write fail for any user, where
  // removing permissions would not stop root.
  ASSERT_EQ(mkdir((dir + "/image_002.png").c_str(), 0755), 0);
  // The two trailing slashes must not appear in the message, which names the file with a single
  // one.
  EXPECT_EQ(quarrow_all(pdf.c_str(), (dir + "//").c_str()), -1);
  EXPECT_EQ(std::string(quarrow_last_error()), "Failed to write image file: " + dir +
                                                   "/image_002.png: Is a directory (1 file "
                                                   "written before it)");
  // The file written before the failure stays and is complete.
  EXPECT_EQ(pdfw::read_file(dir + "/image_001.jpg"), pdfw::tiny_jpeg(1, 1));
}

// Files are written as the images are found, over several pages: the first
// file that cannot be written ends the call, the ones before it stay and the
// message counts them, and nothing after it is written (not even by the
// whole-file fallback, which would find the unshown image 13); the same
// with several threads.
struct blocked_case {
  // The name goes into both the PDF's name and the output directory's name, which keeps the rows
  // apart, so it has to be unique in the table.
  const char *name;
  int blocked;        // the file number made unwritable
  int threads;        // of quarrow_extract; 0: quarrow_all
  const char *count;  // the message's count of the files before it
  size_t padding;     // bytes after each JPEG's end: large files are written ahead by the workers
};

class BlockedWrite : public ::testing::TestWithParam<blocked_case> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const blocked_case &c, std::ostream *os) { *os << c.name; }

TEST_P(BlockedWrite, StopsAtTheFailingFile) {
  const blocked_case &c = GetParam();
  // The padding stands after the end of the JPEG and is passed on with it, so the files written
  // are expected to contain it too.
  const std::string jpeg = pdfw::tiny_jpeg(1, 1) + std::string(c.padding, '\0');
  auto image = [&](long num) {
    return stream_obj(num, "/Type /XObject /Subtype /Image /Width 1 /Height 1 /Filter /DCTDecode",
                      jpeg);
  };
  // Three files are due: 10 from the first page, then 11 and 12 from the second, which also shows
  // 10 again. Object 13 is on no page.
  const std::string pdf = pages_pdf(std::string("threepage") + c.name,
                                    {"/Resources " + xobjects("/A 10 0 R"),
                                     "/Resources " + xobjects("/A 10 0 R /B 11 0 R /C 12 0 R")},
                                    image(10) + image(11) + image(12) + image(13));
  std::string dir = pdfw::temp_dir(std::string("stop") + c.name);
  auto file = [&](int n) {
    char name[32];
    snprintf(name, sizeof name, "/image_%03d.jpg", n);
    return dir + name;
  };
  // The directory has to be planted before the call, and the write that meets it fails with the
  // system's "Is a directory".
  ASSERT_EQ(mkdir(file(c.blocked).c_str(), 0755), 0);
  if (c.threads == 0) {
    EXPECT_EQ(quarrow_all(pdf.c_str(), dir.c_str()), -1);
  } else {
    quarrow_doc *d = quarrow_open(pdf.c_str(), nullptr);
    ASSERT_NE(d, nullptr) << quarrow_last_error();
    // The size member must be set before the options are passed; the rest stay zero apart from the
    // thread count.
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = c.threads;
    EXPECT_EQ(quarrow_extract(d, dir.c_str(), &o), -1);
    quarrow_close(d);
  }
  // On the threaded path the document is already closed here, so the message must survive
  // quarrow_close. It is the same text for one thread or several, although workers may have
  // prepared later files before the failure was met.
  EXPECT_EQ(std::string(quarrow_last_error()), "Failed to write image file: " + file(c.blocked) +
                                                   ": Is a directory (" + c.count +
                                                   " written before it)");
  for (int n = 1; n < c.blocked; n++) EXPECT_EQ(pdfw::read_file(file(n)), jpeg);
  // Number 4 is included although the pages show three images, since that is the number a fourth
  // file would have taken.
  for (int n = c.blocked + 1; n <= 4; n++) EXPECT_FALSE(exists(file(n))) << n;
  // Nor does any temporary file stay, of the files that workers wrote ahead
  // of the failing one: the directory holds the files before it and the
  // planted directory alone.
  int entries = 0;
  if (DIR *d = opendir(dir.c_str())) {
    // The product of the two comparisons is 1 for any name other than "." and "..", so the sum
    // counts the real entries, hidden ones included.
    while (const dirent *e = readdir(d))
      entries += strcmp(e->d_name, ".") && strcmp(e->d_name, "..");
    closedir(d);
  }
  // There are blocked - 1 files and the planted directory, which makes exactly blocked entries:
  // for the third file, two images and one directory. If the directory could not be opened, the
  // count stays 0 and the check fails.
  EXPECT_EQ(entries, c.blocked);
}

// The same three positions run through quarrow_all and, for most of them, with four threads on
// small files. The large rows add 300,000 bytes to each image to take the path where workers write
// files early.
INSTANTIATE_TEST_SUITE_P(Cases, BlockedWrite,
                         ::testing::Values(blocked_case{"First", 1, 0, "no file", 0},
                                           blocked_case{"Second", 2, 0, "1 file", 0},
                                           blocked_case{"Third", 3, 0, "2 files", 0},
                                           blocked_case{"FirstThreads", 1, 4, "no file", 0},
                                           blocked_case{"ThirdThreads", 3, 4, "2 files", 0},
                                           blocked_case{"FirstLarge", 1, 4, "no file", 300000},
                                           blocked_case{"SecondLarge", 2, 4, "1 file", 300000},
                                           blocked_case{"ThirdLarge", 3, 4, "2 files", 300000}),
                         [](const ::testing::TestParamInfo<blocked_case> &i) {
                           return std::string(i.param.name);
                         });

TEST(Operations, LinkToADeviceIsReplacedNotFollowed) {
  std::string dir = pdfw::temp_dir("full");
  std::string name = dir + "/image_001.jpg";
  // Every write to /dev/full fails for lack of space, so following the link would make the call
  // fail. Success shows that the link itself was replaced. The test needs a system that has this
  // device.
  ASSERT_EQ(symlink("/dev/full", name.c_str()), 0);
  EXPECT_EQ(quarrow_all(two_page_pdf().c_str(), dir.c_str()), 2) << quarrow_last_error();
  struct stat st;
  // lstat does not follow links, so a link that was left in place would be seen as one and fail
  // the check for a regular file.
  ASSERT_EQ(lstat(name.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(pdfw::read_file(name), pdfw::tiny_jpeg(1, 1));
}

// Three digits are a minimum width, not a limit: 999 is followed by 1000 with no padding and no
// cut. Checking both names shows the step across the boundary.
TEST(Operations, ThousandthFileIsImage1000) {
  std::string entries, extra;
  for (int i = 0; i < 1000; i++) {
    entries += "/I" + std::to_string(i) + " " + std::to_string(100 + i) + " 0 R ";
    extra += jpeg_image(100 + i);
  }
  std::string pdf = pages_pdf("thousand", {"/Resources " + xobjects(entries)}, extra);
  std::string dir = pdfw::temp_dir("thousand");
  ASSERT_EQ(quarrow_all(pdf.c_str(), dir.c_str()), 1000) << quarrow_last_error();
  EXPECT_TRUE(exists(dir + "/image_999.jpg"));
  EXPECT_TRUE(exists(dir + "/image_1000.jpg"));
}

// Every byte of a fixture with each kind of image flipped, zeroed and cut
// off: each call gives a count or -1 with a reason.
TEST(Operations, MutatedFilesGiveACountOrAReason) {
  // Two rows of two RGB pixels, the first filtered with type 1 and the second with type 4, so the
  // damaged files reach the predictor code as well.
  std::string rgb_pred =
      png_filter(std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xA0\xB0\xC0", 12), 6, 3, {1, 4});
  // The fixture mixes filters, an Indexed CMYK palette, a soft mask, an image mask and a Form, so
  // that damage can land in many parts of the reader. Images 4, 5 and 6 are on the page and 9 is
  // inside Form 8. Object 7 is the soft mask of 5 and no image of its own.
  Pdf pdf = pdfw::one_page(xobjects("/J 4 0 R /P 5 0 R /X 6 0 R /F 8 0 R"));
  pdf.stream(4, "/Type /XObject /Subtype /Image /Width 2 /Height 2 /Filter [/A85 /DCTDecode]",
             pdfw::a85(pdfw::tiny_jpeg(2, 2)));
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceRGB /SMask 7 0 "
             "R /Filter /FlateDecode "
             "/DecodeParms << /Predictor 15 >>",
             pdfw::zlib_compress(rgb_pred));
  pdf.stream(6,
             "/Type /XObject /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace "
             "[/Indexed /DeviceCMYK 3 <00000000 FF000000 00FF0000 0000FF00>]",
             "\x1B");
  pdf.stream(7, "/Width 2 /Height 2 /BitsPerComponent 8 /Filter /AHx", "00 40 80 FF>");
  pdf.raw(form(8, xobjects("/I 9 0 R")));
  pdf.stream(9,
             "/Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Filter /LZWDecode",
             lzw_literals("\x0F"));
  pdfw::finish(pdf);
  // The intact file must give all four images first. Otherwise the variants might all fail early
  // for the same reason and show little.
  ASSERT_EQ(quarrow_count(pdfw::temp_file("good.pdf", pdf.bytes).c_str()), 4)
      << quarrow_last_error();
  std::string path = pdfw::temp_file("mutated.pdf", "");
  // The lambda returns nothing, which ASSERT_NE needs; a failed assertion leaves the lambda and
  // not the test. The same path is overwritten for every variant.
  auto check = [&](const std::string &bytes, size_t where) {
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
    int n = quarrow_count(path.c_str());
    // The error text must agree with the result in both directions: a reason with -1, and no text
    // with a count, even when that count is 0 or lower than 4.
    if (n < 0)
      EXPECT_STRNE(quarrow_last_error(), "") << "at " << where;
    else
      EXPECT_STREQ(quarrow_last_error(), "") << "at " << where;
  };
  for (size_t i = 0; i < pdf.bytes.size(); i++) {
    std::string b = pdf.bytes;
    // Inverting all eight bits changes the byte whatever it was, which zeroing does not do for a
    // byte that is already 0.
    b[i] = (char)~b[i];
    check(b, i);
    // This replaces the inverted byte, so the variant still differs from the intact file in one
    // place at most.
    b[i] = 0;
    check(b, i);
    // Keeps the first i bytes, so the run starts with an empty file and ends with one that lacks
    // its last byte.
    check(pdf.bytes.substr(0, i), i);
  }
}
