// scan_pages: the pages' drawing (see scan_pages.h).
#include "scan_pages.h"

#include <cmath>
#include <cstddef>

namespace scan {

// Starts from an all-white buffer and sets bits only for black pixels, the leftmost pixel in the
// highest bit: x = 10 lands in byte 1 as 0x80 >> 2 = 0x20.
bytes page::packed() const {
  bytes b(size_t(k_row_bytes) * k_h, 0);
  for (int y = 0; y < k_h; y++)
    for (int x = 0; x < k_w; x++)
      if (px[size_t(y) * k_w + size_t(x)])
        b[size_t(y) * k_row_bytes + size_t(x / 8)] |= 0x80 >> (x % 8);
  return b;
}

constexpr double k_pi = 3.14159265358979323846;

// Each glyph overlays one to three strokes, which may repeat or cross. The shapes depend on the
// exact order of draws from rng, so an added draw changes every later glyph.
std::vector<glyph> make_glyphs(std::mt19937 &rng) {
  std::vector<glyph> gs;
  for (int g = 0; g < 64; g++) {
    glyph gl{14 + int(rng() % 12), 36, {}};
    gl.px.assign(size_t(gl.w) * gl.h, 0);
    // Stamps a 4 x 4 square with (x, y) as its top left corner, clipped to the box.
    auto dot = [&](int x, int y) {
      for (int dy = 0; dy < 4; dy++)
        for (int dx = 0; dx < 4; dx++) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && xx < gl.w && yy >= 0 && yy < gl.h)
            gl.px[size_t(yy) * gl.w + size_t(xx)] = 1;
        }
    };
    const bool tall = rng() % 3 == 0;  // ascender
    // Strokes start their last stamp at row 31 at the latest, so ink ends at row 34, inside the 36
    // rows.
    const int top = tall ? 0 : 12;
    const int strokes = 1 + int(rng() % 3);
    for (int s = 0; s < strokes; s++) {
      switch (rng() % 4) {
        case 0: {  // stem
          const int x = int(rng() % unsigned(gl.w - 3));
          for (int y = top; y < 32; y++) dot(x, y);
          break;
        }
        case 1: {  // bar
          const int y = top + int(rng() % unsigned(32 - top));
          for (int x = 0; x < gl.w - 3; x++) dot(x, y);
          break;
        }
        case 2: {  // bowl
          // 90 steps of 0.0698 radians make about one full turn. The centre sits 2 left of the
          // middle because stamps grow rightwards: at width 14, x runs from 0 to 10 and ink
          // reaches column 13.
          const double cx = gl.w / 2.0 - 2, cy = 22, rx = gl.w / 2.0 - 2, ry = 9;
          for (int a = 0; a < 90; a++)
            dot(int(cx + rx * std::cos(a * 0.0698)), int(cy + ry * std::sin(a * 0.0698)));
          break;
        }
        default: {  // diagonal
          for (int y = top; y < 32; y++) dot((y - top) * (gl.w - 4) / (32 - top), y);
          break;
        }
      }
    }
    gs.push_back(gl);
  }
  return gs;
}

// Needs x1 > x0, as the width is a modulus below.
void text_block(page &pg, const std::vector<glyph> &gs, std::mt19937 &rng, int x0, int x1, int y0,
                int y1) {
  for (int y = y0; y + 40 < y1; y += 50) {
    int x = x0;
    const int end = rng() % 7 == 0 ? x0 + int(rng() % unsigned(x1 - x0)) : x1;  // paragraph ends
    while (x < end - 30) {
      const int letters = 2 + int(rng() % 8);
      // A letter starts at least 31 pixels before end and is at most 25 wide, so none crosses it.
      for (int l = 0; l < letters && x < end - 30; l++) {
        const glyph &g = gs[rng() % gs.size()];
        for (int gy = 0; gy < g.h; gy++)
          for (int gx = 0; gx < g.w; gx++)
            if (g.px[size_t(gy) * g.w + size_t(gx)]) pg.set(x + gx, y + gy);
        x += g.w + 3;
      }
      x += 18;  // word space
    }
    if (end < x1) y += 25;  // paragraph gap
  }
}

void halftone(page &pg, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const double u = double(x - x0) / (x1 - x0), v = double(y - y0) / (y1 - y0);
      const double tone = 0.5 + 0.35 * std::sin(6 * u) * std::cos(4 * v) + 0.15 * (u - v);
      const double a = (x + y) * 0.7071 / 6.0, b = (x - y) * 0.7071 / 6.0;
      // Both tone and cell stay within 0 to 1, so a higher tone blackens a larger part of each
      // cell.
      const double cell = 0.5 + 0.25 * (std::cos(2 * k_pi * a) + std::cos(2 * k_pi * b));
      if (cell < tone) pg.set(x, y);
    }
}

// One generator feeds the glyphs and then the pages in order, so a change to one page's draws
// alters the text after it.
std::vector<page> make_pages() {
  std::mt19937 rng(7);
  const std::vector<glyph> gs = make_glyphs(rng);
  std::vector<page> pages(4);
  // A letter: letterhead rule, address block, body text.
  text_block(pages[0], gs, rng, 236, 1400, 236, 500);
  pages[0].rect(236, 540, 2244, 546);
  text_block(pages[0], gs, rng, 236, 2244, 700, 3200);
  // A form: boxes and table rules with text in the cells.
  page &f = pages[1];
  for (int r = 0; r < 24; r++) f.rect(236, 400 + r * 120, 2244, 403 + r * 120);
  for (int c = 0; c < 5; c++) f.rect(236 + c * 502, 400, 239 + c * 502, 400 + 23 * 120 + 3);
  // Each cell is 80 pixels high, which fits one line: 440 + 40 < 520, but 490 + 40 is not.
  for (int r = 0; r < 23; r++)
    for (int c = 0; c < 4; c++)
      text_block(f, gs, rng, 256 + c * 502, 220 + (c + 1) * 502, 440 + r * 120, 520 + r * 120);
  text_block(f, gs, rng, 236, 2244, 3300, 3450);
  // An article: two columns of text and a halftone picture.
  page &a = pages[2];
  text_block(a, gs, rng, 236, 1200, 236, 3300);
  halftone(a, 1280, 236, 2244, 1500);
  text_block(a, gs, rng, 1280, 2244, 1560, 3300);
  // A scan: text with speckle noise and a dark band at the edge.
  page &s = pages[3];
  text_block(s, gs, rng, 236, 2244, 300, 3300);
  for (int i = 0; i < 40000; i++) s.set(int(rng() % k_w), int(rng() % k_h));
  // The width is drawn anew for each row, 20 to 31 pixels, which leaves a ragged edge.
  for (int y = 0; y < k_h; y++) s.rect(0, y, 20 + int(rng() % 12), y + 1);
  return pages;
}

}  // namespace scan
