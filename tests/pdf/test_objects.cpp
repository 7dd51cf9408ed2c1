// Tests of the object table and its index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/objects.h"
#include "pdf/dict.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

TEST(ObjFind, IndexAgreesWithLinearScan) {
  std::mt19937 rng(11);
  pdf_objvec v{};
  auto linear = [&](int64_t n) -> const pdfcore_obj * {
    for (int32_t i = 0; i < v.count; i++)
      if (v.items[i].num == n) return &v.items[i];
    return nullptr;
  };
  for (int i = 0; i < 3000; i++) {
    pdfcore_obj o{};
    o.num = 1 + rng() % 700;
    o.gen = i;
    pdf_objvec_push(&v, &o);
    if (i % 500 == 499) {  // entries moved in place, as pass 2 does
      v.items[rng() % v.count] = v.items[v.count - 1];
      v.count--;
      pdf_objvec_reindex(&v);
    }
    int64_t q = 1 + rng() % 720;
    ASSERT_EQ(pdf_obj_find(&v, q), linear(q));
  }
  EXPECT_NE(v.index, nullptr);
  // Direct edits without reindexing are caught by the count check.
  v.count -= 10;
  for (int64_t q = 1; q <= 720; q++) ASSERT_EQ(pdf_obj_find(&v, q), linear(q));
  pdf_objvec_free(&v);
  EXPECT_EQ(pdf_obj_find(&v, 1), nullptr);
}

// An integer key at the dictionary's own level: the first key's value, -1
// for a value that is no integer, the default when the key is missing.
struct DictIntCase {
  std::string text;
  const char *key;
  int64_t dflt, want;
};

const DictIntCase kDictInts[] = {
    {"<< /N 5 >>", "N", 9, 5},
    {"<< /N -1 /N 1 >>", "N", 9, -1},    // the first key
    {"<< /W /X /W 5 >>", "W", 9, -1},    // no integer reads as -1
    {"<< /Width1 5 >>", "Width", 9, 9},  // another key: missing
    {"<< /A << /N 3 >> >>", "N", 9, 9},  // a nested dictionary's key is not ours
    {"<< /N", "N", 9, 9},                // the key at the text's end
    {"<< >>", "N", -1, -1},
};

class DictInt : public ::testing::TestWithParam<DictIntCase> {};
[[maybe_unused]] static void PrintTo(const DictIntCase &c, std::ostream *os) {
  print_text(c.text, os);
}

TEST_P(DictInt, Value) {
  const DictIntCase &c = GetParam();
  pdf_text t = {U(c.text), 0, L(c.text)};
  EXPECT_EQ(pdf_dict_get_int(t, c.key, c.dflt), c.want) << c.text;
}
INSTANTIATE_TEST_SUITE_P(Cases, DictInt, ::testing::ValuesIn(kDictInts));

TEST(ObjText, DictionaryEndAndWholeBody) {
  std::string s =
      "1 0 obj << /A 1 >> stream\n/Pages 2\nendstream endobj\n"
      "2 0 obj [/X] endobj\n"
      "3 0 obj << /B 2 >> endobj\n";
  Scan sc(s);
  pdf_text t;
  ASSERT_TRUE(pdf_obj_text(U(s), L(s), sc.find(1), pdf_until_dict, &t));
  EXPECT_EQ(std::string((const char *)t.p + t.pos, t.end - t.pos), "<< /A 1 >> ");
  ASSERT_TRUE(pdf_obj_text(U(s), L(s), sc.find(1), pdf_until_endobj, &t));
  EXPECT_EQ(std::string((const char *)t.p + t.pos, t.end - t.pos),
            "<< /A 1 >> stream\n/Pages 2\nendstream ");
  ASSERT_TRUE(pdf_obj_text(U(s), L(s), sc.find(3), pdf_until_dict, &t));
  EXPECT_EQ(std::string((const char *)t.p + t.pos, t.end - t.pos), "<< /B 2 >> ");
  EXPECT_EQ(pdf_dict_get(t, "B"), (int64_t)s.find("2 >> endobj\n"));
  EXPECT_FALSE(pdf_obj_text(U(s), L(s), sc.find(2), pdf_until_dict, &t));  // no dictionary
  EXPECT_FALSE(pdf_obj_text(U(s), L(s), nullptr, pdf_until_dict, &t));
  // The value of an object that is no dictionary starts after "obj".
  ASSERT_TRUE(pdf_obj_value(U(s), L(s), sc.find(2), &t));
  EXPECT_EQ(std::string((const char *)t.p + t.pos, t.end - t.pos), "[/X] ");
  // A member's text is all of it.
  static const uint8_t text[] = "<< /C 3 >>";
  pdfcore_obj m = pdf_obj_blank();
  m.num = 9;
  m.in_objstm = 1;
  m.objstm_text = text;
  m.objstm_len = 10;
  ASSERT_TRUE(pdf_obj_text(U(s), L(s), &m, pdf_until_endobj, &t));
  EXPECT_EQ(t.p, text);
  EXPECT_EQ(t.pos, 0);
  EXPECT_EQ(t.end, 10);
  EXPECT_EQ(pdf_dict_get_int(t, "C", -1), 3);
  m.objstm_len = 0;
  EXPECT_FALSE(pdf_obj_text(U(s), L(s), &m, pdf_until_dict, &t));
}

}  // namespace
