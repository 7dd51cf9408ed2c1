// CCITT fax decoder against libtiff's on the same data: a set of 300 dpi A4
// pages (2480 x 3508: a letter, a form with rules and boxes, an article with
// a halftone picture, a noisy scan), each encoded once by libtiff as Group 4,
// Group 3 1-D and Group 3 2-D, then decoded by both in alternation; medians
// of several runs. The outputs are compared once before timing.
//
// Usage: bench_ccitt [repetitions]
#include "codec/ccitt.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using bytes = std::vector<uint8_t>;

constexpr int k_w = 2480, k_h = 3508;
constexpr double k_pi = 3.14159265358979323846;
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
  bytes packed() const {
    bytes b(size_t(k_row_bytes) * k_h, 0);
    for (int y = 0; y < k_h; y++)
      for (int x = 0; x < k_w; x++)
        if (px[size_t(y) * k_w + size_t(x)])
          b[size_t(y) * k_row_bytes + size_t(x / 8)] |= 0x80 >> (x % 8);
    return b;
  }
};

// Glyph shapes of 12 pt text at 300 dpi: strokes 4 pixels wide on a 22 x 36
// box (x-height 24): stems, bars, bowls and diagonals.
struct glyph {
  int w, h;
  std::vector<uint8_t> px;
};

std::vector<glyph> make_glyphs(std::mt19937 &rng) {
  std::vector<glyph> gs;
  for (int g = 0; g < 64; g++) {
    glyph gl{14 + int(rng() % 12), 36, {}};
    gl.px.assign(size_t(gl.w) * gl.h, 0);
    auto dot = [&](int x, int y) {
      for (int dy = 0; dy < 4; dy++)
        for (int dx = 0; dx < 4; dx++) {
          const int xx = x + dx, yy = y + dy;
          if (xx >= 0 && xx < gl.w && yy >= 0 && yy < gl.h)
            gl.px[size_t(yy) * gl.w + size_t(xx)] = 1;
        }
    };
    const bool tall = rng() % 3 == 0;  // ascender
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

// Lines of words from x0 to x1, starting at y0, every 50 pixels, until y1.
void text_block(page &pg, const std::vector<glyph> &gs, std::mt19937 &rng, int x0, int x1, int y0,
                int y1) {
  for (int y = y0; y + 40 < y1; y += 50) {
    int x = x0;
    const int end = rng() % 7 == 0 ? x0 + int(rng() % unsigned(x1 - x0)) : x1;  // paragraph ends
    while (x < end - 30) {
      const int letters = 2 + int(rng() % 8);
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

// A clustered-dot halftone (6-pixel cells, 45 degrees) of a shaded picture.
void halftone(page &pg, int x0, int y0, int x1, int y1) {
  for (int y = y0; y < y1; y++)
    for (int x = x0; x < x1; x++) {
      const double u = double(x - x0) / (x1 - x0), v = double(y - y0) / (y1 - y0);
      const double tone = 0.5 + 0.35 * std::sin(6 * u) * std::cos(4 * v) + 0.15 * (u - v);
      const double a = (x + y) * 0.7071 / 6.0, b = (x - y) * 0.7071 / 6.0;
      const double cell = 0.5 + 0.25 * (std::cos(2 * k_pi * a) + std::cos(2 * k_pi * b));
      if (cell < tone) pg.set(x, y);
    }
}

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
  for (int y = 0; y < k_h; y++) s.rect(0, y, 20 + int(rng() % 12), y + 1);
  return pages;
}

// ---- In-memory TIFF files for libtiff ----

struct mem_file {
  bytes data;
  uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  const uint64_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  const uint64_t k = std::min<uint64_t>(left, uint64_t(n));
  if (k) std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  if (m->pos + uint64_t(n) > m->data.size()) m->data.resize(m->pos + uint64_t(n));
  std::memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += uint64_t(n);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  mem_file *m = static_cast<mem_file *>(h);
  if (whence == SEEK_CUR) off += m->pos;
  if (whence == SEEK_END) off += m->data.size();
  m->pos = off;
  return off;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<mem_file *>(h)->data.size(); }
int mem_map(thandle_t h, void **base, toff_t *size) {
  mem_file *m = static_cast<mem_file *>(h);
  *base = m->data.data();
  *size = m->data.size();
  return 1;
}
void mem_unmap(thandle_t, void *, toff_t) {}

TIFF *mem_open(mem_file *m, const char *mode) {
  m->pos = 0;
  return TIFFClientOpen("mem", mode, m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                        mem_unmap);
}

struct format {
  const char *name;
  int compression;
  uint32_t g3_options;
  int32_t k;
};

constexpr format k_formats[] = {
    {"G4", COMPRESSION_CCITTFAX4, 0, -1},
    {"G3 1-D", COMPRESSION_CCITTFAX3, 0, 0},
    {"G3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 1},
};

// One page encoded: the TIFF file (open for libtiff) and its strip.
struct encoded {
  mem_file file;
  TIFF *tif = nullptr;
  bytes strip;
};

void encode(const bytes &bits, const format &f, encoded *e) {
  TIFF *t = mem_open(&e->file, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k_w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, k_h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k_h);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  if (f.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, f.g3_options);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(bits.data()), tmsize_t(bits.size()));
  TIFFClose(t);
  e->tif = mem_open(&e->file, "rm");  // libtiff reads the strip in place
  e->strip.resize(size_t(TIFFRawStripSize(e->tif, 0)));
  TIFFReadRawStrip(e->tif, 0, e->strip.data(), tmsize_t(e->strip.size()));
}

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  const std::vector<page> pages = make_pages();
  std::vector<bytes> bits;
  for (const page &p : pages) bits.push_back(p.packed());
  bytes ours(bits[0].size()), theirs(bits[0].size());
  int bad = 0;

  std::printf("%zu pages %dx%d; medians of %d runs (ms per page set)\n", pages.size(), k_w, k_h,
              reps);
  std::printf("%-8s %10s %10s %10s %8s\n", "format", "KiB", "quarrow", "libtiff", "ratio");
  for (const format &f : k_formats) {
    std::vector<encoded> enc(pages.size());
    uint64_t total = 0;
    for (size_t i = 0; i < pages.size(); i++) {
      encode(bits[i], f, &enc[i]);
      total += enc[i].strip.size();
    }
    codec_ccitt_params prm = k_ccitt_defaults;
    prm.k = f.k;
    prm.columns = k_w;
    prm.rows = k_h;
    prm.black_is_1 = 1;  // libtiff's polarity, to compare the outputs
    for (size_t i = 0; i < pages.size(); i++) {
      int32_t rows = 0;
      const int rc = codec_ccitt_decode(enc[i].strip.data(), enc[i].strip.size(), &prm, ours.data(),
                                        ours.size(), &rows);
      TIFFReadEncodedStrip(enc[i].tif, 0, theirs.data(), tmsize_t(theirs.size()));
      if (rc != 0 || ours != bits[i] || theirs != bits[i]) {
        std::printf("%s page %zu: outputs differ (rc %d)\n", f.name, i, rc);
        bad = 1;
      }
    }
    std::vector<double> t_ours, t_theirs;
    for (int r = 0; r < reps; r++) {
      double t0 = now_s();
      for (size_t i = 0; i < pages.size(); i++) {
        int32_t rows = 0;
        codec_ccitt_decode(enc[i].strip.data(), enc[i].strip.size(), &prm, ours.data(), ours.size(),
                           &rows);
      }
      double t1 = now_s();
      for (size_t i = 0; i < pages.size(); i++)
        TIFFReadEncodedStrip(enc[i].tif, 0, theirs.data(), tmsize_t(theirs.size()));
      double t2 = now_s();
      t_ours.push_back(t1 - t0);
      t_theirs.push_back(t2 - t1);
    }
    const double a = median(t_ours), b = median(t_theirs);
    std::printf("%-8s %10.1f %10.2f %10.2f %8.2f\n", f.name, total / 1024.0, a * 1e3, b * 1e3,
                b / a);
    for (encoded &e : enc) TIFFClose(e.tif);
  }
  std::printf("ratio: libtiff time / quarrow time (above 1: quarrow faster)\n");
  return bad;
}
