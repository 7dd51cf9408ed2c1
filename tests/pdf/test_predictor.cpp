// Tests of the predictor undone in steps behind a decoder: for PNG and
// TIFF layouts and data of every length (whole, short, a partial last
// row, rows past the height), undoing in steps at random points gives the
// bytes and length of undoing all at once, and the bytes a step calls
// final are already those of the end; both agree with the plain
// reference below.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "pdf/filters.h"

namespace {

struct predictor_case {
  const char *name;
  int predictor, n;
  int32_t w, h, bpc;
  uint64_t len;  // bytes of data
};

std::ostream &operator<<(std::ostream &os, const predictor_case &c) { return os << c.name; }

// PNG rows of 4 x 3 bytes + 1 (12 x 3 for 16 bits); TIFF rows without.
const predictor_case predictor_cases[] = {
    {"png_rgb_whole", 15, 3, 4, 50, 8, 50 * 13},
    {"png_rgb_partial_row", 15, 3, 4, 50, 8, 50 * 13 - 5},
    {"png_rgb_short", 15, 3, 4, 50, 8, 17 * 13},
    {"png_rgb_past_height", 15, 3, 4, 50, 8, 60 * 13 + 3},
    {"png_less_than_a_row", 15, 3, 4, 50, 8, 9},
    {"png_grey16", 12, 1, 6, 40, 16, 40 * 13},
    {"png_bits2", 11, 1, 9, 30, 2, 30 * 4},
    {"png_unbounded_rows", 15, 3, 4, INT32_MAX, 8, 77 * 13 + 2},
    {"tiff8_whole", 2, 3, 4, 50, 8, 50 * 12},
    {"tiff8_partial_row", 2, 3, 4, 50, 8, 50 * 12 - 7},
    {"tiff16_partial_row", 2, 2, 5, 30, 16, 30 * 20 - 3},
    {"tiff_bits4_untouched", 2, 1, 8, 30, 4, 120},
    {"none", 1, 3, 4, 50, 8, 333},
};

// The plain reference: rows undone one after another over the whole data.
uint64_t ref_undo(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                  int32_t bpc) {
  if (predictor > 9) {
    const int64_t prod = (int64_t)n * w * bpc;
    if (prod > INT32_MAX) return len;
    const uint64_t row = (uint64_t)(prod + 7) / 8, bpp = ((uint64_t)n * bpc + 7) / 8;
    uint64_t rows = len / (row + 1) < (uint64_t)h ? len / (row + 1) : (uint64_t)h;
    if (rows == 0) return len;
    for (uint64_t y = 0; y < rows; y++) {
      const uint8_t *in = d + y * (row + 1);
      uint8_t *out = d + y * row;
      const uint8_t type = in[0];
      for (uint64_t i = 0; i < row; i++) {
        const int a = i >= bpp ? out[i - bpp] : 0;
        const int b = y ? out[i - row] : 0;
        const int c = y && i >= bpp ? out[i - row - bpp] : 0;
        const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        const int pred = type == 1   ? a
                         : type == 2 ? b
                         : type == 3 ? (a + b) / 2
                         : type == 4 ? paeth
                                     : 0;
        out[i] = uint8_t(in[i + 1] + pred);
      }
    }
    return rows * row;
  }
  if (predictor == 2 && (bpc == 8 || bpc == 16)) {
    const uint64_t step = (uint64_t)n * (uint64_t)bpc / 8, row = step * (uint64_t)w;
    for (uint64_t start = 0; start < len; start += row)
      for (uint64_t i = start + step; i < len && i < start + row; i += bpc / 8) {
        if (bpc == 8) {
          d[i] = uint8_t(d[i] + d[i - step]);
        } else if (i + 1 < len && i + 1 < start + row) {
          const unsigned v =
              ((unsigned)d[i] << 8 | d[i + 1]) + ((unsigned)d[i - step] << 8 | d[i - step + 1]);
          d[i] = uint8_t(v >> 8);
          d[i + 1] = uint8_t(v);
        }
      }
  }
  return len;
}

class PredictorSteps : public ::testing::TestWithParam<predictor_case> {};

}  // namespace

TEST_P(PredictorSteps, SameBytesAsAllAtOnce) {
  const predictor_case &c = GetParam();
  std::mt19937 rng(unsigned(c.len * 7 + c.predictor));
  for (int round = 0; round < 20; round++) {
    std::vector<uint8_t> data(c.len);
    // Filter types 0..6 at the head of each PNG row: those above 4 copy it.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(rng() % (round % 2 ? 7 : 256));
    std::vector<uint8_t> want = data, whole = data;
    const uint64_t want_len = ref_undo(want.data(), want.size(), c.predictor, c.n, c.w, c.h, c.bpc);
    ASSERT_EQ(pdf_undo_predictor(whole.data(), whole.size(), c.predictor, c.n, c.w, c.h, c.bpc),
              want_len);
    ASSERT_TRUE(std::vector<uint8_t>(whole.begin(), whole.begin() + (long)want_len) ==
                std::vector<uint8_t>(want.begin(), want.begin() + (long)want_len));

    std::vector<uint8_t> got = data;
    pdf_predictor_run r;
    pdf_predictor_start(&r, got.data(), c.predictor, c.n, c.w, c.h, c.bpc);
    uint64_t avail = 0;
    while (avail < c.len) {
      avail += rng() % 40;
      if (avail > c.len) avail = c.len;
      const uint64_t final_len = pdf_predictor_step(&r, avail);
      ASSERT_LE(final_len, avail);
      for (uint64_t i = 0; i < final_len; i++)
        ASSERT_EQ(got[i], want[i]) << "byte " << i << " of " << final_len << " final";
    }
    ASSERT_EQ(pdf_predictor_finish(&r, c.len), want_len);
    EXPECT_TRUE(std::vector<uint8_t>(got.begin(), got.begin() + (long)want_len) ==
                std::vector<uint8_t>(want.begin(), want.begin() + (long)want_len));
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, PredictorSteps, ::testing::ValuesIn(predictor_cases),
                         [](const ::testing::TestParamInfo<predictor_case> &i) {
                           return std::string(i.param.name);
                         });
