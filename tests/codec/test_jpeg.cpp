// JPEG decoder: files libjpeg writes over every sampling layout, quality,
// progression, restart interval and colour model, at sizes that are no
// multiple of the MCU, must decode to exactly the pixels of libjpeg's
// default decompression; so must the same files cut short and with bytes
// flipped (libjpeg's damaged-data rules), the file without its Huffman
// tables (the standard tables) and a DNL height. The AVX2 inverse DCT
// equals the portable one on random coefficients. Every truncation and
// byte flip of a file decodes or fails with a message, never crashes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/jpeg.h"
#include "codec/jpeg_idct.h"
#include "jpeg_oracle.h"

namespace {

// libjpeg-turbo's SIMD code wraps and saturates blocks of damaged
// coefficients unlike its portable code, which is the reference here; for
// valid files the two give the same pixels.
const int kPortableLibjpeg = setenv("JSIMD_FORCENONE", "1", 1);

using Bytes = std::vector<uint8_t>;
using jpego::Params;

struct Ours {
  int rc = -1;
  codec_jpeg_info info{};
  Bytes pixels;
};

Ours ours(const Bytes &jpeg) {
  Ours o;
  uint8_t *px = nullptr;
  o.rc = codec_jpeg_decode(jpeg.data(), jpeg.size(), -1, 0, &px, &o.info);
  if (o.rc == 0) {
    o.pixels.assign(px, px + (size_t)o.info.width * o.info.height * o.info.components);
    free(px);
  }
  return o;
}

// The first differing sample, as text; "" when equal.
std::string compare(const Bytes &jpeg) {
  const jpego::Decoded ref = jpego::decode(jpeg);
  const Ours o = ours(jpeg);
  if (!ref.ok) return o.rc == 0 ? "libjpeg failed (" + ref.error + "), ours decoded" : "";
  if (o.rc != 0) return std::string("ours failed: ") + o.info.error;
  if (o.info.width != ref.width || o.info.height != ref.height ||
      o.info.components != ref.components)
    return "size or components differ";
  for (size_t i = 0; i < ref.pixels.size(); i++)
    if (o.pixels[i] != ref.pixels[i]) {
      const size_t px = i / (size_t)ref.components;
      return "sample " + std::to_string(i % ref.components) + " of pixel (" +
             std::to_string(px % ref.width) + ", " + std::to_string(px / ref.width) + "): ours " +
             std::to_string(o.pixels[i]) + ", libjpeg " + std::to_string(ref.pixels[i]);
    }
  return "";
}

struct Case {
  const char *name;
  int width, height;
  jpego::Model model;
  int h0, v0, h1, v1;  // factors of the first component and of the others
  int quality;
  bool progressive;
  int restart_mcus;
  bool separate_scans = false;
  bool optimize = false;
};

const Case kCases[] = {
    {"grey_1x1", 1, 1, jpego::kGrey, 1, 1, 1, 1, 75, false, 0},
    {"grey_odd", 37, 19, jpego::kGrey, 1, 1, 1, 1, 90, false, 0},
    {"grey_progressive", 61, 45, jpego::kGrey, 1, 1, 1, 1, 75, true, 0},
    {"grey_2x2_factor", 33, 21, jpego::kGrey, 2, 2, 1, 1, 75, false, 0},
    {"ycc444", 35, 29, jpego::kYcc, 1, 1, 1, 1, 85, false, 0},
    {"ycc422", 35, 29, jpego::kYcc, 2, 1, 1, 1, 75, false, 0},
    {"ycc420", 35, 29, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"ycc420_1x1", 1, 1, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"ycc420_2x3", 2, 3, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"ycc420_3x2", 3, 2, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"ycc420_5x5", 5, 5, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"ycc422_4x3", 4, 3, jpego::kYcc, 2, 1, 1, 1, 75, false, 0},
    {"ycc422_6x3", 6, 3, jpego::kYcc, 2, 1, 1, 1, 75, false, 0},
    {"ycc411", 71, 23, jpego::kYcc, 4, 1, 1, 1, 75, false, 0},
    {"ycc440", 23, 71, jpego::kYcc, 1, 2, 1, 1, 75, false, 0},
    {"ycc410", 45, 37, jpego::kYcc, 4, 2, 1, 1, 60, false, 0},
    {"ycc_3x1", 50, 20, jpego::kYcc, 3, 1, 1, 1, 75, false, 0},
    {"ycc_1x3", 20, 50, jpego::kYcc, 1, 3, 1, 1, 75, false, 0},
    {"ycc_3x2", 41, 43, jpego::kYcc, 3, 2, 1, 1, 75, false, 0},
    {"ycc_chroma_1x2", 39, 41, jpego::kYcc, 2, 2, 1, 2, 75, false, 0},
    {"ycc_1x4", 19, 67, jpego::kYcc, 1, 4, 1, 1, 75, false, 0},
    {"ycc420_q10", 67, 53, jpego::kYcc, 2, 2, 1, 1, 10, false, 0},
    {"ycc420_q100", 67, 53, jpego::kYcc, 2, 2, 1, 1, 100, false, 0},
    {"ycc444_q100", 30, 30, jpego::kYcc, 1, 1, 1, 1, 100, false, 0},
    {"ycc420_progressive", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, true, 0},
    {"ycc444_progressive", 67, 53, jpego::kYcc, 1, 1, 1, 1, 90, true, 0},
    {"ycc422_progressive", 67, 53, jpego::kYcc, 2, 1, 1, 1, 50, true, 0},
    {"ycc_3x1_progressive", 50, 20, jpego::kYcc, 3, 1, 1, 1, 75, true, 0},
    {"ycc420_restart1", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, false, 1},
    {"ycc420_restart7", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, false, 7},
    {"ycc420_progressive_restart3", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, true, 3},
    {"ycc420_separate_scans", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, false, 0, true},
    {"ycc420_optimized", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, false, 0, false, true},
    {"rgb", 33, 17, jpego::kRgb, 1, 1, 1, 1, 75, false, 0},
    {"rgb_progressive", 33, 17, jpego::kRgb, 1, 1, 1, 1, 75, true, 0},
    {"cmyk", 33, 17, jpego::kCmyk, 1, 1, 1, 1, 75, false, 0},
    {"cmyk_progressive", 33, 17, jpego::kCmyk, 1, 1, 1, 1, 75, true, 0},
    {"ycck", 33, 17, jpego::kYcck, 1, 1, 1, 1, 75, false, 0},
    {"ycck420", 33, 17, jpego::kYcck, 2, 2, 1, 1, 75, false, 0},
    {"ycck420_progressive", 33, 17, jpego::kYcck, 2, 2, 1, 1, 75, true, 2},
    {"wide_4097", 4097, 9, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
    {"wide_4097_progressive", 4097, 3, jpego::kYcc, 2, 1, 1, 1, 75, true, 0},
    {"tall_4097", 5, 4097, jpego::kYcc, 2, 2, 1, 1, 75, false, 0},
};

Params params_of(const Case &c) {
  Params p;
  p.width = c.width;
  p.height = c.height;
  p.model = c.model;
  p.h[0] = c.h0;
  p.v[0] = c.v0;
  for (int i = 1; i < 4; i++) {
    p.h[i] = c.h1;
    p.v[i] = c.v1;
  }
  p.quality = c.quality;
  p.progressive = c.progressive;
  p.restart_mcus = c.restart_mcus;
  p.separate_scans = c.separate_scans;
  p.optimize = c.optimize;
  return p;
}

class JpegExact : public ::testing::TestWithParam<Case> {};

TEST_P(JpegExact, EqualsLibjpeg) {
  const Bytes jpeg = jpego::encode(params_of(GetParam()));
  ASSERT_FALSE(jpeg.empty());
  ASSERT_TRUE(jpego::decode(jpeg).ok);
  EXPECT_EQ(compare(jpeg), "");
}

INSTANTIATE_TEST_SUITE_P(Layouts, JpegExact, ::testing::ValuesIn(kCases),
                         [](const auto &pi) { return std::string(pi.param.name); });

// Damage compared with libjpeg: every cut of a small sequential file (the
// rest of the image grey), and bytes flipped in its entropy-coded data
// (codes that are no code, markers where none belong, restarts out of
// order).
TEST(JpegDamage, CutSequentialEqualsLibjpeg) {
  for (int restart : {0, 2}) {
    Params p;
    p.width = 45;
    p.height = 37;
    p.h[0] = p.v[0] = 2;
    p.restart_mcus = restart;
    const Bytes jpeg = jpego::encode(p);
    for (size_t cut = 2; cut < jpeg.size(); cut += 1 + cut / 64) {
      const Bytes part(jpeg.begin(), jpeg.begin() + (long)cut);
      EXPECT_EQ(compare(part), "") << "restart " << restart << " cut at " << cut;
    }
  }
}

TEST(JpegDamage, FlippedBytesEqualLibjpeg) {
  Params p;
  p.width = 45;
  p.height = 37;
  p.h[0] = p.v[0] = 2;
  p.restart_mcus = 3;
  const Bytes jpeg = jpego::encode(p);
  std::mt19937 rng(7);
  const size_t start = jpeg.size() / 3;  // past the tables
  for (int trial = 0; trial < 300; trial++) {
    Bytes bad = jpeg;
    const size_t at = start + rng() % (jpeg.size() - start - 2);
    bad[at] = (uint8_t)(trial % 3 == 0 ? 0xFF : trial % 3 == 1 ? (0xD0 + rng() % 8) : rng());
    EXPECT_EQ(compare(bad), "") << "byte " << at << " set to " << (int)bad[at];
  }
}

// Progressive files cut short, compared with libjpeg, which smooths the
// blocks whose first terms are not yet exact (libjpeg-turbo 2.1's block
// smoothing): cut before each scan, just after its header, and at points
// inside its data, and whole. Narrow planes (two block columns) and short
// ones (one iMCU row) test the window's edges; restarts let a scan's data
// resume after a cut-off stretch. Files of other scan scripts are smoothed
// whole too where their first terms stay inexact (DC only, never refined),
// and not where they are exact (a low band at Al 0).
struct CutCase {
  const char *name;
  int width, height;
  jpego::Model model;
  int h0, v0, h1, v1;
  int quality;
  int restart_mcus;
  Params::Script script = Params::kSimple;
};

const CutCase kCutCases[] = {
    {"grey", 61, 45, jpego::kGrey, 1, 1, 1, 1, 75, 0},
    {"grey_2x2_factor", 40, 33, jpego::kGrey, 2, 2, 1, 1, 90, 0},
    {"ycc444", 35, 29, jpego::kYcc, 1, 1, 1, 1, 85, 0},
    {"ycc420", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, 0},
    {"ycc422", 50, 41, jpego::kYcc, 2, 1, 1, 1, 50, 0},
    {"ycc440", 41, 50, jpego::kYcc, 1, 2, 1, 1, 75, 0},
    {"ycc411", 71, 23, jpego::kYcc, 4, 1, 1, 1, 75, 0},
    {"ycc_3x2", 41, 43, jpego::kYcc, 3, 2, 1, 1, 60, 0},
    {"ycc420_narrow", 30, 70, jpego::kYcc, 2, 2, 1, 1, 75, 0},
    {"ycc420_one_row", 90, 12, jpego::kYcc, 2, 2, 1, 1, 75, 0},
    {"ycc420_restart2", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, 2},
    {"rgb", 33, 17, jpego::kRgb, 1, 1, 1, 1, 75, 0},
    {"cmyk", 33, 27, jpego::kCmyk, 1, 1, 1, 1, 75, 0},
    {"ycck420", 43, 37, jpego::kYcck, 2, 2, 1, 1, 95, 1},
    {"grey_dc_only", 45, 38, jpego::kGrey, 1, 1, 1, 1, 75, 0, Params::kDcOnly},
    {"ycc420_dc_only", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, 0, Params::kDcOnly},
    {"ycc422_no_refine", 50, 41, jpego::kYcc, 2, 1, 1, 1, 75, 0, Params::kNoRefine},
    {"cmyk_no_refine", 33, 27, jpego::kCmyk, 1, 1, 1, 1, 75, 3, Params::kNoRefine},
    {"ycc444_low_band", 35, 29, jpego::kYcc, 1, 1, 1, 1, 85, 0, Params::kLowBand},
    {"ycc420_dc_apart", 67, 53, jpego::kYcc, 2, 2, 1, 1, 75, 0, Params::kDcApart},
    {"cmyk_dc_apart", 33, 27, jpego::kCmyk, 1, 1, 1, 1, 75, 2, Params::kDcApart},
};

class JpegCut : public ::testing::TestWithParam<CutCase> {};
[[maybe_unused]] void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

TEST_P(JpegCut, EqualsLibjpeg) {
  const CutCase &c = GetParam();
  Params p;
  p.width = c.width;
  p.height = c.height;
  p.model = c.model;
  p.h[0] = c.h0;
  p.v[0] = c.v0;
  for (int i = 1; i < 4; i++) {
    p.h[i] = c.h1;
    p.v[i] = c.v1;
  }
  p.quality = c.quality;
  p.progressive = true;
  p.restart_mcus = c.restart_mcus;
  p.script = c.script;
  const Bytes jpeg = jpego::encode(p);
  ASSERT_FALSE(jpeg.empty());
  // Entropy-coded data hold no FF DA, so a plain search finds the scans;
  // a scan's data end at the first marker other than a restart. (A cut
  // inside the tables between scans fails libjpeg, and is not compared.)
  std::vector<size_t> sos;
  for (size_t k = 0; k + 1 < jpeg.size(); k++)
    if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA) sos.push_back(k);
  ASSERT_GE(sos.size(), 1u);
  std::vector<size_t> cuts;
  for (const size_t at : sos) {
    const size_t data = at + 2 + (size_t)(jpeg[at + 2] << 8 | jpeg[at + 3]);
    size_t end = data;
    while (!(jpeg[end] == 0xFF && jpeg[end + 1] != 0 && (jpeg[end + 1] & 0xF8) != 0xD0)) end++;
    cuts.push_back(at);
    cuts.push_back(end);
    cuts.push_back(data);
    for (int part = 1; part < 8; part += 2) cuts.push_back(data + (end - data) * (size_t)part / 8);
  }
  cuts.push_back(jpeg.size() - 2);
  cuts.push_back(jpeg.size());
  int compared = 0;
  for (const size_t cut : cuts) {
    const Bytes part(jpeg.begin(), jpeg.begin() + (long)cut);
    compared += jpego::decode(part).ok;
    EXPECT_EQ(compare(part), "") << "cut at " << cut << " of " << jpeg.size();
  }
  EXPECT_GT(compared, (int)cuts.size() / 2);
}

INSTANTIATE_TEST_SUITE_P(Progressive, JpegCut, ::testing::ValuesIn(kCutCases),
                         [](const auto &pi) { return std::string(pi.param.name); });

// The bytes of a file without its DHT segments: decoded with the
// standard tables, which libjpeg's encoder used.
TEST(JpegFormat, MissingHuffmanTablesAreTheStandardOnes) {
  Params p;
  p.width = 40;
  p.height = 24;
  const Bytes jpeg = jpego::encode(p);
  Bytes stripped;
  size_t k = 0;
  for (; k + 4 < jpeg.size();) {
    if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA) break;
    if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xC4) {
      k += 2 + (size_t)(jpeg[k + 2] << 8 | jpeg[k + 3]);
      continue;
    }
    stripped.push_back(jpeg[k++]);
  }
  stripped.insert(stripped.end(), jpeg.begin() + (long)k, jpeg.end());
  ASSERT_LT(stripped.size(), jpeg.size());
  const Ours a = ours(jpeg), b = ours(stripped);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.pixels, b.pixels);
}

// A frame of height 0 takes its height from the DNL segment after the
// first scan (libjpeg refuses such files; the pixels must equal those of
// the same file with the height in the frame).
TEST(JpegFormat, HeightFromDnl) {
  Params p;
  p.width = 24;
  p.height = 19;
  p.h[0] = p.v[0] = 2;
  const Bytes jpeg = jpego::encode(p);
  Bytes dnl = jpeg;
  size_t sof = 0;
  while (!(dnl[sof] == 0xFF && dnl[sof + 1] == 0xC0)) sof++;
  dnl[sof + 5] = 0;  // height 0
  dnl[sof + 6] = 0;
  const uint8_t seg[] = {0xFF, 0xDC, 0x00, 0x04, 0x00, 19};
  dnl.insert(dnl.end() - 2, seg, seg + sizeof seg);  // before EOI
  const Ours a = ours(jpeg), b = ours(dnl);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0) << b.info.error;
  EXPECT_EQ(b.info.height, 19);
  EXPECT_EQ(a.pixels, b.pixels);
}

// An Adobe segment after the first scan (found by fuzz_jpeg) changes
// nothing: the colours are those the header chose, as libjpeg's are, and
// the header reading agrees with the decoding.
TEST(JpegFormat, AdobeSegmentAfterTheFirstScanIsIgnored) {
  Params p;
  p.width = 23;
  p.height = 17;
  p.progressive = true;
  const Bytes jpeg = jpego::encode(p);
  size_t sos = 0;
  while (!(jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA)) sos++;
  size_t next = sos + 2;
  while (!(jpeg[next] == 0xFF && jpeg[next + 1] == 0xDA)) next++;  // the second scan
  const uint8_t adobe[] = {0xFF, 0xEE, 0x00, 0x0E, 'A',  'd',  'o',  'b',
                           'e',  0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00};  // transform 0: none
  Bytes late = jpeg;
  late.insert(late.begin() + (long)next, adobe, adobe + sizeof adobe);
  codec_jpeg_info head{};
  ASSERT_EQ(codec_jpeg_read_info(late.data(), late.size(), -1, &head), 0);
  const Ours o = ours(late);
  ASSERT_EQ(o.rc, 0) << o.info.error;
  EXPECT_EQ(o.info.transform, head.transform);
  EXPECT_EQ(o.pixels, ours(jpeg).pixels);
  EXPECT_EQ(compare(late), "");
}

// A DHT whose counts overflow the code space (three codes of one bit),
// found by fuzz_jpeg (fuzz/corpus/jpeg/overfull_huffman_table): refused,
// as libjpeg refuses it, without writing past the lookup table.
TEST(JpegFormat, OverfullHuffmanTableFails) {
  Params p;
  Bytes jpeg = jpego::encode(p);
  size_t dht = 0;
  while (!(jpeg[dht] == 0xFF && jpeg[dht + 1] == 0xC4)) dht++;
  jpeg[dht + 5] = 3;  // bits[1]: the first count after the length and class byte
  EXPECT_FALSE(jpego::decode(jpeg).ok);
  const Ours o = ours(jpeg);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(std::string(o.info.error), "JPEG Huffman table overfull");
}

// An Adobe segment after the first scan of a progressive file (found by
// fuzz_jpeg: fuzz/corpus/jpeg/adobe_after_first_scan) changes neither
// the colour transform nor what the headers said: the pixels are
// libjpeg's, and the info is that of the first scan.
TEST(JpegFormat, AdobeSegmentAfterTheFirstScanChangesNothing) {
  Params p;
  p.progressive = true;
  Bytes jpeg = jpego::encode(p);
  size_t sos = 0;
  int seen = 0;
  for (; sos + 1 < jpeg.size(); sos++)
    if (jpeg[sos] == 0xFF && jpeg[sos + 1] == 0xDA && ++seen == 2) break;
  ASSERT_EQ(seen, 2);
  const uint8_t adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
  jpeg.insert(jpeg.begin() + (long)sos, adobe, adobe + sizeof adobe);
  EXPECT_EQ(compare(jpeg), "");
  codec_jpeg_info head;
  ASSERT_EQ(codec_jpeg_read_info(jpeg.data(), jpeg.size(), -1, &head), 0);
  const Ours o = ours(jpeg);
  EXPECT_EQ(o.info.transform, head.transform);
  EXPECT_EQ(o.info.adobe, 0);
}

// A file of more scans than k_jpeg_max_scans (its last scan repeated):
// the scans past the bound are not read, and the data count as damaged.
TEST(JpegFormat, ScansPastTheBoundAreNotRead) {
  Params p;
  p.progressive = true;
  Bytes jpeg = jpego::encode(p);
  size_t last = 0;
  for (size_t k = 0; k + 1 < jpeg.size(); k++)
    if (jpeg[k] == 0xFF && jpeg[k + 1] == 0xDA) last = k;
  const Bytes scan(jpeg.begin() + (long)last, jpeg.end() - 2);  // up to EOI
  Bytes many(jpeg.begin(), jpeg.end() - 2);
  for (int i = 0; i < 1200; i++) many.insert(many.end(), scan.begin(), scan.end());
  many.push_back(0xFF);
  many.push_back(0xD9);
  const Ours a = ours(jpeg), b = ours(many);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  EXPECT_EQ(a.info.damaged, 0);
  EXPECT_EQ(b.info.damaged, 1);
}

struct Unsupported {
  const char *name;
  uint8_t sof;
  uint8_t precision;
};

const Unsupported kUnsupported[] = {
    {"arithmetic", 0xC9, 8},
    {"progressive_arithmetic", 0xCA, 8},
    {"lossless", 0xC3, 8},
    {"twelve_bits", 0xC1, 12},
};

class JpegUnsupported : public ::testing::TestWithParam<Unsupported> {};

TEST_P(JpegUnsupported, ReportedAsUnsupported) {
  Params p;
  Bytes jpeg = jpego::encode(p);
  size_t sof = 0;
  while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) sof++;
  jpeg[sof + 1] = GetParam().sof;
  jpeg[sof + 4] = GetParam().precision;
  const Ours o = ours(jpeg);
  EXPECT_EQ(o.rc, -1);
  EXPECT_EQ(o.info.unsupported, 1) << o.info.error;
}

INSTANTIATE_TEST_SUITE_P(Kinds, JpegUnsupported, ::testing::ValuesIn(kUnsupported),
                         [](const auto &pi) { return std::string(pi.param.name); });

// A frame header that claims far more than the data hold: refused before
// any plane or output is allocated when the sizes pass the memory cap
// (every size in 64 bits) or the largest dimension; a claim within them
// decodes, the data's few blocks and the rest filled as libjpeg fills them.
struct hostile_frame {
  const char *name;
  int width, height;
  const char *error;  // null: decodes, damaged
};

const hostile_frame kHostileFrames[] = {
    {"past_the_cap", 65500, 65500, "JPEG image too large for the memory allowed"},
    {"wide_past_the_cap", 65500, 128, "JPEG image too large for the memory allowed"},
    {"past_the_largest_width", 65501, 16, "JPEG image too large"},
    {"no_width", 0, 16, "JPEG image of no size"},
    {"within_the_cap", 1024, 1024, nullptr},
};

class JpegHostileFrame : public ::testing::TestWithParam<hostile_frame> {};

TEST_P(JpegHostileFrame, RefusedBeforeAllocationOrFilled) {
  const hostile_frame &c = GetParam();
  Params p;  // 16 x 16, 4:4:4 YCbCr: 3 bytes a pixel
  Bytes jpeg = jpego::encode(p);
  size_t sof = 0;
  while (!(jpeg[sof] == 0xFF && jpeg[sof + 1] == 0xC0)) sof++;
  jpeg[sof + 5] = (uint8_t)(c.height >> 8);
  jpeg[sof + 6] = (uint8_t)c.height;
  jpeg[sof + 7] = (uint8_t)(c.width >> 8);
  jpeg[sof + 8] = (uint8_t)c.width;
  codec_jpeg_info info;
  uint8_t *px = nullptr;
  const int rc = codec_jpeg_decode(jpeg.data(), jpeg.size(), -1, uint64_t(16) << 20, &px, &info);
  if (c.error) {
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(px, nullptr);
    EXPECT_STREQ(info.error, c.error);
  } else {
    ASSERT_EQ(rc, 0) << info.error;
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.damaged, 1);
    free(px);
  }
}

INSTANTIATE_TEST_SUITE_P(Frames, JpegHostileFrame, ::testing::ValuesIn(kHostileFrames),
                         [](const auto &pi) { return std::string(pi.param.name); });

// Random files: size, colour model, sampling factors (those libjpeg
// writes: at most 10 blocks an MCU, each factor dividing the largest),
// quality, progression, restarts, optimised tables. 300 in CI; set
// QUARROW_JPEG_SWEEP to run more by hand (QUARROW_JPEG_SWEEP_SEED for
// other files).
TEST(JpegSweep, RandomFilesEqualLibjpeg) {
  const char *env = getenv("QUARROW_JPEG_SWEEP");
  const char *seed = getenv("QUARROW_JPEG_SWEEP_SEED");
  const int count = env ? atoi(env) : 300;
  std::mt19937 rng(seed ? (uint32_t)strtoul(seed, nullptr, 10) : 2027u);
  const int factors[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {1, 4},
                            {3, 1}, {1, 3}, {4, 2}, {2, 4}, {3, 2}, {2, 3}};
  int done = 0;
  for (int i = 0; i < count; i++) {
    Params p;
    p.seed = rng();
    const int big = rng() % 20 == 0;
    p.width = 1 + (int)(rng() % (big ? 1500 : 90));
    p.height = 1 + (int)(rng() % (big ? 300 : 90));
    p.model = (jpego::Model)(rng() % 5);
    const int *f = factors[rng() % 12];
    p.h[0] = f[0];
    p.v[0] = f[1];
    if (rng() % 4 == 0 && f[0] % 2 == 0) p.h[1] = p.h[2] = p.h[3] = 2;
    if (rng() % 4 == 0 && f[1] % 2 == 0) p.v[1] = p.v[2] = p.v[3] = 2;
    p.quality = 5 + (int)(rng() % 96);
    p.progressive = rng() % 3 == 0;
    p.separate_scans = !p.progressive && rng() % 8 == 0;
    p.restart_mcus = rng() % 4 == 0 ? 1 + (int)(rng() % 9) : 0;
    p.optimize = rng() % 3 == 0;
    const Bytes jpeg = jpego::encode(p);
    if (jpeg.empty()) continue;  // a layout libjpeg refuses
    done++;
    ASSERT_EQ(compare(jpeg), "") << "file " << i << ": " << p.width << "x" << p.height << " model "
                                 << p.model << " factors " << p.h[0] << "x" << p.v[0] << "/"
                                 << p.h[1] << "x" << p.v[1] << " q" << p.quality
                                 << (p.progressive ? " progressive" : "") << " restart "
                                 << p.restart_mcus;
  }
  EXPECT_GT(done, count / 2);
  if (env) printf("%d files, each equal to libjpeg's decode\n", done);
}

// Random progressive files (of any scan script) cut at random points: 100
// in CI; set QUARROW_JPEG_CUT_SWEEP to run more by hand (and
// QUARROW_JPEG_SWEEP_SEED for other files). Cuts inside a
// segment between scans fail libjpeg (it reads the end of the data as the
// segment's bytes) while the decoder keeps the scans before; they are not
// compared.
TEST(JpegSweep, RandomCutsEqualLibjpeg) {
  const char *env = getenv("QUARROW_JPEG_CUT_SWEEP");
  const int count = env ? atoi(env) : 100;
  const char *seed = getenv("QUARROW_JPEG_SWEEP_SEED");
  std::mt19937 rng(seed ? (uint32_t)strtoul(seed, nullptr, 10) : 2029u);
  const int factors[][2] = {{1, 1}, {2, 1}, {1, 2}, {2, 2}, {4, 1}, {3, 2}};
  int done = 0;
  for (int i = 0; i < count; i++) {
    Params p;
    p.seed = rng();
    p.width = 1 + (int)(rng() % 120);
    p.height = 1 + (int)(rng() % 120);
    p.model = (jpego::Model)(rng() % 5);
    const int *f = factors[rng() % 6];
    p.h[0] = f[0];
    p.v[0] = f[1];
    p.quality = 5 + (int)(rng() % 96);
    p.progressive = true;
    p.script = (Params::Script)(rng() % 8 < 4 ? 0 : 1 + rng() % 4);
    p.restart_mcus = rng() % 4 == 0 ? 1 + (int)(rng() % 5) : 0;
    const Bytes jpeg = jpego::encode(p);
    if (jpeg.empty()) continue;
    const size_t cut = jpeg.size() / 4 + rng() % (jpeg.size() - jpeg.size() / 4 + 1);
    const Bytes part(jpeg.begin(), jpeg.begin() + (long)cut);
    if (!jpego::decode(part).ok) continue;
    done++;
    ASSERT_EQ(compare(part), "") << "file " << i << ": " << p.width << "x" << p.height << " model "
                                 << p.model << " factors " << p.h[0] << "x" << p.v[0] << " q"
                                 << p.quality << " script " << p.script << " restart "
                                 << p.restart_mcus << " cut at " << cut << " of " << jpeg.size();
  }
  EXPECT_GT(done, count / 2);
  if (env) printf("%d cut files, each equal to libjpeg's decode\n", done);
}

// The AVX2 transform against the portable one, on coefficients of the
// sizes valid files hold (and the all-zero and DC-only blocks).
TEST(JpegIdct, Avx2EqualsPortable) {
  if (!jpeg_idct_has_avx2()) GTEST_SKIP() << "no AVX2";
  const jpeg_idct_fn fast = jpeg_idct_best();
  std::mt19937 rng(3);
  for (int trial = 0; trial < 20000; trial++) {
    int16_t coef[64];
    uint16_t quant[64];
    const int spread = trial % 4 == 0 ? 2048 : 64;
    for (int i = 0; i < 64; i++) {
      quant[i] = (uint16_t)(1 + rng() % (trial % 3 == 0 ? 255 : 16));
      const bool zero = (int)(rng() % 64) > (trial % 64) || (trial % 5 == 0 && i);
      coef[i] = zero ? 0 : (int16_t)((int)(rng() % (2 * spread + 1)) - spread);
      if ((int64_t)coef[i] * quant[i] > 4096 || (int64_t)coef[i] * quant[i] < -4096)
        coef[i] = (int16_t)(coef[i] / quant[i]);
    }
    uint8_t a[64], b[64];
    jpeg_idct_islow(coef, quant, a, 8);
    fast(coef, quant, b, 8);
    ASSERT_EQ(memcmp(a, b, 64), 0) << "trial " << trial;
  }
}

// Every cut and a sweep of byte changes of a progressive file with
// restarts: each decodes or fails with a message.
TEST(JpegDamage, MutationsNeverCrash) {
  Params p;
  p.width = 29;
  p.height = 23;
  p.h[0] = p.v[0] = 2;
  p.progressive = true;
  p.restart_mcus = 2;
  const Bytes jpeg = jpego::encode(p);
  for (size_t i = 0; i < jpeg.size(); i++) {
    for (int kind = 0; kind < 3; kind++) {
      Bytes bad = kind == 2 ? Bytes(jpeg.begin(), jpeg.begin() + (long)i) : jpeg;
      if (kind == 0) bad[i] ^= 0xFF;
      if (kind == 1) bad[i] = 0;
      const Ours o = ours(bad);
      if (o.rc != 0) {
        EXPECT_NE(std::string(o.info.error), "") << i;
      }
    }
  }
}

}  // namespace
