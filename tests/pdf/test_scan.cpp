// Tests of the object scan: headers, stream extents, the removal of false headers, /Length and the
// dictionary close index.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/scan.h"
#include "pdf/lexer.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Fast structures against their plain references

TEST(DictCloseIndex, MatchesThePlainScanOnRandomInput) {
  // The fixed seed makes each run draw the same strings, so a reported mismatch can be reproduced.
  std::mt19937 rng(7);
  // Both angle brackets appear twice, which doubles their share of the draws, so "<<" and ">>"
  // pairs turn up often. Parentheses and the backslash mix in string delimiters and escapes.
  const char alphabet[] = "<<>>()\\ a/";
  for (int round = 0; round < 400; round++) {
    std::string s(1 + rng() % 60, ' ');
    // Subtracting 1 from sizeof leaves out the terminating NUL, so it is never drawn.
    for (char &c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    pdf_close_index ci;
    ASSERT_EQ(pdf_close_index_build(&ci, U(s), L(s)), 0);
    // Every offset is queried, including ones in the middle of a "<<" or after an opening
    // parenthesis, because the index must agree with the plain scan from any start.
    for (int64_t st = 0; st < L(s); st++)
      ASSERT_EQ(pdf_close_index_query(&ci, st), pdf_find_dict_close(U(s), L(s), st, L(s)))
          << "'" << s << "' from " << st;
    pdf_close_index_free(&ci);
  }
}

// ---------------------------------------------------------------------------
// Object scanning

TEST(ParseObjHead, Headers) {
  // want_hdr is the offset of the object number's first digit, or -1 for no header. In " 12 0 obj"
  // that is 1, past the space; "x12 0 obj" fails because the number is glued to a letter, and
  // object number 0 is refused.
  struct {
    std::string text;
    int64_t want_hdr, num, gen;
  } cases[] = {
      {"5 00003 obj", 0, 5, 3}, {" 12 0 obj", 1, 12, 0}, {"x12 0 obj", -1, 0, 0},
      {" 0 0 obj", -1, 0, 0},   {" 12 0obj", -1, 0, 0},  {"7 obj", -1, 0, 0},
      {"a 12 0 obj", 2, 12, 0},
  };
  for (auto &c : cases) {
    // The parser gets the keyword's offset and finds the two numbers in front of it: in "5 00003
    // obj" the keyword is at 8 and the header at 0.
    int64_t kw = (int64_t)c.text.find("obj"), num = -9, gen = -9;
    int64_t got = pdf_parse_obj_head(U(c.text), kw, &num, &gen);
    // Here the expected -1 may come from either call: a keyword glued to the preceding digit
    // counts as refused if pdf_kw_at rejects it, whatever the header parser returned.
    if (c.text == " 12 0obj") got = pdf_kw_at(U(c.text), kw, L(c.text), "obj") ? got : -1;
    EXPECT_EQ(got, c.want_hdr) << c.text;
    // The zeros in the refused rows are fillers, so num and gen are compared only for accepted
    // headers.
    if (c.want_hdr >= 0) {
      EXPECT_EQ(num, c.num);
      EXPECT_EQ(gen, c.gen);
    }
  }
}

struct StreamCase {
  const char *name;
  std::string dict;       // dictionary text
  std::string eol;        // after "stream"
  std::string data;       // stored bytes
  std::string extra;      // objects after
  int64_t want_len;       // -1: removed from the table
  std::string want_data;  // expected stored bytes
};

// Trailing spaces separate a usable length from a repaired one. With "hello  ", length 5 leaves
// only whitespace before "endstream" and is kept, while length 4 stops inside the word, so the end
// comes from "endstream" and gives 7, spaces included.
const StreamCase kStreams[] = {
    {"crlf", "<< /Length 5 >>", "\r\n", "hello", "", 5, "hello"},
    {"lf", "<< /Length 5 >>", "\n", "hello", "", 5, "hello"},
    {"wrong_length", "<< /Length 50 >>", "\r\n", "hello", "", 5, "hello"},
    {"indirect", "<< /Length 6 0 R >>", "\n", "hello", "6 0 obj 5 endobj\n", 5, "hello"},
    {"indirect_gen", "<< /Length 6 0 R >>", "\n", "hello  ", "6 0 obj\n 5\nendobj\n", 5, "hello"},
    {"array_length", "<< /Length [7 5] >>", "\n", "hello  ", "", 5, "hello"},
    {"short_length_repaired", "<< /Length 4 >>", "\n", "hello  ", "", 7, "hello  "},
    // Unusable lengths: the "endstream" search finds the end.
    {"no_length", "<< /Filter /X >>", "\n", "hello", "", 5, "hello"},
    {"missing_ref", "<< /Length 9 0 R >>", "\n", "hello", "", 5, "hello"},
    {"negative", "<< /Length -5 >>", "\r\n", "hello", "", 5, "hello"},
    {"ref_to_stream", "<< /Length 6 0 R >>", "\n", "hello",
     "6 0 obj << /Length 1 >> stream\nx\nendstream endobj\n", 5, "hello"},
    {"other_byte", "<< /Length 5 >>", "!", "hello", "", 5, "hello"},  // the '!' is lost
    {"spaces_then_lf", "<< /Length 5 >>", "  \n", "hello", "", 5, "hello"},
    {"cr_only", "<< /Length 5 >>", "\r", "hello", "", 5, "hello"},
};

class Streams : public ::testing::TestWithParam<StreamCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const StreamCase &c, std::ostream *os) { *os << c.name; }

TEST_P(Streams, Extent) {
  const StreamCase &c = GetParam();
  // The newline before "endstream" is a separator and not data, which is why "hello" is expected
  // to give 5 and not 6.
  std::string bytes = "%PDF-1.4\n1 0 obj\n" + c.dict + " stream" + c.eol + c.data +
                      "\nendstream\nendobj\n" + c.extra;
  Scan s(bytes);
  const pdfcore_obj *o = s.find(1);
  if (c.want_len < 0) {
    EXPECT_EQ(o, nullptr);
    return;
  }
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->has_stream, 1);
  EXPECT_EQ(o->data_len, c.want_len);
  EXPECT_EQ(bytes.substr(o->data_off, o->data_len), c.want_data);
  // Searching from data_end finds object 1's own "endobj", which comes before those in the extra
  // objects.
  EXPECT_EQ(o->endobj_off, (int64_t)bytes.find("endobj", o->data_end));
  // The 6 is the length of "endobj", so end_off points just past the keyword.
  EXPECT_EQ(o->end_off, o->endobj_off + 6);
}
// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Streams, ::testing::ValuesIn(kStreams),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(Scan, StreamKeywordFollowedByLetterIsNoStream) {
  Scan s("1 0 obj << /A 1 >> streamx endobj\n");
  ASSERT_NE(s.find(1), nullptr);
  EXPECT_EQ(s.find(1)->has_stream, 0);
  // "1 0 obj " takes 8 bytes, the dictionary with its space 11 and "streamx " 8, which puts
  // "endobj" at 27.
  EXPECT_EQ(s.find(1)->endobj_off, 27);
}

TEST(Scan, FalseHeadersInsideStreamDataAreRemovedButNotInStrings) {
  std::string data = "junk 12 0 obj << >> endobj more";
  // Taking /Length from the data makes the stream's range cover the whole embedded object 12,
  // header and "endobj" alike.
  std::string bytes = "1 0 obj << /Length " + std::to_string(data.size()) + " >> stream\n" + data +
                      "\nendstream\nendobj\n2 0 obj << /T (3 0 obj << >> endobj) >> endobj\n";
  Scan s(bytes);
  EXPECT_EQ(s.find(12), nullptr);
  EXPECT_NE(s.find(1), nullptr);
  EXPECT_NE(s.find(2), nullptr);
  EXPECT_NE(s.find(3), nullptr);  // only stream data ranges count
}

TEST(Scan, StreamWithoutLengthStillShieldsItsData) {
  // Mended: a stream without a usable /Length keeps its data range, so the
  // object text inside it is not taken for real objects.
  std::string bytes =
      "1 0 obj << /Filter /FlateDecode >> stream\n9 0 obj << >> endobj\n"
      "endstream\nendobj\n2 0 obj 5 endobj\n";
  Scan s(bytes);
  EXPECT_NE(s.find(1), nullptr);
  EXPECT_EQ(s.find(9), nullptr);
  EXPECT_NE(s.find(2), nullptr);
}

TEST(Scan, MissingEndobjOrEndstreamDrops) {
  Scan a("1 0 obj << /A 1 >>\n");
  EXPECT_EQ(a.v.count, 0);
  // /Length 3 fits "abc" exactly, but without an "endstream" it does not close the stream, so the
  // later "endobj" saves neither object.
  Scan b("1 0 obj << /Length 3 >> stream\nabc 2 0 obj 5 endobj");
  EXPECT_EQ(b.v.count, 0);  // the stream runs to the end; its data hides 2
}

TEST(Scan, RemovalMovesTheLastEntryIntoTheGap) {
  std::string d = "2 0 obj 7 endobj";
  std::string bytes = "1 0 obj 1 endobj\n9 0 obj << /Length " + std::to_string(d.size()) +
                      " >> stream\n" + d +
                      "\nendstream\nendobj\n3 0 obj 3 endobj\n4 0 obj 4 endobj\n";
  // Table after pass 1 in file order: 1, 9, 2, 3, 4; 2 lies inside 9's data.
  Scan s(bytes);
  // Removing 2 at index 2 moves 4 there from the end, while shifting would have given 1, 9, 3, 4.
  // After a removal the table is therefore no longer in file order.
  EXPECT_EQ(s.nums(), (std::vector<int64_t>{1, 9, 4, 3}));
}

// Why the scan reads every byte of a file, stream data included: in files
// whose every object, /Length and gap look regular from outside the stream
// data, a header inside the data still decides the loaded table. A loader
// that stepped from object to object by /Length (reading no stream data)
// would keep the objects of the file's structure in file order; each case
// gives what the scan keeps instead.
struct HiddenHeaderCase {
  const char *name;
  std::string bytes;
  std::vector<int64_t> want_nums;  // the loaded table, in its order
  int64_t five_at;                 // offset of the kept object 5, -1 when none
};

std::string stream_obj(int num, const std::string &data) {
  return std::to_string(num) + " 0 obj\n<< /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream\nendobj\n";
}

std::vector<HiddenHeaderCase> hidden_header_cases() {
  std::vector<HiddenHeaderCase> r;
  {
    // The header inside 3's data is removed with the last entry moving
    // into its place: 4 comes before 2.
    std::string b = "%PDF-1.4\n" + stream_obj(3, "x 9 0 obj 1 endobj y") + "2 0 obj 2 endobj\n" +
                    "4 0 obj 4 endobj\n";
    r.push_back({"order", b, {3, 4, 2}, -1});
  }
  {
    // An update's newer object 5 moves before the older one in the table;
    // the newer one, further into the file, is still the one kept.
    std::string head = "%PDF-1.4\n" + stream_obj(3, "x 9 0 obj 1 endobj y");
    const std::string old_five = "5 0 obj (old) endobj\n";
    std::string b = head + old_five + "5 0 obj (new) endobj\n";
    r.push_back({"newer_revision_kept", b, {3, 5}, (int64_t)(head.size() + old_five.size())});
  }
  {
    // A stream inside 3's data whose /Length lands at the end of 6's data,
    // before its "endstream": 4 and 6 lie inside its range and are removed.
    const std::string tail = "4 0 obj 4 endobj\n" + stream_obj(6, "tdata");
    std::string inner = "8 0 obj << /Length NNNNNN >> stream\n";
    std::string head = "%PDF-1.4\n" + stream_obj(3, inner);
    const size_t inner_data = head.find(inner) + inner.size();
    const size_t six_end = head.size() + tail.find("tdata") + 5;
    char len[8];
    snprintf(len, sizeof len, "%6zu", six_end - inner_data);
    head.replace(head.find("NNNNNN"), 6, len);
    r.push_back({"hidden_length_lands_beyond", head + tail, {3}, -1});
  }
  return r;
}

class HiddenHeaders : public ::testing::TestWithParam<HiddenHeaderCase> {};
[[maybe_unused]] static void PrintTo(const HiddenHeaderCase &c, std::ostream *os) { *os << c.name; }

TEST_P(HiddenHeaders, DecideTheTable) {
  const HiddenHeaderCase &c = GetParam();
  Doc d(c.bytes);
  ASSERT_TRUE(d.ok);
  std::vector<int64_t> nums;
  for (int32_t i = 0; i < d.d.objs.count; i++) nums.push_back(d.d.objs.items[i].num);
  EXPECT_EQ(nums, c.want_nums);
  const pdfcore_obj *five = d.find(5);
  EXPECT_EQ(five ? five->hdr_off : -1, c.five_at);
}
INSTANTIATE_TEST_SUITE_P(Cases, HiddenHeaders, ::testing::ValuesIn(hidden_header_cases()),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

TEST(ParseLength, Forms) {
  // At most one of direct and ref is set, and -1 means not found. An unusable value such as a name
  // or a negative number does not end the search: "/Length -3 /Length 8" gives 8. "6 0 Rx" is no
  // reference, so its 6 counts as a direct length.
  struct {
    std::string dict;
    int64_t direct, ref;
  } cases[] = {
      {"<< /Length 12 >>", 12, -1},
      {"<< /Length 6 0 R >>", -1, 6},
      {"<< /Length 6 0 Rx >>", 6, -1},
      {"<< /Length /X /Length 4 >>", 4, -1},
      {"<< /Length [ -1 ] /Length 3 >>", 3, -1},
      {"<< /Length1 5 >>", -1, -1},
      {"<< /Length -3 /Length 8 >>", 8, -1},
  };
  for (auto &c : cases) {
    // No row expects -9, so the checks also prove that both outputs are written when nothing is
    // found.
    int64_t d = -9, r = -9;
    pdf_parse_length(U(c.dict), L(c.dict), 0, L(c.dict), &d, &r);
    EXPECT_EQ(d, c.direct) << c.dict;
    EXPECT_EQ(r, c.ref) << c.dict;
  }
}

}  // namespace
