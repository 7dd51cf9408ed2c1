// predictor: a stream's /Predictor undone in place.
//
// Format corners relied on: PNG predictors (10 and above) lead each row with
// its filter type (types above 4 copy the row); rows are whole bytes, a
// pixel's left neighbour whole pixels back (at least one byte). TIFF
// predictor 2 adds horizontal differences of 8 or 16 bits per component.
#include <cstdint>

#include "codec/png_filter.h"
#include "pdf/filters.h"

// PNG predictors (10 and above), in place: row y of R bytes goes to y * R,
// which never passes the bytes still to be read. Returns the new length.
static uint64_t undo_png_predictor(uint8_t *d, uint64_t len, int n, int32_t w, int32_t h,
                                   int32_t bpc) {
  int64_t bits_px = (int64_t)n * bpc;
  int64_t prod = (int64_t)n * w * bpc;
  if (prod > INT32_MAX || prod < INT32_MIN) return len;  // left as decoded
  int64_t r = (prod + 7) / 8;
  if (r <= 0 || h <= 0) return len;
  uint64_t row = (uint64_t)r;
  uint64_t bpp = bits_px > 0 ? (uint64_t)((bits_px + 7) / 8) : 1;
  uint64_t rows = (uint64_t)h;
  uint64_t full;
  if (__builtin_mul_overflow(row + 1, rows, &full) || len < full) rows = len / (row + 1);
  if (rows == 0) return len;
  for (uint64_t y = 0; y < rows; y++) {
    const uint8_t *in = d + y * (row + 1);
    uint8_t *out = d + y * row;
    codec_png_unfilter_row(in[0], in + 1, out, y ? out - row : nullptr, row, (int)bpp);
  }
  return rows * row;
}

// TIFF predictor 2: horizontal differences per component, 8 or 16 bits.
static void undo_tiff_predictor(uint8_t *d, uint64_t len, int n, int32_t w, int32_t bpc) {
  if ((bpc != 8 && bpc != 16) || w <= 0) return;
  uint64_t bytes = (uint64_t)bpc / 8;
  uint64_t row = (uint64_t)n * (uint64_t)w * bytes;
  uint64_t step = (uint64_t)n * bytes;
  for (uint64_t start = 0; start < len; start += row) {
    uint64_t end = len - start < row ? len : start + row;
    if (bpc == 8) {
      for (uint64_t i = start + step; i < end; i++) d[i] = (uint8_t)(d[i] + d[i - step]);
    } else {
      for (uint64_t i = start + step; i + 1 < end; i += 2) {
        unsigned v =
            ((unsigned)d[i] << 8 | d[i + 1]) + ((unsigned)d[i - step] << 8 | d[i - step + 1]);
        d[i] = (uint8_t)(v >> 8);
        d[i + 1] = (uint8_t)v;
      }
    }
  }
}

uint64_t pdf_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                            int32_t bpc) {
  if (predictor > 9) return undo_png_predictor(d, len, n, w, h, bpc);
  if (predictor == 2) undo_tiff_predictor(d, len, n, w, bpc);
  return len;
}
