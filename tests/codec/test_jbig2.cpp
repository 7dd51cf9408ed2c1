// Tests of the JBIG2 decoder: streams made by the tests' encoder decoded
// against the pictures encoded and against jbig2dec (when the tests are
// built with it), and hand-built segments for the corners.
#include <gtest/gtest.h>

#include <dirent.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/jbig2.h"
#include "codec/jbig2_region.h"
#include "jbig2enc.h"

#ifdef QUARROW_HAVE_JBIG2DEC
extern "C" {
#include <cstddef>
#include <cstdint>
#include <jbig2.h>
}
#endif

namespace {

using jbig2w::bitmap;

// Drives codec_jbig2_decode, and the lower-level generic and compose loops, with streams put
// together segment by segment from the jbig2w helpers. Page tests run page_stream, then
// expect_page, which calls ours for our page in the encoder's polarity and compares it byte for
// byte with a packed picture, with oracle's page, or both. A test that passes no expected picture
// relies on jbig2dec for the picture; built without it, such a test checks the status alone.
// Pictures and inputs come from seeds fixed in the code, so a failure can be repeated. The table
// here holds x, y pairs: four for template 0, one for the others.
const int k_nominal[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

// Our decoder's page, in the encoder's sense (packed, 1 black).
std::string ours(const std::string &globals, const std::string &src, int w, int h,
                 int *status = nullptr) {
  // Rows are rounded up to whole bytes: w = 77 gives 10 bytes, the last holding 5 pixels.
  const size_t row = (size_t(w) + 7) / 8;
  std::string out(row * size_t(h), '\0');
  int r = codec_jbig2_decode(reinterpret_cast<const uint8_t *>(globals.data()), globals.size(),
                             reinterpret_cast<const uint8_t *>(src.data()), src.size(), w, h,
                             reinterpret_cast<uint8_t *>(&out[0]), out.size(), 0);
  // Stored before the early return, so a caller can tell a failed call (negative status, empty
  // string) from a page that came out with damage.
  if (status) *status = r;
  if (r < 0) return "";
  // Mask of the pixels really present in a row's last byte. For w = 77, w & 7 is 5 and 0xFF << 3
  // cut to a byte is 0xF8: the five leftmost pixels.
  const uint8_t tail = (w & 7) ? uint8_t(0xFF << (8 - (w & 7))) : 0xFF;
  for (size_t y = 0; y < size_t(h); y++)
    for (size_t b = 0; b < row; b++) {
      // The decoder writes white as 1 bits, the encoder's pictures have black as 1, hence the
      // inversion. It would also invert the padding bits, so the last byte is masked to keep them
      // 0; otherwise equal pictures could compare unequal.
      uint8_t v = uint8_t(~out[y * row + b]);
      if (b == row - 1) v &= tail;
      out[y * row + b] = char(v);
    }
  return out;
}

#ifdef QUARROW_HAVE_JBIG2DEC
// Swallows jbig2dec's messages: the tests judge it by the page it gives, not by what it reports.
void quiet(void *, const char *, Jbig2Severity, uint32_t) {}

// jbig2dec's page, packed at (w + 7) / 8 bytes a row; "" when it gives none.
std::string oracle(const std::string &globals, const std::string &src, int *w, int *h) {
  // Global segments are read by a context of their own, which is then turned into the global
  // context the page's context refers to. jbig2_make_global_ctx takes gc over, so gc is not freed
  // separately; g is freed at the end instead.
  Jbig2GlobalCtx *g = nullptr;
  if (!globals.empty()) {
    Jbig2Ctx *gc = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, quiet, nullptr);
    jbig2_data_in(gc, reinterpret_cast<const unsigned char *>(globals.data()), globals.size());
    g = jbig2_make_global_ctx(gc);
  }
  // The embedded option makes jbig2dec expect bare segments with no file header, which is the form
  // page_stream builds.
  Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, g, quiet, nullptr);
  jbig2_data_in(ctx, reinterpret_cast<const unsigned char *>(src.data()), src.size());
  // Marks the page finished even if the stream did not, since jbig2_page_out hands out only
  // completed pages.
  jbig2_complete_page(ctx);
  Jbig2Image *img = jbig2_page_out(ctx);
  std::string out;
  if (img) {
    *w = int(img->width);
    *h = int(img->height);
    // Source rows are stepped by the image's stride, while the copy is packed tightly and its
    // padding bits are cleared, the same layout as the result of ours, so that the two strings can
    // be compared directly.
    const size_t row = (size_t(img->width) + 7) / 8;
    const uint8_t tail = (img->width & 7) ? uint8_t(0xFF << (8 - (img->width & 7))) : 0xFF;
    for (uint32_t y = 0; y < img->height; y++)
      for (size_t b = 0; b < row; b++)
        out += char(img->data[y * img->stride + b] & (b == row - 1 ? tail : 0xFF));
    // The page belongs to the context, so it is released while ctx is still alive.
    jbig2_release_page(ctx, img);
  }
  // The page context goes first because it still refers to the global one.
  jbig2_ctx_free(ctx);
  if (g) jbig2_global_ctx_free(g);
  return out;
}
#endif

// Checks our page against want and, with jbig2dec, jbig2dec's against ours.
void expect_page(const std::string &globals, const std::string &src, int w, int h,
                 const std::string *want, bool with_oracle = true) {
  // A starting value that is not the 0 wanted below; ours overwrites it on each call.
  int status = -2;
  const std::string got = ours(globals, src, w, h, &status);
  EXPECT_EQ(status, 0);
  // A null want means that the caller has no picture of its own, and only the comparison with
  // jbig2dec below looks at the pixels.
  if (want) {
    EXPECT_TRUE(got == *want) << "differs from the picture encoded";
  }
#ifdef QUARROW_HAVE_JBIG2DEC
  if (!with_oracle) return;
  // The sizes stay 0 when jbig2dec gives no page, so that case fails on the size checks as well as
  // on the picture.
  int ow = 0, oh = 0;
  const std::string o = oracle(globals, src, &ow, &oh);
  EXPECT_EQ(ow, w);
  EXPECT_EQ(oh, h);
  EXPECT_TRUE(o == got) << "differs from jbig2dec";
#endif
}

// Wraps body between a page information segment (type 48, number 0) and an end of page segment
// (type 49, number 99), both on page 1. Segments in body therefore take numbers between these two,
// rising, and refer to each other by them.
std::string page_stream(int w, int h, const std::string &body, uint8_t flags = 0) {
  using namespace jbig2w;
  return segment(0, 48, {}, 1, page_info(uint32_t(w), uint32_t(h), flags)) + body +
         segment(99, 49, {}, 1, "");
}

// ---- Generic regions ----

struct generic_case {
  // Becomes the last part of the test's name through the lambda given to INSTANTIATE_TEST_SUITE_P,
  // so it must be unique in its suite and hold only letters, digits and underscores.
  const char *name;
  int w, h, tmpl;
  int at[8];  // all zero: the template's nominal pixels
  // Typical prediction: a row equal to the one above it is coded by a flag alone, without its
  // pixels.
  bool tpgdon;
  int density;
};

class Generic : public ::testing::TestWithParam<generic_case> {};

// Round trip of one region covering the whole page. On a white page, with the region at 0, 0 and
// operator 0 (OR), the decoded page must be the encoded picture itself.
TEST_P(Generic, DecodesTheEncodedPicture) {
  const generic_case &c = GetParam();
  // The seed comes from the size, 64 x 40 giving 64 * 31 + 40 = 2024. Cases of equal size and
  // density, such as T0CustomAt and T0AtLeftOnRow, thus code the same picture and differ only in
  // how it is coded.
  bitmap b = jbig2w::random_bitmap(c.w, c.h, uint32_t(c.w * 31 + c.h), c.density);
  // Repeated rows, for typical prediction.
  for (int y = 1; y < c.h; y += 3)
    for (int x = 0; x < c.w; x++) b.set(x, y, b.at(x, y - 1));
  const int *at = k_nominal[c.tmpl];
  bool custom = false;
  // One nonzero coordinate is enough to take the case's own list: {5, -4} is followed by zeros and
  // still counts as custom. A list left as {} falls back to the nominal pixels.
  for (int v : c.at) custom |= v != 0;
  if (custom) at = c.at;
  const std::string src = page_stream(
      c.w, c.h,
      jbig2w::segment(1, 38, {}, 1, jbig2w::generic_region(b, 0, 0, 0, c.tmpl, at, c.tpgdon)));
  const std::string want = jbig2w::pack(b);
  expect_page("", src, c.w, c.h, &want);
}

// Widths run from 1 to 2480, on and off byte boundaries, and each template is coded both with and
// without typical prediction. Custom pixels must lie on what is already decoded: to the left on
// the current row (y = 0), or on a row above, where x may be positive, as in 7, -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, Generic,
    ::testing::Values(
        generic_case{"T0", 64, 40, 0, {}, false, 20},
        generic_case{"T0Tpgdon", 77, 33, 0, {}, true, 20},
        generic_case{"T1", 65, 31, 1, {}, false, 25},
        generic_case{"T1Tpgdon", 9, 50, 1, {}, true, 40},
        generic_case{"T2", 100, 20, 2, {}, false, 15},
        generic_case{"T2Tpgdon", 1, 17, 2, {}, true, 50},
        generic_case{"T3", 33, 33, 3, {}, false, 30},
        generic_case{"T3Tpgdon", 250, 12, 3, {}, true, 10},
        generic_case{"T0CustomAt", 70, 30, 0, {-5, 0, 4, -2, -1, -3, 7, -1}, true, 20},
        generic_case{"T0AtLeftOnRow", 70, 30, 0, {-1, 0, -2, 0, -3, 0, -4, 0}, false, 20},
        generic_case{"T1CustomAt", 41, 22, 1, {-8, -1}, false, 30},
        generic_case{"T2CustomAt", 41, 22, 2, {5, -4}, true, 30},
        generic_case{"T3CustomAt", 41, 22, 3, {-2, 0}, false, 30},
        generic_case{"Wide", 2480, 8, 0, {}, true, 5},
        generic_case{"Empty", 50, 50, 0, {}, true, 0}),
    [](const ::testing::TestParamInfo<generic_case> &i) { return std::string(i.param.name); });

// ---- Regions on the page: placement, operators, refinement ----

struct place_case {
  const char *name;
  int x, y;
  uint8_t op;  // region operator; the page lets regions choose
  // Page information flags: 0x40 allows regions to override the page's operator, 0x04 makes the
  // page start black, and bits 3 and 4 hold the page's default operator. So 0x44 is a black page
  // with override allowed, and 0x10 is default operator 2 (XOR) with override not allowed.
  uint8_t page_flags;
};

class Place : public ::testing::TestWithParam<place_case> {};

// Draws one region with OR at the origin, then a second over it with the operator under test. No
// expected picture is computed here, so the pixels are checked against jbig2dec.
TEST_P(Place, TwoRegionsCombine) {
  const place_case &c = GetParam();
  // The first picture is smaller than the 48 x 36 page, so pixels keeping the page's default
  // colour show beside and below it. In PastTheRightAndBottom the second one would reach 30 + 30 =
  // 60 across and 25 + 20 = 45 down, and must be clipped.
  const bitmap a = jbig2w::random_bitmap(40, 30, 1, 40), b = jbig2w::random_bitmap(30, 20, 2, 40);
  const std::string body =
      jbig2w::segment(1, 38, {}, 1, jbig2w::generic_region(a, 0, 0, 0, 0, k_nominal[0], false)) +
      jbig2w::segment(
          2, 38, {}, 1,
          jbig2w::generic_region(b, uint32_t(c.x), uint32_t(c.y), c.op, 1, k_nominal[1], false));
  const std::string src = page_stream(48, 36, body, c.page_flags);
  expect_page("", src, 48, 36, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Place,
    ::testing::Values(place_case{"Or", 5, 3, 0, 0x40}, place_case{"And", 5, 3, 1, 0x40},
                      place_case{"Xor", 5, 3, 2, 0x40}, place_case{"Xnor", 5, 3, 3, 0x40},
                      place_case{"Replace", 5, 3, 4, 0x40},
                      place_case{"PastTheRightAndBottom", 30, 25, 2, 0x40},
                      place_case{"DefaultBlackPage", 7, 9, 2, 0x44},
                      // A region's own operator, whatever the page's flags say.
                      place_case{"RegionOperatorWins", 7, 9, 4, 0x10}),
    [](const ::testing::TestParamInfo<place_case> &i) { return std::string(i.param.name); });

struct refine_case {
  const char *name;
  int tmpl;
  // Typical prediction for refinement: where the reference pixels around a position agree, the
  // pixel can be taken from them without being coded.
  bool tpgron;
  // Two x, y pairs, used by template 0 only. The first points into the region being decoded, the
  // second into the reference, which is complete already, so its y may be positive, as in -2, 1.
  int at[4];
  int x, y;  // the region's place on the page
  // jbig2dec codes template 1's typical-prediction flag in another context
  // than the sample files' encoder (whose pictures this decoder gives).
  bool jbig2dec_differs;
};

class Refine : public ::testing::TestWithParam<refine_case> {};

// A refinement region referring to no region refines the page's pixels
// under it (0 outside them). jbig2dec 0.19 reads the whole page from its
// top left instead, so it is the oracle only for a region covering the page.
TEST_P(Refine, RefinesThePageUnderIt) {
  const refine_case &c = GetParam();
  const bitmap a = jbig2w::random_bitmap(60, 40, 3, 30);
  const bool whole = c.x == 0 && c.y == 0;
  // A placed region is made smaller than the 60 x 40 page so that it stays inside: at 9, 3 it ends
  // at column 59 and row 33. The set calls on want below rely on this.
  const int w = whole ? 60 : 50, h = whole ? 40 : 30;
  // want starts as the whole first picture, because pixels outside the refined region must come
  // through unchanged.
  bitmap want = a, part(w, h), ref_part(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      ref_part.set(x, y, a.at(x + c.x, y + c.y));
      // Flips one pixel in eleven along a row, shifted from row to row: x = 0, 11, 22 on row 0 and
      // 9, 20, 31 on row 1. The refined picture is thus close to its reference but never equal to
      // it.
      const int v = (x * 7 + y * 3) % 11 == 0 ? 1 - ref_part.at(x, y) : ref_part.at(x, y);
      part.set(x, y, v);
      want.set(x + c.x, y + c.y, v);
    }
  // Operator 4 (replace) is needed for the refinement: with OR, a pixel refined from black to
  // white would stay black on the page.
  const std::string body =
      jbig2w::segment(1, 38, {}, 1, jbig2w::generic_region(a, 0, 0, 0, 0, k_nominal[0], true)) +
      jbig2w::segment(2, 42, {}, 1,
                      jbig2w::refine_region(part, ref_part, uint32_t(c.x), uint32_t(c.y), 4, c.tmpl,
                                            c.at, c.tpgron));
  const std::string src = page_stream(60, 40, body, 0x40);
  const std::string packed = jbig2w::pack(want);
  expect_page("", src, 60, 40, &packed, whole && !c.jbig2dec_differs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Refine,
    ::testing::Values(refine_case{"T0", 0, false, {-1, -1, -1, -1}, 0, 0, false},
                      refine_case{"T0Tpgron", 0, true, {-1, -1, -1, -1}, 0, 0, false},
                      refine_case{"T0CustomAt", 0, true, {2, -2, -2, 1}, 0, 0, false},
                      refine_case{"T1", 1, false, {}, 0, 0, false},
                      refine_case{"T1Tpgron", 1, true, {}, 0, 0, true},
                      refine_case{"T0Placed", 0, true, {-1, -1, -1, -1}, 4, 6, false},
                      refine_case{"T1Placed", 1, false, {}, 9, 3, false}),
    [](const ::testing::TestParamInfo<refine_case> &i) { return std::string(i.param.name); });

// ---- Symbol dictionaries and text regions ----

std::vector<bitmap> glyphs() {
  // Seven symbols in four height classes. Heights are 5, 5, 8, 8, 11, 11, 14 and widths 4, 9, 5,
  // 10, 6, 11, 7, so within a class the width rises by 5.
  std::vector<bitmap> g;
  for (int i = 0; i < 7; i++) {
    // The division is done first and drops the remainder: i = 3 gives 5 + 1 * 3 = 8. A dictionary
    // is coded by height class, which is why symbols of equal height have to be neighbours.
    const int h = 5 + i / 2 * 3;  // sorted by height
    g.push_back(jbig2w::random_bitmap(4 + (i * 5) % 9, h, uint32_t(100 + i), 60));
  }
  return g;
}

struct text_case {
  const char *name;
  jbig2w::text_options o;
  // Puts the dictionary in the separate globals stream, tied to page 0 (no single page) instead of
  // page 1.
  bool in_globals;
};

class Text : public ::testing::TestWithParam<text_case> {};

// Codes four strips of five instances from the seven glyphs and compares the page with jbig2dec's;
// there is no expected picture of its own.
TEST_P(Text, PlacesTheSymbols) {
  const text_case &c = GetParam();
  const std::vector<bitmap> g = glyphs();
  const std::string dict =
      jbig2w::segment(1, 0, {}, c.in_globals ? 0 : 1, jbig2w::symbol_dict(g, 0));
  std::vector<jbig2w::strip> strips;
  for (int s = 0; s < 4; s++) {
    jbig2w::strip st;
    st.dt = s == 0 ? 12 : 14;
    for (int k = 0; k < 5; k++) {
      jbig2w::instance in;
      // For a strip's first instance the step is counted from the first instance of the strip
      // before; for the others it is the gap after the previous symbol, here 3, 4, 2, 3.
      in.step = k == 0 ? 3 + s : 2 + k % 3;
      // The offset inside the strip must stay below the strip's size, 1 << logstrips: always 0 for
      // logstrips 0, and 0 to 3 for logstrips 2.
      in.t = (s + k) % (1 << c.o.logstrips);
      // Runs through the symbols in order and wraps, so strip 1 starts with 5, 6, 0. Twenty
      // instances over seven symbols use each one at least twice.
      in.id = uint32_t((s * 5 + k) % g.size());
      // Instances 1 and 3 of a strip are refined, so plain and refined ones alternate and both
      // values of the per-instance refinement flag occur.
      if (c.o.refine && k % 2) {
        in.refine = true;
        in.rdw = k - 2;
        in.rdh = 1 - s % 3;
        in.rdx = s % 2;
        in.rdy = -(k % 2);
        // The refined picture must measure exactly the symbol's size plus rdw and rdh. At the
        // least, with a 4 x 5 symbol and both deltas -1, this is 3 x 4, so it never becomes empty.
        in.refined = jbig2w::random_bitmap(g[in.id].w + in.rdw, g[in.id].h + in.rdh,
                                           uint32_t(s * 9 + k), 50);
      }
      st.items.push_back(in);
    }
    strips.push_back(st);
  }
  const std::string text =
      jbig2w::segment(2, 6, {1}, 1, jbig2w::text_region(90, 80, 3, 2, 0, c.o, 0, strips, g));
  const std::string src =
      c.in_globals ? page_stream(100, 90, text) : page_stream(100, 90, dict + text);
  expect_page(c.in_globals ? dict : "", src, 100, 90, nullptr);
}

// Builds the options in the order the case tables use. Corners are 0 bottom left, 1 top left, 2
// bottom right, 3 top right; operators 0 OR, 1 AND, 2 XOR, 3 XNOR. So opts(0, 1, true, 0, 1, 2, 1)
// is bottom left, transposed, refined, OR, strips of 2, an offset of 2 and refinement template 1.
jbig2w::text_options opts(int corner, int transposed, bool refine = false, int combop = 0,
                          int logstrips = 0, int dsoffset = 0, int rtemplate = 0) {
  jbig2w::text_options o;
  o.refcorner = corner;
  o.transposed = transposed;
  o.refine = refine;
  o.combop = combop;
  o.logstrips = logstrips;
  o.dsoffset = dsoffset;
  o.rtemplate = rtemplate;
  return o;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Text,
    ::testing::Values(text_case{"TopLeft", opts(1, 0), false},
                      text_case{"BottomLeft", opts(0, 0), false},
                      text_case{"BottomRight", opts(2, 0), false},
                      text_case{"TopRight", opts(3, 0), false},
                      text_case{"TransposedTopLeft", opts(1, 1), false},
                      text_case{"TransposedBottomLeft", opts(0, 1), false},
                      text_case{"TransposedBottomRight", opts(2, 1), false},
                      text_case{"TransposedTopRight", opts(3, 1), false},
                      text_case{"Strips", opts(1, 0, false, 0, 2), false},
                      text_case{"DsOffset", opts(1, 0, false, 0, 0, -3), false},
                      text_case{"And", opts(1, 0, false, 1), false},
                      text_case{"Xor", opts(1, 0, false, 2), false},
                      text_case{"Xnor", opts(1, 0, false, 3), false},
                      text_case{"Refined", opts(1, 0, true), false},
                      text_case{"RefinedTemplate1", opts(0, 1, true, 0, 1, 2, 1), false},
                      text_case{"DictionaryInGlobals", opts(1, 0), true}),
    [](const ::testing::TestParamInfo<text_case> &i) { return std::string(i.param.name); });

// ---- Huffman coding: every standard table, against jbig2dec ----

struct huff_case {
  const char *name;
  // Numbers of the standard tables for height and width differences: 4 and 2 mean B.4 and B.2.
  int dh, dw;  // symbol dictionary tables
  jbig2w::huff_tables t;
  jbig2w::text_options o;
};

class Huffman : public ::testing::TestWithParam<huff_case> {};

TEST_P(Huffman, PlacesTheSymbols) {
  const huff_case &c = GetParam();
  const std::vector<bitmap> g = glyphs();  // widths rise within each height class (B.2)
  const std::string dict = jbig2w::segment(1, 0, {}, 1, jbig2w::symbol_dict_huffman(g, c.dh, c.dw));
  std::vector<jbig2w::strip> strips;
  for (int s = 0; s < 4; s++) {
    jbig2w::strip st;
    st.dt = s == 0 ? 12 : 15;  // B.11-B.13 start at 1
    for (int k = 0; k < 5; k++) {
      jbig2w::instance in;
      // Strip 2 begins with a negative step, moving its start back to the left. Later steps are 0,
      // 1, -1, 0, so the tables have to code negative, zero and positive values.
      in.step = k == 0 ? (s == 2 ? -2 : 3 + s) : (k % 3) - 1;
      in.t = (s + k) % (1 << c.o.logstrips);
      in.id = uint32_t((s * 5 + k) % g.size());
      if (c.o.refine && k % 2) {
        in.refine = true;
        in.rdw = (k + s) % 3 - 1;  // within B.14's -2..2
        in.rdh = 1 - s % 3;
        in.rdx = s % 2;
        in.rdy = -(k % 2);
        in.refined = jbig2w::random_bitmap(g[in.id].w + in.rdw, g[in.id].h + in.rdh,
                                           uint32_t(s * 9 + k), 50);
      }
      st.items.push_back(in);
    }
    strips.push_back(st);
  }
  const std::string text = jbig2w::segment(
      2, 6, {1}, 1, jbig2w::text_region_huffman(90, 80, 3, 2, 0, c.o, c.t, 1, strips, g));
  if (!c.o.refine) {
    expect_page("", page_stream(100, 90, dict + text), 100, 90, nullptr);
    return;
  }
  // jbig2dec 0.19 leaves Huffman-coded refinements out (its pictures of the
  // sample files texthuffrefine* are blank): the picture is placed here, top
  // left corners, one strip a line.
  bitmap page(100, 90);
  // With stript starting at -1 and steps of 12, 15, 15, 15, the strips lie on rows 11, 26, 41 and
  // 56 of the region. The first columns add up from strip to strip: 3, 7, 5, 11. This placement
  // ignores in.t, dsoffset and the other corners, so it holds only for refined cases with
  // logstrips 0, no offset, top left and not transposed.
  int64_t stript = -1, firsts = 0;
  for (const jbig2w::strip &st : strips) {
    stript += st.dt;
    int64_t curs = 0;
    for (size_t k = 0; k < st.items.size(); k++) {
      const jbig2w::instance &in = st.items[k];
      curs = k == 0 ? (firsts += in.step) : curs + in.step;
      // A refined instance takes the place and the width of its refined picture. rdx and rdy only
      // shift the reference while it is decoded, so they play no part in the placement.
      const bitmap &ib = in.refine ? in.refined : g[in.id];
      for (int y = 0; y < ib.h; y++)
        for (int x = 0; x < ib.w; x++) {
          const int64_t rx = curs + x, ry = stript + y;  // in the 90 x 80 region at (3, 2)
          // Clips to the region, not to the page, which is larger on each side.
          if (rx < 0 || ry < 0 || rx >= 90 || ry >= 80) continue;
          const int v = ib.at(x, y), o = page.at(int(rx) + 3, int(ry) + 2);
          // Handles the two operators the refined cases use, OR and XOR. A new refined case with
          // another operator needs its own branch here.
          page.set(int(rx) + 3, int(ry) + 2, c.o.combop == 2 ? (o ^ v) : (o | v));
        }
      // Leaves curs on the symbol's last column, not after it. The next step of 1 then puts
      // symbols side by side, 0 makes them share a column, and -1 makes them share two.
      curs += ib.w - 1;
    }
  }
  const std::string want = jbig2w::pack(page);
  expect_page("", page_stream(100, 90, dict + text), 100, 90, &want, false);
}

// Takes standard table numbers: B.6 or B.7 for fs, B.8 to B.10 for ds, B.11 to B.13 for dt. One
// number, B.14 or B.15, serves all four refinement differences.
jbig2w::huff_tables tables(int fs, int ds, int dt, int rd = 15) {
  jbig2w::huff_tables t;
  t.fs = fs;
  t.ds = ds;
  t.dt = dt;
  t.rdw = t.rdh = t.rdx = t.rdy = rd;
  return t;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Huffman,
    ::testing::Values(huff_case{"B4B2B6B8B11", 4, 2, tables(6, 8, 11), opts(1, 0)},
                      huff_case{"B5B3B7B9B12", 5, 3, tables(7, 9, 12), opts(0, 0)},
                      huff_case{"B10B13", 4, 3, tables(6, 10, 13), opts(2, 1)},
                      huff_case{"Strips", 5, 2, tables(7, 8, 11), opts(3, 0, false, 0, 2)},
                      huff_case{"RefinedB15", 4, 2, tables(6, 8, 11, 15), opts(1, 0, true)},
                      huff_case{"RefinedB14", 4, 2, tables(6, 9, 12, 14),
                                opts(1, 0, true, 2, 0, 0, 1)}),
    [](const ::testing::TestParamInfo<huff_case> &i) { return std::string(i.param.name); });

// ---- The fast loops against the plain ones, on random inputs ----

// The generic fast loop (nominal adaptive pixels, no skip bitmap) against
// the careful one (forced by an empty skip bitmap) on random coded bytes.
TEST(FastLoops, GenericMatchesThePlainLoop) {
  uint32_t seed = 12345;
  auto rnd = [&] {
    // The low bits of such a generator repeat after very few steps (the lowest simply alternates),
    // so they are shifted out before use.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 48; round++) {
    // The template follows round % 4 and typical prediction follows bit 2 of round, so 48 rounds
    // visit each of the eight combinations six times, with new sizes and data.
    const int tmpl = round % 4, w = 1 + int(rnd() % 90), h = 1 + int(rnd() % 40);
    std::string data(200, '\0');
    for (char &c : data) c = char(rnd() % 4 == 0 ? rnd() : 0);  // mostly white
    jbig2_bitmap fast, plain, skip;
    ASSERT_TRUE(jbig2_bitmap_new(&fast, w, h, 0) && jbig2_bitmap_new(&plain, w, h, 0) &&
                jbig2_bitmap_new(&skip, w, h, 0));
    jbig2_generic g = {tmpl, round & 4 ? 1 : 0, {}, nullptr};
    for (int i = 0; i < 8; i++) g.at[i] = k_nominal[tmpl][i];
    // Each run needs contexts and a decoder state of its own, both starting equal: decoding adapts
    // them, and sharing would make the second run start from what the first had learned.
    std::vector<uint8_t> cx1(k_jbig2_gb_contexts), cx2(k_jbig2_gb_contexts);
    jbig2_mq a, b;
    jbig2_mq_init(&a, reinterpret_cast<const uint8_t *>(data.data()), data.size());
    jbig2_mq_init(&b, reinterpret_cast<const uint8_t *>(data.data()), data.size());
    jbig2_generic_decode(&a, cx1.data(), g, &fast);
    g.skip = &skip;
    jbig2_generic_decode(&b, cx2.data(), g, &plain);
    EXPECT_EQ(0, std::memcmp(fast.data, plain.data, size_t(fast.stride) * size_t(h))) << round;
    // The pictures alone are not enough: equal contexts and an equal code register show that both
    // loops took the same decisions in the same contexts and stopped at the same point, which
    // matters to whatever is decoded next from that state.
    EXPECT_TRUE(cx1 == cx2) << round;
    EXPECT_EQ(a.c, b.c) << round;
    jbig2_bitmap_free(&fast);
    jbig2_bitmap_free(&plain);
    jbig2_bitmap_free(&skip);
  }
}

// Combining against a pixel-by-pixel reference: every operator, places
// inside, across the edges and outside.
TEST(FastLoops, ComposeMatchesPixelByPixel) {
  uint32_t seed = 777;
  auto rnd = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 300; round++) {
    const int dw = 1 + int(rnd() % 70), dh = 1 + int(rnd() % 20);
    const int sw = 1 + int(rnd() % 40), sh = 1 + int(rnd() % 20);
    // x runs from -30 to 69 and y from -15 to 24, against a target of at most 70 x 20, so a source
    // may hang over any edge or miss the target altogether.
    const int x = int(rnd() % 100) - 30, y = int(rnd() % 40) - 15, op = int(rnd() % 5);
    jbig2_bitmap d, s;
    ASSERT_TRUE(jbig2_bitmap_new(&d, dw, dh, 0) && jbig2_bitmap_new(&s, sw, sh, 0));
    bitmap want(dw, dh), src(sw, sh);
    for (int j = 0; j < dh; j++)
      for (int i = 0; i < dw; i++)
        if (rnd() & 1) {
          want.set(i, j, 1);
          // Sets the same pixel in the packed form, leftmost pixel in the highest bit: i = 10 is
          // byte 1, bit 0x80 >> 2 = 0x20.
          d.data[size_t(j) * d.stride + size_t(i / 8)] |= uint8_t(0x80 >> (i & 7));
        }
    for (int j = 0; j < sh; j++)
      for (int i = 0; i < sw; i++)
        if (rnd() & 1) {
          src.set(i, j, 1);
          s.data[size_t(j) * s.stride + size_t(i / 8)] |= uint8_t(0x80 >> (i & 7));
        }
    for (int j = 0; j < sh; j++)
      for (int i = 0; i < sw; i++) {
        const int px = x + i, py = y + j;
        if (px < 0 || py < 0 || px >= dw || py >= dh) continue;
        const int a = want.at(px, py), b = src.at(i, j);
        // Operators are 0 OR, 1 AND, 2 XOR, 3 XNOR, 4 replace. XNOR is written as 1 - (a ^ b)
        // because ~ would give a value other than 0 or 1.
        const int v = op == 0   ? (a | b)
                      : op == 1 ? (a & b)
                      : op == 2 ? (a ^ b)
                      : op == 3 ? 1 - (a ^ b)
                                : b;
        want.set(px, py, v);
      }
    jbig2_compose(&d, &s, x, y, op);
    // Takes the full stride of each row, so equality also requires the padding bits after column
    // dw to be still 0, as they are in the packed picture.
    const std::string got(reinterpret_cast<const char *>(d.data), size_t(d.stride) * size_t(dh));
    EXPECT_TRUE(got == jbig2w::pack(want)) << round << " op " << op << " at " << x << "," << y;
    jbig2_bitmap_free(&d);
    jbig2_bitmap_free(&s);
  }
}

// ---- Corners, hand-built ----

jbig2w::instance inst(int32_t step, uint32_t id) {
  jbig2w::instance in;
  in.step = step;
  // With logstrips 0, as in the options used together with this helper, 0 is the only offset a
  // strip has room for.
  in.t = 0;
  in.id = id;
  return in;
}

TEST(Corners, UnknownHeightGrowsByStripes) {
  const bitmap a = jbig2w::random_bitmap(32, 10, 5, 40), b = jbig2w::random_bitmap(32, 10, 6, 40);
  using namespace jbig2w;
  // The page height is given as unknown (all ones), with stripes announced by 0x8000 and a maximum
  // of 10 rows each. The end of stripe segments (type 50) carry the last row reached, 9 and then
  // 19, so the page ends up 20 rows high. The second region is placed at y = 10 in page
  // coordinates, not relative to its stripe.
  const std::string src =
      segment(0, 48, {}, 1, page_info(32, 0xFFFFFFFF, 0, 0x8000 | 10)) +
      segment(1, 38, {}, 1, generic_region(a, 0, 0, 0, 0, k_nominal[0], false)) +
      segment(2, 50, {}, 1, be32(9)) +
      segment(3, 38, {}, 1, generic_region(b, 0, 10, 0, 0, k_nominal[0], false)) +
      segment(4, 50, {}, 1, be32(19)) + segment(5, 49, {}, 1, "");
  bitmap want(32, 20);
  for (int y = 0; y < 10; y++)
    for (int x = 0; x < 32; x++) {
      want.set(x, y, a.at(x, y));
      want.set(x, y + 10, b.at(x, y));
    }
  const std::string packed = pack(want);
  expect_page("", src, 32, 20, &packed);
}

// Segments whose data cannot be used: the call still gives the page, with
// status 1, and the regions that could be decoded.
struct damage_case {
  const char *name;
  std::string body;  // between a 40 x 30 page and its end
};

class Damage : public ::testing::TestWithParam<damage_case> {};

TEST_P(Damage, GivesThePageWithStatusOne) {
  const std::string src = page_stream(40, 30, GetParam().body);
  int status = -2;
  const std::string got = ours("", src, 40, 30, &status);
  EXPECT_EQ(status, 1);
  // 40 pixels make 5 bytes a row. Only the size is checked, not the pixels; it would be 0 had the
  // call failed, since ours then returns an empty string.
  EXPECT_EQ(got.size(), size_t(5 * 30));
}

// An intact region of 40 x 30, the size of the Damage page, used both to be cut and as one more
// segment kind in the byte-by-byte test.
std::string good_region() {
  return jbig2w::segment(7, 38, {}, 1,
                         jbig2w::generic_region(jbig2w::random_bitmap(40, 30, 9, 30), 0, 0, 0, 0,
                                                k_nominal[0], false));
}

// With seven glyphs the valid ids are 0 to 6, so id 7 is the first one out of range, yet it still
// fits the 3-bit id code. CutShort keeps 40 bytes: 37 of headers and parameters (11 + 17 + 1 + 8)
// and 3 of coded data, so the length the segment declares runs past the end of the stream.
// ManySymbolsFewBytes announces a million new symbols with two bytes to decode them from.
INSTANTIATE_TEST_SUITE_P(
    Cases, Damage,
    ::testing::Values(
        damage_case{"TextReferringToNothing",
                    jbig2w::segment(2, 6, {1}, 1,
                                    jbig2w::text_region(40, 30, 0, 0, 0, opts(1, 0), 0,
                                                        {{0, {inst(1, 0)}}}, {}))},
        damage_case{"SymbolIdOutOfRange",
                    jbig2w::segment(1, 0, {}, 1, jbig2w::symbol_dict(glyphs(), 0)) +
                        jbig2w::segment(2, 6, {1}, 1,
                                        jbig2w::text_region(40, 30, 0, 0, 0, opts(1, 0), 0,
                                                            {{0, {inst(1, 7)}}}, glyphs()))},
        damage_case{
            "EmptyDictionary",
            jbig2w::segment(1, 0, {}, 1, std::string(2, '\0') + jbig2w::be32(0) + jbig2w::be32(0)) +
                jbig2w::segment(2, 6, {1}, 1,
                                jbig2w::text_region(40, 30, 0, 0, 0, opts(1, 0), 0,
                                                    {{0, {inst(1, 0)}}}, {}))},
        damage_case{"RegionLargerThanAllowed",
                    jbig2w::segment(3, 38, {}, 1,
                                    jbig2w::region_info(1u << 25, 4, 0, 0, 0) + '\0' +
                                        std::string(8, '\0'))},
        // A grid of 2000 x 2000 cells over 40 x 30 pixels (a fuzz finding
        // of fuzz_pdf: fuzz/corpus/pdf/jbig2-halftone-grid.pdf took seconds).
        damage_case{
            "HalftoneGridFarFinerThanItsRegion",
            jbig2w::segment(2, 16, {}, 1,
                            std::string{1, 1, 1} + jbig2w::be32(1) + std::string(8, '\0')) +
                jbig2w::segment(3, 22, {2}, 1,
                                jbig2w::region_info(40, 30, 0, 0, 0) + '\0' + jbig2w::be32(2000) +
                                    jbig2w::be32(2000) + jbig2w::be32(0) + jbig2w::be32(0) +
                                    std::string{1, 0, 0, 0} + std::string(64, '\x33'))},
        damage_case{"HalftoneWithoutPatterns",
                    jbig2w::segment(3, 22, {}, 1,
                                    jbig2w::region_info(40, 30, 0, 0, 0) + std::string(22, '\0'))},
        damage_case{"CutShort", good_region().substr(0, 40)},
        damage_case{"ManySymbolsFewBytes",
                    jbig2w::segment(1, 0, {}, 1,
                                    std::string(2, '\0') + std::string(8, '\0') +
                                        jbig2w::be32(1000) + jbig2w::be32(1000000) + "ab")}),
    [](const ::testing::TestParamInfo<damage_case> &i) { return std::string(i.param.name); });

// An immediate generic region of unknown data length: its end marker and
// row count close it, the row count giving its height (the region
// information may say more, here all ones).
TEST(Corners, UnknownLengthGenericRegion) {
  const bitmap b = jbig2w::random_bitmap(48, 20, 13, 30);
  std::string data = jbig2w::generic_region(b, 0, 0, 0, 0, k_nominal[0], true);  // ends FF AC
  // Bytes 4 to 7 of the region information are its height; the true height, 20, is appended after
  // the end marker instead.
  data.replace(4, 4, jbig2w::be32(0xFFFFFFFF));
  data += jbig2w::be32(20);
  std::string seg = jbig2w::segment(1, 38, {}, 1, data);
  // The data length is the last field of the segment header, hence the four bytes just before the
  // data.
  seg.replace(seg.size() - data.size() - 4, 4, jbig2w::be32(0xFFFFFFFF));  // the data length
  // The page has 10 rows more than the region; they must stay white, which shows that the row
  // count and not the all-ones height was used.
  bitmap want(48, 30);
  for (int y = 0; y < 20; y++)
    for (int x = 0; x < 48; x++) want.set(x, y, b.at(x, y));
  const std::string packed = jbig2w::pack(want);
  expect_page("", page_stream(48, 30, seg), 48, 30, &packed);
}

// Every byte of a stream of several segment kinds (arithmetic and
// Huffman) flipped, zeroed, and the stream cut after it: each gives 0 or 1,
// never fails.
TEST(Corners, EveryByteFlippedZeroedOrCut) {
  const std::vector<bitmap> g = glyphs();
  // Two dictionaries, each with a text region referring to it by number, and a generic region, so
  // that damage to one byte can also reach segments that depend on it.
  const std::string src = page_stream(
      100, 90,
      jbig2w::segment(1, 0, {}, 1, jbig2w::symbol_dict(g, 0)) +
          jbig2w::segment(2, 6, {1}, 1,
                          jbig2w::text_region(90, 80, 3, 2, 0, opts(1, 0), 0,
                                              {{5, {inst(2, 1), inst(1, 3)}}}, g)) +
          jbig2w::segment(3, 0, {}, 1, jbig2w::symbol_dict_huffman(g, 4, 2)) +
          jbig2w::segment(4, 6, {3}, 1,
                          jbig2w::text_region_huffman(90, 80, 3, 2, 2, opts(0, 1), tables(6, 8, 11),
                                                      1, {{4, {inst(2, 1), inst(-1, 6)}}}, g)) +
          good_region());
  for (size_t n = 0; n < src.size(); n++) {
    std::string flipped = src, zeroed = src;
    flipped[n] = char(~flipped[n]);
    zeroed[n] = '\0';
    // The cut variant keeps the n bytes before this one, so n = 0 tries an empty stream. The
    // pictures are ignored, as damaged data may decode to anything.
    for (const std::string &v : {flipped, zeroed, src.substr(0, n)}) {
      int status = -2;
      ours("", v, 100, 90, &status);
      ASSERT_TRUE(status == 0 || status == 1) << n;
    }
  }
}

// Adaptive pixels on rows not decoded yet (a positive y, or right on this
// row) read as white, never past the rows there are (a fuzz finding:
// fuzz/corpus/jbig2/at_below).
TEST(Corners, AdaptivePixelsAheadReadAsWhite) {
  // Built by hand from the region information, a zero flags byte (template 0, arithmetic coding)
  // and the four pixel pairs 3,1 then 5,0 then 0,4 then -1,2, each ahead of the pixel being
  // decoded. The filler after them encodes no known picture, so only the status can be checked.
  const std::string data = jbig2w::region_info(30, 20, 0, 0, 0) + '\0' +
                           std::string{3, 1, 5, 0, 0, 4, -1, 2} + std::string(64, '\x5a');
  const std::string src = page_stream(30, 20, jbig2w::segment(1, 38, {}, 1, data));
  int status = -2;
  ours("", src, 30, 20, &status);
  EXPECT_TRUE(status == 0 || status == 1);
}

// Every file of the fuzz target's corpus (its findings among them:
// at_below, empty_classes_*: a dictionary whose data hold a marker, where
// empty height classes came forever) decodes to 0 or 1, each in well under
// a second.
TEST(Corners, FuzzCorpusDecodes) {
  const std::string dir = std::string(QUARROW_SOURCE_DIR) + "/fuzz/corpus/jbig2";
  DIR *d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr);
  int files = 0;
  while (dirent *e = readdir(d)) {
    // Leaves out the directory's own entries, "." and "..", along with hidden files.
    if (e->d_name[0] == '.') continue;
    std::ifstream f(dir + "/" + e->d_name, std::ios::binary);
    const std::string in((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    // Five bytes of header are read below; shorter files are passed over and not counted.
    if (in.size() < 5) continue;
    const uint8_t *p = reinterpret_cast<const uint8_t *>(in.data());
    // The header holds width and height as 16-bit little-endian numbers, folded into 1 to 1024:
    // 1023 gives 1024, and 1024 wraps to 1.
    const int w = 1 + (p[0] | p[1] << 8) % 1024, h = 1 + (p[2] | p[3] << 8) % 1024;
    // The fifth byte is the length of the globals, limited to what the file has. With 12 bytes and
    // a length of 200, rest is 7, the globals take all 7 and the page stream is empty.
    const size_t rest = in.size() - 5, glen = p[4] < rest ? p[4] : rest;
    int status = -2;
    const auto t0 = std::chrono::steady_clock::now();
    ours(in.substr(5, glen), in.substr(5 + glen), w, h, &status);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(status == 0 || status == 1) << e->d_name;
    EXPECT_LT(s, 1.0) << e->d_name;
    files++;
  }
  closedir(d);
  // Keeps the test from passing on an empty or nearly empty directory, where the loop would have
  // checked next to nothing.
  EXPECT_GT(files, 10);
}

TEST(Corners, BadArgumentsFail) {
  // Eight bytes hold exactly 8 x 8 pixels, so 8 x 9 is one row too many. A stream without segments
  // is no error and leaves a white page, whose 0xFF shows the polarity that ours inverts.
  uint8_t out[8];
  EXPECT_EQ(codec_jbig2_decode(nullptr, 0, nullptr, 0, 0, 1, out, 8, 0), -1);
  EXPECT_EQ(codec_jbig2_decode(nullptr, 0, nullptr, 0, 8, 9, out, 8, 0), -1);  // too small
  EXPECT_EQ(codec_jbig2_decode(nullptr, 0, nullptr, 0, 8, 8, out, 8, 0), 0);   // no segments
  EXPECT_EQ(out[0], 0xFF);                                                     // white
}

}  // namespace
