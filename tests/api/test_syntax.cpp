// PDF syntax as writers and damaged files spell it, read the same way in
// every stream and dictionary: each document below shows its images, and
// extraction, the count and the listing agree on them.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <functional>
#include <string>
#include <vector>

#include "pdfwriter.h"

namespace {

// A 2 x 2 grey inline image drawn by a page's content.
const std::string k_inline =
    "q 2 0 0 2 0 0 cm BI /W 2 /H 2 /BPC 8 /CS /G ID \x10\x20\x30\x40 EI Q\n";

// A 1 x 1 grey image XObject as object 5.
const std::string k_image_dict =
    "/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace "
    "/DeviceGray";

// LZW of a short text (below 250 bytes) as 9-bit literal codes between a
// clear code and the end-of-data code: valid data whatever the text holds,
// since no code reaches the wider widths.
std::string lzw_literals(const std::string &text) {
  std::string out;
  uint32_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t code) {
    acc = acc << 9 | code;
    bits += 9;
    while (bits >= 8) {
      out += char(acc >> (bits - 8) & 0xFF);
      bits -= 8;
    }
  };
  put(256);
  for (unsigned char c : text) put(c);
  put(257);
  if (bits) out += char(acc << (8 - bits) & 0xFF);
  return out;
}

// text as one PNG-predicted row of Sub differences (filter type 1).
std::string png_sub_row(const std::string &text) {
  std::string row(1, '\x01');
  for (size_t i = 0; i < text.size(); i++)
    row += char((unsigned char)text[i] - (i ? (unsigned char)text[i - 1] : 0));
  return row;
}

// The objects after the page, written by the test's writer.
using objects = std::function<void(pdfw::Pdf &)>;

// Objects 1 (catalog), 2 (pages) and 3 (page) as given, then the rest, with
// a cross-reference table.
std::string doc(const std::string &catalog, const std::string &pages, const std::string &page,
                const objects &rest) {
  pdfw::Pdf p;
  p.header("1.7");
  p.obj(1, catalog);
  p.obj(2, pages);
  if (!page.empty()) p.obj(3, page);
  rest(p);
  return p.xref_table("/Root 1 0 R").bytes;
}

const std::string k_catalog = "<< /Type /Catalog /Pages 2 0 R >>";
const std::string k_pages = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";

struct syntax_case {
  const char *name;
  std::string pdf;
  int images;  // what extraction writes
};

void PrintTo(const syntax_case &c, std::ostream *os) { *os << c.name; }

std::vector<syntax_case> cases() {
  const std::string page = "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>";
  const objects plain = [](pdfw::Pdf &p) { p.stream(4, "", k_inline); };
  const objects image = [](pdfw::Pdf &p) { p.stream(5, k_image_dict, "\x80"); };
  // Content stream 4 of data under the filter entries.
  auto content = [](const std::string &filter, const std::string &data) -> objects {
    return [=](pdfw::Pdf &p) { p.stream(4, filter, data); };
  };
  return {
      {"annots_inline_before_contents",
       doc(k_catalog, k_pages,
           "<< /Type /Page /Parent 2 0 R /Annots [<< /Subtype /Text /Contents (note) >>] "
           "/Contents 4 0 R >>",
           plain),
       1},
      {"content_ascii_hex",
       doc(k_catalog, k_pages, page, content("/Filter /ASCIIHexDecode", pdfw::hex(k_inline) + ">")),
       1},
      {"content_ascii85_flate",
       doc(k_catalog, k_pages, page,
           content("/Filter [/ASCII85Decode /FlateDecode]",
                   pdfw::a85(pdfw::zlib_compress(k_inline)))),
       1},
      {"content_array_of_lzw_streams",
       doc(k_catalog, k_pages, "<< /Type /Page /Parent 2 0 R /Contents [6 0 R 4 0 R] >>",
           [](pdfw::Pdf &p) {
             p.stream(4, "/Filter /LZWDecode", lzw_literals(k_inline));
             p.stream(6, "/Filter /LZW", lzw_literals("q Q\n"));
           }),
       1},
      {"content_flate_with_png_predictor",
       doc(k_catalog, k_pages, page,
           content("/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns " +
                       std::to_string(k_inline.size()) + " >>",
                   pdfw::zlib_compress(png_sub_row(k_inline)))),
       1},
      {"kids_inline_page_falls_back_to_the_file",
       doc(k_catalog, "<< /Type /Pages /Kids [<< /Type /Page >>] /Count 1 >>", "", image), 1},
      {"empty_tree_falls_back_to_the_file",
       doc(k_catalog, "<< /Type /Pages /Kids [] /Count 0 >>", "", image), 1},
      {"comments_with_delimiters_in_dictionaries",
       doc("<< /Type /Catalog % the root (see << below\n/Pages 2 0 R % >> ends nothing\n>>",
           "<< /Type /Pages % /Kids [9 0 R]\n/Kids [3 0 R] /Count 1 >>",
           "<< /Type /Page % (\n/Parent 2 0 R /Contents 4 0 R >>", plain),
       1},
      {"comment_between_dictionary_and_stream",
       doc(k_catalog, k_pages,
           "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /I 5 0 R >> >> >>",
           [](pdfw::Pdf &p) {
             p.stream_raw(5, "<< " + k_image_dict + " /Length 1 >>", "\x80", "\n",
                          "\n% written by hand\n");
           }),
       1},
  };
}

class Syntax : public ::testing::TestWithParam<syntax_case> {};

TEST_P(Syntax, EveryImageIsFound) {
  const syntax_case &c = GetParam();
  std::string path = pdfw::temp_file(std::string(c.name) + ".pdf", c.pdf);
  std::string out = pdfw::temp_dir(c.name);
  EXPECT_EQ(quarrow_all(path.c_str(), out.c_str()), c.images) << quarrow_last_error();
  EXPECT_EQ(quarrow_count(path.c_str()), c.images) << quarrow_last_error();
  quarrow_doc *d = quarrow_open(path.c_str(), nullptr);
  ASSERT_NE(d, nullptr) << quarrow_last_error();
  int typed = 0;
  for (int i = 0; i < quarrow_image_count(d); i++) {
    quarrow_image_info info = {};
    info.size = sizeof info;
    ASSERT_EQ(quarrow_image_get(d, i, &info), 0);
    typed += info.type[0] != 0;
  }
  EXPECT_EQ(typed, c.images);
  quarrow_close(d);
}

INSTANTIATE_TEST_SUITE_P(Cases, Syntax, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<syntax_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
