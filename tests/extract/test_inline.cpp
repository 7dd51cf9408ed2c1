// Inline images (BI ... ID ... EI) through the exported operations: each
// written exactly as the same image stored as an XObject; abbreviations,
// named colour spaces, data holding "EI", DCT pass-through; the order on a
// page (XObjects, then the page's content, then each Form's); never
// de-duplicated; glyph procedures of Type 3 fonts left alone; the handle
// API listing and encoding them.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <quarrow.h>

#include "pdfwriter.h"
#include "pngread.h"
#include "native_expect.h"

using pdfw::Pdf;

namespace {

// Both strings are pasted into the document as they stand: resources must be a whole dictionary
// with its << and >>, and content is the page's operators, stored without a filter.
struct page_spec {
  std::string resources;
  std::string content;
};

// Catalog 1, pages 2, page i as object 10 + 2i with its content 11 + 2i;
// more objects written by `more` (numbers from 4 to 9 and from 30).
template <typename F>
std::string pages_doc(const std::vector<page_spec> &pages, F more) {
  // Two pages give objects 10 and 12 with contents 11 and 13. Ten pages fill 10 to 29, so an
  // eleventh would take number 30, which the tests use for an object of their own.
  Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages.size(); i++) kids += std::to_string(10 + 2 * i) + " 0 R ";
  pdf.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>");
  more(pdf);
  for (size_t i = 0; i < pages.size(); i++) {
    pdf.obj((long)(10 + 2 * i), "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Resources " +
                                    pages[i].resources + " /Contents " +
                                    std::to_string(11 + 2 * i) + " 0 R >>");
    pdf.stream((long)(11 + 2 * i), "", pages[i].content);
  }
  return pdfw::finish(pdf).bytes;
}

std::string pages_doc(const std::vector<page_spec> &pages) {
  // The empty callback keeps one builder for both forms, for documents that need nothing beyond
  // their pages.
  return pages_doc(pages, [](Pdf &) {});
}

// Every image of the document through the handle API.
struct listed {
  // The results of one image. The bytes are a copy, so they outlive the library's buffer and the
  // closed document.
  quarrow_image_info info = {};
  // What quarrow_image_encode returned. Unless it is 0, bytes stays empty.
  int rc;
  std::string bytes;
};

// A document that does not open gives an empty list, so a caller's check of the size or the widths
// reports it. Entries keep the library's index order, which the order tests rely on.
std::vector<listed> list_all(const std::string &pdf) {
  std::vector<listed> out;
  quarrow_doc *d = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  if (!d) return out;
  int n = quarrow_image_count(d);
  for (int i = 0; i < n; i++) {
    listed l;
    // Clearing has to come before size is set, or it would wipe the size that quarrow_image_get is
    // handed.
    memset(&l.info, 0, sizeof l.info);
    l.info.size = sizeof l.info;
    quarrow_image_get(d, i, &l.info);
    unsigned char *p = nullptr;
    size_t len = 0;
    l.rc = quarrow_image_encode(d, i, &p, &len);
    // The encoder's buffer holds binary data, so it is copied by its length and not as a C string,
    // before quarrow_free releases it.
    if (l.rc == 0) l.bytes.assign((const char *)p, len);
    // Each image encoded as PNG also goes through expect_native, so every test that lists a
    // document runs that check too. JPEG files are left out of it.
    if (l.rc == 0 && !strcmp(l.info.type, "png")) expect_native(d, i, l.info, l.bytes);
    quarrow_free(p);
    out.push_back(l);
  }
  quarrow_close(d);
  return out;
}

// ---- Each inline image equals the same image as an XObject ----

struct same_case {
  // Becomes the last part of the test's name, so it must be unique in the suite and hold only
  // letters, digits and underscores, as GoogleTest requires.
  const char *name;
  std::string inline_dict;  // between BI and ID
  // Also the XObject's stream data, byte for byte. Its length is the stored size expected of the
  // inline image.
  std::string data;         // between ID and EI
  std::string xobject;      // the XObject's entries
  std::string colorspaces;  // the page's /ColorSpace resource entries, or ""; the XObject
                            // names the space itself (a name is the content's alone)
  const char *type;
  // Kept last with a default, so that a case names it only when it needs another line ending.
  const char *eol = "\n";  // between the data and EI
};

class InlineLikeXObject : public ::testing::TestWithParam<same_case> {};
// GoogleTest finds this by argument lookup and prints the case's name in messages in place of a
// dump of the struct.
[[maybe_unused]] static void PrintTo(const same_case &c, std::ostream *os) { *os << c.name; }

TEST_P(InlineLikeXObject, SameFile) {
  const same_case &c = GetParam();
  // The same entries go into the page resources of both documents. Only the inline image looks its
  // space up there, while the XObject spells the space out or refers to object 30.
  std::string cs = c.colorspaces.empty() ? "" : " /ColorSpace << " + c.colorspaces + " >>";
  // Exactly one space follows ID and is not data. Operators go on after EI, so the end of the
  // image has to be found inside running content and not at the end of the stream.
  std::string inl = pages_doc({{"<<" + cs + " >>", "q 10 0 0 10 0 0 cm\nBI " + c.inline_dict +
                                                       " ID " + c.data + c.eol + "EI Q\n"}},
                              [&](Pdf &pdf) { pdf.obj(30, "/DeviceRGB"); });
  std::string xo =
      pages_doc({{"<< /XObject << /Im1 4 0 R >>" + cs + " >>", "/Im1 Do\n"}}, [&](Pdf &pdf) {
        pdf.stream(4, "/Type /XObject /Subtype /Image " + c.xobject, c.data);
        // Both documents hold object 30, so that the case giving its colour space by reference
        // resolves to the same object in each. The other cases leave it unused.
        pdf.obj(30, "/DeviceRGB");
      });
  std::vector<listed> a = list_all(inl), b = list_all(xo);
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].rc, 0) << quarrow_last_error();
  EXPECT_STREQ(a[0].info.type, c.type);
  EXPECT_EQ(a[0].info.is_inline, 1);
  // An inline image has no object number of its own, and 0 stands for that.
  EXPECT_EQ(a[0].info.object, 0);
  EXPECT_EQ(a[0].info.page, 1);
  // Neither the space after ID nor the line ending before EI may count: with CR LF a wrong end
  // would make this two bytes too large.
  EXPECT_EQ(a[0].info.stored_size, c.data.size());
  EXPECT_EQ(a[0].info.width, b[0].info.width);
  EXPECT_EQ(a[0].info.height, b[0].info.height);
  // Names are compared with the XObject's, so a short form such as /G or /Fl must be reported just
  // as the full name is.
  EXPECT_STREQ(a[0].info.colorspace, b[0].info.colorspace);
  EXPECT_STREQ(a[0].info.filters, b[0].info.filters);
  // Two failed encodings would both be empty and compare equal, so the inline one must hold
  // something before the comparison means anything.
  EXPECT_FALSE(a[0].bytes.empty());
  // Compared inside EXPECT_TRUE so that a failure does not print two binary files.
  EXPECT_TRUE(a[0].bytes == b[0].bytes);
}

// Bytes 11, 48, 85, 122 and so on, modulo 256. As 37 is odd, the first 256 are all different, and
// a shorter run is the start of a longer one, so a shifted or cut image shows.
std::string grey(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += char(i * 37 + 11);
  return s;
}

// Data lengths must fit the dictionaries. Byte 1b at 2 bits is the indices 0, 1, 2, 3, the last
// one past the palette's highest index, 2. A mask 9 wide takes two bytes a row, so two rows take
// four. In the run-length data fc is 252, and 257 - 252 = 5 copies of 07, then 80 ends it. " EI Q
// " is 2 pixels of 3 bytes. /I means Interpolate as a key but Indexed inside a colour space array;
// the XObject omits Interpolate, so it must not change the file.
INSTANTIATE_TEST_SUITE_P(
    Features, InlineLikeXObject,
    ::testing::Values(
        same_case{"FullKeys", "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray",
                  grey(6), "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "",
                  "png"},
        same_case{"Abbreviated", "/W 3 /H 2 /BPC 8 /CS /G", grey(6),
                  "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray", "", "png"},
        same_case{"Rgb", "/W 2 /H 2 /BPC 8 /CS /RGB", grey(12),
                  "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceRGB", "", "png"},
        same_case{"Cmyk", "/W 2 /H 1 /BPC 8 /CS /CMYK", grey(8),
                  "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceCMYK", "", "png"},
        same_case{"IndexedAbbreviated", "/W 4 /H 1 /BPC 2 /CS [/I /RGB 2 <ff000000ff000000ff>]",
                  "\x1b",
                  "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed "
                  "/DeviceRGB 2 <ff000000ff000000ff>]",
                  "", "png"},
        same_case{"DecodeAndInterpolate", "/W 3 /H 2 /BPC 8 /CS /G /D [1 0] /I true", grey(6),
                  "/Width 3 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Decode [1 0]",
                  "", "png"},
        same_case{"ImageMask", "/W 9 /H 2 /IM true", "\xa5\x80\x3c\x01",
                  "/Width 9 /Height 2 /ImageMask true", "", "png"},
        same_case{"AsciiHex", "/W 2 /H 2 /BPC 8 /CS /G /F /AHx", "0a1b2c3d>",
                  "/Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter "
                  "/ASCIIHexDecode",
                  "", "png"},
        same_case{"Ascii85Flate", "/W 4 /H 3 /BPC 8 /CS /G /F [/A85 /Fl]",
                  pdfw::a85(pdfw::zlib_compress(grey(12))),
                  "/Width 4 /Height 3 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter "
                  "[/ASCII85Decode /FlateDecode]",
                  "", "png"},
        same_case{"FlateWithParms", "/W 4 /H 1 /BPC 8 /CS /G /F /Fl /DP << /Predictor 1 >>",
                  pdfw::zlib_compress(grey(4)),
                  "/Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter "
                  "/FlateDecode /DecodeParms << /Predictor 1 >>",
                  "", "png"},
        same_case{"RunLength", "/W 5 /H 1 /BPC 8 /CS /G /F /RL", std::string("\xfc\x07\x80", 3),
                  "/Width 5 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray /Filter "
                  "/RunLengthDecode",
                  "", "png"},
        same_case{"DctPassesThrough", "/W 8 /H 8 /BPC 8 /CS /RGB /F /DCT", pdfw::tiny_jpeg(8, 8),
                  "/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter "
                  "/DCTDecode",
                  "", "jpeg"},
        // CR LF before EI ends the line, not the JPEG file.
        same_case{"DctCrLf", "/W 8 /H 8 /BPC 8 /CS /RGB /F /DCT", pdfw::tiny_jpeg(8, 8),
                  "/Width 8 /Height 8 /BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter "
                  "/DCTDecode",
                  "", "jpeg", "\r\n"},
        same_case{"NamedIndexed", "/W 4 /H 1 /BPC 2 /CS /CS0", "\x1b",
                  "/Width 4 /Height 1 /BitsPerComponent 2 /ColorSpace [/Indexed /DeviceRGB 2 "
                  "<ff000000ff000000ff>]",
                  "/CS0 [/Indexed /DeviceRGB 2 <ff000000ff000000ff>]", "png"},
        same_case{"NamedByReference", "/W 2 /H 1 /BPC 8 /CS /CS1", grey(6),
                  "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace 30 0 R", "/CS1 30 0 R",
                  "png"},
        // Unfiltered data of a named RGB space holding " EI ": the size gives the end.
        same_case{"NamedSpaceDataHoldsEI", "/W 2 /H 1 /BPC 8 /CS /CS0", " EI Q ",
                  "/Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace [/CalRGB << /WhitePoint "
                  "[0.9505 1 1.089] >>]",
                  "/CS0 [/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", "png"},
        same_case{"LengthGivenDataHoldsEI", "/W 7 /H 1 /BPC 8 /CS /G /L 7", "a EI b ",
                  "/Width 7 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray", "", "png"}),
    [](const ::testing::TestParamInfo<same_case> &i) { return std::string(i.param.name); });

// ---- Order, Forms, glyph procedures, repetition ----

// A grey inline image of width w, 1 row: its width tells it apart.
std::string inline_image(int w) {
  // No length is given in the dictionary: w pixels of 8 bits in one row make exactly the w bytes
  // that grey returns.
  return "BI /W " + std::to_string(w) + " /H 1 /BPC 8 /CS /G ID " + grey(w) + "\nEI\n";
}

// Only the entries are made here. The caller must pass grey(w) with the same w as data, or the
// stream would not fit the width.
std::string xobject_image(int w) {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) +
         " /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray";
}

// Turns a list into one comparable vector that shows order and kind at once: an inline image of
// width 3 gives -3, an XObject of width 2 gives 2.
std::vector<int> widths(const std::vector<listed> &l) {
  std::vector<int> w;
  for (const listed &e : l) w.push_back(e.info.width * (e.info.is_inline ? -1 : 1));
  return w;
}

// Negative widths are inline images.
TEST(InlineOrder, XObjectsThenPageContentThenForms) {
  // The resources name Fm1, Im1, Fm2 while the content draws Fm2, Im1, Fm1, so an order taken from
  // drawing would differ from the expected one. Every width is used once, which makes each
  // position in the result unambiguous.
  std::string pdf = pages_doc(
      {{"<< /XObject << /Fm1 5 0 R /Im1 4 0 R /Fm2 7 0 R >> >>",
        inline_image(3) + "/Fm2 Do /Im1 Do /Fm1 Do\n" + inline_image(4)}},
      [](Pdf &w) {
        w.stream(4, xobject_image(2), grey(2));
        // The Form draws its XObject between two inline images, yet that XObject, width 9, must
        // come before all inline images and the Form's own two must stay together.
        w.stream(5,
                 "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im2 "
                 "6 0 R >> >>",
                 inline_image(5) + "/Im2 Do\n" + inline_image(6));
        w.stream(6, xobject_image(9), grey(9));
        // A compressed Form with its own colour space.
        w.stream(7,
                 "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Filter /FlateDecode "
                 "/Resources << /ColorSpace << /Cs [/Indexed /DeviceGray 255 <" +
                     pdfw::hex(grey(256)) + ">] >> >>",
                 pdfw::zlib_compress("BI /W 7 /H 1 /BPC 8 /CS /Cs ID " + grey(7) + "\nEI\n"));
      });
  std::vector<listed> l = list_all(pdf);
  // XObjects in resources order (Form 5's image inside it), then the page's
  // inline images, then Form 5's, then Form 7's.
  EXPECT_EQ(widths(l), (std::vector<int>{9, 2, -3, -4, -5, -6, -7}));
  for (const listed &e : l) EXPECT_EQ(e.rc, 0) << e.info.width;
  // The last image names /Cs, which only its Form's resources define, so this shows that the name
  // is looked up there and not in the page's.
  EXPECT_STREQ(l.back().info.colorspace, "Indexed");

  // The files of quarrow_all are the same images in the same order.
  std::string path = pdfw::temp_file("order.pdf", pdf);
  std::string dir = pdfw::temp_dir("order_out");
  ASSERT_EQ(quarrow_all(path.c_str(), dir.c_str()), 7) << quarrow_last_error();
  for (size_t i = 0; i < l.size(); i++) {
    char name[32];
    // Files are numbered from 1 with three digits, so l[0] is image_001.png.
    snprintf(name, sizeof name, "/image_%03zu.png", i + 1);
    EXPECT_TRUE(pdfw::read_file(dir + name) == l[i].bytes) << name;
    std::remove((dir + name).c_str());
  }
  // On POSIX systems a directory can be removed only when empty, hence the removal of each file in
  // the loop.
  std::remove(dir.c_str());
  EXPECT_EQ(quarrow_count(path.c_str()), 7);
  const char *json = quarrow_info(path.c_str());
  ASSERT_NE(json, nullptr);
  // The match starts at the opening brace, so page must be the first key. Width 7 belongs to the
  // compressed Form, whose image is reported under the page that draws it.
  EXPECT_NE(std::string(json).find("{\"page\":1,\"width\":7,\"height\":1,\"type\":\"png\""),
            std::string::npos);
  std::remove(path.c_str());
}

TEST(InlineOrder, NeverDeduplicated) {
  // Two kinds of repetition: the same image written twice in page 1's content, and one Form drawn
  // by both pages. Each occurrence must count, which makes four images from two different ones.
  std::string pdf =
      pages_doc({{"<< /XObject << /Fm 5 0 R >> >>", inline_image(3) + inline_image(3) + "/Fm Do\n"},
                 {"<< /XObject << /Fm 5 0 R >> >>", "/Fm Do\n"}},
                [](Pdf &w) {
                  w.stream(5, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << >>",
                           inline_image(4));
                });
  std::vector<listed> l = list_all(pdf);
  ASSERT_EQ(widths(l), (std::vector<int>{-3, -3, -4, -4}));
  EXPECT_TRUE(l[0].bytes == l[1].bytes);
  // The Form's image is listed again under the second page, though its stream is the same object.
  EXPECT_EQ(l[3].info.page, 2);
  EXPECT_EQ(l[3].rc, 0);

  std::string path = pdfw::temp_file("dedupe.pdf", pdf);
  std::string dir = pdfw::temp_dir("dedupe_out");
  ASSERT_EQ(quarrow_all(path.c_str(), dir.c_str()), 4);
  EXPECT_EQ(pdfw::read_file(dir + "/image_001.png"), pdfw::read_file(dir + "/image_002.png"));
  // All four files go before the single-page call, which numbers from 001 again. A file left over
  // from the first call could otherwise be mistaken for its result.
  for (int i = 1; i <= 4; i++)
    std::remove((dir + "/image_00" + std::to_string(i) + ".png").c_str());
  // One page: its own inline images, the Form's included.
  ASSERT_EQ(quarrow_page(path.c_str(), 2, dir.c_str()), 1);
  EXPECT_TRUE(pdfw::read_file(dir + "/image_001.png") == l[3].bytes);
  std::remove((dir + "/image_001.png").c_str());
  std::remove(dir.c_str());
  std::remove(path.c_str());
}

TEST(InlineOrder, Type3GlyphProceduresNotVisited) {
  std::string pdf = pages_doc(
      {{"<< /Font << /T3 5 0 R >> /XObject << /Im 4 0 R >> >>", "BT /T3 12 Tf (g) Tj ET /Im Do\n"}},
      [](Pdf &w) {
        w.stream(4, xobject_image(2), grey(2));
        // Code 103 is the letter g that the page shows, so the glyph is really used by the content
        // and not merely present in the font.
        w.obj(5,
              "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1 1] /FontMatrix [1 0 0 1 0 0] "
              "/CharProcs << /g 6 0 R >> /Encoding << /Differences [103 /g] >> /FirstChar 103 "
              "/LastChar 103 /Widths [1] /Resources << >> >>");
        w.stream(6, "", "1 0 0 0 1 1 d1\n" + inline_image(5));
      });
  std::vector<listed> l = list_all(pdf);
  // Had the glyph procedure been visited, its inline image would add -5 to the list.
  EXPECT_EQ(widths(l), (std::vector<int>{2}));
}

TEST(InlineOrder, LeftOutInlineImagesAreListedWithTheReason) {
  // /L 3 tells where the data end although their filter is not decoded. The image after it shows
  // that reading goes on behind one that is left out.
  std::string pdf = pages_doc(
      {{"<< >>", "BI /W 8 /H 8 /BPC 1 /CS /G /F /Crypt /L 3 ID abc\nEI\n" + inline_image(2)}});
  std::vector<listed> l = list_all(pdf);
  // The image left out keeps its place and its width in the list, so the indices of later images
  // do not shift.
  ASSERT_EQ(widths(l), (std::vector<int>{-8, -2}));
  EXPECT_STREQ(l[0].info.skipped, "Crypt is not supported");
  EXPECT_EQ(l[0].rc, -1);
  EXPECT_EQ(l[1].rc, 0);
}

}  // namespace
