// Tests of a document's decryption at load: against qpdf's unencrypted copy
// of the same source, every stream reads back as the same bytes and a
// string read as data is the same string; a document loaded from memory
// leaves the caller's bytes alone; what is never encrypted stays as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "pdf/pdfcore.h"
#include "pdf_test.h"
#include "pdfwriter.h"

namespace {

using namespace pdft;

// Streams of each kind (raw, Flate, one of 1 byte and one of 16, the
// lengths at AES's block edges) and a dictionary holding a binary string.
std::string source() {
  pdfw::Pdf p;  // qpdf keeps what the catalog reaches
  p.header("1.4");
  p.obj(1, "<< /Type /Catalog /Pages 2 0 R /Extra [5 0 R 6 0 R 7 0 R 8 0 R] >>");
  p.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  p.obj(3, "<< /Type /Page /Parent 2 0 R /Contents 4 0 R >>");
  p.stream(4, "", "q 1 0 0 1 0 0 cm Q");
  p.stream(5, "/Filter /FlateDecode", pdfw::zlib_compress(std::string(1000, 'x')));
  p.stream(6, "", "A");
  p.stream(7, "", "0123456789abcdef");
  p.obj(8, "<< /Lookup <00ff102030405060708090a0b0c0d0e0f0> /Text (a\\(b\\)c\\\\) >>");
  p.xref_table("/Root 1 0 R");
  return p.bytes;
}

struct mode_case {
  const char *name;
  const char *args;
};

const mode_case k_modes[] = {
    {"rc4_40", "40"},
    {"rc4_128", "128"},
    {"aes_128", "128 --use-aes=y"},
    {"aes_256_r5", "256 --force-R5"},
    {"aes_256", "256"},
};

const char *const k_layouts[] = {"--object-streams=disable", "--object-streams=generate"};

[[maybe_unused]] void PrintTo(const mode_case &c, std::ostream *os) { *os << c.name; }

class Decrypt : public ::testing::TestWithParam<std::tuple<mode_case, const char *>> {
 protected:
  void SetUp() override {
    if (!pdfw::have_qpdf()) GTEST_SKIP() << "qpdf not installed (scripts/deps.sh installs it)";
  }
};

// The string value of key in object num's dictionary, as extraction reads it.
std::string string_of(const pdfcore_doc *d, int64_t num, const char *key) {
  const pdfcore_obj *o = pdf_obj_find(&d->objs, num);
  pdf_text t;
  if (!pdf_obj_text(d->data, d->size, o, pdf_until_dict, &t)) return "?";
  t.pos = pdf_dict_get(t, key);
  if (t.pos < 0) return "?";
  uint8_t out[64];
  uint64_t n = pdf_read_string_data(d, t, out, sizeof out);
  return std::string((const char *)out, (size_t)n);
}

// The stored bytes of every stream but cross-reference streams (which
// qpdf writes anew), sorted.
std::vector<std::string> stream_set(const pdfcore_doc *d) {
  std::vector<std::string> r;
  for (int32_t i = 0; i < d->objs.count; i++) {
    const pdfcore_obj *o = &d->objs.items[i];
    const uint8_t *s;
    uint64_t n;
    pdf_text t;
    if (!pdf_stream_bytes(d->data, d->size, o, &s, &n) ||
        !pdf_obj_text(d->data, d->size, o, pdf_until_dict, &t) ||
        pdf_find_name(t.p, t.end, t.pos, t.end, "XRef") >= 0)
      continue;
    EXPECT_EQ((uint64_t)o->data_len, n);
    r.emplace_back((const char *)s, (size_t)n);
  }
  std::sort(r.begin(), r.end());
  return r;
}

// The object whose dictionary has key, or -1.
int64_t holding(const pdfcore_doc *d, const char *key) {
  for (int32_t i = 0; i < d->objs.count; i++)
    if (string_of(d, d->objs.items[i].num, key) != "?") return d->objs.items[i].num;
  return -1;
}

TEST_P(Decrypt, StreamsAndStringsReadAsThePlainCopy) {
  const auto &[m, layout] = GetParam();
  std::string src = pdfw::temp_file("src.pdf", source());
  std::string plain = src + ".plain.pdf", enc = src + ".enc.pdf";
  std::string common = std::string("qpdf --allow-weak-crypto --stream-data=preserve ") + layout;
  int rc1 = -1, rc2 = -1;
  std::string log = pdfw::run_command(
      common + " " + pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(plain), &rc1);
  log += pdfw::run_command(common + " --encrypt '' owner " + m.args + " -- " +
                               pdfw::shell_quoted(src) + " " + pdfw::shell_quoted(enc),
                           &rc2);
  std::remove(src.c_str());
  ASSERT_TRUE(rc1 == 0 && rc2 == 0) << log;

  pdfcore_doc p, e;
  ASSERT_EQ(pdfcore_load(plain.c_str(), &p), 1) << pdfcore_last_error();
  std::string bytes = pdfw::read_file(enc);
  const std::string before = bytes;
  ASSERT_EQ(pdfcore_load_memory(U(bytes), L(bytes), &e), 1) << pdfcore_last_error();
  EXPECT_EQ(bytes, before);  // the caller's bytes: copied, not decrypted in place
  EXPECT_EQ(e.borrowed, 0);
  EXPECT_EQ(e.crypt.on, 1);
  EXPECT_EQ(p.crypt.on, 0);

  // The same stream bytes (numbers may differ: the encrypted copy has one
  // object more) and the same strings.
  EXPECT_EQ(stream_set(&e), stream_set(&p));
  EXPECT_EQ(stream_set(&p).size(), 4u);
  int64_t dict = holding(&e, "Lookup");
  ASSERT_GT(dict, 0);
  ASSERT_GT(holding(&p, "Lookup"), 0);
  std::string lookup("\x00\xff\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0\xd0\xe0\xf0", 17);
  EXPECT_EQ(string_of(&p, holding(&p, "Lookup"), "Lookup"), lookup);
  EXPECT_EQ(string_of(&e, dict, "Lookup"), lookup);
  EXPECT_EQ(string_of(&e, dict, "Text"), "a(b)c\\");
  // Cut to the caller's capacity after decryption, not before.
  const pdfcore_obj *o = pdf_obj_find(&e.objs, dict);
  pdf_text t;
  ASSERT_TRUE(pdf_obj_text(e.data, e.size, o, pdf_until_dict, &t));
  t.pos = pdf_dict_get(t, "Lookup");
  uint8_t three[3];
  ASSERT_EQ(pdf_read_string_data(&e, t, three, 3), 3u);
  EXPECT_EQ(std::string((const char *)three, 3), lookup.substr(0, 3));

  pdfcore_doc_free(&p);
  pdfcore_doc_free(&e);
  EXPECT_EQ(e.crypt.owners, nullptr);
  std::remove(plain.c_str());
  std::remove(enc.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, Decrypt,
                         ::testing::Combine(::testing::ValuesIn(k_modes),
                                            ::testing::ValuesIn(k_layouts)),
                         [](const auto &tpi) {
                           return std::string(std::get<0>(tpi.param).name) +
                                  (std::string(std::get<1>(tpi.param)).find("generate") !=
                                           std::string::npos
                                       ? "_object_streams"
                                       : "_plain_xref");
                         });

// Without encryption, the string reader is the plain one, byte for byte.
TEST(DecryptPlain, StringReaderIsThePlainOne) {
  pdfw::Pdf p = pdfw::one_page("<< >>");
  p.obj(4, "<< /A (x\\101\\nz) /B <414> /C 5 >>");
  p.xref_table("/Root 1 0 R");
  Doc d(p.bytes);
  ASSERT_EQ(d.ok, 1) << pdfcore_last_error();
  EXPECT_EQ(d.d.crypt.on, 0);
  EXPECT_EQ(string_of(&d.d, 4, "A"), "xA\nz");
  EXPECT_EQ(string_of(&d.d, 4, "B"), "A");  // an odd last digit is dropped
  EXPECT_EQ(string_of(&d.d, 4, "C"), "");
}

}  // namespace
