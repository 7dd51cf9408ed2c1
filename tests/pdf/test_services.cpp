// Tests of the stream, page-content and resource services.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/services.h"
#include "pdf/buf.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Stream data and page content

struct ContentDoc {
  std::string bytes;
  Doc *d;
  // Both arguments are spliced in verbatim, so a case can make /Contents a reference, an array, an
  // inline stream or a bare name. The page is object 3 and the sole kid, which makes it page index
  // 0. Each extra must be a complete object ending in a newline.
  explicit ContentDoc(const std::string &contents, const std::vector<std::string> &extra) {
    bytes =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
        "3 0 obj << /Type /Page /Contents " +
        contents + " >> endobj\n";
    for (auto &e : extra) bytes += e;
    d = new Doc(bytes);
  }
  // The fixture owns d, so use it in place; a copy would delete the same Doc twice.
  ~ContentDoc() { delete d; }
  bool inside(const uint8_t *p) const { return p >= d->d.data && p < d->d.data + d->d.size; }
};

// /Length counts data alone, not the newline before endstream: data "q Q" is written with /Length
// 3.
std::string sobj(int n, const std::string &entries, const std::string &data) {
  return std::to_string(n) + " 0 obj << " + entries + " /Length " + std::to_string(data.size()) +
         " >> stream\n" + data + "\nendstream\nendobj\n";
}

// Every case gets the same objects 12 to 18, while number 9 is left undefined to act as the
// missing member. The "array" row shows that streams are joined with no separator: "q Q" and "1 0
// 0 1 cm" give "q Q1 0 0 1 cm".
TEST(PageContent, Forms) {
  std::string z = pdfw::zlib_compress("BT (hi) Tj ET");
  struct {
    const char *name;
    std::string contents;
    int ok;
    std::string want;
  } cases[] = {
      {"ref_plain", "12 0 R", 1, "q Q"},
      {"ref_flate", "14 0 R", 1, "BT (hi) Tj ET"},
      {"ref_hex", "15 0 R", 1, "AB"},
      {"array", "[12 0 R 13 0 R]", 1, "q Q1 0 0 1 cm"},
      {"array_missing_member", "[9 0 R 13 0 R]", 1, "1 0 0 1 cm"},
      {"array_nothing", "[9 0 R]", 0, ""},
      {"array_empty", "[]", 0, ""},
      {"array_zero", "[0 0 R]", 0, ""},
      {"ref_lzw", "18 0 R", 1, "q Q"},
      {"ref_zero", "0 0 R", 0, ""},
      {"ref_to_array", "16 0 R", 1, "q Q"},
      {"inline_crlf", "<< /Length 5 >> stream\r\nhello endstream", 1, "hello"},
      {"inline_lf", "<< /Length 5 >> stream\nhello endstream", 1, "hello"},
      {"inline_indirect", "<< /Length 17 0 R >> stream\nhello endstream", 1, "hello"},
      {"inline_too_long", "<< /Length 500 >> stream\nhello endstream", 0, ""},
      {"name", "/X", 0, ""},
  };
  for (auto &c : cases) {
    // The "inline_too_long" case needs fewer than 500 bytes after its stream keyword. These extras
    // bring the total to roughly 430, so adding another object here could make that length fit and
    // change the result.
    ContentDoc cd(
        c.contents,
        {sobj(12, "", "q Q"), sobj(13, "", "1 0 0 1 cm"), sobj(14, "/Filter /FlateDecode", z),
         sobj(15, "/Filter /ASCIIHexDecode", "4142>"), "16 0 obj [12 0 R] endobj\n",
         "17 0 obj 5 endobj\n",
         sobj(18, "/Filter /LZWDecode", pdfw::bytes({0x80, 0x1C, 0x44, 0x05, 0x18, 0x08}))});
    ASSERT_EQ(cd.d->ok, 1) << c.name << pdfcore_last_error();
    uint8_t *out = nullptr;
    int64_t n = -1;
    int r = pdfcore_page_content(&cd.d->d, 0, &out, &n);
    EXPECT_EQ(r, c.ok) << c.name;
    if (!r) continue;
    EXPECT_EQ(std::string((const char *)out, n), c.want) << c.name;
    EXPECT_FALSE(cd.inside(out)) << c.name;  // a block of its own, every stream decoded
    // The terminating zero lies just past the content and is not counted in n.
    EXPECT_EQ(out[n], 0) << c.name;
    free(out);
  }
}

TEST(PageContent, IndexAndMissingPageMessages) {
  ContentDoc cd("12 0 R", {sobj(12, "", "q Q")});
  ASSERT_EQ(cd.d->ok, 1);
  // The outputs start with recognisable values, so the check for 77 below proves that a rejected
  // index leaves the length untouched.
  uint8_t *out = (uint8_t *)&cd;
  int64_t n = 77;
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, 1, &out, &n), 0);
  EXPECT_STREQ(pdfcore_last_error(), "page index out of range");
  EXPECT_EQ(n, 77);
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, -1, &out, &n), 0);
  // Redirecting the parsed page entry to an undefined object lets index 0 pass the range check and
  // fail at the object lookup instead.
  cd.d->d.pages.items[0].obj_num = 99;
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, 0, &out, &n), 0);
  EXPECT_STREQ(pdfcore_last_error(), "page object 99 missing");
  EXPECT_EQ(pdfcore_page_resources(&cd.d->d, 0), nullptr);
}

TEST(DecodedStream, CapacityLimitAndStaticBuffer) {
  // By that formula the stored stream must stay under 14,796 bytes for 300000 to exceed the limit;
  // a run of one letter deflates far below that.
  std::string big(300000, 'a');  // inflates to far more than 20 x stored + 4096
  std::string small = "0123456789";
  ContentDoc cd("12 0 R", {sobj(12, "/Filter /FlateDecode", pdfw::zlib_compress(big)),
                           sobj(13, "/Filter /FlateDecode", pdfw::zlib_compress(small)),
                           sobj(14, "/Filter /FlateDecode", pdfw::zlib_compress("second"))});
  ASSERT_EQ(cd.d->ok, 1);
  const pdfcore_doc &d = cd.d->d;
  int64_t n = 0;
  pdf_buf b{};
  pdf_buf_str(&b, "keep");
  EXPECT_EQ(pdf_decoded_stream_into(cd.d->find(12), d.data, d.size, &b, &n), nullptr);
  EXPECT_STREQ(b.data, "keep");  // a failed inflation leaves the length
  // Decoding appends to the buffer: the result points just after "keep" and n is 10, while the
  // buffer holds 14 characters.
  const uint8_t *r = pdf_decoded_stream_into(cd.d->find(13), d.data, d.size, &b, &n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string((const char *)r, n), small);
  EXPECT_STREQ(b.data, "keep0123456789");
  pdf_buf_free(&b);
  const uint8_t *first = pdfcore_decoded_stream(cd.d->find(13), d.data, d.size, &n);
  ASSERT_NE(first, nullptr);
  // Compare this result before decoding again, since the next call may reuse the same storage.
  EXPECT_EQ(std::string((const char *)first, n), small);
  // The shorter output, 6 bytes after 10, would expose a length or tail left over from the
  // previous call.
  const uint8_t *second = pdfcore_decoded_stream(cd.d->find(14), d.data, d.size, &n);
  EXPECT_EQ(std::string((const char *)second, n), "second");
  EXPECT_EQ(pdfcore_decoded_stream(cd.d->find(3), d.data, d.size, &n), nullptr);  // no stream
}

// ---------------------------------------------------------------------------
// Resource dictionaries

TEST(Resources, Forms) {
  struct {
    const char *name;
    std::string res;
    const char *want;  // null: no result
  } cases[] = {
      {"direct", "<< /XObject << /Im1 5 0 R >> >>", "<< /XObject << /Im1 5 0 R >> >>"},
      {"ref", "9 0 R", "<< /Font << /F1 3 0 R >> >>"},
      {"strings", "<< /A (x\\)y(z)) >>", "<< /A (x\\)y(z)) >>"},
      {"string_then_close", "<< /A (x)>>", "<< /A (x)>>"},
      {"unclosed", "<< /A (x", nullptr},
      {"name", "/R", nullptr},
  };
  for (auto &c : cases) {
    // Object 3 comes last so that nothing after it can close the "unclosed" string, which swallows
    // the page's own ">>" as well. The /Resources on /Pages must not stand in when a case yields
    // null.
    std::string s =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] /Resources << /P 1 >> >> endobj\n"
        "9 0 obj << /Font << /F1 3 0 R >> >> endobj\n"
        "3 0 obj << /Type /Page /Resources " +
        c.res + " >> endobj\n";
    Doc d(s);
    ASSERT_EQ(d.ok, 1) << c.name;
    char *r = pdfcore_page_resources(&d.d, 0);
    if (!c.want) {
      EXPECT_EQ(r, nullptr) << c.name;
    } else {
      ASSERT_NE(r, nullptr) << c.name;
      EXPECT_STREQ(r, c.want) << c.name;
    }
    // Null cases reach this too, which free accepts.
    free(r);
  }
  // No inheritance from /Pages; an index equal to the count gives null.
  Doc d(tree({"2 0 obj << /Type /Pages /Kids [3 0 R] /Resources << /P 1 >> >> endobj",
              "3 0 obj << /Type /Page >> endobj"}));
  ASSERT_EQ(d.ok, 1);
  // A marker message shows that neither null result below reports an error, unlike the
  // page-content calls.
  pdf_set_error("before");
  EXPECT_EQ(pdfcore_page_resources(&d.d, 0), nullptr);
  EXPECT_EQ(pdfcore_page_resources(&d.d, 1), nullptr);
  EXPECT_STREQ(pdfcore_last_error(), "before");
  // Asking for object 2 directly returns the dictionary that the page did not inherit, so the
  // nulls above are not caused by unreadable resources.
  char *r = pdfcore_obj_resources(&d.d, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "<< /P 1 >>");
  free(r);
}

}  // namespace
