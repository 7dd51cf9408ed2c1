// Tests of the PDF document core: lexical primitives, buf, the object scan,
// cross-reference parsing, object streams, de-duplication, the page tree,
// loading messages, and the stream / content / resource services.
#include <gtest/gtest.h>

#include <ostream>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdf/pdfcore.h"
#include "pdfwriter.h"

namespace {

// Gives a view of the string's bytes, not a copy, so the string has to outlive every use of the
// pointer and of offsets into it.
const uint8_t *U(const std::string &s) { return (const uint8_t *)s.data(); }
// Signed, because the core's offsets and lengths are int64_t and use -1 for "not found" or "whole
// text".
int64_t L(const std::string &s) { return (int64_t)s.size(); }
// UTF-8 bytes of the em dash that stands in two of the expected load messages.
const std::string kDash = "\xE2\x80\x94";

// Takes a document through the real entry point: the bytes go to a temporary file, pdfcore_load
// reads it, and ok keeps the result. The destructor frees after a failed load too, because such a
// load can still hold the file's bytes.
struct Doc {
  pdfcore_doc d;
  int ok = 0;
  // d is not initialised here, so pdfcore_load has to put it into a state that pdfcore_doc_free
  // can take on failing paths as well.
  explicit Doc(const std::string &bytes, const char *name = "t.pdf") {
    std::string path = pdfw::temp_file(name, bytes);
    ok = pdfcore_load(path.c_str(), &d);
  }
  ~Doc() { pdfcore_doc_free(&d); }
  const pdfcore_obj *find(int64_t n) const { return obj_find(&d.objs, n); }
};

// Scans bytes with both passes into a fresh table.
struct Scan {
  // An own copy of the text: the table holds offsets into it, and both passes have to see the same
  // bytes.
  std::string bytes;
  objvec v{};
  // Pass 1 lists what looks like an object header, in file order. Pass 2 then settles where each
  // object and its stream end and removes entries that turn out false, so it needs the table of
  // pass 1.
  explicit Scan(const std::string &b, bool pass2 = true) : bytes(b) {
    scan_pass1(U(bytes), L(bytes), &v);
    if (pass2) scan_pass2(U(bytes), L(bytes), &v);
  }
  ~Scan() { objvec_free(&v); }
  // Gives the numbers in table order, unsorted, so that a test can see how a removal rearranged
  // the entries.
  std::vector<int64_t> nums() const {
    std::vector<int64_t> r;
    for (int32_t i = 0; i < v.count; i++) r.push_back(v.items[i].num);
    return r;
  }
  const pdfcore_obj *find(int64_t n) const { return obj_find(&v, n); }
};

// ---------------------------------------------------------------------------
// Lexical primitives

enum Fn { SKIP, KW_AT, FIND_KW, FIND_NAME, FIND_TOP };
// One call of a lexical function. start and end bound the range searched, but the text behind end
// stays in memory, which lets a row check that the function treats the range end as a boundary and
// does not look past it.
struct LexCase {
  Fn fn;
  std::string text;
  int64_t start, end;  // end -1: whole text
  const char *word;
  // An offset into text, or -1 when nothing is found; for KW_AT it is 1 or 0 instead.
  int64_t want;
};

// Name searches return the offset of the slash. In "/Length1 10/Length 20" the first name goes on
// with a digit and is passed over, so the result is 11. Digits, letters, "_", "-" and "+" continue
// a name; "/" and "." end it. FIND_TOP also skips nested dictionaries, strings, comments and hex
// strings: in "<</A<</Type/X>>/Type/Page>>" the /Type at 6 is one level too deep and the one at 15
// is returned.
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
    {FIND_TOP, "<</A<</Type/X>>/Type/Page>>", 0, -1, "Type", 15},
    {FIND_TOP, "<</A(/Type)/Type/P>>", 0, -1, "Type", 11},
    {FIND_TOP, "<</A(/Ty\\)pe /Type", 0, -1, "Type", -1},
    {FIND_TOP, "<</A (x\\) /Type", 0, -1, "Type", -1},
    {FIND_TOP, "<</A %/Type\n/Type/P>>", 0, -1, "Type", 12},
    {FIND_TOP, "<</A %/Type", 0, -1, "Type", -1},
    {FIND_TOP, "<</A <2F54797065> /Type/P>>", 0, -1, "Type", 18},
    {FIND_TOP, "<</A <2F5479", 0, -1, "Type", -1},
    {FIND_TOP, "<</A>> >> >> /Type", 0, -1, "Type", 13},  // depth never below 0
    {FIND_TOP, "<</Types/Type", 0, -1, "Type", 8},
    {FIND_TOP, "<</Type", 7, -1, "Type", -1},
};

// Has no state of its own; it names the suite and fixes the parameter type for TEST_P.
class Lex : public ::testing::TestWithParam<LexCase> {};
// Text of a case with its control bytes escaped, so that a listing line
// stays one line.
[[maybe_unused]] static void print_text(const std::string &t, std::ostream *os) {
  static const char hex[] = "0123456789ABCDEF";
  // The loop variable is unsigned so that bytes from 0x80 up stay positive. As a signed char, 0xFF
  // would be -1 and the shift below would give a negative index into hex.
  for (unsigned char ch : t) {
    if (ch >= 0x20 && ch < 0x7F) *os << ch;
    else *os << "\\x" << hex[ch >> 4] << hex[ch & 15];
  }
}

// Short parameter text in test listings: the text scanned.
[[maybe_unused]] static void PrintTo(const LexCase &c, std::ostream *os) { print_text(c.text, os); }

// Runs one row through the function its fn names. The argument order differs between them: find_kw
// takes the end before the start, and the two name searches take the full text size as well as the
// range end.
TEST_P(Lex, Result) {
  const LexCase &c = GetParam();
  const uint8_t *d = U(c.text);
  int64_t end = c.end < 0 ? L(c.text) : c.end;
  // No row expects -2, so an fn without a case in the switch makes the test fail instead of
  // passing by chance.
  int64_t got = -2;
  switch (c.fn) {
    case SKIP:
      got = skip_ws(d, c.start, end);
      break;
    case KW_AT:
      got = kw_at(d, c.start, end, c.word);
      break;
    case FIND_KW:
      got = find_kw(d, end, c.start, c.word);
      break;
    case FIND_NAME:
      got = find_name(d, L(c.text), c.start, end, c.word);
      break;
    case FIND_TOP:
      got = find_name_top(d, L(c.text), c.start, end, c.word);
      break;
  }
  EXPECT_EQ(got, c.want) << c.text;
}
INSTANTIATE_TEST_SUITE_P(Cases, Lex, ::testing::ValuesIn(kLex));

enum IntFn { PARSE, READ_INT, READ_NUM };
// One call of a number reader: the value returned, and the position it leaves behind, which
// matters as much because callers go on reading from there.
struct IntCase {
  IntFn fn;
  std::string text;
  int64_t pos, end;  // end -1: whole text
  int64_t want, want_pos;
};

// PARSE leaves the position alone when it finds no number, and it refuses a "+". The two READ
// forms move on even then, past "x" in "x 5" for example, so a loop over them makes progress. A
// result of -1 can mean failure, and a lone "-" takes READ_NUM to 2, beyond the one-byte text. The
// wrapping row is 2^64 + 1, which leaves 1 after 20 digits.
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
  // The readers advance the position through the pointer, so they get a copy and the constant row
  // stays as it is.
  int64_t pos = c.pos, got;
  if (c.fn == PARSE)
    got = parse_int_at(U(c.text), end, &pos);
  else if (c.fn == READ_INT)
    got = read_int_adv(U(c.text), end, &pos);
  else
    got = read_num_adv(U(c.text), end, &pos);
  EXPECT_EQ(got, c.want) << c.text;
  EXPECT_EQ(pos, c.want_pos) << c.text;
}
INSTANTIATE_TEST_SUITE_P(Cases, Ints, ::testing::ValuesIn(kInts));

TEST(Buf, GrowthIsExact) {
  // A zeroed buf is a valid empty one and needs no buf_init before the first append.
  buf b{};
  buf_str(&b, "abc");
  ASSERT_NE(b.data, nullptr);
  // The first append takes a whole MiB, 1048576 bytes, even for three characters. The terminating
  // NUL is kept behind the content and not counted in len.
  EXPECT_EQ(b.cap, size_t(1) << 20);
  EXPECT_EQ(b.len, 3u);
  EXPECT_STREQ(b.data, "abc");
  buf_free(&b);
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.cap, 0u);

  buf_init(&b);
  // Exactly one MiB of content fills the first step to the last byte. With the NUL, 1048577 bytes
  // are needed, so the capacity has to go to two MiB.
  std::string mb(size_t(1) << 20, 'x');
  buf_bytes(&b, mb.data(), mb.size());  // the NUL needs one more byte
  EXPECT_EQ(b.cap, size_t(2) << 20);
  EXPECT_EQ(b.data[b.len], 0);
  // Appending starts at len and so overwrites the old NUL; a terminator left in between would cut
  // the string seen from b.data.
  buf_int(&b, -42);
  EXPECT_STREQ(b.data + mb.size(), "-42");
  buf_reserve(&b, SIZE_MAX);  // impossible growth: the buffer becomes empty
  EXPECT_EQ(b.data, nullptr);
  EXPECT_EQ(b.len, 0u);
  buf_str(&b, "z");  // and is usable again
  EXPECT_STREQ(b.data, "z");
  buf_free(&b);
}

// ---------------------------------------------------------------------------
// Fast structures against their plain references

TEST(DictCloseIndex, MatchesThePlainScanOnRandomInput) {
  // A fixed seed gives the same strings on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  // "<" and ">" stand in the list twice, which makes the pairs "<<" and ">>" more frequent. The "-
  // 1" below keeps the array's own NUL out of the draw.
  const char alphabet[] = "<<>>()\\ a/";
  for (int round = 0; round < 400; round++) {
    std::string s(1 + rng() % 60, ' ');
    for (char &c : s) c = alphabet[rng() % (sizeof alphabet - 1)];
    std::vector<int64_t> fast(s.size());
    // One pass fills a result for each start offset, so fast needs as many slots as the text has
    // bytes. The loop below then compares all offsets, also those in the middle of a string or of
    // a "<<".
    ASSERT_EQ(dict_close_indexed(U(s), L(s), fast.data()), 0);
    for (int64_t st = 0; st < L(s); st++)
      ASSERT_EQ(fast[st], find_dict_close(U(s), L(s), st, L(s))) << "'" << s << "' from " << st;
  }
}

// The searches that the key scan's lists stand for.
std::vector<int64_t> plain_key_positions(const std::string &s, const std::string &key) {
  std::vector<int64_t> r;
  const uint8_t *d = U(s);
  int64_t n = L(s);
  // These two keys have their own rule: the bytes count wherever they stand, with no check of word
  // boundaries. "raw" gives the offset of the word itself, "ws" the offset after moving back over
  // white space. In "ab \nendstream" raw is 4 and ws is 2.
  if (key == "endstream raw" || key == "endstream ws") {
    // 9 is the length of "endstream"; the bound keeps memcmp inside the text and makes the loop
    // end at once for shorter texts.
    for (int64_t p = 0; p + 9 <= n; p++) {
      if (memcmp(d + p, "endstream", 9) != 0) continue;
      // White space here is the blank and the bytes 9 to 13, vertical tab included. That differs
      // from skip_ws, which stops at a vertical tab but skips NUL.
      int64_t w = p;
      while (w > 0 && (d[w - 1] == ' ' || (d[w - 1] >= 9 && d[w - 1] <= 13))) w--;
      r.push_back(key == "endstream raw" ? p : w);
    }
  } else if (key[0] == '/') {
    const char *nm = key.c_str() + 1;
    // The search restarts one byte after a hit, not behind the whole key, so a hit that overlaps
    // the last one would still be listed.
    for (int64_t b = find_name(d, n, 0, n, nm); b >= 0; b = find_name(d, n, b + 1, n, nm))
      r.push_back(b);
  } else {
    for (int64_t p = find_kw(d, n, 0, key.c_str()); p >= 0; p = find_kw(d, n, p + 1, key.c_str()))
      r.push_back(p);
  }
  return r;
}

// Compares the fast scan with the plain searches on one text, key by key. A failed ASSERT leaves
// only this helper, so the calling test goes on with its next text.
void expect_key_scan_matches(const std::string &s) {
  static const char *const keys[] = {"obj",     "endobj",   "endstream",     "startxref",
                                     "trailer", "/Length",  "/ObjStm",       "/Rotate",
                                     "/Root",   "/CropBox", "/Catalog",      "/MediaBox",
                                     "/Info",   "/Encrypt", "endstream raw", "endstream ws"};
  for (const char *key : keys) {
    std::vector<int64_t> want = plain_key_positions(s, key);
    // The spare slot gives room for one position too many, and its -7 is no offset, so a slot that
    // was not written cannot pass for a hit.
    std::vector<int64_t> got(want.size() + 1, -7);
    // An exact heap copy, so that a read past the end shows under ASan.
    std::vector<uint8_t> exact(s.begin(), s.end());
    int64_t n = key_scan_positions(exact.data(), L(s), key, got.data(), (int64_t)got.size());
    // The count is compared first; after that the spare slot can be cut off and the two lists have
    // to agree in values and order.
    ASSERT_EQ(n, (int64_t)want.size()) << key << " in '" << s << "'";
    got.resize(want.size());
    ASSERT_EQ(got, want) << key << " in '" << s << "'";
  }
}

TEST(KeyScan, MatchesThePlainSearchesOnRandomInput) {
  std::mt19937 rng(5);
  // Keys, their fragments and overlaps, word and name bytes, white space and
  // binary bytes; a '/' before every upper-case letter passes the prefilter.
  const std::vector<std::string> pieces = {"obj",       "endobj",
                                           "endstream", "startxref",
                                           "trailer",   "/Length",
                                           "/ObjStm",   "/Rotate",
                                           "/Root",     "/CropBox",
                                           "/Catalog",  "/MediaBox",
                                           "/Info",     "/Encrypt",
                                           "ob",        "endstrea",
                                           "/Lengt",    "/Ro",
                                           "st",        "tr",
                                           "en",        "/",
                                           "/X",        "/L",
                                           "x",         "7",
                                           "+",         "_",
                                           "-",         " ",
                                           "\n",        "\r\n",
                                           "\t\f",      std::string(1, '\0'),
                                           "\xFF\xD8",  "<<",
                                           ">>"};
  // Each round joins up to 39 parts, about a quarter of them single random bytes and the rest from
  // the list, so that whole keys, broken keys and keys glued to word bytes come up. A round of no
  // parts tests the empty text.
  for (int round = 0; round < 3000; round++) {
    std::string s;
    size_t n = rng() % 40;
    for (size_t i = 0; i < n; i++) {
      if (rng() % 4 == 0)
        s += (char)(rng() % 256);
      else
        s += pieces[rng() % pieces.size()];
    }
    expect_key_scan_matches(s);
  }
  // Every key at every distance from the end, after filler and after keys.
  for (const std::string &k : pieces) {
    // The filler runs from 0 to 39 bytes. The first call puts the key at the very end, the second
    // at the very start with the filler behind it, and the third places keys back to back and
    // after a line break.
    for (int lead = 0; lead < 40; lead++) {
      std::string s;
      for (int i = 0; i < lead; i++) s += (char)(rng() % 256);
      expect_key_scan_matches(s + k);
      expect_key_scan_matches(k + s);
      expect_key_scan_matches(s.substr(0, lead / 2) + k + k + "\n" + k);
    }
  }
  // Binary data with keys planted sparsely, as in a document of JPEG pages.
  for (int round = 0; round < 20; round++) {
    std::string s(20000 + rng() % 64, ' ');
    for (char &c : s) c = (char)(rng() % 256);
    for (int i = 0; i < 30; i++) {
      // The first 14 pieces are the whole keys; the fragments and separators follow them, so that
      // order has to be kept when the list is extended.
      const std::string &k = pieces[rng() % 14];
      // The replaced part is as long as the key, so the text keeps its size, and the upper limit
      // of the offset keeps the key inside it. A later key may overwrite part of an earlier one.
      s.replace(rng() % (s.size() - k.size()), k.size(), k);
    }
    expect_key_scan_matches(s);
  }
  // A key that the scan does not know gives -1, which is distinct from 0 hits, and needs no output
  // array.
  EXPECT_EQ(key_scan_positions(U("obj"), 3, "/Type", nullptr, 0), -1);
}

TEST(ObjFind, IndexAgreesWithLinearScan) {
  std::mt19937 rng(11);
  objvec v{};
  // The reference returns the first entry with the number. With 3000 pushes over 700 numbers most
  // are duplicates, so the index has to return that same first entry, not merely one with the
  // right number.
  auto linear = [&](int64_t n) -> const pdfcore_obj * {
    for (int32_t i = 0; i < v.count; i++)
      if (v.items[i].num == n) return &v.items[i];
    return nullptr;
  };
  for (int i = 0; i < 3000; i++) {
    pdfcore_obj o{};
    o.num = 1 + rng() % 700;
    o.gen = i;
    objvec_push(&v, &o);
    if (i % 500 == 499) {  // entries moved in place, as pass 2 does
      // Overwrites a random entry with the last one and shortens the table. The index would still
      // lead to the number that stood there before, hence the reindex before the next lookup.
      v.items[rng() % v.count] = v.items[v.count - 1];
      v.count--;
      objvec_reindex(&v);
    }
    // Numbers are pushed from 1 to 700 and asked for up to 720, so the top 20 test the answer for
    // an absent number.
    int64_t q = 1 + rng() % 720;
    ASSERT_EQ(obj_find(&v, q), linear(q));
  }
  // Without this check the test would also pass if obj_find had built no index and simply searched
  // the table.
  EXPECT_NE(v.index, nullptr);
  // Direct edits without reindexing are caught by the count check.
  v.count -= 10;
  for (int64_t q = 1; q <= 720; q++) ASSERT_EQ(obj_find(&v, q), linear(q));
  objvec_free(&v);
  // A freed table acts as an empty one and has to answer null instead of following the old index.
  EXPECT_EQ(obj_find(&v, 1), nullptr);
}

// ---------------------------------------------------------------------------
// Object scanning

TEST(ParseObjHead, Headers) {
  // want_hdr is the offset of the object number's first digit, or -1 for no header. Leading zeros
  // in the generation are read as a number, so "00003" is 3; object number 0, a missing generation
  // and a number glued to a letter are refused.
  struct {
    std::string text;
    int64_t want_hdr, num, gen;
  } cases[] = {
      {"5 00003 obj", 0, 5, 3}, {" 12 0 obj", 1, 12, 0}, {"x12 0 obj", -1, 0, 0},
      {" 0 0 obj", -1, 0, 0},   {" 12 0obj", -1, 0, 0},  {"7 obj", -1, 0, 0},
      {"a 12 0 obj", 2, 12, 0},
  };
  for (auto &c : cases) {
    // The head is read backwards from the keyword, so the test first finds "obj" and passes its
    // offset. The -9 shows up if an accepted header leaves an output unset.
    int64_t kw = (int64_t)c.text.find("obj"), num = -9, gen = -9;
    int64_t got = parse_obj_head(U(c.text), kw, &num, &gen);
    // Refusing "0obj" is the task of kw_at, which wants a boundary before the word. For this row
    // the two answers are joined, so it does not tell what parse_obj_head alone returns.
    if (c.text == " 12 0obj") got = kw_at(U(c.text), kw, L(c.text), "obj") ? got : -1;
    EXPECT_EQ(got, c.want_hdr) << c.text;
    if (c.want_hdr >= 0) {
      EXPECT_EQ(num, c.num);
      EXPECT_EQ(gen, c.gen);
    }
  }
}

// One stream object 1 put together from its parts, so that a row can vary the dictionary, the
// bytes after "stream", the data and the objects that follow.
struct StreamCase {
  const char *name;
  std::string dict;       // dictionary text
  std::string eol;        // after "stream"
  std::string data;       // stored bytes
  std::string extra;      // objects after
  int64_t want_len;       // -1: removed from the table
  std::string want_data;  // expected stored bytes
};

// /Length is a hint to be checked against "endstream". 50 for five bytes is repaired to 5. With
// /Length 4 the repair drops the line break but keeps the two trailing blanks, which gives 7,
// while indirect_gen with its stated 5 stops before such blanks. A reference may point to an
// object further on in the file, so lengths can be resolved only after the headers are known.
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
  // The line break before "endstream" belongs to neither the data nor the expected length;
  // counting it would make each length one too large.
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
  // The search starts at data_end because an "endobj" inside the data would not be the object's
  // own. end_off lies behind the word, hence the 6.
  EXPECT_EQ(o->endobj_off, (int64_t)bytes.find("endobj", o->data_end));
  EXPECT_EQ(o->end_off, o->endobj_off + 6);
}
INSTANTIATE_TEST_SUITE_P(Cases, Streams, ::testing::ValuesIn(kStreams),
                         [](const auto &param_info) { return std::string(param_info.param.name); });

// "streamx" is a longer word, so the object has no stream and ends at its "endobj": 8 bytes of
// header, 11 of dictionary and 8 of "streamx " put that at 27.
TEST(Scan, StreamKeywordFollowedByLetterIsNoStream) {
  Scan s("1 0 obj << /A 1 >> streamx endobj\n");
  ASSERT_NE(s.find(1), nullptr);
  EXPECT_EQ(s.find(1)->has_stream, 0);
  EXPECT_EQ(s.find(1)->endobj_off, 27);
}

// Pass 1 takes the texts "12 0 obj" and "3 0 obj" for headers alike. Pass 2 removes 12 because it
// starts inside the data range of stream 1; 3 lies in a string, for which no range is kept, and
// stays.
TEST(Scan, FalseHeadersInsideStreamDataAreRemovedButNotInStrings) {
  std::string data = "junk 12 0 obj << >> endobj more";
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
  // The search for "endstream" gives stream 1 its range, and the header of 9 falls inside it
  // although that object looks complete.
  Scan s(bytes);
  EXPECT_NE(s.find(1), nullptr);
  EXPECT_EQ(s.find(9), nullptr);
  EXPECT_NE(s.find(2), nullptr);
}

// An object needs its "endobj", and a stream its "endstream" as well, or the entry is dropped.
TEST(Scan, MissingEndobjOrEndstreamDrops) {
  Scan a("1 0 obj << /A 1 >>\n");
  EXPECT_EQ(a.v.count, 0);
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
  // Entry 2 sits at index 2. The last entry, 4, is copied into its place and the count shrinks,
  // which leaves 1, 9, 4, 3. Shifting the rest would give 1, 9, 3, 4, so code after pass 2 cannot
  // count on file order.
  EXPECT_EQ(s.nums(), (std::vector<int64_t>{1, 9, 4, 3}));
}

TEST(ParseLength, Forms) {
  // A length comes out as direct or as the number of the object holding it, with -1 in the other.
  // The first usable /Length wins: names, arrays and negative values are passed over for a later
  // key. "6 0 Rx" is no reference, so its 6 counts as a direct length.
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
    // -9 is neither a result nor the "absent" value, so the checks also prove that both outputs
    // are written when no length is found.
    int64_t d = -9, r = -9;
    parse_length(U(c.dict), L(c.dict), 0, L(c.dict), &d, &r);
    EXPECT_EQ(d, c.direct) << c.dict;
    EXPECT_EQ(r, c.ref) << c.dict;
  }
}

// ---------------------------------------------------------------------------
// Cross-reference and trailer

TEST(Xref, LastStartxrefAndIncrementalTrailers) {
  // The file gets a second catalog, information object and table behind the first. The values of
  // the later trailer, 5 and 6, have to replace 1 and 4, which are still present.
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
  // Left uninitialised: parse_xref fills it in, and xref_free has to follow each parse before x is
  // used again.
  xref_info x;
  parse_xref(U(p.bytes), p.size(), &x);
  EXPECT_EQ(x.root, 5);
  EXPECT_EQ(x.info, 6);
  EXPECT_EQ(x.has_startxref, 1);
  EXPECT_EQ(x.has_header, 1);
  EXPECT_STREQ(x.version, "1.4");
  EXPECT_EQ(x.encrypted, 0);
  xref_free(&x);
}

TEST(Xref, StreamChainKeepsTheNewestRootAndStopsLoops) {
  std::string a = "%PDF-1.5\n";
  // The offset is taken before the object is appended and so points exactly at its header. The
  // first line has 9 bytes, which makes the /Prev 9 of object 12 a reference to itself.
  int64_t first = L(a);
  a += "12 0 obj << /Type /XRef /Prev 9 /Root 1 0 R >> stream\nxx\nendstream endobj\n";
  int64_t second = L(a);
  a += "13 0 obj << /Type /XRef /Prev " + std::to_string(first) +
       " /Root 7 0 R /Encrypt 3 0 R >> stream\nxx\nendstream endobj\n";
  // Reading starts at the newer object 13 and follows /Prev to 12. The first /Root met is kept, so
  // 7 stays when 12 offers 1, and the /Encrypt of 13 is remembered.
  a += "startxref\n" + std::to_string(second) + "\n%%EOF\n";
  xref_info x;
  parse_xref(U(a), L(a), &x);
  EXPECT_EQ(x.root, 7);
  EXPECT_EQ(x.encrypted, 1);
  xref_free(&x);
  // A /Prev pointing at itself ends after 32 visits.
  std::string s =
      "1 0 obj << /Type /XRef /Prev 0 /Root 4 0 R >> stream\nx\nendstream endobj\n"
      "startxref\n0\n";
  parse_xref(U(s), L(s), &x);
  EXPECT_EQ(x.root, 4);
  xref_free(&x);
}

TEST(Xref, ClassicTableRules) {
  // Two entries starting at object 0: the one marked "f" gets offset -1 and is not in use, the one
  // marked "n" keeps 17. The table starts at offset 0, which is what startxref names.
  std::string t =
      "xref\n0 2\n0000000000 65535 f \n0000000017 00000 n \ntrailer\n"
      "<< /Root /Root 3 0 R /Info 9 0 R >>\nstartxref\n0\n";
  xref_info x;
  parse_xref(U(t), L(t), &x);
  ASSERT_EQ(x.has_table, 1);
  EXPECT_EQ(x.capacity, 2);
  EXPECT_EQ(x.offsets[0], -1);
  EXPECT_EQ(x.in_use[0], 0);
  EXPECT_EQ(x.offsets[1], 17);
  EXPECT_EQ(x.in_use[1], 1);
  EXPECT_EQ(x.root, 3);  // the first /Root has no number
  EXPECT_EQ(x.info, 9);
  EXPECT_EQ(x.has_header, 0);
  xref_free(&x);
  // Each of these makes the whole table be refused, not just shortened: a count that is too large,
  // a first number that is too large, and five announced entries with the bytes of one.
  const char *bad[] = {"xref\n0 10000001\n", "xref\n8388609 1\n0000000017 00000 n \n",
                       "xref\n0 5\n0000000017 00000 n \n"};  // count beyond the bytes left
  for (const char *b : bad) {
    // The trailer and "startxref 0" are added so that the parser does reach the table, and
    // has_table 0 can only come from the table itself.
    std::string s = std::string(b) + "trailer\n<< >>\nstartxref\n0\n";
    parse_xref(U(s), L(s), &x);
    EXPECT_EQ(x.has_table, 0) << b;
    xref_free(&x);
  }
}

TEST(Xref, HeaderWindowAndVersion) {
  // Blanks may stand before the marker but an "x" may not, and the marker has to begin in the
  // first 1024 bytes: after 1023 blanks it is at offset 1023 and counts, after 1024 it does not. A
  // version that is not numeric leaves the header valid and the version text empty.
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
    xref_info x;
    parse_xref(U(c.text), L(c.text), &x);
    EXPECT_EQ(x.has_header, c.has) << c.text.size();
    EXPECT_STREQ(x.version, c.ver);
    xref_free(&x);
  }
}

// ---------------------------------------------------------------------------
// Loading: messages

std::string simple_doc(const std::string &trailer = "/Root 1 0 R") {
  // A one-page document without resources or content. The trailer entries come from the caller, so
  // a test can add a key such as /Encrypt and leave the rest intact.
  pdfw::Pdf p;
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.obj(3, "<< /Type /Page /Parent 2 0 R >>");
  p.xref_table(trailer);
  return p.bytes;
}

TEST(Load, Messages) {
  // One variable serves the whole test, so each load is followed by a free, even where it failed
  // before opening a file.
  pdfcore_doc d;
  EXPECT_EQ(pdfcore_load(nullptr, &d), 0);
  EXPECT_STREQ(pdfcore_last_error(), "NULL path argument");
  pdfcore_doc_free(&d);

  std::string missing = pdfw::temp_dir("m") + "/none.pdf";
  EXPECT_EQ(pdfcore_load(missing.c_str(), &d), 0);
  EXPECT_EQ(std::string(pdfcore_last_error()), "cannot open " + missing);
  pdfcore_doc_free(&d);

  std::string dir = pdfw::temp_dir("dir");
  EXPECT_EQ(pdfcore_load(dir.c_str(), &d), 0);  // a directory has no usable size
  EXPECT_EQ(std::string(pdfcore_last_error()), "empty input file: " + dir);
  pdfcore_doc_free(&d);

  // Each row gets one step further in the load than a plain failure to open. Where no catalog is
  // found, object 1 is assumed, so the message names it even if the file has none. Inline pages
  // are reported as such in the root's /Kids only; one level down the general message about the
  // tree appears. The last row has to stay one that says "could not resolve", because the end of
  // the test looks for that text.
  struct {
    std::string bytes;
    std::string msg;  // "%s" stands for the path
  } cases[] = {
      {"", "empty input file: %s"},
      {"%PDF-1.4\nhello world\n", "no PDF objects found " + kDash + " not a PDF: %s"},
      {simple_doc("/Root 1 0 R /Encrypt 5 0 R"), "encrypted PDFs are not supported: %s"},
      {"%PDF-1.4\n2 0 obj << /Type /Pages /Kids [] >> endobj\n",
       "catalog (obj 1) has no /Pages reference"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\n",
       "catalog (obj 1) has no /Pages reference"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [] >> endobj\n",
       "document has no pages"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [<< /Type /Page >>] >> endobj\n",
       "page tree uses inline page dictionaries in /Kids " + kDash +
           " pages must be indirect objects"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [4 0 R] >> endobj\n"
       "4 0 obj << /Type /Pages /Kids [<< /Type /Page >>] >> endobj\n",
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
      {"%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
       "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n",
       "could not resolve the page tree (obj 2 is not a /Pages or /Page object, or tree is "
       "broken)"},
  };
  for (auto &c : cases) {
    std::string path = pdfw::temp_file("m.pdf", c.bytes);
    EXPECT_EQ(pdfcore_load(path.c_str(), &d), 0);
    // The path is known only after the file is written, so it is put in here; 2 is the length of
    // "%s". Messages without the mark are compared as they are.
    std::string want = c.msg;
    size_t at = want.find("%s");
    if (at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(std::string(pdfcore_last_error()), want);
    EXPECT_EQ(d.loaded, 0);
    // With an empty file there are no bytes to keep, so that row is left out.
    if (!c.bytes.empty()) {
      EXPECT_NE(d.data, nullptr);  // a failed load keeps the bytes
    }
    pdfcore_doc_free(&d);
    pdfcore_doc_free(&d);  // twice is harmless
    EXPECT_EQ(d.data, nullptr);
  }
  // A successful load leaves the previous failure's text.
  Doc ok(simple_doc());
  EXPECT_EQ(ok.ok, 1);
  EXPECT_NE(std::string(pdfcore_last_error()).find("could not resolve"), std::string::npos);
}

TEST(Load, LargeFileIsReadWhole) {
  // Past the size from which the file buffer is laid out for huge pages; the
  // binary stream is what a page of JPEG data looks like to the scan.
  std::mt19937 rng(3);
  // 9437307 bytes, a size that is not a multiple of a MiB, so a reader working in large blocks has
  // to handle a shorter last one.
  std::string blob((9 << 20) + 123, '\0');
  for (char &c : blob) c = (char)rng();
  pdfw::Pdf p;
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
  p.obj(3, "<< /Type /Page /MediaBox [0 0 7 9] >>");
  p.stream(4, "/Subtype /Image", blob);
  p.obj(5, "<< /Title (end) >>");
  p.xref_table("/Root 1 0 R /Info 5 0 R");
  Doc d(p.bytes, "large.pdf");
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  // Size first, since the memcmp below reads that many bytes from the loaded buffer.
  ASSERT_EQ(d.d.size, p.size());
  EXPECT_EQ(memcmp(d.d.data, p.bytes.data(), p.bytes.size()), 0);
  ASSERT_NE(d.find(4), nullptr);
  // The full length shows that chance bytes in the random data did not end the stream early.
  // Object 5 and the trailer stand behind the blob, so a correct info also proves that the scan
  // went past it.
  EXPECT_EQ(d.find(4)->data_len, L(blob));
  EXPECT_EQ(d.d.info, 5);
  EXPECT_EQ(d.d.pages.items[0].box_x1, 7);
}

TEST(Load, CatalogChoice) {
  // /Root names a missing object: the first /Catalog object is used.
  std::string a =
      "%PDF-1.4\n7 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
      "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n3 0 obj << /Type /Page >> endobj\n"
      "trailer << /Root 40 0 R >>\n";
  Doc da(a);
  ASSERT_EQ(da.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(da.d.catalog, 7);
  // No /Catalog anywhere: object 1, here itself a /Pages node.
  std::string b =
      "%PDF-1.4\n1 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
      "3 0 obj << /Type /Page >> endobj\n";
  Doc db(b);
  ASSERT_EQ(db.ok, 1);
  EXPECT_EQ(db.d.catalog, 1);
  EXPECT_EQ(db.d.pages.count, 1);
  EXPECT_EQ(db.d.pages.items[0].parent_num, 1);
  // A catalog whose /Pages names a page directly.
  std::string c =
      "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 3 0 R >> endobj\n"
      "3 0 obj << /Type /Page /Rotate 450 >> endobj\n";
  Doc dc(c);
  ASSERT_EQ(dc.ok, 1);
  ASSERT_EQ(dc.d.pages.count, 1);
  // The tree starts at the page itself, so there is no parent node to name, and -1 says so.
  EXPECT_EQ(dc.d.pages.items[0].parent_num, -1);
  // Rotations are reduced to one turn: 450 - 360 = 90.
  EXPECT_EQ(dc.d.pages.items[0].rotate, 90);
  EXPECT_EQ(dc.d.info, -1);
}

// The extra objects follow the trailer, so they are found by scanning and not through the table.
// 8388607 is the highest number accepted; the next one is dropped and must not raise max_num
// either.
TEST(Load, DedupKeepsLaterScannedCopyAndDropsHugeNumbers) {
  std::string s = simple_doc() +
                  "5 0 obj (old) endobj\n5 0 obj (new) endobj\n"
                  "8388608 0 obj (big) endobj\n8388607 0 obj (max) endobj\n";
  Doc d(s);
  ASSERT_EQ(d.ok, 1);
  const pdfcore_obj *o = d.find(5);
  ASSERT_NE(o, nullptr);
  // Both copies have number 5, so the test looks at the text under hdr_off; 13 is the length of "5
  // 0 obj (new)".
  EXPECT_EQ(s.compare(o->hdr_off, 13, "5 0 obj (new)"), 0);
  EXPECT_EQ(d.find(8388608), nullptr);
  EXPECT_NE(d.find(8388607), nullptr);
  EXPECT_EQ(d.d.max_num, 8388607);
}

TEST(Dedup, ScannedCopyBeatsObjectStreamCopyInAnyOrder) {
  std::string s = "1 0 obj (a) endobj\n";
  // Table entries of object-stream members point to their text and do not own it, so it has to
  // outlive the table; static storage does that here.
  static const uint8_t text[] = "(member)";
  objvec v{};
  pdfcore_obj m{};
  m.num = 1;
  // A member has no place in the file, which the -1 offsets express. Its text is reached through
  // objstm_text and objstm_len.
  m.hdr_off = m.dict_off = -1;
  m.in_objstm = 1;
  m.objstm_text = text;
  m.objstm_len = 8;
  pdfcore_obj m2 = m;
  m2.num = 2;
  pdfcore_obj m3 = m2;  // a later member copy of 2 wins over m2
  // The shorter length serves as a mark: after the duplicates are removed it tells m3 from m2,
  // which has the same number and text.
  m3.objstm_len = 7;
  scan_pass1(U(s), L(s), &v);
  scan_pass2(U(s), L(s), &v);
  objvec_push(&v, &m);
  objvec_push(&v, &m2);
  objvec_push(&v, &m3);
  // Put the member of 1 first in the table: order must not matter.
  std::swap(v.items[0], v.items[1]);
  // The swap went past the table's functions, so the index has to be rebuilt before numbers are
  // looked up.
  objvec_reindex(&v);
  int64_t mx = 0;
  dedup_objects(U(s), L(s), &v, &mx);
  ASSERT_EQ(v.count, 2);
  // The scanned copy survives although the member of the same number now stands first. Among
  // members of one number the later wins, hence length 7.
  EXPECT_EQ(obj_find(&v, 1)->in_objstm, 0);
  EXPECT_EQ(obj_find(&v, 2)->objstm_len, 7);
  EXPECT_EQ(mx, 2);
  objvec_free(&v);
}

// ---------------------------------------------------------------------------
// Object streams

std::string objstm_doc(const std::string &objstm_dict, const std::string &decoded, bool flate) {
  // The catalog and the page stand outside the object stream, so the document loads whatever
  // becomes of the stream, and a test can look at its members alone.
  std::string data = flate ? pdfw::zlib_compress(decoded) : decoded;
  pdfw::Pdf p;
  p.header("1.5");
  p.stream(20, objstm_dict + (flate ? " /Filter /FlateDecode" : ""), data);
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] >>");
  p.obj(3, "<< /Type /Page >>");
  return p.bytes;
}

// dict is the stream's dictionary text, decoded its content before the optional compression; an
// empty want means that the stream yields no member.
struct ObjStmCase {
  const char *name;
  std::string dict;
  std::string decoded;
  bool flate;
  std::vector<std::pair<int64_t, std::string>> want;  // members found
};

// The decoded text starts with pairs of number and offset, and offsets count from /First. In "two"
// the pairs take 10 bytes, so 10 starts at 0 and 11 at 5, behind "(ten)". A member ends where the
// next begins: in zero_num_and_empty 11 and 12 both start at 3, so 11 is empty and dropped, and so
// is number 0. In past_end 10 starts at 1 and is cut to "a)", while 11 at 9 lies outside.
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
    {"second_n_used", "/Type /ObjStm /N -1 /N 1 /First 5", "10 0 (a)", false, {{10, "(a)"}}},
    // A member reaching past the data is cut at its end.
    {"past_end", "/Type /ObjStm /N 2 /First 9", "10 1 11 9(a)", false, {{10, "a)"}}},
};

class ObjStm : public ::testing::TestWithParam<ObjStmCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const ObjStmCase &c, std::ostream *os) { *os << c.name; }

TEST_P(ObjStm, Members) {
  const ObjStmCase &c = GetParam();
  Doc d(objstm_doc(c.dict, c.decoded, c.flate));
  // Broken object streams are no reason to refuse the document, so the load has to succeed for the
  // rows without members too.
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(d.find(20), nullptr);  // the object stream itself is dropped
  // Counting the members catches surplus ones, which the lookups below, going by expected number,
  // would miss.
  int members = 0;
  for (int32_t i = 0; i < d.d.objs.count; i++) members += d.d.objs.items[i].in_objstm;
  EXPECT_EQ(members, (int)c.want.size());
  for (auto &w : c.want) {
    const pdfcore_obj *o = d.find(w.first);
    ASSERT_NE(o, nullptr) << w.first;
    EXPECT_EQ(o->in_objstm, 1);
    EXPECT_EQ(o->gen, 0);
    EXPECT_EQ(o->hdr_off, -1);
    // The text is taken with its length, since the next member can follow directly without a
    // terminator.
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
  // Object 5 is left out of this list and is still found below, because members come from reading
  // the object stream itself.
  p.xref_stream(11, " /Root 1 0 R", {{1, {10, 0}}, {2, {10, 1}}, {3, {10, 2}}, {4, {10, 3}}});
  Doc d(p.bytes);
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(d.d.xref.root, 1);
  ASSERT_EQ(d.d.pages.count, 2);
  EXPECT_EQ(d.d.pages.items[0].rotate, 90);
  EXPECT_EQ(d.d.pages.items[0].box_x1, 300);
  // Page 4 has its own 180, while the 90 of its parent is kept beside it in inherited_rotate.
  EXPECT_EQ(d.d.pages.items[1].rotate, 180);
  EXPECT_EQ(d.d.pages.items[1].inherited_rotate, 90);
  // The members share one decoded buffer, which the document's arena owns, so their texts stay
  // valid until the document is freed.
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
  // Adds the filter to a stream whose data was never compressed, so inflating has to fail. The
  // document has no cross-reference table, so the inserted text makes no offset wrong.
  bad.insert(at, "/Filter /FlateDecode ");
  Doc e(bad);
  ASSERT_EQ(e.ok, 1);
  EXPECT_EQ(e.d.arena.count, 0);
}

TEST(ObjStm, ExtractAppendsToTheTableDirectly) {
  std::string s =
      "5 0 obj << /Type /ObjStm /N 1 /First 4 /Length 7 >> stream\n1 0 (x)\nendstream endobj\n";
  Scan sc(s);
  arena a{};
  ASSERT_EQ(sc.v.count, 1);
  // The stream's own entry lies in the table that receives the members, so its address may change
  // when the table grows; the test looks members up again by number afterwards.
  EXPECT_EQ(extract_objstm(U(s), L(s), &sc.v.items[0], &sc.v, &a), 1);
  ASSERT_NE(sc.find(1), nullptr);
  EXPECT_EQ(std::string((const char *)sc.find(1)->objstm_text, 3), "(x)");
  // The arena goes after the last look at the member's text, which may lie in one of its blocks.
  arena_free(&a);
  EXPECT_EQ(a.blocks, nullptr);
}

// ---------------------------------------------------------------------------
// Page tree

std::string tree(const std::vector<std::string> &objs) {
  // The catalog names object 2 as the root, so the caller has to supply that one. There is no
  // table or trailer: the objects are found by scanning, and their order in the text is free.
  std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  for (auto &o : objs) s += o + "\n";
  return s;
}

TEST(PageTree, OrderInheritanceBoxes) {
  // Node 5 stands between pages 3 and 4 in /Kids, so its kid 6 becomes the middle page. "4 0R"
  // counts as a reference despite the missing blank, and "0 0 R" is ignored.
  Doc d(tree(
      {"2 0 obj << /Type /Pages /Kids [3 0 R\n 5 0 R 4 0R] /Rotate 90 >> endobj",
       "3 0 obj << /Type /Page /MediaBox [0 0 612 792] /CropBox [10 10 600 780] >> endobj",
       "5 0 obj << /Type /Pages /Kids [6 0 R 0 0 R] >> endobj",
       "6 0 obj << /Type /Page /MediaBox [0 0 612.5 792 9] /Rotate -90 >> endobj",
       "4 0 obj << /Type /Page /Rotate 180 /CropBox [0 0 -10 780] /MediaBox [1 2 3 4] >> endobj"}));
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  ASSERT_EQ(d.d.pages.count, 3);
  const pdfcore_page *p = d.d.pages.items;
  EXPECT_EQ(p[0].obj_num, 3);
  EXPECT_EQ(p[0].parent_num, 2);
  // The /CropBox goes before the /MediaBox where both are usable, so the values of p[0] are 10 and
  // 780, not 0 and 792.
  EXPECT_EQ(p[0].box_x0, 10);
  EXPECT_EQ(p[0].box_y1, 780);
  EXPECT_EQ(p[0].rotate, 90);
  EXPECT_EQ(p[1].obj_num, 6);
  EXPECT_EQ(p[1].parent_num, 5);
  EXPECT_EQ(p[1].box_x1, 612.5);
  EXPECT_EQ(p[1].inherited_rotate, 90);
  EXPECT_EQ(p[1].rotate, 90);  // -90 counts as absent
  EXPECT_EQ(p[2].obj_num, 4);
  // The /CropBox with x from 0 to -10 is refused, so the 3 comes from the /MediaBox [1 2 3 4].
  EXPECT_EQ(p[2].box_x1, 3);
  EXPECT_EQ(p[2].rotate, 180);
}

TEST(PageTree, Failures) {
  // Nodes may be visited once, pages more often: listing page 3 twice gives two pages, listing
  // node 4 twice fails like a cycle. One bad kid fails the whole tree, even next to a good page.
  // /Type has to match as a whole name at the top level of the dictionary, which rules out /PageX,
  // /PagesA and the nested one.
  struct {
    const char *name;
    std::vector<std::string> objs;
    int ok;
    int pages;
  } cases[] = {
      {"parent_box_not_inherited",
       {"2 0 obj << /Type /Pages /MediaBox [0 0 1 1] /Kids [3 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       1},
      {"indirect_kids",
       {"2 0 obj << /Type /Pages /Kids 7 0 R >> endobj", "7 0 obj [3 0 R] endobj",
        "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"page_twice",
       {"2 0 obj << /Type /Pages /Kids [3 0 R 3 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       1,
       2},
      {"node_twice",
       {"2 0 obj << /Type /Pages /Kids [4 0 R 4 0 R] >> endobj",
        "4 0 obj << /Type /Pages /Kids [3 0 R] >> endobj", "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"cycle",
       {"2 0 obj << /Type /Pages /Kids [4 0 R] >> endobj",
        "4 0 obj << /Type /Pages /Kids [2 0 R] >> endobj"},
       0,
       0},
      {"missing_kid",
       {"2 0 obj << /Type /Pages /Kids [3 0 R 9 0 R] >> endobj",
        "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"neither_type",
       {"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj", "3 0 obj << /Type /PageX >> endobj"},
       0,
       0},
      {"pagesA",
       {"2 0 obj << /Type /PagesA /Kids [3 0 R] >> endobj", "3 0 obj << /Type /Page >> endobj"},
       0,
       0},
      {"nested_type_unseen",
       {"2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj",
        "3 0 obj << /A << /Type /Page >> >> endobj"},
       0,
       0},
  };
  for (auto &c : cases) {
    Doc d(tree(c.objs));
    // Here an unresolvable tree makes the load itself fail; no page list is looked at in that
    // case.
    EXPECT_EQ(d.ok, c.ok) << c.name << ": " << pdfcore_last_error();
    if (c.ok) {
      EXPECT_EQ(d.d.pages.count, c.pages) << c.name;
    }
    if (c.ok && std::string(c.name) == "parent_box_not_inherited") {
      // Boxes are not passed down as the rotation is: the parent's box would give 1, and 842 is
      // the default.
      EXPECT_EQ(d.d.pages.items[0].box_y1, 842);
    }
  }
}

TEST(PageTree, DepthIsBounded) {
  // Builds depth nodes in a line, numbered from 2, each the sole kid of the one before, with a
  // page at the end. For depth 2 these are nodes 2 and 3 and page 4, so the page itself does not
  // count towards the limit.
  auto chain = [](int depth) {
    std::vector<std::string> objs;
    for (int i = 0; i < depth; i++)
      objs.push_back(std::to_string(2 + i) + " 0 obj << /Type /Pages /Kids [" +
                     std::to_string(3 + i) + " 0 R] >> endobj");
    objs.push_back(std::to_string(2 + depth) + " 0 obj << /Type /Page >> endobj");
    return tree(objs);
  };
  Doc ok(chain(k_pdfcore_max_tree_depth));
  EXPECT_EQ(ok.ok, 1);
  Doc deep(chain(k_pdfcore_max_tree_depth + 1));
  EXPECT_EQ(deep.ok, 0);
  Doc very(chain(20000));  // no stack overflow
  EXPECT_EQ(very.ok, 0);
}

TEST(PageTree, ManyPagesKeepTheirOrder) {
  std::vector<std::string> objs;
  std::string kids;
  // Big tables take box and rotation keys from precomputed lists: the same
  // results as the plain readers, also for keys at a text's very end.
  const char *extra[] = {"",
                         "/Rotate 90",
                         "/MediaBox [0 0 5 5]",
                         "/CropBox [1 1 0 0] /MediaBox [0 0 7 7]",
                         "/CropBox 4 0 R /CropBox [2 2 3 3] /Rotate",
                         "/Rotate -1 /MediaBox"};
  // The numbers run from 10 to 209 and the six endings take turns, so each ending occurs more than
  // 30 times, at different places in the text.
  for (int i = 0; i < 200; i++) {
    kids += std::to_string(10 + i) + " 0 R ";
    objs.push_back(std::to_string(10 + i) + " 0 obj << /Type /Page " + extra[i % 6] + " >> endobj");
  }
  objs.push_back("2 0 obj << /Type /Pages /Kids [" + kids + "] /Rotate 270 >> endobj");
  Doc d(tree(objs));
  ASSERT_EQ(d.ok, 1);
  ASSERT_EQ(d.d.pages.count, 200);
  for (int i = 0; i < 200; i++) {
    const pdfcore_page &pg = d.d.pages.items[i];
    ASSERT_EQ(pg.obj_num, 10 + i);
    // The copy already holds what does not come from the page's own text, such as the inherited
    // rotation. fill_pageinfo then redoes the box and rotation by plain searches, and the bytes of
    // both structs have to agree.
    pdfcore_page ref = pg;
    fill_pageinfo(d.d.data, d.d.size, d.find(pg.obj_num), &ref);
    EXPECT_EQ(memcmp(&ref, &pg, sizeof ref), 0) << i;
  }
  EXPECT_EQ(d.d.pages.items[1].rotate, 90);
  EXPECT_EQ(d.d.pages.items[0].rotate, 270);
  EXPECT_EQ(d.d.pages.items[3].box_x1, 7);
  // The first /CropBox is a reference and not an array, so the second, [2 2 3 3], is used. The
  // /Rotate at the end of this dictionary has no value and must not upset the reading.
  EXPECT_EQ(d.d.pages.items[4].box_x1, 3);
}

TEST(PageTree, BoxArrays) {
  struct {
    std::string text;
    int ok;
    double x0, y0, x1, y1;
  } cases[] = {
      {"[0 0 612 792]", 1, 0, 0, 612, 792}, {"[ -.5 +.5 1.25 2 ]", 1, -0.5, 0.5, 1.25, 2},
      {"[.5 0 1 1]", 1, 0.5, 0, 1, 1},      {"[0 0 612]", 0, 0, 0, 0, 0},
      {"[0 0 0 792]", 0, 0, 0, 0, 0},       {"[0 - 5 6]", 1, 0, 0, 5, 6},
      {"[0 0 5 6", 1, 0, 0, 5, 6},          {"x", 0, 0, 0, 0, 0},
  };
  for (auto &c : cases) {
    // The outputs start at -1 so that the last branch can tell that a refused array was not
    // written. A box needs four numbers and a positive width; the closing bracket may be missing,
    // and a lone "-" counts as 0.
    double a = -1, b = -1, x = -1, y = -1;
    EXPECT_EQ(parse_box_array(U(c.text), L(c.text), 0, &a, &b, &x, &y), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(a, c.x0) << c.text;
      EXPECT_DOUBLE_EQ(b, c.y0);
      EXPECT_DOUBLE_EQ(x, c.x1);
      EXPECT_DOUBLE_EQ(y, c.y1);
    } else {
      EXPECT_EQ(a, -1);
    }
  }
}

// ---------------------------------------------------------------------------
// Stream data and page content

struct ContentDoc {
  std::string bytes;
  // Held by pointer because the document can be loaded only after the constructor body has put the
  // text together; the destructor deletes it.
  Doc *d;
  explicit ContentDoc(const std::string &contents, const std::vector<std::string> &extra) {
    bytes =
        "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
        "2 0 obj << /Type /Pages /Kids [3 0 R] >> endobj\n"
        "3 0 obj << /Type /Page /Contents " +
        contents + " >> endobj\n";
    for (auto &e : extra) bytes += e;
    d = new Doc(bytes);
  }
  ~ContentDoc() { delete d; }
  // Tells a result that points into the loaded file from one on the heap. The first belongs to the
  // document and must not be freed, the second belongs to the caller.
  bool inside(const uint8_t *p) const { return p >= d->d.data && p < d->d.data + d->d.size; }
};

// /Length is the exact size of the data, without the line break that follows it, so these streams
// need no repair.
std::string sobj(int n, const std::string &entries, const std::string &data) {
  return std::to_string(n) + " 0 obj << " + entries + " /Length " + std::to_string(data.size()) +
         " >> stream\n" + data + "\nendstream\nendobj\n";
}

TEST(PageContent, Forms) {
  std::string z = pdfw::zlib_compress("BT (hi) Tj ET");
  // in_doc says where the result lives. A single stream that needs no decoding is handed out in
  // place; inflated, joined and inline content comes as a heap copy. Missing members of an array
  // are skipped as long as one is left, and data with another filter is returned as stored.
  struct {
    const char *name;
    std::string contents;
    int ok;
    std::string want;
    bool in_doc;
  } cases[] = {
      {"ref_plain", "12 0 R", 1, "q Q", true},
      {"ref_flate", "14 0 R", 1, "BT (hi) Tj ET", false},
      {"ref_hex_as_stored", "15 0 R", 1, "4142>", true},
      {"array", "[12 0 R 13 0 R]", 1, "q Q1 0 0 1 cm", false},
      {"array_missing_member", "[9 0 R 13 0 R]", 1, "1 0 0 1 cm", false},
      {"array_nothing", "[9 0 R]", 0, "", false},
      {"array_empty", "[]", 0, "", false},
      {"array_zero", "[0 0 R]", 0, "", false},
      {"ref_zero", "0 0 R", 0, "", false},
      {"ref_to_array", "16 0 R", 0, "", false},
      {"inline_crlf", "<< /Length 5 >> stream\r\nhello endstream", 1, "hello", false},
      {"inline_lf", "<< /Length 5 >> stream\nhello endstream", 1, "hello", false},
      {"inline_indirect", "<< /Length 17 0 R >> stream\nhello endstream", 1, "hello", false},
      {"inline_too_long", "<< /Length 500 >> stream\nhello endstream", 0, "", false},
      {"name", "/X", 0, "", false},
  };
  for (auto &c : cases) {
    ContentDoc cd(c.contents, {sobj(12, "", "q Q"), sobj(13, "", "1 0 0 1 cm"),
                               sobj(14, "/Filter /FlateDecode", z),
                               sobj(15, "/Filter /ASCIIHexDecode", "4142>"),
                               "16 0 obj [12 0 R] endobj\n", "17 0 obj 5 endobj\n"});
    ASSERT_EQ(cd.d->ok, 1) << c.name << pdfcore_last_error();
    uint8_t *out = nullptr;
    int64_t n = -1;
    int r = pdfcore_page_content(&cd.d->d, 0, &out, &n);
    EXPECT_EQ(r, c.ok) << c.name;
    // After a failure there is no content to compare or to free.
    if (!r) continue;
    EXPECT_EQ(std::string((const char *)out, n), c.want) << c.name;
    EXPECT_EQ(cd.inside(out), c.in_doc) << c.name;
    if (!cd.inside(out)) {
      // Heap results have a NUL behind the n bytes, not counted in n.
      EXPECT_EQ(out[n], 0) << c.name;
      free(out);
    }
  }
}

TEST(PageContent, IndexAndMissingPageMessages) {
  ContentDoc cd("12 0 R", {sobj(12, "", "q Q")});
  ASSERT_EQ(cd.d->ok, 1);
  // Values that no successful call would leave, so that a refused index can be seen not to touch
  // n.
  uint8_t *out = (uint8_t *)&cd;
  int64_t n = 77;
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, 1, &out, &n), 0);
  EXPECT_STREQ(pdfcore_last_error(), "page index out of range");
  EXPECT_EQ(n, 77);
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, -1, &out, &n), 0);
  // Makes the page list point to an object that is not in the table, a state in which the index is
  // valid but the page cannot be read.
  cd.d->d.pages.items[0].obj_num = 99;
  EXPECT_EQ(pdfcore_page_content(&cd.d->d, 0, &out, &n), 0);
  EXPECT_STREQ(pdfcore_last_error(), "page object 99 missing");
  EXPECT_EQ(pdfcore_page_resources(&cd.d->d, 0), nullptr);
}

TEST(DecodedStream, CapacityLimitAndStaticBuffer) {
  // The letters compress to a few hundred bytes. Even at 400 stored bytes the limit would be 20 x
  // 400 + 4096 = 12096, far below 300000, so decoding has to give up.
  std::string big(300000, 'a');  // inflates to far more than 20 x stored + 4096
  std::string small = "0123456789";
  ContentDoc cd("12 0 R", {sobj(12, "/Filter /FlateDecode", pdfw::zlib_compress(big)),
                           sobj(13, "/Filter /FlateDecode", pdfw::zlib_compress(small)),
                           sobj(14, "/Filter /FlateDecode", pdfw::zlib_compress("second"))});
  ASSERT_EQ(cd.d->ok, 1);
  const pdfcore_doc &d = cd.d->d;
  int64_t n = 0;
  buf b{};
  // The text already in the buffer shows that decoding appends: the result points behind it and n
  // counts the new part alone.
  buf_str(&b, "keep");
  EXPECT_EQ(decoded_stream(cd.d->find(12), d.data, d.size, &b, &n), nullptr);
  EXPECT_STREQ(b.data, "keep");  // a failed inflation leaves the length
  const uint8_t *r = decoded_stream(cd.d->find(13), d.data, d.size, &b, &n);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(std::string((const char *)r, n), small);
  EXPECT_STREQ(b.data, "keep0123456789");
  buf_free(&b);
  // This form takes no buffer from the caller and returns nothing to free. The first result is
  // compared before the second call, because the shared buffer may be reused then.
  const uint8_t *first = pdfcore_decoded_stream(cd.d->find(13), d.data, d.size, &n);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string((const char *)first, n), small);
  const uint8_t *second = pdfcore_decoded_stream(cd.d->find(14), d.data, d.size, &n);
  EXPECT_EQ(std::string((const char *)second, n), "second");
  EXPECT_EQ(pdfcore_decoded_stream(cd.d->find(3), d.data, d.size, &n), nullptr);  // no stream
}

// ---------------------------------------------------------------------------
// Resource dictionaries

TEST(Resources, Forms) {
  // The closing ">>" is found by counting brackets, with strings skipped. In "(x\)y(z))" the
  // escaped bracket does not count and the inner pair nests, so the string ends at the last
  // bracket. A dictionary that is not closed gives null, and so does a value that is a name.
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
    // The parent has its own /Resources, so a page with an unusable entry would show at once if
    // the lookup went on to it.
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
    // The text is a heap copy owned by the caller; free accepts the null of the rows without a
    // result.
    free(r);
  }
  // No inheritance from /Pages; an index equal to the count gives null.
  Doc d(tree({"2 0 obj << /Type /Pages /Kids [3 0 R] /Resources << /P 1 >> >> endobj",
              "3 0 obj << /Type /Page >> endobj"}));
  ASSERT_EQ(d.ok, 1);
  // Sets a known message first, to show that asking for absent resources or a bad index gives null
  // without reporting an error.
  pdfcore_set_error("before");
  EXPECT_EQ(pdfcore_page_resources(&d.d, 0), nullptr);
  EXPECT_EQ(pdfcore_page_resources(&d.d, 1), nullptr);
  EXPECT_STREQ(pdfcore_last_error(), "before");
  // Takes an object number, not a page index: 2 is the /Pages node, whose own entry can be read
  // this way.
  char *r = pdfcore_obj_resources(&d.d, 2);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "<< /P 1 >>");
  free(r);
}

// ---------------------------------------------------------------------------
// Robustness

TEST(Robustness, MutatedFixtureNeverCrashes) {
  pdfw::Pdf p;
  p.header("1.5");
  // The catalog and page tree are in an object stream and the page is outside, so the damage below
  // hits both ways of storing objects as well as the table.
  p.objstm(10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Pages /Kids [3 0 R] >>"}});
  p.obj(3, "<< /Type /Page /MediaBox [0 0 10 10] /Contents 4 0 R /Resources << >> >>");
  p.stream(4, "", "q Q");
  p.xref_table("/Root 1 0 R");
  const std::string good = p.bytes;
  std::string path = pdfw::temp_file("mut.pdf", "");
  for (size_t i = 0; i < good.size(); i += 3) {
    for (int kind = 0; kind < 3; kind++) {
      std::string m = good;
      // At every third offset the file is damaged in three ways: one byte with some bits flipped,
      // the byte set to zero, and the file cut off there. Offset 0 with the last gives an empty
      // file.
      if (kind == 0)
        m[i] = (char)(m[i] ^ 0x55);
      else if (kind == 1)
        m[i] = 0;
      else
        m.resize(i);
      pdfw::temp_file("mut.pdf", m);
      // The load below reads this very path, fixed before the loop, so the damaged bytes are
      // written to it directly.
      FILE *f = fopen(path.c_str(), "wb");
      fwrite(m.data(), 1, m.size(), f);
      fclose(f);
      pdfcore_doc d;
      int ok = pdfcore_load(path.c_str(), &d);
      if (!ok) {
        EXPECT_NE(pdfcore_last_error()[0], 0);
      } else {
        uint8_t *out;
        int64_t n;
        // Content inside the loaded bytes belongs to the document; freeing it would itself be the
        // crash that this test looks for.
        if (pdfcore_page_content(&d, 0, &out, &n) && !(out >= d.data && out < d.data + d.size))
          free(out);
        free(pdfcore_page_resources(&d, 0));
      }
      pdfcore_doc_free(&d);
    }
  }
}

TEST(Robustness, RepeatedHeaderPatternLoadsOrFails) {
  std::string s;
  // 20000 headers of 10 bytes, each opening a dictionary that is not closed, with one "endobj" at
  // the very end. Searching from each header to the end would read about two thousand million
  // bytes, which makes this a test of running time as well as of the result.
  for (int i = 0; i < 20000; i++) s += "1 0 obj <<";
  s += "\nendobj\n";
  Doc d(s);
  EXPECT_EQ(d.ok, 0);
}

}  // namespace
