// predictor: a stream's /Predictor undone in place, all at once or in steps
// behind a decoder.
//
// Format corners relied on: PNG predictors (10 and above) lead each row with
// its filter type (types above 4 copy the row); rows are whole bytes, a
// pixel's left neighbour whole pixels back (at least one byte). TIFF
// predictor 2 adds horizontal differences of 8 or 16 bits per component.
//
// In steps: a row is undone once the bytes it reads and writes are final,
// each row by the same rule as all at once, so the bytes are the same; the
// data's length decides only at the end how many PNG rows there are (at
// most the height, the whole rows the data hold) and the TIFF tail row.
#include <cstdint>

#include "codec/png_filter.h"
#include "pdf/filters.h"

void pdf_predictor_start(pdf_predictor_run *r, uint8_t *d, int predictor, int n, int32_t w,
                         int32_t h, int32_t bpc) {
  *r = pdf_predictor_run{};
  r->d = d;
  r->predictor = predictor;
  r->row = 0;
  if (predictor > 9) {
    int64_t bits_px = (int64_t)n * bpc;
    int64_t prod = (int64_t)n * w * bpc;
    if (prod > INT32_MAX || prod < INT32_MIN) return;  // left as decoded
    int64_t row = (prod + 7) / 8;
    if (row <= 0 || h <= 0) return;
    r->row = (uint64_t)row;
    r->bpp = bits_px > 0 ? (uint64_t)((bits_px + 7) / 8) : 1;
    r->rows = (uint64_t)h;
  } else if (predictor == 2 && (bpc == 8 || bpc == 16) && w > 0) {
    const uint64_t bytes = (uint64_t)bpc / 8;
    r->row = (uint64_t)n * (uint64_t)w * bytes;
    r->bpp = (uint64_t)n * bytes;
    r->bpc = bpc;
  }
}

// PNG row y of R bytes goes from y * (R + 1) to y * R, which never passes
// the bytes still to be read.
static void png_row(pdf_predictor_run *r, uint64_t y) {
  const uint64_t row = r->row;
  const uint8_t *in = r->d + y * (row + 1);
  uint8_t *out = r->d + y * row;
  codec_png_unfilter_row(in[0], in + 1, out, y ? out - row : nullptr, row, (int)r->bpp);
}

// TIFF predictor 2 on the bytes start..end-1 of one row.
static void tiff_row(const pdf_predictor_run *r, uint64_t start, uint64_t end) {
  uint8_t *d = r->d;
  const uint64_t step = r->bpp;
  if (r->bpc == 8) {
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

uint64_t pdf_predictor_step(pdf_predictor_run *r, uint64_t avail) {
  if (r->predictor > 9) {
    if (r->row == 0) return avail;
    const uint64_t line = r->row + 1;
    while (r->done < r->rows && avail / line > r->done) png_row(r, r->done++);
    return r->done * r->row;
  }
  if (r->predictor == 2 && r->row) {
    while (avail / r->row > r->done) {
      tiff_row(r, r->done * r->row, (r->done + 1) * r->row);
      r->done++;
    }
    return r->done * r->row;
  }
  return avail;
}

uint64_t pdf_predictor_finish(pdf_predictor_run *r, uint64_t len) {
  if (r->predictor > 9) {
    if (r->row == 0) return len;
    pdf_predictor_step(r, len);
    return r->done ? r->done * r->row : len;
  }
  if (r->predictor == 2 && r->row) {
    pdf_predictor_step(r, len);
    const uint64_t start = r->done * r->row;
    if (start < len) tiff_row(r, start, len);
  }
  return len;
}

uint64_t pdf_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                            int32_t bpc) {
  pdf_predictor_run r;
  pdf_predictor_start(&r, d, predictor, n, w, h, bpc);
  return pdf_predictor_finish(&r, len);
}
