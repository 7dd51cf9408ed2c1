// Tests of the dictionary reader: keys at a dictionary's own level, arrays
// element by element, references followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf/dict.h"
#include "pdf_test.h"

namespace {

using namespace pdft;

struct GetCase {
  std::string text;
  const char *key;
  std::string want;  // the value's text up to the next blank or ">>", "" when missing
};

// The value text at pos: to the next white-space byte or ">>".
std::string value_at(const std::string &s, int64_t pos) {
  if (pos < 0) return "";
  size_t e = s.find_first_of(" \n>", (size_t)pos);
  return s.substr((size_t)pos, e == std::string::npos ? std::string::npos : e - (size_t)pos);
}

const GetCase kGets[] = {
    {"<< /Type /Page >>", "Type", "/Page"},
    {"<</A<</Type/X>>/Type/Page>>", "Type", "/Page"},     // the nested key is not ours
    {"<< /A << /Type /X >> >>", "Type", ""},              // only nested: missing
    {"<< /A (/Type /X) /B 1 >>", "Type", ""},             // inside a string
    {"<< /A (x\\) /Type 1) /Type 2 >>", "Type", "2"},     // an escaped parenthesis
    {"<< /A <2F54797065> /Type 3 >>", "Type", "3"},       // a hex string
    {"<< /A 1 % /Type 9 >> (\n/Type 4 >>", "Type", "4"},  // a comment with delimiters
    {"<< /A % note\n 5 /Type 6 >>", "Type", "6"},         // between a key and its value
    {"<<u/Type /Page >>", "Type", "/Page"},               // a stray word passed over
    {"<< /Types 1 /Type 7 >>", "Type", "7"},              // a longer name is another key
    {"<< /Type 8 /Type 9 >>", "Type", "8"},               // the first of repeated keys
    {"<< /K [1 [2 /Type] 3] /Type 10 >>", "Type", "10"},  // nested arrays
    {"<< /R 12 0 R /Type 11 >>", "Type", "11"},           // a reference is one value
    {"<< /Type", "Type", ""},                             // no value
    {"/Type 1", "Type", ""},                              // not a dictionary
    {"  % lead\n<< /Type 12 >>", "Type", "12"},           // comments before "<<"
};

class DictGet : public ::testing::TestWithParam<GetCase> {};
[[maybe_unused]] static void PrintTo(const GetCase &c, std::ostream *os) { print_text(c.text, os); }

TEST_P(DictGet, FindsTheKeyAtItsOwnLevel) {
  const GetCase &c = GetParam();
  pdf_text t = {U(c.text), 0, L(c.text)};
  EXPECT_EQ(value_at(c.text, pdf_dict_get(t, c.key)), c.want);
}
INSTANTIATE_TEST_SUITE_P(Cases, DictGet, ::testing::ValuesIn(kGets));

TEST(Dict, EntriesAndElementsOneByOne) {
  std::string d = "<< /A 1 /B [2 3] /C << /D 4 >> % c\n /E (5) >>";
  pdf_text t = {U(d), 0, L(d)};
  std::vector<std::string> keys;
  int64_t it = t.pos, key, val;
  while (pdf_dict_next(t, &it, &key, &val))
    keys.push_back(d.substr(key, 2) + "=" + d.substr(val, 1));
  EXPECT_EQ(keys, (std::vector<std::string>{"/A=1", "/B=[", "/C=<", "/E=("}));

  std::string a = "[1 /N (s) <00> [2] << /K 3 >> 4 0 R null]";
  pdf_text at = {U(a), 0, L(a)};
  std::vector<char> firsts;
  it = at.pos;
  int64_t e;
  while (pdf_array_next(at, &it, &e)) firsts.push_back(a[e]);
  EXPECT_EQ(std::string(firsts.begin(), firsts.end()), "1/(<[<4n");
  std::string broken = "[1 (open";
  pdf_text bt = {U(broken), 0, L(broken)};
  it = 0;
  ASSERT_TRUE(pdf_array_next(bt, &it, &e));
  EXPECT_FALSE(pdf_array_next(bt, &it, &e));  // the string never closes
}

TEST(Dict, ReferencesFollowedWithABound) {
  std::string chain;  // 10 0 R -> 11 0 R -> ...: from /Near 12, k_pdf_max_refs references
  for (int i = 10; i < 10 + k_pdf_max_refs + 1; i++)
    chain += std::to_string(i) + " 0 obj " + std::to_string(i + 1) + " 0 R endobj\n";
  Doc d(tree({"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj",
              "3 0 obj << /Type /Page /Res 4 0 R /Loop 6 0 R /Far 11 0 R /Near 12 0 R >> endobj",
              "4 0 obj 5 0 R endobj", "5 0 obj << /Font 1 >> endobj", "6 0 obj 6 0 R endobj", chain,
              std::to_string(11 + k_pdf_max_refs) + " 0 obj (end) endobj"}));
  ASSERT_EQ(d.ok, 1);
  pdf_text page;
  ASSERT_TRUE(pdf_obj_text(d.d.data, d.d.size, d.find(3), pdf_until_dict, &page));
  pdf_text res;
  ASSERT_TRUE(pdf_dict_entry(&d.d, page, "Res", &res));  // through two references
  EXPECT_EQ(pdf_dict_get_int(res, "Font", -1), 1);
  pdf_text v;
  EXPECT_FALSE(pdf_resolve(&d.d, {page.p, pdf_dict_get(page, "Loop"), page.end}, &v));
  EXPECT_FALSE(pdf_resolve(&d.d, {page.p, pdf_dict_get(page, "Far"), page.end}, &v));
  ASSERT_TRUE(pdf_resolve(&d.d, {page.p, pdf_dict_get(page, "Near"), page.end}, &v));
  EXPECT_EQ(v.p[v.pos], '(');
  EXPECT_FALSE(pdf_resolve(nullptr, {page.p, pdf_dict_get(page, "Near"), page.end}, &v));
}

}  // namespace
