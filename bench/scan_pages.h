// scan_pages: 300 dpi A4 pages (2480 x 3508) like scans, drawn the same way
// for every bilevel benchmark: a letter, a ruled form, an article with a
// halftone picture, a noisy scan, of text made from random glyph shapes.
#ifndef QUARROW_BENCH_SCAN_PAGES_H
#define QUARROW_BENCH_SCAN_PAGES_H

#include <cstdint>
#include <random>
#include <vector>

namespace scan {

using bytes = std::vector<uint8_t>;

constexpr int k_w = 2480, k_h = 3508;
constexpr int k_row_bytes = (k_w + 7) / 8;

// A bilevel page, one byte a pixel (1 black) while drawing.
struct page {
  std::vector<uint8_t> px = std::vector<uint8_t>(size_t(k_w) * k_h, 0);
  void set(int x, int y) {
    if (x >= 0 && x < k_w && y >= 0 && y < k_h) px[size_t(y) * k_w + size_t(x)] = 1;
  }
  void rect(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y);
  }
  // Packed rows, 1 bits black (libtiff's view with min-is-white).
  bytes packed() const;
};

// Glyph shapes of 12 pt text at 300 dpi: strokes 4 pixels wide on a 22 x 36
// box (x-height 24): stems, bars, bowls and diagonals.
struct glyph {
  int w, h;
  std::vector<uint8_t> px;
};

// 64 glyphs drawn from rng.
std::vector<glyph> make_glyphs(std::mt19937 &rng);

// Lines of words from x0 to x1, starting at y0, every 50 pixels, until y1.
void text_block(page &pg, const std::vector<glyph> &gs, std::mt19937 &rng, int x0, int x1, int y0,
                int y1);

// A clustered-dot halftone (6-pixel cells, 45 degrees) of a shaded picture.
void halftone(page &pg, int x0, int y0, int x1, int y1);

// The four pages, from the seed 7 (the glyphs from its first draws).
std::vector<page> make_pages();

}  // namespace scan

#endif
