// Tests of the cross-reference and trailer summary.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/xref.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// The load's own cross-reference step over bytes.
void parse_xref(const uint8_t *data, int64_t size, pdf_xref *x) {
  // The scan context lives just for the parse, while the summary in x is read after it is gone.
  // The caller must release x with pdf_xref_free, also before filling it again.
  pdf_scan_ctx sc;
  pdf_scan_init(&sc, data, size);
  pdf_xref_parse(&sc, x);
  pdf_scan_free(&sc);
}

// ---------------------------------------------------------------------------
// Cross-reference and trailer

TEST(Xref, LastStartxrefAndIncrementalTrailers) {
  // Two complete sections, each with its own table and trailer, as an incremental update leaves
  // them. The second names objects 5 and 6, so values of 1 and 4 would mean that the older trailer
  // won.
  pdfw::Pdf p;
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
  p.obj(3, "<< /Type /Page >>");
  p.obj(4, "<< /Title (a) >>");
  p.xref_table("/Root 1 0 R /Info 4 0 R");
  p.obj(5, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(6, "<< /Title (b) >>");
  p.xref_table("/Root 5 0 R /Info 6 0 R");
  pdf_xref x;
  parse_xref(U(p.bytes), p.size(), &x);
  EXPECT_EQ(x.root, 5);
  EXPECT_EQ(x.info, 6);
  EXPECT_EQ(x.has_startxref, 1);
  EXPECT_EQ(x.has_header, 1);
  EXPECT_STREQ(x.version, "1.4");
  EXPECT_EQ(x.encrypted, 0);
  pdf_xref_free(&x);
}

TEST(Xref, StreamChainKeepsTheNewestRootAndStopsLoops) {
  std::string a = "%PDF-1.5\n";
  // The header line is 9 bytes long, so object 12 starts at offset 9 and its own /Prev 9 points
  // back at itself. The chain therefore runs from 13 to 12 and then stays on 12, and the /Root 1
  // found there must not replace the 7 of the newer stream.
  int64_t first = L(a);
  a += "12 0 obj << /Type /XRef /Prev 9 /Root 1 0 R >> stream\nxx\nendstream endobj\n";
  int64_t second = L(a);
  a += "13 0 obj << /Type /XRef /Prev " + std::to_string(first) +
       " /Root 7 0 R /Encrypt 3 0 R >> stream\nxx\nendstream endobj\n";
  a += "startxref\n" + std::to_string(second) + "\n%%EOF\n";
  pdf_xref x;
  parse_xref(U(a), L(a), &x);
  EXPECT_EQ(x.root, 7);
  EXPECT_EQ(x.encrypted, 1);
  pdf_xref_free(&x);
  // A /Prev pointing at itself ends after 32 visits.
  std::string s =
      "1 0 obj << /Type /XRef /Prev 0 /Root 4 0 R >> stream\nx\nendstream endobj\n"
      "startxref\n0\n";
  parse_xref(U(s), L(s), &x);
  EXPECT_EQ(x.root, 4);
  pdf_xref_free(&x);
}

TEST(Xref, ClassicTableRules) {
  std::string t =
      "xref\n0 2\n0000000000 65535 f \n0000000017 00000 n \ntrailer\n"
      "<< /Root /Root 3 0 R /Info 9 0 R >>\nstartxref\n0\n";
  pdf_xref x;
  parse_xref(U(t), L(t), &x);
  ASSERT_EQ(x.has_table, 1);
  EXPECT_EQ(x.capacity, 2);
  // A free entry is stored as offset -1 and not in use, although the table gives it the offset 0.
  EXPECT_EQ(x.offsets[0], -1);
  EXPECT_EQ(x.in_use[0], 0);
  EXPECT_EQ(x.offsets[1], 17);
  EXPECT_EQ(x.in_use[1], 1);
  EXPECT_EQ(x.root, 3);  // the first /Root has no number
  EXPECT_EQ(x.info, 9);
  EXPECT_EQ(x.has_header, 0);
  pdf_xref_free(&x);
  const char *bad[] = {"xref\n0 10000001\n", "xref\n8388609 1\n0000000017 00000 n \n",
                       "xref\n0 5\n0000000017 00000 n \n"};  // count beyond the bytes left
  for (const char *b : bad) {
    // The three heads share one trailer and a startxref of 0, so the table head alone decides the
    // outcome.
    std::string s = std::string(b) + "trailer\n<< >>\nstartxref\n0\n";
    parse_xref(U(s), L(s), &x);
    EXPECT_EQ(x.has_table, 0) << b;
    pdf_xref_free(&x);
  }
}

TEST(Xref, HeaderWindowAndVersion) {
  // The header mark may start at offset 1023 but not at 1024. Spaces may stand before it, an "x"
  // may not. A mark without digits still counts as a header but leaves the version empty.
  struct {
    std::string text;
    uint8_t has;
    const char *ver;
  } cases[] = {
      {"%PDF-1.7\n", 1, "1.7"}, {"%PDF-2.0\n", 1, "2.0"},
      {"%PDF-x.y\n", 1, ""},    {std::string(1024, ' ') + "%PDF-1.4\n", 0, ""},
      {"x%PDF-1.4\n", 0, ""},   {std::string(1023, ' ') + "%PDF-1.4\n", 1, "1.4"},
  };
  for (auto &c : cases) {
    pdf_xref x;
    parse_xref(U(c.text), L(c.text), &x);
    EXPECT_EQ(x.has_header, c.has) << c.text.size();
    EXPECT_STREQ(x.version, c.ver);
    pdf_xref_free(&x);
  }
}

}  // namespace
