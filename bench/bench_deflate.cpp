// qk_deflate against zlib's compress2 at levels 6 and 1 on PNG scanlines
// (filter byte 0 before every row, as the PNG encoder hands them over):
// photo-like RGBA, screenshot-like RGBA and scanned text in grey with
// speckle. Prints the median throughput of each, the ratios and the sizes.
//
// Then the block-parallel deflater on a large photo and a large screenshot:
// the median wall time of qk_deflate and of qk_deflate_threads at 1, 2, 4,
// 8 and all cores, the speed-up over qk_deflate, and the process CPU time
// of each against one thread's (the goal: at most 1.3x at all cores). Every
// threaded stream is checked to be qk_deflate's. Last, inputs around the
// one-thread limit with threads forced on, to show where they start to pay.
//
//   bench_deflate [repetitions] [threaded repetitions] [large MiB]
//   (defaults 9, 5, 192)
//
// With -f, the deflater alone on the files named (each the bytes it gets,
// e.g. a PNG's scanlines inflated from its IDAT): the best and the median
// thread CPU time of qk_deflate over the repetitions, and the stream's
// size and CRC-32, so that two builds can be compared on the same bytes
// on a loaded machine.
//   bench_deflate -f REPETITIONS FILE...
#include <time.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/deflate.h"
#include "timing.h"

using bytes = std::vector<uint8_t>;

static uint64_t s_rng = 0x1234567;
static uint32_t rnd() {
  s_rng ^= s_rng << 13;
  s_rng ^= s_rng >> 7;
  s_rng ^= s_rng << 17;
  return (uint32_t)(s_rng >> 11);
}

static uint8_t clamp8(int v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v); }

// Smooth colour fields with sensor noise, opaque.
static void photo_pixel(int x, int y, uint8_t *px) {
  double fx = x / 97.0, fy = y / 61.0;
  double base =
      120 + 60 * std::sin(fx + 0.7 * std::sin(fy * 1.3)) + 40 * std::cos(fy * 0.8 + fx * 0.3);
  int n = (int)(rnd() % 9) - 4;
  px[0] = clamp8((int)(base + 20 * std::sin(fy)) + n);
  px[1] = clamp8((int)(base * 0.8 + 25) + n + (int)(rnd() % 3) - 1);
  px[2] = clamp8((int)(base * 0.6 + 50 * std::cos(fx * 0.5)) + n);
  px[3] = 255;
}

static bytes photo_rgba(int w, int h) {
  bytes d;
  d.reserve((size_t)h * (1 + 4 * (size_t)w));
  uint8_t px[4];
  for (int y = 0; y < h; y++) {
    d.push_back(0);
    for (int x = 0; x < w; x++) {
      photo_pixel(x, y, px);
      d.insert(d.end(), px, px + 4);
    }
  }
  return d;
}

// Glyphs: 7 x 12 cells of ink coverage 0..255 with anti-aliased edges.
struct glyph_set {
  uint8_t cov[64][12][7];
};

static glyph_set make_glyphs() {
  glyph_set g;
  for (int k = 0; k < 64; k++) {
    for (int r = 0; r < 12; r++) {
      for (int c = 0; c < 7; c++) {
        bool on = r >= 2 && r < 11 && c >= 1 && c < 6 && (rnd() % 100) < 45;
        g.cov[k][r][c] = on ? 255 : (r >= 2 && r < 11 && rnd() % 4 == 0) ? 80 : 0;
      }
    }
  }
  return g;
}

// Desktop with windows, title bars, lines of anti-aliased text and an
// embedded picture.
static bytes screenshot_rgba(int w, int h) {
  glyph_set g = make_glyphs();
  std::vector<uint8_t> img((size_t)w * h * 4);
  auto at = [&](int x, int y) { return &img[((size_t)y * w + x) * 4]; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = at(x, y);
      p[0] = (uint8_t)(40 + y * 40 / h), p[1] = (uint8_t)(70 + y * 30 / h), p[2] = 110, p[3] = 255;
    }
  struct win {
    int x0, y0, x1, y1;
  } wins[] = {{40, 30, w * 6 / 10, h * 7 / 10}, {w / 2, h / 4, w - 30, h - 40}};
  for (const win &wn : wins) {
    for (int y = wn.y0; y < wn.y1; y++)
      for (int x = wn.x0; x < wn.x1; x++) {
        uint8_t *p = at(x, y);
        bool title = y < wn.y0 + 24, border = x == wn.x0 || x == wn.x1 - 1 || y == wn.y1 - 1;
        uint8_t v = border ? 120 : title ? (uint8_t)(200 - (y - wn.y0) * 3) : 250;
        p[0] = v, p[1] = v, p[2] = (uint8_t)(title ? 230 : v), p[3] = 255;
      }
    // Text lines inside the window.
    for (int ty = wn.y0 + 34; ty + 12 < wn.y1 - 8; ty += 17) {
      int len = (int)(rnd() % (unsigned)((wn.x1 - wn.x0 - 20) / 7));
      for (int k = 0; k < len; k++) {
        int gk = rnd() % 5 == 0 ? 63 : (int)(rnd() % 40);  // 63: space
        if (gk == 63) continue;
        for (int r = 0; r < 12; r++)
          for (int c = 0; c < 7; c++) {
            uint8_t cv = g.cov[gk][r][c];
            if (!cv) continue;
            uint8_t *p = at(wn.x0 + 10 + k * 7 + c, ty + r);
            for (int ch = 0; ch < 3; ch++) p[ch] = (uint8_t)(p[ch] - (p[ch] * cv) / 300);
          }
      }
    }
  }
  // A picture in the first window.
  for (int y = h / 2; y < h * 2 / 3; y++)
    for (int x = 80; x < w / 3; x++) photo_pixel(x, y, at(x, y));
  bytes d;
  d.reserve((size_t)h * (1 + 4 * (size_t)w));
  for (int y = 0; y < h; y++) {
    d.push_back(0);
    d.insert(d.end(), at(0, y), at(0, y) + 4 * (size_t)w);
  }
  return d;
}

// A scanned page in grey: white paper, dark speckle everywhere, lines of
// text whose glyphs never come out quite the same twice.
static bytes scan_gray(int w, int h) {
  glyph_set g = make_glyphs();
  std::vector<uint8_t> img((size_t)w * h, 255);
  for (int ty = 150; ty + 24 < h - 150; ty += 36) {
    for (int k = 0, x = 120; x + 14 < w - 120; k++, x += 14) {
      int gk = rnd() % 6 == 0 ? 63 : (int)(rnd() % 50);
      if (gk == 63) continue;
      for (int r = 0; r < 24; r++)
        for (int c = 0; c < 14; c++) {
          uint8_t cv = g.cov[gk][r / 2][c / 2];
          if (!cv) continue;
          int v = 255 - cv + (int)(rnd() % 40);
          img[(size_t)(ty + r) * w + x + c] = clamp8(v);
        }
    }
  }
  for (size_t i = 0; i < img.size(); i++)
    if (rnd() % 100 < 2) img[i] = (uint8_t)(rnd() % 200);
  bytes d;
  d.reserve((size_t)h * (1 + (size_t)w));
  for (int y = 0; y < h; y++) {
    d.push_back(0);
    d.insert(d.end(), &img[(size_t)y * w], &img[(size_t)y * w] + w);
  }
  return d;
}

static double cpu_now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct result {
  double mbps;
  size_t size;
};

struct timing {
  double wall, cpu;  // seconds
};

// One run of qk_deflate (threads < 0) or of codec_deflate_threads from
// min_input on. Checks the stream against want when want is not empty, and
// keeps it in *keep when keep is not null.
static bool run_deflate(const bytes &in, int threads, size_t min_input, const bytes &want,
                        timing *t, bytes *keep) {
  uint8_t *out = nullptr;
  size_t out_len = 0;
  double w0 = now_s(), c0 = cpu_now();
  int rc = threads < 0
               ? qk_deflate(in.data(), in.size(), &out, &out_len)
               : codec_deflate_threads(in.data(), in.size(), threads, min_input, &out, &out_len);
  double c1 = cpu_now(), w1 = now_s();
  if (rc != 0) return false;
  bool same =
      want.empty() || (out_len == want.size() && std::memcmp(out, want.data(), out_len) == 0);
  if (!same) std::fprintf(stderr, "threads %d: not qk_deflate's stream\n", threads);
  if (keep) keep->assign(out, out + out_len);
  std::free(out);
  t->wall = w1 - w0;
  t->cpu = c1 - c0;
  return same;
}

// Runs every configuration once per round, rounds interleaved so that a
// busy or throttled moment hits them alike; medians per configuration.
// Configuration 0 is qk_deflate, the others codec_deflate_threads with
// threads[k] from min_input on; all streams are checked against the first.
static bool run_rounds(const bytes &in, const std::vector<int> &threads, size_t min_input, int reps,
                       std::vector<timing> *med, bytes *stream) {
  std::vector<std::vector<double>> wall(threads.size() + 1), cpu(threads.size() + 1);
  bytes want;
  timing t;
  if (!run_deflate(in, -1, 0, {}, &t, &want)) return false;  // warm-up, the reference
  for (int r = 0; r < reps; r++) {
    for (size_t k = 0; k <= threads.size(); k++) {
      if (!run_deflate(in, k == 0 ? -1 : threads[k - 1], min_input, want, &t, nullptr))
        return false;
      wall[k].push_back(t.wall);
      cpu[k].push_back(t.cpu);
    }
  }
  med->clear();
  for (size_t k = 0; k <= threads.size(); k++) med->push_back({median(wall[k]), median(cpu[k])});
  if (stream) *stream = want;
  return true;
}

// The parallel table for one large input.
static bool parallel_table(const char *name, const bytes &in, int reps) {
  const int cores = (int)std::thread::hardware_concurrency();
  const std::vector<int> counts = {1, 2, 4, 8, 0};
  std::vector<timing> m;
  bytes z;
  if (!run_rounds(in, counts, k_deflate_threads_min_input, reps, &m, &z)) return false;
  std::printf("%-26s %7.1f MB -> %7.1f MB | qk_deflate %7.3f s  cpu %7.3f s\n", name,
              in.size() / 1e6, z.size() / 1e6, m[0].wall, m[0].cpu);
  std::printf("  %-8s %9s %9s %9s %10s %12s\n", "threads", "wall s", "MB/s", "speed-up", "cpu s",
              "cpu/1 thread");
  for (size_t k = 0; k < counts.size(); k++) {
    const timing &tm = m[k + 1];
    char label[32];
    if (counts[k] == 0)
      std::snprintf(label, sizeof label, "all (%d)", cores);
    else
      std::snprintf(label, sizeof label, "%d", counts[k]);
    std::printf("  %-8s %9.3f %9.1f %8.2fx %10.3f %11.2fx\n", label, tm.wall,
                in.size() / 1e6 / tm.wall, m[0].wall / tm.wall, tm.cpu, tm.cpu / m[1].cpu);
  }
  return true;
}

static double thread_cpu_now() {
  struct timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static int bench_files(int reps, int nfiles, char **files) {
  for (int k = 0; k < nfiles; k++) {
    FILE *f = std::fopen(files[k], "rb");
    if (!f) {
      std::fprintf(stderr, "cannot open %s\n", files[k]);
      return 1;
    }
    bytes in;
    uint8_t buf[65536];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) in.insert(in.end(), buf, buf + got);
    std::fclose(f);
    std::vector<double> t;
    size_t out_size = 0;
    unsigned long crc = 0;
    for (int r = 0; r < reps; r++) {
      uint8_t *out = nullptr;
      size_t out_len = 0;
      const double c0 = thread_cpu_now();
      if (qk_deflate(in.data(), in.size(), &out, &out_len) != 0) {
        std::fprintf(stderr, "qk_deflate failed\n");
        return 1;
      }
      t.push_back(thread_cpu_now() - c0);
      out_size = out_len;
      crc = crc32(0, out, (uInt)out_len);
      std::free(out);
    }
    std::printf("%s: %zu -> %zu bytes, crc32 %08lx, best %.4f s, median %.4f s, %.1f MB/s\n",
                files[k], in.size(), out_size, crc, *std::min_element(t.begin(), t.end()),
                median(t), in.size() / median(t) / 1e6);
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc > 1 && std::strcmp(argv[1], "-f") == 0) {
    const int reps = argc > 2 ? std::atoi(argv[2]) : 0;
    if (reps < 1 || argc < 4) {
      std::fprintf(stderr, "usage: bench_deflate -f REPETITIONS FILE...\n");
      return 2;
    }
    return bench_files(reps, argc - 3, argv + 3);
  }
  int reps = argc > 1 ? std::atoi(argv[1]) : 9;
  if (reps < 1) reps = 1;
  int par_reps = argc > 2 ? std::atoi(argv[2]) : 5;
  if (par_reps < 1) par_reps = 1;
  long large_mib = argc > 3 ? std::atol(argv[3]) : 192;
  if (large_mib < 8) large_mib = 8;
  struct data_kind {
    const char *name;
    bytes data;
  } kinds[] = {
      {"photo RGBA 1600x1200", photo_rgba(1600, 1200)},
      {"screenshot RGBA 1920x1080", screenshot_rgba(1920, 1080)},
      {"scanned text grey 2480x3508", scan_gray(2480, 3508)},
  };
  std::printf("%-28s %8s | %9s %9s %9s | %8s %8s | %10s %10s %10s\n", "data", "MB", "ours MB/s",
              "zlib-6", "zlib-1", "ours/z6", "ours/z1", "ours bytes", "zlib-6", "zlib-1");
  for (data_kind &k : kinds) {
    const bytes &in = k.data;
    std::vector<double> t_ours, t_z6, t_z1;
    size_t s_ours = 0, s_z6 = 0, s_z1 = 0;
    bytes zbuf(compressBound((uLong)in.size()));
    for (int r = 0; r < reps; r++) {
      double t0 = now_s();
      uint8_t *out = nullptr;
      size_t out_len = 0;
      if (qk_deflate(in.data(), in.size(), &out, &out_len) != 0) {
        std::fprintf(stderr, "qk_deflate failed\n");
        return 1;
      }
      t_ours.push_back(now_s() - t0);
      if (r == 0) {
        bytes back(in.size());
        uLongf back_len = (uLongf)back.size();
        if (uncompress(back.data(), &back_len, out, (uLong)out_len) != Z_OK ||
            back_len != in.size() || back != in) {
          std::fprintf(stderr, "round trip failed on %s\n", k.name);
          return 1;
        }
      }
      s_ours = out_len;
      std::free(out);
      for (int level : {6, 1}) {
        uLongf zlen = (uLongf)zbuf.size();
        t0 = now_s();
        compress2(zbuf.data(), &zlen, in.data(), (uLong)in.size(), level);
        double t = now_s() - t0;
        (level == 6 ? t_z6 : t_z1).push_back(t);
        (level == 6 ? s_z6 : s_z1) = zlen;
      }
    }
    double mb = in.size() / 1e6;
    double ours = mb / median(t_ours), z6 = mb / median(t_z6), z1 = mb / median(t_z1);
    std::printf("%-28s %8.2f | %9.1f %9.1f %9.1f | %7.2fx %7.2fx | %10zu %10zu %10zu\n", k.name, mb,
                ours, z6, z1, ours / z6, ours / z1, s_ours, s_z6, s_z1);
  }
  std::printf("(medians of %d runs; zlib %s)\n", reps, zlibVersion());

  // Large inputs: images of about large_mib MiB of scanlines.
  std::printf("\nblock-parallel deflate, medians of %d runs (%u cores)\n", par_reps,
              std::thread::hardware_concurrency());
  const int w = 4096;
  const int h = (int)(large_mib * 1048576 / (4 * w + 1));
  char pname[64], sname[64];
  std::snprintf(pname, sizeof pname, "photo RGBA %dx%d", w, h);
  std::snprintf(sname, sizeof sname, "screenshot RGBA %dx%d", w, h);
  if (!parallel_table(pname, photo_rgba(w, h), par_reps)) return 1;
  if (!parallel_table(sname, screenshot_rgba(w, h), par_reps)) return 1;

  // Around the one-thread limit: threads forced on from any size.
  std::printf("\nsmall photos, threads forced on: wall and cpu against qk_deflate\n");
  std::printf("  %-8s %10s %10s %10s %10s %10s\n", "MiB", "plain ms", "2 thr ms", "all ms",
              "cpu 2/1", "cpu all/1");
  for (int mib : {1, 2, 4, 8, 16}) {
    const int sh = mib * 1048576 / (4 * 1024 + 1);
    std::vector<timing> m;
    if (!run_rounds(photo_rgba(1024, sh), {2, 0}, 0, par_reps * 3, &m, nullptr)) return 1;
    std::printf("  %-8d %10.2f %10.2f %10.2f %9.2fx %9.2fx\n", mib, m[0].wall * 1e3,
                m[1].wall * 1e3, m[2].wall * 1e3, m[1].cpu / m[0].cpu, m[2].cpu / m[0].cpu);
  }
  return 0;
}
