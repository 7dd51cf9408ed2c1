// PNG row reconstruction: the fast kernel against the plain algorithm on
// random rows, for every filter type, pixel widths 1 to 17 and 33, row
// lengths that are and are not whole pixels, with and without a row above,
// and in the three buffer layouts the callers use (separate rows, in place,
// rows packed towards the front of one buffer). The encoder's direction:
// filtering undone by the plain reconstruction gives the row back, in
// whole rows and in pieces, and the filter chosen is the one of least
// magnitude sum, as the plain definition computes it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/png_filter.h"

namespace {

using bytes = std::vector<uint8_t>;

// The filter definitions written out byte by byte: a the left byte, b the
// one above, c the one above-left, each 0 where there is none.
bytes ref_unfilter_row(int type, const bytes &in, const uint8_t *up, int bpp) {
  bytes out(in.size());
  const size_t step = size_t(bpp < 1 ? 1 : bpp);
  for (size_t j = 0; j < in.size(); j++) {
    const int a = j >= step ? out[j - step] : 0;
    const int b = up ? up[j] : 0;
    const int c = up && j >= step ? up[j - step] : 0;
    int pred = 0;
    if (type == 1) {
      pred = a;
    } else if (type == 2) {
      pred = b;
    } else if (type == 3) {
      pred = (a + b) / 2;
    } else if (type == 4) {
      const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
    }
    out[j] = uint8_t(in[j] + pred);
  }
  return out;
}

// Where the row's output goes relative to its input.
enum layout { k_separate, k_in_place, k_packed };

struct layout_case {
  const char *name;
  layout where;
  size_t gap;  // k_packed: bytes between the start of out and the start of in
};

const layout_case layouts[] = {
    {"separate", k_separate, 0},  {"in_place", k_in_place, 0},    {"packed_by_1", k_packed, 1},
    {"packed_by_3", k_packed, 3}, {"packed_by_17", k_packed, 17},
};

class PngFilter : public ::testing::TestWithParam<layout_case> {};
[[maybe_unused]] void PrintTo(const layout_case &c, std::ostream *os) { *os << c.name; }

TEST_P(PngFilter, AgreesWithThePlainAlgorithm) {
  const layout_case &lc = GetParam();
  std::mt19937 rng(41);
  const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 33};
  for (int bpp : widths) {
    for (int iter = 0; iter < 300; iter++) {
      const int type = int(rng() % 5);
      // Mostly short rows around the pixel width, some long ones.
      const size_t n = iter % 10 == 0 ? 1000 + rng() % 100 : rng() % size_t(3 * bpp + 8);
      bytes in(n), up(n);
      // Small differences as well as any byte, so Paeth sees ties.
      const bool small = rng() % 2;
      for (auto &v : in) v = uint8_t(small ? rng() % 4 : rng());
      for (auto &v : up) v = uint8_t(small ? 100 + rng() % 4 : rng());
      const bool first_row = rng() % 4 == 0;
      const uint8_t *prev = first_row ? nullptr : up.data();
      const bytes want = ref_unfilter_row(type, in, prev, bpp);

      bytes buf(lc.gap + n + 16, 0x5A);
      uint8_t *out = buf.data();
      const uint8_t *src = in.data();
      bytes separate(n + 16, 0x5A);
      if (lc.where == k_separate) {
        out = separate.data();
      } else {
        if (n) std::memcpy(buf.data() + lc.gap, in.data(), n);
        src = buf.data() + lc.gap;
      }
      codec_png_unfilter_row(type, src, out, prev, n, bpp);
      const std::string what = "bpp " + std::to_string(bpp) + " type " + std::to_string(type) +
                               " n " + std::to_string(n) + (prev ? "" : " first row");
      ASSERT_TRUE(bytes(out, out + n) == want) << what;
      // Nothing past the row is touched.
      if (lc.where == k_separate)
        ASSERT_EQ(separate[n], 0x5A) << what;
      else
        ASSERT_EQ(buf[lc.gap + n], 0x5A) << what;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PngFilter, ::testing::ValuesIn(layouts),
                         [](const ::testing::TestParamInfo<layout_case> &i) {
                           return std::string(i.param.name);
                         });

// Types above 4 copy the row, as None does; a bpp below 1 counts as 1.
TEST(PngFilterEdges, OtherTypesCopyAndSmallBppIsOne) {
  const bytes in = {1, 2, 3, 4}, up = {9, 9, 9, 9};
  for (int type : {5, 6, 255, -1}) {
    bytes out(4, 0);
    codec_png_unfilter_row(type, in.data(), out.data(), up.data(), 4, 1);
    EXPECT_TRUE(out == in) << type;
  }
  for (int bpp : {0, -3}) {
    bytes out(4, 0);
    codec_png_unfilter_row(1, in.data(), out.data(), nullptr, 4, bpp);
    EXPECT_TRUE(out == ref_unfilter_row(1, in, nullptr, 1)) << bpp;
  }
  // An empty row touches nothing.
  uint8_t guard = 0x77;
  codec_png_unfilter_row(4, in.data(), &guard, up.data(), 0, 3);
  EXPECT_EQ(guard, 0x77);
}

// The filtered row of the plain definition: the row minus the prediction
// from the unfiltered neighbours.
bytes ref_filter_row(int type, const bytes &row, const uint8_t *up, int bpp) {
  bytes out(row.size());
  const size_t step = size_t(bpp < 1 ? 1 : bpp);
  for (size_t j = 0; j < row.size(); j++) {
    const int a = j >= step ? row[j - step] : 0;
    const int b = up ? up[j] : 0;
    const int c = up && j >= step ? up[j - step] : 0;
    const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
    const int pred = type == 1   ? a
                     : type == 2 ? b
                     : type == 3 ? (a + b) / 2
                     : type == 4 ? ((pa <= pb && pa <= pc) ? a
                                    : pb <= pc             ? b
                                                           : c)
                                 : 0;
    out[j] = uint8_t(row[j] - pred);
  }
  return out;
}

TEST(PngFilterForward, UndoneByTheReconstructionInRowsAndPieces) {
  std::mt19937 rng(43);
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (int iter = 0; iter < 200; iter++) {
      const size_t n = iter % 10 == 0 ? 700 + rng() % 50 : rng() % size_t(3 * bpp + 8);
      bytes row(n), up(n);
      const bool small = rng() % 2;
      for (auto &v : row) v = uint8_t(small ? 50 + rng() % 4 : rng());
      for (auto &v : up) v = uint8_t(small ? 50 + rng() % 4 : rng());
      const uint8_t *prev = rng() % 4 == 0 ? nullptr : up.data();
      const std::string what =
          "bpp " + std::to_string(bpp) + " n " + std::to_string(n) + (prev ? "" : " first row");
      for (int type = 0; type < 5; type++) {
        bytes got(n + 1, 0x5A);
        codec_png_filter_span(type, row.data(), prev, 0, n, bpp, got.data());
        ASSERT_EQ(got[n], 0x5A) << what;
        got.resize(n);
        ASSERT_TRUE(got == ref_filter_row(type, row, prev, bpp)) << what << " type " << type;
        ASSERT_TRUE(ref_unfilter_row(type, got, prev, bpp) == row) << what << " type " << type;
        // The same bytes written in two pieces cut anywhere.
        const size_t cut = n ? rng() % (n + 1) : 0;
        bytes pieces(n);
        codec_png_filter_span(type, row.data(), prev, 0, cut, bpp, pieces.data());
        codec_png_filter_span(type, row.data(), prev, cut, n, bpp, pieces.data() + cut);
        ASSERT_TRUE(pieces == got) << what << " type " << type << " cut " << cut;
      }
      // The choice: least sum of signed magnitudes, the lowest type on a tie.
      int want = 0;
      unsigned long best = ~0ul;
      for (int type = 0; type < 5; type++) {
        unsigned long sum = 0;
        for (uint8_t v : ref_filter_row(type, row, prev, bpp)) sum += unsigned(abs(int8_t(v)));
        if (sum < best) best = sum, want = type;
      }
      ASSERT_EQ(codec_png_pick_filter(row.data(), prev, n, bpp), want) << what;
    }
  }
}

}  // namespace
