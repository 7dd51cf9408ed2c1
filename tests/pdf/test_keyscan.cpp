// Tests of the key scan, against the plain searches it stands for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/input.h"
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

// How the scan gets the bytes: in memory, or as a file given by path (its
// mapping, and the windows read from the file).
enum class Via { memory, file };

// show: the input goes into a failure's message (not for a large one).
void expect_key_scan_matches(const std::string &s, bool show = true, Via via = Via::memory) {
  static const char *const keys[] = {
      "obj",   "endobj",   "endstream", "startxref", "trailer",       "/Length",     "/ObjStm",
      "/Root", "/Catalog", "/Info",     "/Encrypt",  "endstream raw", "endstream ws"};
  // An exact heap copy, so that a read past the end shows under ASan.
  std::vector<uint8_t> exact(s.begin(), s.end());
  pdfcore_doc file{};
  pdf_scan_ctx sc;
  if (via == Via::file) {
    pdf_error err;
    ASSERT_EQ(pdf_input_open(pdfw::temp_file("keys.pdf", s).c_str(), &file, &err), 0) << err.text;
    ASSERT_TRUE(file.mapped && file.has_fd);
    pdf_scan_init(&sc, file.data, file.size, false, file.fd);
  } else {
    pdf_scan_init(&sc, exact.data(), L(s));
  }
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
  pdf_input_close(&file);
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
  // Binary data with keys planted sparsely, as in a document of JPEG pages;
  // some over several windows of a file.
  for (int round = 0; round < 20; round++) {
    const bool file = round % 4 == 0;
    std::string s((file ? 3 * (size_t)k_pdf_scan_window : 20000) + rng() % 64, ' ');
    for (char &c : s) c = (char)(rng() % 256);
    for (int i = 0; i < 30; i++) {
      const std::string &k = pieces[rng() % 14];
      s.replace(rng() % (s.size() - k.size()), k.size(), k);
    }
    expect_key_scan_matches(s, !file, file ? Via::file : Via::memory);
  }
  pdf_scan_ctx sc;
  pdf_scan_init(&sc, U("obj"), 3);
  EXPECT_EQ(key_list(sc.keys, "/Type"), nullptr);  // not a scanned key
  pdf_scan_free(&sc);
}

// A file of 16 MiB and more is scanned on several threads in chunks of
// 2 MiB (more for a file of over 2 GiB), and a file given by path is read
// in windows of 128 KiB: a key at or across each place where two chunks
// or two windows meet, and a white-space run before "endstream" across
// one, are found exactly once, as by one pass, from memory and from the
// file alike.
TEST(KeyScan, PiecesAndWindowsJoinAsOnePass) {
  // Keys whose test starts at their first byte, and two that start 3 bytes
  // before it ("end" + "ob", "end" + "st").
  const std::vector<std::string> keys = {"trailer", "/Length", "startxref", "obj",
                                         "/ObjStm", "endobj",  "endstream", "/Encrypt"};
  const int64_t size = ((int64_t)48 << 20) + 37;
  std::string s((size_t)size, 'a');
  size_t k = 0;
  // The place where two chunks or windows meet, with the key starting at it,
  // one byte before it or across it; then a run of white space to look back
  // over, across the next meeting place when the run is long.
  auto plant = [&](size_t at, size_t run) {
    const std::string &key = keys[k % keys.size()];
    const size_t start = at - (k % 3 == 0 ? 0 : k % 3 == 1 ? 1 : key.size() / 2);
    k++;
    s.replace(start - 1, key.size() + 2, " " + key + " ");
    s.replace(at + 150, run, std::string(run, '\n'));
    s.replace(at + 150 + run, 9, "endstream");
  };
  const size_t C = (size_t)k_pdf_scan_chunk_min;
  for (size_t at = 3 * C; at + 1000 < (size_t)size; at += C) plant(at, at % (2 * C) ? 50 : 400);
  // Windows of the first piece, and runs before "endstream" that start
  // before a window and end inside it.
  const size_t W = (size_t)k_pdf_scan_window;
  for (size_t w = 1; w < 40; w++) plant(W * w, 50);
  for (size_t w = 41; w < 44; w++) {
    const size_t run = w == 41 ? 100 : w == 42 ? 64 : 200;
    s.replace(W * w - run, run + 20, std::string(run + 20, '\r'));
    s.replace(W * w + 20, 9, "endstream");
  }
  expect_key_scan_matches(s, false, Via::memory);
  expect_key_scan_matches(s, false, Via::file);
}

// Small files from a path: the windows at the file's start and end.
TEST(KeyScan, FileWindowsMatchThePlainSearches) {
  std::mt19937 rng(9);
  const std::vector<std::string> pieces = {"obj",     "endobj",  "endstream", "startxref",
                                           "trailer", "/Length", "/Encrypt",  "/Standard",
                                           " ",       "\n",      "x"};
  for (int64_t n : {(int64_t)1, (int64_t)2, (int64_t)9, (int64_t)64, (int64_t)65, (int64_t)200,
                    k_pdf_scan_window - 3, k_pdf_scan_window + 64, 3 * k_pdf_scan_window + 1}) {
    std::string s;
    while ((int64_t)s.size() < n) s += pieces[rng() % pieces.size()];
    s.resize((size_t)n);
    expect_key_scan_matches(s, n < 300, Via::file);
  }
}

}  // namespace
