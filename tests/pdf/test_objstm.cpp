// Tests of object streams and the de-duplication of the table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/objstm.h"
#include "pdf/services.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Object streams

std::string objstm_doc(const std::string &objstm_dict, const std::string &decoded, bool flate) {
  std::string data = flate ? pdfw::zlib_compress(decoded) : decoded;
  pdfw::Pdf p;
  p.header("1.5");
  p.stream(20, objstm_dict + (flate ? " /Filter /FlateDecode" : ""), data);
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
  p.obj(3, "<< /Type /Page >>");
  return p.bytes;
}

struct ObjStmCase {
  const char *name;
  std::string dict;
  std::string decoded;
  bool flate;
  std::vector<std::pair<int64_t, std::string>> want;  // members found
};

const ObjStmCase kObjStm[] = {
    {"two",
     "/Type /ObjStm /N 2 /First 10",
     "10 0 11 5\n(ten)(eleven)",
     true,
     {{10, "(ten)"}, {11, "(eleven)"}}},
    {"plain",
     "/Type /ObjStm /N 2 /First 10",
     "10 0 11 5\n(ten)(eleven)",
     false,
     {{10, "(ten)"}, {11, "(eleven)"}}},
    {"lzw_ignored", "/Type /ObjStm /N 1 /First 5 /Filter /LZWDecode", "xx", false, {}},
    {"n_zero", "/Type /ObjStm /N 0 /First 4", "10 0(a)", false, {}},
    {"n_too_big", "/Type /ObjStm /N 100001 /First 4", "10 0(a)", false, {}},
    {"short_header", "/Type /ObjStm /N 3 /First 8", "10 0 11 ", false, {}},
    {"zero_num_and_empty",
     "/Type /ObjStm /N 3 /First 13",
     "0 0 11 3 12 3(a)(bb)",
     false,
     {{12, "(bb)"}}},
    {"first_too_big", "/Type /ObjStm /N 1 /First 99", "10 0 (a)", false, {}},
    {"no_first", "/Type /ObjStm /N 1", "10 0 (a)", false, {}},
    // A repeated key: the first one counts, as for every dictionary.
    {"first_n_counts", "/Type /ObjStm /N -1 /N 1 /First 5", "10 0 (a)", false, {}},
    {"n_in_nested_dict_ignored", "/Type /ObjStm /X << /N 1 >> /First 5", "10 0 (a)", false, {}},
    // A member reaching past the data is cut at its end.
    {"past_end", "/Type /ObjStm /N 2 /First 9", "10 1 11 9(a)", false, {{10, "a)"}}},
    // White space and a comment before a member's value are no part of it
    // (a TeX producer writes "% 10 0 obj" lines there); a member of nothing
    // else is none.
    {"comment_before_value",
     "/Type /ObjStm /N 3 /First 17",
     "10 0 11 17 12 38\n% 10 0 obj\n(ten)\n% 11 0 obj\r\n (eleven)% 12\n",
     false,
     {{10, "(ten)\n"}, {11, "(eleven)"}}},
};

class ObjStm : public ::testing::TestWithParam<ObjStmCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const ObjStmCase &c, std::ostream *os) { *os << c.name; }

TEST_P(ObjStm, Members) {
  const ObjStmCase &c = GetParam();
  Doc d(objstm_doc(c.dict, c.decoded, c.flate));
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(d.find(20), nullptr);  // the object stream itself is dropped
  int members = 0;
  for (int32_t i = 0; i < d.d.objs.count; i++) members += d.d.objs.items[i].in_objstm;
  EXPECT_EQ(members, (int)c.want.size());
  for (auto &w : c.want) {
    const pdfcore_obj *o = d.find(w.first);
    ASSERT_NE(o, nullptr) << w.first;
    EXPECT_EQ(o->in_objstm, 1);
    EXPECT_EQ(o->gen, 0);
    EXPECT_EQ(o->hdr_off, -1);
    EXPECT_EQ(std::string((const char *)o->objstm_text, o->objstm_len), w.second);
  }
}
INSTANTIATE_TEST_SUITE_P(Cases, ObjStm, ::testing::ValuesIn(kObjStm),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ObjStm, CompressedDocumentLoadsCompletely) {
  // Catalog, page tree and pages in an object stream, cross-reference stream.
  pdfw::Pdf p;
  p.header("1.5");
  p.objstm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Rotate 90 >>"},
                {3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] >>"},
                {4, "<< /Type /Page /Parent 2 0 R /Rotate 180 /Resources 5 0 R >>"},
                {5, "<< /XObject << /Im1 6 0 R >> >>"}});
  p.xref_stream(11, " /Root 1 0 R", {{1, {10, 0}}, {2, {10, 1}}, {3, {10, 2}}, {4, {10, 3}}});
  Doc d(p.bytes);
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(d.d.xref.root, 1);
  ASSERT_EQ(d.d.pages.count, 2);
  EXPECT_EQ(d.d.pages.items[0].rotate, 90);
  EXPECT_EQ(d.d.pages.items[0].box_x1, 300);
  EXPECT_EQ(d.d.pages.items[1].rotate, 180);
  EXPECT_EQ(d.d.pages.items[1].inherited_rotate, 90);
  EXPECT_EQ(d.d.arena.count, 1);
  char *r = pdfcore_page_resources(&d.d, 1);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "<< /XObject << /Im1 6 0 R >> >>");
  free(r);
}

TEST(ObjStm, LargeExpansionFitsInOneBufferWithoutFailedAttempts) {
  // Decodes to far more than 8 x raw + 64: the retries would reach it. Mended:
  // no buffer of a failed attempt is kept.
  std::string body = "10 0\n(" + std::string(200000, 'z') + ")";
  Doc d(objstm_doc("/Type /ObjStm /N 1 /First 5", body, true));
  ASSERT_EQ(d.ok, 1);
  ASSERT_NE(d.find(10), nullptr);
  EXPECT_EQ(d.find(10)->objstm_len, 200002);
  EXPECT_EQ(d.d.arena.count, 1);
  // Corrupt data keeps no buffer at all.
  std::string bad = objstm_doc("/Type /ObjStm /N 1 /First 5", "", false);
  size_t at = bad.find("/First 5");
  bad.insert(at, "/Filter /FlateDecode ");
  Doc e(bad);
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.d.arena.count, 0);
}

// All decoded object streams of a document hold at most max(256 MiB, 8 x
// the file size): three streams of 100 MiB each (a file of about 300 KB)
// unpack the first two; the third is left packed, as if damaged, and the
// file still loads.
TEST(ObjStm, DecodedStreamsShareOneBudget) {
  pdfw::Pdf p;
  p.header("1.5");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.obj(3, "<< /Type /Page /Parent 2 0 R >>");
  const std::string filler(100u << 20, ' ');
  for (int k = 0; k < 3; k++)
    p.objstm(20 + k, {{10 + k, "<< /Stream " + std::to_string(k) + " >>"}, {30 + k, filler}});
  pdfw::finish(p);
  ASSERT_LT(p.bytes.size(), 1u << 20);
  Doc d(p.bytes);
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_NE(d.find(10), nullptr);
  EXPECT_NE(d.find(11), nullptr);
  EXPECT_EQ(d.find(12), nullptr);
  EXPECT_EQ(d.d.arena.count, 2);
  EXPECT_LE(d.d.arena.used, d.d.arena.budget);
}

TEST(ObjStm, ExtractAppendsToTheTableDirectly) {
  std::string s =
      "5 0 obj << /Type /ObjStm /N 1 /First 4 /Length 7 >> stream\n1 0 (x)\nendstream endobj\n";
  Scan sc(s);
  pdf_arena a{};
  ASSERT_EQ(sc.v.count, 1);
  EXPECT_EQ(pdf_objstm_extract(U(s), L(s), &sc.v.items[0], &sc.v, &a), 1);
  ASSERT_NE(sc.find(1), nullptr);
  EXPECT_EQ(std::string((const char *)sc.find(1)->objstm_text, 3), "(x)");
  pdf_arena_free(&a);
  EXPECT_EQ(a.blocks, nullptr);
}

TEST(Dedup, ScannedCopyBeatsObjectStreamCopyInAnyOrder) {
  std::string s = "1 0 obj (a) endobj\n";
  static const uint8_t text[] = "(member)";
  pdf_objvec v{};
  pdfcore_obj m{};
  m.num = 1;
  m.hdr_off = m.dict_off = -1;
  m.in_objstm = 1;
  m.objstm_text = text;
  m.objstm_len = 8;
  pdfcore_obj m2 = m;
  m2.num = 2;
  pdfcore_obj m3 = m2;  // a later member copy of 2 wins over m2
  m3.objstm_len = 7;
  Ctx c(s);
  pdf_scan_pass1(&c.sc, &v);
  pdf_scan_pass2(&c.sc, &v);
  pdf_objvec_push(&v, &m);
  pdf_objvec_push(&v, &m2);
  pdf_objvec_push(&v, &m3);
  // Put the member of 1 first in the table: order must not matter.
  std::swap(v.items[0], v.items[1]);
  pdf_objvec_reindex(&v);
  int64_t mx = 0;
  pdf_dedup(&c.sc, &v, &mx);
  ASSERT_EQ(v.count, 2);
  EXPECT_EQ(pdf_obj_find(&v, 1)->in_objstm, 0);
  EXPECT_EQ(pdf_obj_find(&v, 2)->objstm_len, 7);
  EXPECT_EQ(mx, 2);
  pdf_objvec_free(&v);
}

}  // namespace
