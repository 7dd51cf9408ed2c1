// Stream inflater against zlib's inflate on the same zlib streams: three
// kinds of data, each compressed once by zlib at its default level, then
// decoded by both in alternation; medians of several runs.
//
// Usage: bench_inflate [repetitions]
#include "codec/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "timing.h"

namespace {

using bytes = std::vector<uint8_t>;

// RGBA scanlines of a noisy photograph-like picture: smooth shading plus
// sensor noise, each row led by a PNG filter-type byte (Sub).
bytes photo(int w, int h) {
  // A fixed seed gives the same bytes on each run, so results can be compared between builds.
  std::mt19937 rng(1);
  bytes d;
  // One filter byte and 4 bytes a pixel: 1600 x 1200 makes 6,401 bytes a row and 7,681,200 in all.
  d.reserve(size_t(h) * (size_t(w) * 4 + 1));
  for (int y = 0; y < h; y++) {
    d.push_back(1);
    // Reset for each row, because the Sub filter takes the pixel left of the first as zero.
    int prev[4] = {};
    for (int x = 0; x < w; x++) {
      const int base[4] = {(x * 255 / w + y / 5) & 255, (y * 255 / h + x / 9) & 255,
                           ((x + y) / 4 + int(40 * std::sin(x * 0.01))) & 255, 255};
      for (int c = 0; c < 4; c++) {
        // Noise of -3 to 3 that wraps instead of clamping: 254 + 3 becomes 1. Alpha stays 255.
        const int v = c == 3 ? 255 : (base[c] + int(rng() % 7) - 3) & 255;
        // The difference is kept modulo 256: 5 after 250 is stored as 11, and 250 + 11 wraps back
        // to 5. Alpha becomes 255 once and then a run of zeros.
        d.push_back(uint8_t(v - prev[c]));  // Sub filter
        prev[c] = v;
      }
    }
  }
  return d;
}

// RGBA scanlines of a screenshot: flat panels, window borders, and rows of
// small glyph-like patterns in a few colours.
bytes screen(int w, int h) {
  std::mt19937 rng(2);
  // Pixels are packed with red in the low byte and alpha in the top one, the order in which the
  // loop at the end takes them apart.
  std::vector<uint32_t> px(size_t(w) * size_t(h), 0xFFF0F0F0u);
  for (int r = 0; r < 60; r++) {  // panels
    const int x0 = int(rng() % unsigned(w)), y0 = int(rng() % unsigned(h));
    // Panels are clipped at the right and bottom edges, and later ones cover earlier ones. Only
    // the top row and left column get the border colour.
    const int x1 = std::min(w, x0 + 50 + int(rng() % 600)),
              y1 = std::min(h, y0 + 20 + int(rng() % 300));
    const uint32_t col = 0xFF000000u | (rng() & 0xFFFFFF);
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++)
        px[size_t(y) * size_t(w) + size_t(x)] = (y == y0 || x == x0) ? 0xFF404040u : col;
  }
  for (int line = 0; line < h / 16; line++) {  // text lines
    // The lowest glyph row is 12 pixels into its 16-pixel line, so text never leaves the picture
    // and needs no check on y.
    const int y0 = line * 16 + 3;
    int x = 10 + int(rng() % 40);
    // The random end may lie left of the start, which leaves the line empty. The loop condition
    // below keeps each 7-pixel glyph inside the width.
    const int end = int(rng() % unsigned(w));
    while (x + 8 < end) {
      // One random number draws the whole glyph: its low 31 bits are reused over the 70 cells, so
      // row 5, column 0 is cell 35 and takes bit 4. Rows 0, 3, 6 and 9 stay blank.
      const uint32_t glyph = rng();
      for (int gy = 0; gy < 10; gy++)
        for (int gx = 0; gx < 7; gx++)
          if ((glyph >> ((gy * 7 + gx) % 31)) & (gy % 3 ? 1 : 0))
            px[size_t(y0 + gy) * size_t(w) + size_t(x + gx)] = 0xFF101010u;
      // Moves on by 8 pixels, with 6 more about one time in six as a word gap.
      x += 8 + (rng() % 6 == 0 ? 6 : 0);
    }
  }
  bytes d;
  d.reserve(size_t(h) * (size_t(w) * 4 + 1));
  for (int y = 0; y < h; y++) {
    // Filter type 0, so the row's pixels follow unchanged.
    d.push_back(0);
    for (int x = 0; x < w; x++)
      for (int c = 0; c < 4; c++)
        d.push_back(uint8_t(px[size_t(y) * size_t(w) + size_t(x)] >> (8 * c)));
  }
  return d;
}

// Text: a page-content-like stream of words, numbers and operators.
bytes text(size_t n) {
  static const char *words[] = {
      "the ", "of ",    "and ",       "image ",  "stream ",  "page ",   "which ", "between ",
      "BT ",  "ET ",    "/F1 12 Tf ", "Td ",     "(Hello) ", "Tj\n",    "q ",     "Q\n",
      "cm ",  "re f\n", "colour ",    "object ", "table ",   "reader ", "font ",  "with ",
      "a ",   "is ",    "that ",      "for ",    "on ",      "by ",     "this ",  "from "};
  std::mt19937 rng(3);
  bytes d;
  // The last piece may run past n; the spare 32 bytes hold it without a reallocation.
  d.reserve(n + 32);
  char num[32];
  while (d.size() < n) {
    // About one piece in five is a number such as "415.7 ", the rest are words.
    if (rng() % 5 == 0) {
      const int len =
          snprintf(num, sizeof num, "%u.%u ", unsigned(rng() % 800), unsigned(rng() % 100));
      d.insert(d.end(), num, num + len);
    } else {
      // The 32 must match the number of entries in words.
      const char *w = words[rng() % 32];
      d.insert(d.end(), w, w + strlen(w));
    }
  }
  // Cuts to exactly n bytes, possibly in the middle of a word.
  d.resize(n);
  return d;
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  struct sample {
    const char *name;
    bytes data;
  } samples[] = {
      {"photo RGBA", photo(1600, 1200)},
      {"screenshot RGBA", screen(1920, 1080)},
      {"text", text(8u << 20)},
  };
  printf("%-16s %10s %8s %12s %12s %7s\n", "data", "bytes", "ratio", "ours MB/s", "zlib MB/s",
         "ours/zlib");
  for (const sample &s : samples) {
    // Goes in as the capacity of z and comes back as the compressed length, to which z is then cut
    // so that both decoders get just the stream.
    uLongf zlen = compressBound(uLong(s.data.size()));
    bytes z(zlen);
    if (compress2(z.data(), &zlen, s.data.data(), uLong(s.data.size()), Z_DEFAULT_COMPRESSION) !=
        Z_OK)
      return 1;
    z.resize(zlen);
    bytes out(s.data.size());
    std::vector<double> ours, theirs;
    for (int r = 0; r < reps; r++) {
      double t = now_s();
      uint64_t n = 0;
      // The length is checked before memcmp, which therefore stays within both buffers. A wrong
      // result ends the program, since its speed would mean nothing.
      if (inflate_decompress(z.data(), z.size(), out.data(), out.size(), &n) != 0 ||
          n != s.data.size() || memcmp(out.data(), s.data.data(), n) != 0) {
        fprintf(stderr, "%s: wrong result\n", s.name);
        return 1;
      }
      ours.push_back(now_s() - t);
      // Wipes our output so that zlib starts on a cleared buffer; this falls between the two timed
      // spans.
      memset(out.data(), 0, out.size());
      t = now_s();
      uLongf olen = uLongf(out.size());
      if (uncompress(out.data(), &olen, z.data(), uLong(z.size())) != Z_OK ||
          olen != s.data.size()) {
        fprintf(stderr, "%s: zlib failed\n", s.name);
        return 1;
      }
      theirs.push_back(now_s() - t);
    }
    const double mb = double(s.data.size()) / 1e6;
    // Decoded size over median time: 8 MB in 0.01 s is 800 MB/s. The last column is a / b, so
    // above 1 ours is faster.
    const double a = mb / median(ours), b = mb / median(theirs);
    printf("%-16s %10zu %8.2f %12.1f %12.1f %7.2f\n", s.name, s.data.size(),
           double(s.data.size()) / double(z.size()), a, b, a / b);
  }
  printf("(MB/s of decoded output, median of %d runs; ratio = uncompressed / compressed)\n", reps);
  return 0;
}
