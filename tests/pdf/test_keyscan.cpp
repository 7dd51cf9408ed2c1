// Tests of the key scan, against the plain searches it stands for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/keyscan.h"
#include "pdf/lexer.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// The searches that the key scan's lists stand for.
std::vector<int64_t> plain_key_positions(const std::string &s, const std::string &key) {
  std::vector<int64_t> r;
  const uint8_t *d = U(s);
  int64_t n = L(s);
  if (key == "endstream raw" || key == "endstream ws") {
    for (int64_t p = 0; p + 9 <= n; p++) {
      if (memcmp(d + p, "endstream", 9) != 0) continue;
      int64_t w = p;
      while (w > 0 && (d[w - 1] == ' ' || (d[w - 1] >= 9 && d[w - 1] <= 13))) w--;
      r.push_back(key == "endstream raw" ? p : w);
    }
  } else if (key[0] == '/') {
    const char *nm = key.c_str() + 1;
    for (int64_t b = pdf_find_name(d, n, 0, n, nm); b >= 0; b = pdf_find_name(d, n, b + 1, n, nm))
      r.push_back(b);
  } else {
    for (int64_t p = pdf_find_kw(d, n, 0, key.c_str()); p >= 0;
         p = pdf_find_kw(d, n, p + 1, key.c_str()))
      r.push_back(p);
  }
  return r;
}

// The list of the scan for a key of the plain searches above: a keyword,
// "/" and a key name, "endstream raw" or "endstream ws"; null when the
// key is not scanned.
const pdf_pos_list *key_list(const pdf_key_index &ix, const std::string &key) {
  if (key == "endstream raw") return &ix.runs.at;
  if (key == "endstream ws") return &ix.runs.ws_start;
  for (int i = 0; i < k_pdf_word_count; i++)
    if (key == k_pdf_key_words[i]) return &ix.word[i];
  for (int i = 0; i < k_pdf_name_count; i++)
    if (key == std::string("/") + k_pdf_key_names[i]) return &ix.name[i];
  return nullptr;
}

// show: the input goes into a failure's message (not for a large one).
void expect_key_scan_matches(const std::string &s, bool show = true) {
  static const char *const keys[] = {
      "obj",   "endobj",   "endstream", "startxref", "trailer",       "/Length",     "/ObjStm",
      "/Root", "/Catalog", "/Info",     "/Encrypt",  "endstream raw", "endstream ws"};
  // An exact heap copy, so that a read past the end shows under ASan.
  std::vector<uint8_t> exact(s.begin(), s.end());
  pdf_scan_ctx sc;
  pdf_scan_init(&sc, exact.data(), L(s));
  for (const char *key : keys) {
    std::vector<int64_t> want = plain_key_positions(s, key);
    const pdf_pos_list *l = key_list(sc.keys, key);
    ASSERT_NE(l, nullptr) << key;
    ASSERT_TRUE(l->ok) << key;
    std::vector<int64_t> got(l->pos, l->pos + l->n);
    ASSERT_EQ(got, want) << key << " in '"
                         << (show ? s : "(" + std::to_string(s.size()) + " bytes)") << "'";
  }
  pdf_scan_free(&sc);
}

TEST(KeyScan, MatchesThePlainSearchesOnRandomInput) {
  std::mt19937 rng(5);
  // Keys, their fragments and overlaps, word and name bytes, white space and
  // binary bytes; a '/' before every upper-case letter passes the prefilter.
  const std::vector<std::string> pieces = {
      "obj",      "endobj",   "endstream", "startxref", "trailer",  "/Length",
      "/ObjStm",  "/Rotate",  "/Root",     "/CropBox",  "/Catalog", "/MediaBox",
      "/Info",    "/Encrypt", "/Standard", "/Stan",     "ob",       "endstrea",
      "/Lengt",   "/Ro",      "st",        "tr",        "en",       "/",
      "/X",       "/L",       "x",         "7",         "+",        "_",
      "-",        " ",        "\n",        "\r\n",      "\t\f",     std::string(1, '\0'),
      "\xFF\xD8", "<<",       ">>"};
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
      const std::string &k = pieces[rng() % 14];
      s.replace(rng() % (s.size() - k.size()), k.size(), k);
    }
    expect_key_scan_matches(s);
  }
  pdf_scan_ctx sc;
  pdf_scan_init(&sc, U("obj"), 3);
  EXPECT_EQ(key_list(sc.keys, "/Type"), nullptr);  // not a scanned key
  pdf_scan_free(&sc);
}

// A file of 64 MiB and more is scanned in pieces on several threads (one
// per 32 MiB, up to four, one per processor): a key at or across each
// place where two pieces may meet (as two, three or four pieces), and a
// white-space run before "endstream" across one, are found exactly once,
// as by one pass.
TEST(KeyScan, PiecesJoinAsOnePass) {
  // Keys whose test starts at their first byte, and two that start 3 bytes
  // before it ("end" + "ob", "end" + "st").
  const std::vector<std::string> keys = {"trailer", "/Length", "startxref", "obj",
                                         "/ObjStm", "endobj",  "endstream", "/Encrypt"};
  const int64_t size = ((int64_t)96 << 20) + 37;  // three pieces with three processors
  std::string s((size_t)size, 'a');
  size_t k = 0;
  for (int pieces = 2; pieces <= 4; pieces++) {
    for (int i = 1; i < pieces; i++, k++) {
      const size_t at = (size_t)(size / pieces * i);
      const std::string &key = keys[k % keys.size()];
      // Starting at the meeting place, one byte before it, or across it.
      const size_t start = at - (i == 1 ? 0 : i == 2 ? 1 : key.size() / 2);
      s.replace(start - 1, key.size() + 2, " " + key + " ");
      s.replace(at + 150, 50, std::string(50, '\n'));  // the run a piece looks back over
      s.replace(at + 200, 9, "endstream");
    }
  }
  expect_key_scan_matches(s, false);
}

}  // namespace
