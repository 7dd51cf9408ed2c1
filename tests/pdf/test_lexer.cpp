// Tests of the lexer: whitespace, keywords, names, top-level names, the integer
// readers, and content read operator by operator against the same reading
// token by token.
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
// `word` is the keyword, or a name without its slash; SKIP rows leave it empty. `want` is a
// position for SKIP and the searches, where -1 means no match, but a plain 1 or 0 for KW_AT.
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
// `want_pos` is where the reader leaves the position. It matters most on failure, since the value
// is then -1, the same as for a text that reads "-1".
struct IntCase {
  IntFn fn;
  std::string text;
  int64_t pos, end;  // end -1: whole text
  int64_t want, want_pos;
};

// The readers differ in how they fail. PARSE leaves the position where it was, while the other two
// may step on: for "-" the positions are 0, 1 and 2, the last one past the end of the text. The
// wrapping row is 2^64 + 1, which leaves 1 in 64 bits.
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
  // The readers move the position through a pointer, so they get a copy and the shared row stays
  // as it is.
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

// ---------------------------------------------------------------------------
// Content operators: pdf_lex_op against pdf_lex's tokens one by one

// An operator as text: "op" then, when there are, "#" and its number words
// and "/" and its name, each as the bytes say.
std::string op_text(const std::string &s, int64_t b, int64_t e, int n, const int64_t *at,
                    int64_t nb, int64_t ne) {
  std::string t = s.substr((size_t)b, (size_t)(e - b));
  for (int i = 0; i < n; i++) {
    int64_t q = at[i];
    while (q < L(s) && pdf_is_regular(U(s)[q])) q++;
    t += (i ? " " : "#") + s.substr((size_t)at[i], (size_t)(q - at[i]));
  }
  if (nb >= 0) t += s.substr((size_t)nb, (size_t)(ne - nb));
  return t + "@" + std::to_string(b);
}

// The plain reading: every token by pdf_lex, numbers as words; a word that
// begins as a number waits as an operand (the last six), a name waits,
// anything else drops what waits.
std::vector<std::string> ops_by_tokens(const std::string &s) {
  std::vector<std::string> out;
  int64_t pos = 0, at[k_pdf_op_numbers], nb = -1, ne = -1;
  int n = 0;
  pdf_token t;
  while (pdf_lex(U(s), L(s), &pos, &t, k_pdf_lex_words) != pdf_tok_end) {
    const uint8_t c = U(s)[t.begin];
    if (t.kind == pdf_tok_word && (pdf_is_digit(c) || c == '+' || c == '-' || c == '.')) {
      if (n == k_pdf_op_numbers) memmove(at, at + 1, sizeof at - sizeof at[0]);
      at[n < k_pdf_op_numbers ? n++ : k_pdf_op_numbers - 1] = t.begin;
      nb = -1;
      continue;
    }
    if (t.kind == pdf_tok_name) {
      nb = t.begin;
      ne = t.end;
      n = 0;
      continue;
    }
    if (t.kind == pdf_tok_word) out.push_back(op_text(s, t.begin, t.end, n, at, nb, ne));
    n = 0;
    nb = -1;
  }
  return out;
}

std::vector<std::string> ops_fast(const std::string &s) {
  std::vector<std::string> out;
  int64_t pos = 0;
  pdf_op op;
  while (pdf_lex_op(U(s), L(s), &pos, &op)) {
    EXPECT_EQ(pos, op.end);
    out.push_back(
        op_text(s, op.begin, op.end, op.numbers, op.number_at, op.name_begin, op.name_end));
  }
  EXPECT_EQ(pos, L(s));
  return out;
}

struct OpCase {
  std::string content;
  std::vector<std::string> want;  // op_text of each operator
};

const OpCase kOps[] = {
    {"q 1 0 0 1 5 5 cm /Im1 Do Q", {"q@0", "cm#1 0 0 1 5 5@14", "Do/Im1@22", "Q@25"}},
    {"9 8 7 6 5 4 3 2 1 cm", {"cm#6 5 4 3 2 1@18"}},  // the last six
    {"1 2 /N 3 4 cm /A /B Do", {"cm#3 4@11", "Do/B@20"}},
    {"1 2 3 4 5 6 [1] cm", {"cm@16"}},                      // an array drops the numbers
    {"/Im1 5 Do", {"Do#5@7"}},                              // a number after the name drops it
    {"(1 0 0 1 0 0 cm /X Do) Tj", {"Tj@23"}},               // operators in a string are text
    {"(a \\) Do (b) c) Tj (\\\\) Do", {"Tj@16", "Do@24"}},  // escapes, nested parentheses
    {"(\\", {}},                                            // an escape at the end
    {"% 1 0 0 1 0 0 cm /X Do\r/Y Do", {"Do/Y@26"}},         // a comment to the end of its line
    {"<444f> Do <</Do 1>> cm", {"Do@7", "cm@20"}},          // hex strings and dictionaries
    {"<< /A (>>) >> Do", {"Do@14"}},
    {"1 ) 2 > 3 } 4 { Do", {"Do@16"}},  // bad tokens, procedures
    {"/A<1>Do", {"Do@5"}},
    {"-1 +2 .5 -.5e3 x1 cm", {"x1#-1 +2 .5 -.5e3@15", "cm@18"}},     // words that begin as numbers
    {"BI /W 1 ID \x01 EI", {"BI@0", "ID#1@8", "\x01@11", "EI@13"}},  // data: the caller's
    {"q\x80Q", {"q\x80Q@0"}},                                        // bytes above 127 are regular
    {"(unclosed Do", {}},
    {"<unclosed Do", {}},
    {"1 2 3 4 5 6 cm%c\n7 8 9 10 11 12 cm", {"cm#1 2 3 4 5 6@12", "cm#7 8 9 10 11 12@32"}},
};

class ContentOps : public ::testing::TestWithParam<OpCase> {};
[[maybe_unused]] static void PrintTo(const OpCase &c, std::ostream *os) {
  print_text(c.content, os);
}

TEST_P(ContentOps, AsTheTokensSay) {
  const OpCase &c = GetParam();
  EXPECT_EQ(ops_fast(c.content), c.want);
  EXPECT_EQ(ops_by_tokens(c.content), c.want);
}
INSTANTIATE_TEST_SUITE_P(Cases, ContentOps, ::testing::ValuesIn(kOps));

// Content of random pieces (operators, numbers, names, strings with
// escapes and parentheses, hex strings, comments, dictionaries, lone
// delimiters, any byte) cut at random: read operator by operator as token
// by token, and strings skipped as a byte-at-a-time reading skips them.
TEST(ContentOps, RandomContentAsTheTokensSay) {
  static const char *const pieces[] = {
      "q",   "Q",  "cm",   "Do", "BI",      "ID",      "EI",      "Tj",   "1",   "-2.5",
      "+.5", "0",  "/Im1", "/",  "(",       ")",       "\\",      "\\(",  "\\)", "<",
      ">",   "<<", ">>",   "[",  "]",       "{",       "}",       "%",    "\r",  "\n",
      " ",   " ",  "\t",   "\f", "(Do cm)", "<4a 4B>", "(a(b)c)", "\x80", "e3"};
  std::mt19937 rng(27);
  for (int round = 0; round < 4000; round++) {
    std::string s;
    const int n = (int)(rng() % 80);
    for (int i = 0; i < n; i++) {
      if (rng() % 10 == 0)
        s += (char)(rng() % 256);
      else
        s += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
      if (rng() % 3) s += ' ';
    }
    if (!s.empty() && rng() % 4 == 0) s.resize(rng() % s.size());
    ASSERT_EQ(ops_fast(s), ops_by_tokens(s)) << "round " << round;
    // Every '(' as a string's start, against the plain byte-at-a-time rule.
    for (size_t b = 0; b < s.size(); b++) {
      if (s[b] != '(') continue;
      int64_t level = 1, q = (int64_t)b + 1, want = -1;
      while (q < L(s)) {
        const char c = s[(size_t)q];
        if (c == '\\') {
          q += 2;
          continue;
        }
        q++;
        if (c == '(') level++;
        if (c == ')' && --level == 0) {
          want = q;
          break;
        }
      }
      ASSERT_EQ(pdf_skip_string(U(s), (int64_t)b, L(s)), want) << "round " << round;
    }
  }
}

// Strings long enough for the 16-byte steps, the mark at every place.
TEST(ContentOps, LongStringsFindTheirCloseAtEveryPlace) {
  for (int len = 0; len < 70; len++)
    for (const char mark : {')', '(', '\\'}) {
      for (int at = 0; at < len; at++) {
        std::string s = "(" + std::string((size_t)len, 'a') + ")";
        s[(size_t)at + 1] = mark;
        int64_t want;
        if (mark == ')')
          want = at + 2;
        else if (mark == '(')
          want = -1;  // one more level: never closed
        else
          want = at + 1 == len ? -1 : len + 2;  // the escape takes the byte after it
        EXPECT_EQ(pdf_skip_string(U(s), 0, L(s)), want) << len << " " << at << " " << mark;
      }
    }
}

}  // namespace
