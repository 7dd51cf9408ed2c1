// JBIG2 decoder against jbig2dec's on the same streams: 300 dpi A4 pages
// (2480 x 3508) like scans, each coded two ways by the tests' encoder: one
// generic region (template 0, typical prediction), and a symbol dictionary of
// the page's glyphs with a text region placing them (text pages only). The
// pages: a letter, a ruled form, an article with a halftone picture, a noisy
// scan (as in bench_ccitt). Both decoders run in one process in
// alternation, outputs compared first; medians of several runs.
//
// Usage: bench_jbig2 [repetitions [name]]   (name: only the streams whose name holds it)
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "scan_pages.h"

#include "codec/jbig2.h"
#include "jbig2enc.h"
#include "timing.h"

extern "C" {
#include <jbig2.h>
}

namespace {

using scan::bytes;
using scan::glyph;
using scan::k_h;
using scan::k_row_bytes;
using scan::k_w;
using scan::make_glyphs;
using scan::make_pages;
using scan::page;

// A text page drawn from glyph instances, kept for the text region: lines
// every 50 pixels, words of 2-9 letters (as text_block draws them).
struct placed {
  int x, y;
  uint32_t id;
};

std::vector<placed> text_lines(const std::vector<glyph> &gs, std::mt19937 &rng, int x0, int x1,
                               int y0, int y1) {
  std::vector<placed> out;
  for (int y = y0; y + 40 < y1; y += 50) {
    int x = x0;
    const int end = rng() % 7 == 0 ? x0 + int(rng() % unsigned(x1 - x0)) : x1;
    while (x < end - 30) {
      const int letters = 2 + int(rng() % 8);
      for (int l = 0; l < letters && x < end - 30; l++) {
        const uint32_t id = uint32_t(rng() % gs.size());
        out.push_back({x, y, id});
        x += gs[id].w + 3;
      }
      x += 18;
    }
    if (end < x1) y += 25;
  }
  return out;
}

jbig2w::bitmap to_bitmap(const page &p) {
  jbig2w::bitmap b(k_w, k_h);
  b.px = p.px;
  return b;
}

// The segments of a page of one generic region.
std::string generic_stream(const page &p) {
  static const int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  return jbig2w::segment(0, 48, {}, 1, jbig2w::page_info(k_w, k_h)) +
         jbig2w::segment(1, 38, {}, 1, jbig2w::generic_region(to_bitmap(p), 0, 0, 0, 0, at, true)) +
         jbig2w::segment(2, 49, {}, 1, "");
}

// The segments of a text page: the glyphs as a symbol dictionary, the
// instances as a text region (one strip a line, top left corners).
std::string text_stream(const std::vector<glyph> &gs, const std::vector<placed> &inst) {
  std::vector<jbig2w::bitmap> syms;
  for (const glyph &g : gs) {
    jbig2w::bitmap b(g.w, g.h);
    b.px = g.px;
    syms.push_back(b);
  }
  std::vector<jbig2w::strip> strips;
  int t = 0, prev_end = 0, first_s = 0;
  for (const placed &p : inst) {
    if (strips.empty() || p.y != t) {
      strips.push_back({p.y - t, {}});
      t = p.y;
      jbig2w::instance in;
      in.step = p.x - first_s;
      in.t = 0;
      in.id = p.id;
      strips.back().items.push_back(in);
      first_s = p.x;
    } else {
      jbig2w::instance in;
      in.step = p.x - prev_end;
      in.t = 0;
      in.id = p.id;
      strips.back().items.push_back(in);
    }
    prev_end = p.x + gs[p.id].w - 1;
  }
  return jbig2w::segment(0, 48, {}, 1, jbig2w::page_info(k_w, k_h)) +
         jbig2w::segment(1, 0, {}, 1, jbig2w::symbol_dict(syms, 0)) +
         jbig2w::segment(
             2, 6, {1}, 1,
             jbig2w::text_region(k_w, k_h, 0, 0, 0, jbig2w::text_options{}, 0, strips, syms)) +
         jbig2w::segment(3, 49, {}, 1, "");
}

// Ours, into packed rows with 1 for black (as jbig2dec gives them).
bool decode_ours(const std::string &s, bytes *out) {
  out->resize(size_t(k_row_bytes) * k_h);
  const int r = codec_jbig2_decode(nullptr, 0, reinterpret_cast<const uint8_t *>(s.data()),
                                   s.size(), k_w, k_h, out->data(), out->size(), 0);
  for (uint8_t &b : *out) b = uint8_t(~b);
  for (int y = 0; y < k_h; y++) (*out)[size_t(y) * k_row_bytes + k_row_bytes - 1] &= 0xFF;
  return r == 0;
}

void quiet(void *, const char *, Jbig2Severity, uint32_t) {}

bool decode_jbig2dec(const std::string &s, bytes *out) {
  Jbig2Ctx *ctx = jbig2_ctx_new(nullptr, JBIG2_OPTIONS_EMBEDDED, nullptr, quiet, nullptr);
  jbig2_data_in(ctx, reinterpret_cast<const unsigned char *>(s.data()), s.size());
  jbig2_complete_page(ctx);
  Jbig2Image *img = jbig2_page_out(ctx);
  bool ok = img && img->width == uint32_t(k_w) && img->height == uint32_t(k_h);
  if (ok) {
    out->resize(size_t(k_row_bytes) * k_h);
    for (int y = 0; y < k_h; y++)
      std::memcpy(out->data() + size_t(y) * k_row_bytes, img->data + size_t(y) * img->stride,
                  k_row_bytes);
  }
  if (img) jbig2_release_page(ctx, img);
  jbig2_ctx_free(ctx);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  std::mt19937 rng(7);
  const std::vector<glyph> gs = make_glyphs(rng);
  const std::vector<page> pages = make_pages();
  struct stream {
    std::string name, data;
    bytes want;
  };
  std::vector<stream> streams;
  const char *names[4] = {"letter", "form", "article", "scan"};
  for (size_t i = 0; i < pages.size(); i++)
    streams.push_back(
        {std::string("generic ") + names[i], generic_stream(pages[i]), pages[i].packed()});
  // Two text pages: one column, and two columns.
  for (int k = 0; k < 2; k++) {
    std::vector<placed> inst = k == 0 ? text_lines(gs, rng, 236, 2244, 236, 3300)
                                      : text_lines(gs, rng, 236, 1200, 236, 3300);
    if (k == 1) {
      const std::vector<placed> more = text_lines(gs, rng, 1280, 2244, 236, 3300);
      std::vector<placed> merged;
      // One strip a line: the columns' lines interleaved by T, then S.
      merged.insert(merged.end(), inst.begin(), inst.end());
      merged.insert(merged.end(), more.begin(), more.end());
      std::stable_sort(merged.begin(), merged.end(),
                       [](const placed &a, const placed &b) { return a.y < b.y; });
      inst = merged;
    }
    page p;
    for (const placed &q : inst)
      for (int gy = 0; gy < gs[q.id].h; gy++)
        for (int gx = 0; gx < gs[q.id].w; gx++)
          if (gs[q.id].px[size_t(gy) * gs[q.id].w + size_t(gx)]) p.set(q.x + gx, q.y + gy);
    streams.push_back(
        {k == 0 ? "text letter" : "text two columns", text_stream(gs, inst), p.packed()});
  }
  int bad = 0;
  bytes ours, theirs;
  std::printf("%d x %d pages; medians of %d runs (ms per page)\n", k_w, k_h, reps);
  std::printf("%-18s %8s %10s %10s %8s\n", "stream", "KiB", "quarrow", "jbig2dec", "ratio");
  for (const stream &s : streams) {
    if (argc > 2 && s.name.find(argv[2]) == std::string::npos) continue;
    const bool a = decode_ours(s.data, &ours), b = decode_jbig2dec(s.data, &theirs);
    if (!a || !b || ours != s.want || theirs != s.want) {
      std::printf("%s: outputs differ (%d %d %d %d)\n", s.name.c_str(), a, b, ours == s.want,
                  theirs == s.want);
      bad = 1;
    }
    std::vector<double> t_ours, t_theirs;
    for (int r = 0; r < reps; r++) {
      const double t0 = now_s();
      decode_ours(s.data, &ours);
      const double t1 = now_s();
      decode_jbig2dec(s.data, &theirs);
      const double t2 = now_s();
      t_ours.push_back(t1 - t0);
      t_theirs.push_back(t2 - t1);
    }
    const double x = median(t_ours), y = median(t_theirs);
    std::printf("%-18s %8.1f %10.2f %10.2f %8.2f\n", s.name.c_str(), s.data.size() / 1024.0,
                x * 1e3, y * 1e3, y / x);
  }
  std::printf("ratio: jbig2dec time / quarrow time (above 1: quarrow faster)\n");
  return bad;
}
