// The PNG codec against libpng on the same pixels: encoding in memory
// (libpng at zlib level 6 with its adaptive filters, and at level 1 with
// filter None) and decoding a file to 8-bit RGBA. Data: photo-like RGBA,
// screenshot-like RGBA, scanned-text grey. Prints median times in MB/s of
// pixel bytes, the ratios and the file sizes.
//
// Then large images encoded with the block-parallel deflater: the median
// wall time of qk_png_encode and of the threaded encoder at 1, 2, 4, 8 and
// all cores, the speed-up, and the process CPU time against one thread's.
// Every threaded file is checked to be the plain encoder's.
//
//   bench_png [repetitions] [threaded repetitions] [large MiB]
//   (defaults 7, 5, 128)
#include <png.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "png/png_decode.h"
#include "png/png_encode.h"
#include "timing.h"

using bytes = std::vector<uint8_t>;

// State of a xorshift generator. It must not be zero, since shifts and xors would then yield zero
// for ever. The photo and scan generators share it, so the pixels of an image depend on which were
// made before it, but are the same in each run.
static uint64_t s_rng = 0x9E3779B97F4A7C15ull;
static uint32_t rnd() {
  s_rng ^= s_rng << 13;
  s_rng ^= s_rng >> 7;
  s_rng ^= s_rng << 17;
  return uint32_t(s_rng >> 11);
}

static uint8_t clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Rows are packed without padding, so px holds w * h * channels bytes; the encoders and the MB/s
// figures rely on that.
struct image {
  const char *name;
  int w, h, channels;  // 4: RGBA, 1: grey
  bytes px;
};

// Smooth colour fields with sensor noise, opaque.
static image photo(int w, int h) {
  image im{"photo RGBA", w, h, 4, bytes(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &im.px[(size_t(y) * w + x) * 4];
      // Lies between 20 and 220. The channel offsets and noise below can still leave the byte
      // range: blue can fall to 12 - 50 - 4 = -42, hence clamp8.
      double b = 120 + 60 * std::sin(x / 97.0 + 0.7 * std::sin(y / 47.0)) + 40 * std::cos(y / 76.0);
      // One value from -4 to 4 is added to all three colours, so the noise changes brightness
      // rather than hue.
      int n = int(rnd() % 9) - 4;
      p[0] = clamp8(int(b + 20 * std::sin(y / 61.0)) + n);
      p[1] = clamp8(int(b * 0.8 + 25) + n);
      p[2] = clamp8(int(b * 0.6 + 50 * std::cos(x / 194.0)) + n);
      p[3] = 255;
    }
  return im;
}

// Flat panels, a few gradients, text-like strokes, a translucent overlay.
static image screenshot(int w, int h) {
  image im{"screenshot RGBA", w, h, 4, bytes(size_t(w) * h * 4)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &im.px[(size_t(y) * w + x) * 4];
      // Panels of 160 x 120 pixels cycle through two flat greys and a horizontal ramp from 100 to
      // 199. The smallest c is 100, so the subtractions below cannot wrap.
      int panel = (x / 160 + y / 120) % 3;
      uint8_t c = panel == 0 ? 240 : panel == 1 ? 200 : uint8_t(100 + x % 100);
      // Text lines are 14 rows apart with 9 rows of strokes, and every ninth 6-pixel cell stays
      // blank as a word gap.
      bool ink = (y % 14) < 9 && ((x * 7 + y * 3) % 11) < 3 && (x / 6) % 9 != 0;
      p[0] = ink ? 20 : c;
      p[1] = ink ? 20 : uint8_t(c - 10);
      p[2] = ink ? 30 : uint8_t(c - 30);
      // The lower right quarter is translucent, so unlike the photo this image has an alpha
      // channel that varies.
      p[3] = (x > w / 2 && y > h / 2) ? 200 : 255;
    }
  return im;
}

// Paper with speckle and lines of dark glyph strokes.
static image scan(int w, int h) {
  image im{"scanned text grey", w, h, 1, bytes(size_t(w) * h)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Lines are 40 rows apart with 22 rows of strokes. The (y % 40) / 4 term shifts the pattern
      // by 3 pixels every 4 rows, which slants the strokes; every sixth 18-pixel cell is a gap.
      bool ink = (y % 40) < 22 && ((x / 3 + (y % 40) / 4) % 7) < 2 && (x / 18) % 6 != 5;
      int v = ink ? 30 + int(rnd() % 40) : 235 + int(rnd() % 20);
      if (rnd() % 200 == 0) v = 60;
      im.px[size_t(y) * w + x] = clamp8(v);
    }
  return im;
}

// CPU seconds of the whole process, summed over its threads, so with several threads busy it can
// advance faster than the wall clock.
static double cpu_now() {
  struct timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec * 1e-9;
}

// Write callback: appends each chunk to the vector given to png_set_write_fn, which keeps the disk
// out of the encoding time.
static void wr(png_structp png, png_bytep d, png_size_t n) {
  auto *o = static_cast<bytes *>(png_get_io_ptr(png));
  o->insert(o->end(), d, d + n);
}
// Nothing is buffered outside the vector, so there is nothing to flush.
static void fl(png_structp) {}

static bytes libpng_encode(const image &im, int level, int filters) {
  bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // With no error callbacks given, libpng reports a fatal error by jumping back here. Exiting
  // avoids touching locals whose values may be lost after the jump.
  if (setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "libpng write failed\n");
    exit(1);
  }
  png_set_write_fn(png, &out, wr, fl);
  // Colour type 6 is RGBA and 0 is grey, both at 8 bits; the trailing zeros mean no interlacing
  // and the standard compression and filter methods.
  png_set_IHDR(png, info, im.w, im.h, 8, im.channels == 4 ? 6 : 0, 0, 0, 0);
  png_set_compression_level(png, level);
  png_set_filter(png, 0, filters);
  png_write_info(png, info);
  std::vector<png_bytep> rows(im.h);
  for (int y = 0; y < im.h; y++)
    rows[y] = const_cast<png_bytep>(&im.px[size_t(y) * im.w * im.channels]);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

static bool libpng_decode(const char *path, bytes *rgba) {
  FILE *f = fopen(path, "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "libpng read failed\n");
    exit(1);
  }
  png_init_io(png, f);
  png_read_info(png, info);
  int ct = png_get_color_type(png, info);
  // Grey is expanded to three channels and a missing alpha is filled with 255, so that the result
  // can be compared byte for byte with qk_png_decode's RGBA.
  if (ct == PNG_COLOR_TYPE_GRAY) png_set_gray_to_rgb(png);
  if (!(ct & PNG_COLOR_MASK_ALPHA)) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  // Applies the transformations requested above; it has to come after them and before any row is
  // read.
  png_read_update_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  rgba->resize(size_t(w) * h * 4);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; y++) rows[y] = rgba->data() + size_t(y) * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  fclose(f);
  return true;
}

// One encode: threads < 0 is qk_png_encode(_gray), else the threaded one.
static uint8_t *encode(const image &im, int threads, size_t *len) {
  // Either way the caller owns the returned buffer and releases it with free.
  if (threads < 0)
    return im.channels == 4 ? qk_png_encode(im.w, im.h, im.px.data(), len)
                            : qk_png_encode_gray(im.w, im.h, im.px.data(), len);
  return im.channels == 4 ? qk_png_encode_threads(im.w, im.h, im.px.data(), threads, len)
                          : qk_png_encode_gray_threads(im.w, im.h, im.px.data(), threads, len);
}

// Every configuration once per round, rounds interleaved so that a busy
// moment hits them alike; medians per configuration.
static bool parallel_table(const image &im, int reps) {
  // -1 is the plain encoder and 0 means all cores. The order matters: the summary below takes
  // entry 0 as the wall time baseline and entry 1, one thread, as the CPU baseline.
  const int counts[] = {-1, 1, 2, 4, 8, 0};
  const size_t n = sizeof counts / sizeof counts[0];
  std::vector<std::vector<double>> wall(n), cpu(n);
  size_t want_len = 0;
  uint8_t *want = encode(im, -1, &want_len);  // warm-up, the reference
  if (!want) return false;
  for (int r = 0; r < reps; r++) {
    for (size_t k = 0; k < n; k++) {
      size_t len = 0;
      // The wall clock is read outermost and the CPU clock inside it. The comparison and free come
      // after both, so neither is counted.
      double w0 = now_s(), c0 = cpu_now();
      uint8_t *f = encode(im, counts[k], &len);
      double c1 = cpu_now(), w1 = now_s();
      bool same = f && len == want_len && memcmp(f, want, len) == 0;
      free(f);
      // A differing file ends the benchmark rather than the row, since the times of encoders with
      // different output would not be comparable.
      if (!same) {
        fprintf(stderr, "threads %d: not the plain encoder's file\n", counts[k]);
        free(want);
        return false;
      }
      wall[k].push_back(w1 - w0);
      cpu[k].push_back(c1 - c0);
    }
  }
  free(want);
  const double mb = double(im.px.size()) / 1e6, plain = median(wall[0]), one = median(cpu[1]);
  printf("%s %dx%d, %.1f MB -> %.1f MB | qk_png_encode %.3f s  cpu %.3f s\n", im.name, im.w, im.h,
         mb, want_len / 1e6, plain, median(cpu[0]));
  printf("  %-8s %9s %9s %9s %10s %12s\n", "threads", "wall s", "MB/s", "speed-up", "cpu s",
         "cpu/1 thread");
  // Starts at 1 because the plain encoder is already in the heading. With a plain wall time of 2.0
  // s, a row of 0.5 s shows 4.00x; a last column of 1.10x means the threads together used a tenth
  // more CPU time than one thread.
  for (size_t k = 1; k < n; k++) {
    char label[32];
    if (counts[k] == 0)
      snprintf(label, sizeof label, "all (%u)", std::thread::hardware_concurrency());
    else
      snprintf(label, sizeof label, "%d", counts[k]);
    const double w = median(wall[k]), c = median(cpu[k]);
    printf("  %-8s %9.3f %9.1f %8.2fx %10.3f %11.2fx\n", label, w, mb / w, plain / w, c, c / one);
  }
  return true;
}

int main(int argc, char **argv) {
  int reps = argc > 1 ? atoi(argv[1]) : 7;
  // atoi gives 0 for text that is no number; at least one run is needed for a median.
  if (reps < 1) reps = 1;
  int par_reps = argc > 2 ? atoi(argv[2]) : 5;
  if (par_reps < 1) par_reps = 1;
  long large_mib = argc > 3 ? atol(argv[3]) : 128;
  if (large_mib < 8) large_mib = 8;
  // The elements of a braced list are evaluated left to right, so the shared generator is consumed
  // in a fixed order.
  const image images[] = {photo(1600, 1200), screenshot(1920, 1080), scan(2480, 1754)};
  // The process id keeps runs at the same time from overwriting each other's file.
  std::string path = "/tmp/bench_png_" + std::to_string(getpid()) + ".png";

  printf("%-18s %-26s %10s %10s %8s %12s\n", "data", "operation", "ours MB/s", "rival MB/s",
         "ratio", "sizes");
  for (const image &im : images) {
    const double mb = double(im.px.size()) / 1e6;
    for (int mode = 0; mode < 2; mode++) {
      const int level = mode == 0 ? 6 : 1;
      const int filters = mode == 0 ? PNG_ALL_FILTERS : PNG_FILTER_NONE;
      std::vector<double> t_ours, t_lib;
      size_t ours_len = 0, lib_len = 0;
      // The two encoders alternate within each repetition, so a slow spell of the machine tends to
      // hit both.
      for (int r = 0; r < reps; r++) {
        double t0 = now_s();
        uint8_t *f = im.channels == 4 ? qk_png_encode(im.w, im.h, im.px.data(), &ours_len)
                                      : qk_png_encode_gray(im.w, im.h, im.px.data(), &ours_len);
        double t1 = now_s();
        if (!f) return 1;
        free(f);
        bytes lib = libpng_encode(im, level, filters);
        double t2 = now_s();
        lib_len = lib.size();
        t_ours.push_back(t1 - t0);
        t_lib.push_back(t2 - t1);
      }
      // Both rates count raw pixel bytes, not file bytes, so a ratio above 1 means ours is faster
      // whatever the file sizes.
      double o = mb / median(t_ours), l = mb / median(t_lib);
      printf("%-18s %-26s %10.1f %10.1f %8.2f %5zu/%zu KB\n", im.name,
             mode == 0 ? "encode vs libpng -6 adapt" : "encode vs libpng -1 none", o, l, o / l,
             ours_len / 1024, lib_len / 1024);
    }

    size_t len = 0;
    uint8_t *f = im.channels == 4 ? qk_png_encode(im.w, im.h, im.px.data(), &len)
                                  : qk_png_encode_gray(im.w, im.h, im.px.data(), &len);
    FILE *out = fopen(path.c_str(), "wb");
    if (!f || !out || fwrite(f, 1, len, out) != len) return 1;
    // Closing writes out the buffered bytes; the decoders below open the file by its path and need
    // it complete.
    fclose(out);
    free(f);
    std::vector<double> t_ours, t_lib;
    for (int r = 0; r < reps; r++) {
      int32_t w = 0, h = 0;
      const char *err = nullptr;
      double t0 = now_s();
      // Both decoders start from the path, so opening and reading the file is part of both times.
      uint8_t *px = qk_png_decode(path.c_str(), &w, &h, &err);
      double t1 = now_s();
      if (!px) {
        fprintf(stderr, "%s\n", err);
        return 1;
      }
      bytes lib;
      libpng_decode(path.c_str(), &lib);
      double t2 = now_s();
      // Grey input is compared as RGBA too, as both sides expand it.
      if (memcmp(px, lib.data(), lib.size()) != 0) {
        fprintf(stderr, "decoders disagree\n");
        return 1;
      }
      free(px);
      t_ours.push_back(t1 - t0);
      t_lib.push_back(t2 - t1);
    }
    double o = mb / median(t_ours), l = mb / median(t_lib);
    printf("%-18s %-26s %10.1f %10.1f %8.2f\n", im.name, "decode our file to RGBA", o, l, o / l);
  }
  remove(path.c_str());

  // Large images of about large_mib MiB of pixels.
  printf("\nthreaded encoder, medians of %d runs\n", par_reps);
  // A row of RGBA takes 4 * 4096 = 16384 bytes, so 128 MiB gives h = 8192. The minimum of 8 MiB
  // still gives 512 rows.
  const int w = 4096, h = int(large_mib * 1048576 / (4 * w));
  // The scan has one byte a pixel instead of four, so doubling both sides gives it the same number
  // of bytes: 8192 x 16384 is again 128 MiB.
  const image large[] = {photo(w, h), screenshot(w, h), scan(2 * w, 2 * h)};
  for (const image &im : large)
    if (!parallel_table(im, par_reps)) return 1;
  return 0;
}
