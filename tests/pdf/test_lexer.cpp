// Tests of the lexer: whitespace, keywords, names, top-level names and the integer readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/lexer.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// ---------------------------------------------------------------------------
// Lexical primitives

enum Fn { SKIP, KW_AT, FIND_KW, FIND_NAME };
struct LexCase {
  Fn fn;
  std::string text;
  int64_t start, end;  // end -1: whole text
  const char *word;
  int64_t want;
};

const LexCase kLex[] = {
    {SKIP, std::string("  \0\t\x0b x", 7), 0, -1, "", 4},  // stops at VT, skips NUL
    {SKIP, "   ", 0, -1, "", 3},
    {SKIP, "ab", 5, -1, "", 5},
    {KW_AT, "obj 5", 0, -1, "obj", 1},
    {KW_AT, "5 0 obj", 4, -1, "obj", 1},
    {KW_AT, "endobj", 3, -1, "obj", 0},
    {KW_AT, "objx", 0, -1, "obj", 0},
    {KW_AT, "1obj", 1, -1, "obj", 0},
    {KW_AT, "objx", 0, 3, "obj", 1},  // the range end is a boundary
    {KW_AT, "obj", -1, -1, "obj", 0},
    {FIND_KW, "startxref 123 xref", 0, -1, "xref", 14},
    {FIND_KW, "endobj obj", -5, -1, "obj", 7},
    {FIND_KW, "xobj", 0, -1, "obj", -1},
    {FIND_NAME, "/Length1 10/Length 20", 0, -1, "Length", 11},
    {FIND_NAME, "xx/Length", 0, -1, "Length", 2},
    {FIND_NAME, "/Length_2", 0, -1, "Length", -1},
    {FIND_NAME, "/Length-2 /Length+ /Lengthx", 0, -1, "Length", -1},
    {FIND_NAME, "/Length1", 0, 7, "Length", 0},  // name touching the range end
    {FIND_NAME, "/Length/X", 0, -1, "Length", 0},
    {FIND_NAME, "/Length.5", 0, -1, "Length", 0},
    {FIND_NAME, "<</A [/Length 2]>>", 0, -1, "Length", 6},
};

class Lex : public ::testing::TestWithParam<LexCase> {};
// Short parameter text in test listings: the text scanned.
[[maybe_unused]] static void PrintTo(const LexCase &c, std::ostream *os) { print_text(c.text, os); }

TEST_P(Lex, Result) {
  const LexCase &c = GetParam();
  const uint8_t *d = U(c.text);
  int64_t end = c.end < 0 ? L(c.text) : c.end;
  int64_t got = -2;
  switch (c.fn) {
    case SKIP:
      got = pdf_skip_ws(d, c.start, end);
      break;
    case KW_AT:
      got = pdf_kw_at(d, c.start, end, c.word);
      break;
    case FIND_KW:
      got = pdf_find_kw(d, end, c.start, c.word);
      break;
    case FIND_NAME:
      got = pdf_find_name(d, L(c.text), c.start, end, c.word);
      break;
  }
  EXPECT_EQ(got, c.want) << c.text;
}
INSTANTIATE_TEST_SUITE_P(Cases, Lex, ::testing::ValuesIn(kLex));

enum IntFn { PARSE, READ_INT, READ_NUM };
struct IntCase {
  IntFn fn;
  std::string text;
  int64_t pos, end;  // end -1: whole text
  int64_t want, want_pos;
};

const IntCase kInts[] = {
    {PARSE, "  -12abc", 0, -1, -12, 5},
    {PARSE, "+5", 0, -1, -1, 0},
    {PARSE, "-", 0, -1, -1, 0},
    {PARSE, "   ", 0, -1, -1, 0},
    {PARSE, "12", 2, -1, -1, 2},
    {PARSE, "1234", 0, 2, 12, 2},                   // digits cut by the range end
    {PARSE, "18446744073709551617", 0, -1, 1, 20},  // wraps
    {READ_INT, "x 5", 0, -1, -1, 1},
    {READ_INT, " R", 0, -1, -1, 1},
    {READ_INT, "+7", 0, -1, 7, 2},
    {READ_INT, "  ", 0, -1, -1, 2},
    {READ_INT, "-", 0, -1, -1, 1},
    {READ_INT, "-x", 0, -1, -1, 2},
    {READ_INT, "5", 1, -1, -1, 1},
    {READ_NUM, "R", 0, -1, -1, 1},
    {READ_NUM, "-", 0, -1, -1, 2},
    {READ_NUM, " -9 ", 0, -1, -9, 3},
    {READ_NUM, "  ", 0, -1, -1, 2},
};

class Ints : public ::testing::TestWithParam<IntCase> {};
// Short parameter text in test listings: the text scanned.
[[maybe_unused]] static void PrintTo(const IntCase &c, std::ostream *os) { print_text(c.text, os); }

TEST_P(Ints, ValueAndPosition) {
  const IntCase &c = GetParam();
  int64_t end = c.end < 0 ? L(c.text) : c.end;
  int64_t pos = c.pos, got;
  if (c.fn == PARSE)
    got = pdf_parse_int_at(U(c.text), end, &pos);
  else if (c.fn == READ_INT)
    got = pdf_read_int_adv(U(c.text), end, &pos);
  else
    got = pdf_read_num_adv(U(c.text), end, &pos);
  EXPECT_EQ(got, c.want) << c.text;
  EXPECT_EQ(pos, c.want_pos) << c.text;
}
INSTANTIATE_TEST_SUITE_P(Cases, Ints, ::testing::ValuesIn(kInts));

}  // namespace
