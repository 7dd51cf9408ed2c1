// The third-party JBIG2 sample files (../shared/fixtures/jbig2 beside the
// sources; skipped when absent): one-image PDFs, one feature each, that all
// show the same picture, expected.png. Five of them are unconfirmed (two
// other decoders disagree on them): those are only required to decode.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <fstream>
#include <sstream>
#include <string>

#include "pdfwriter.h"

namespace {

// Each sample PDF goes through open, count, get and encode, and the PNG that comes back is
// compared with the reference picture after both are reduced to black or white. The table of names
// drives one parameterised test, and the flag beside a name decides whether a difference fails the
// case or is only recorded. A case skips itself when its PDF or the reference reads as empty.
// Names are appended straight to this directory, so it has to end in a slash.
const std::string k_dir = std::string(QUARROW_SOURCE_DIR) + "/../shared/fixtures/jbig2/";

// A file that cannot be opened leaves f in a failed state and gives an empty string, which the
// test takes as absent.
std::string slurp(const std::string &path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return f ? s.str() : std::string();
}

struct sample {
  const char *name;
  // False relaxes only the pixel comparison: the filter, the type, the decoding and the size are
  // still checked.
  bool confirmed;
};

class Samples : public ::testing::TestWithParam<sample> {};
// GoogleTest finds this by argument-dependent lookup; without it a failure would show the raw
// bytes of the struct.
[[maybe_unused]] static void PrintTo(const sample &c, std::ostream *os) { *os << c.name; }

TEST_P(Samples, GiveTheExpectedPicture) {
  const sample &c = GetParam();
  const std::string pdf = slurp(k_dir + c.name + ".pdf"), png = slurp(k_dir + "expected.png");
  if (pdf.empty() || png.empty()) GTEST_SKIP() << "no sample files in " << k_dir;
  const pdfw::rgba_png want = pdfw::read_png(png);
  ASSERT_TRUE(want.ok);
  quarrow_doc *d = quarrow_open_memory(pdf.data(), pdf.size(), nullptr);
  ASSERT_NE(d, nullptr) << quarrow_last_error();
  ASSERT_EQ(quarrow_image_count(d), 1);
  quarrow_image_info info = {};
  info.size = sizeof info;
  ASSERT_EQ(quarrow_image_get(d, 0, &info), 0);
  EXPECT_STREQ(info.filters, "JBIG2Decode");
  EXPECT_STREQ(info.type, "png");
  unsigned char *data = nullptr;
  size_t size = 0;
  ASSERT_EQ(quarrow_image_encode(d, 0, &data, &size), 0) << quarrow_last_error();
  const pdfw::rgba_png got = pdfw::read_png(data, size);
  // Both are released before the assertions below, which return from the test when they fail. got
  // is read after this, so it must hold its own pixels.
  quarrow_free(data);
  quarrow_close(d);
  ASSERT_TRUE(got.ok);
  // The loop runs over got's size but also indexes want, so unequal sizes have to stop the test
  // here.
  ASSERT_EQ(got.w, want.w);
  ASSERT_EQ(got.h, want.h);
  long differ = 0;
  // Only the first channel counts, split at 128: values 0 and 100 agree, 127 and 128 differ.
  for (int y = 0; y < got.h; y++)
    for (int x = 0; x < got.w; x++) differ += (got.at(x, y, 0) < 128) != (want.at(x, y, 0) < 128);
  if (c.confirmed)
    EXPECT_EQ(differ, 0);
  else
    RecordProperty("pixels_differing", int(differ));
}

// Each name is both the file's base name and, once rewritten below, the test's name, so names must
// stay distinct after that change.
const sample k_samples[] = {
    {"bitmap-composite-and-xnor-halftone", true},
    {"bitmap-composite-and-xnor-text", true},
    {"bitmap-composite-or-xor-replace-halftone", true},
    {"bitmap-composite-or-xor-replace-text", true},
    {"bitmap-customat-tpgdon", true},
    {"bitmap-halftone-10bpp-mmr", true},
    {"bitmap-halftone-composite", false},
    {"bitmap-halftone-refine", true},
    {"bitmap-halftone-skip-grid-template1", true},
    {"bitmap-halftone-skip-grid-template3", true},
    {"bitmap-halftone-template1", true},
    {"bitmap-halftone-template3", true},
    {"bitmap-initially-unknown-size", true},
    {"bitmap-p32-eof", true},
    {"bitmap-refine-customat-tpgron", false},
    {"bitmap-refine-lossless", true},
    {"bitmap-refine-page", true},
    {"bitmap-refine-template1-tpgron", false},
    {"bitmap-refine-tpgron", false},
    {"bitmap-stripe-initially-unknown-height", true},
    {"bitmap-stripe-single-no-end-of-stripe", true},
    {"bitmap-stripe", true},
    {"bitmap-symbol-context-reuse", false},
    {"bitmap-symbol-negative-sbdsoffset", true},
    {"bitmap-symbol-symbolrefine-textrefine", true},
    {"bitmap-symbol-symbolrefineone-template1", true},
    {"bitmap-symbol-symbolrefineseveral", true},
    {"bitmap-symbol-symhuff-texthuffB10B13", true},
    {"bitmap-symbol-symhuffcustom-texthuffcustom", true},
    {"bitmap-symbol-symhuffrefineone", true},
    {"bitmap-symbol-symhuffuncompressed-texthuff", true},
    {"bitmap-symbol-textbottomlefttranspose", true},
    {"bitmap-symbol-textbottomrighttranspose", true},
    {"bitmap-symbol-texthuffrefine", true},
    {"bitmap-symbol-texthuffrefinecustom", true},
    {"bitmap-symbol-texthuffrefinecustompos", true},
    {"bitmap-symbol-texthuffrefinecustomsize", true},
    {"bitmap-symbol-textrefine-negative-delta-width", true},
    {"bitmap-symbol-texttopright", true},
    {"bitmap-symbol-texttranspose", true},
    {"bitmap-template1-customat-tpgdon", true},
    {"bitmap-template1-tpgdon", true},
    {"bitmap-template2-customat-tpgdon", true},
    {"bitmap-template2-tpgdon", true},
    {"bitmap-template3-customat-tpgdon", true},
    {"bitmap-template3-tpgdon", true},
    {"bitmap-tpgdon", true},
    {"bitmap-trailing-7fff-stripped-harder", true},
};

INSTANTIATE_TEST_SUITE_P(Files, Samples, ::testing::ValuesIn(k_samples),
                         [](const ::testing::TestParamInfo<sample> &i) {
                           // GoogleTest takes only letters, digits and underscores in these names:
                           // bitmap-p32-eof becomes bitmap_p32_eof. The copy is changed, not the
                           // parameter, which must still match the file.
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (ch == '-') ch = '_';
                           return n;
                         });

}  // namespace
