// JPEG decoding: our codec_jpeg_decode against libjpeg-turbo's default
// decompression (jpeg_read_scanlines into one RGB buffer) on photo-like
// pictures of 4, 12 and 24 megapixels, 4:2:0 and 4:4:4, baseline and
// progressive, quality 85, both from memory; best of the runs each. The
// pixels are checked equal first.
//   bench_jpeg [RUNS] [OUT-DIR]
// With OUT-DIR, each picture is also written there as NAME.jpg (for the
// extraction benchmark, bench/jpeg.sh).
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "codec/jpeg.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A photo-like picture: smooth value noise over four octaves per channel
// (the channels correlated), edges of a few shapes, grain of +-3.
Bytes picture(int w, int h, uint32_t seed) {
  // The seed fixes every draw, so a size gives the same picture on each run. The one generator
  // fills the grids first and then supplies the grain, so adding or reordering draws changes the
  // pixels.
  std::mt19937 rng(seed);
  const int octaves = 4;
  std::vector<std::vector<float>> grid(octaves);
  std::vector<int> cell(octaves);
  for (int o = 0; o < octaves; o++) {
    // Cells of 256, 128, 64 and 32 pixels, coarse to fine.
    cell[o] = 256 >> o;
    // One extra point covers the partial last cell and one more the right-hand neighbour that the
    // interpolation reads. For w = 2448 and cells of 256, gw is 9 + 2 = 11; x = 2447 gives ix = 9
    // and reads columns 9 and 10, the last one.
    const int gw = w / cell[o] + 2, gh = h / cell[o] + 2;
    grid[o].resize((size_t)gw * gh * 3);
    for (float &v : grid[o]) v = (float)(rng() % 1000) / 1000.0f;
  }
  Bytes px((size_t)w * h * 3);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      float c[3] = {0, 0, 0};
      float amp = 0.5f;
      // The weights 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375, so c[k] stays below 1.
      for (int o = 0; o < octaves; o++, amp *= 0.5f) {
        const int gw = w / cell[o] + 2;
        const float fx = (float)x / cell[o], fy = (float)y / cell[o];
        const int ix = (int)fx, iy = (int)fy;
        const float tx = fx - ix, ty = fy - iy;
        for (int k = 0; k < 3; k++) {
          auto g = [&](int gx, int gy) { return grid[o][((size_t)gy * gw + gx) * 3 + k]; };
          const float top = g(ix, iy) * (1 - tx) + g(ix + 1, iy) * tx;
          const float bot = g(ix, iy + 1) * (1 - tx) + g(ix + 1, iy + 1) * tx;
          c[k] += amp * (top * (1 - ty) + bot * ty);
        }
      }
      // Integer division makes tiles of 97 x 131 pixels; tiles whose column and row add up to a
      // multiple of 5 are brightened, which gives hard edges along diagonals.
      const bool edge = ((x / 97 + y / 131) % 5 == 0);
      for (int k = 0; k < 3; k++) {
        // Mixing in channel 0 correlates the three channels. The value can reach from about -20 to
        // 280 before the grain, so it has to be clamped before the cast, as converting an
        // out-of-range float to uint8_t is undefined.
        float v = (0.6f * c[k] + 0.4f * c[0]) * 280.0f - 20.0f + (edge ? 40.0f : 0.0f);
        v += (float)((int)(rng() % 7) - 3);
        px[((size_t)y * w + x) * 3 + k] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  return px;
}

Bytes encode(const Bytes &px, int w, int h, bool sub420, bool progressive) {
  jpeg_compress_struct ci;
  jpeg_error_mgr em;
  // The standard handler prints a message and exits the process on a fatal error, so the calls
  // below need no checks. It must be in place before the compressor is created.
  ci.err = jpeg_std_error(&em);
  jpeg_create_compress(&ci);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  // The library allocates and grows this buffer itself. The pointer and size are final only after
  // jpeg_finish_compress, and destroying the compressor does not release the buffer, hence the
  // copy and free below.
  jpeg_mem_dest(&ci, &mem, &size);
  ci.image_width = (JDIMENSION)w;
  ci.image_height = (JDIMENSION)h;
  ci.input_components = 3;
  ci.in_color_space = JCS_RGB;
  // Needs the input colour space set above, and overwrites the quality, sampling and scan
  // settings, so those have to follow it.
  jpeg_set_defaults(&ci);
  jpeg_set_quality(&ci, 85, TRUE);
  // Component 0 is luma and the defaults leave chroma at 1 x 1, so 2 x 2 here means 4:2:0 and 1 x
  // 1 means 4:4:4.
  ci.comp_info[0].h_samp_factor = ci.comp_info[0].v_samp_factor = sub420 ? 2 : 1;
  if (progressive) jpeg_simple_progression(&ci);
  jpeg_start_compress(&ci, TRUE);
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW row = (JSAMPROW)(px.data() + (size_t)ci.next_scanline * w * 3);
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  Bytes out(mem, mem + size);
  free(mem);
  return out;
}

Bytes libjpeg_decode(const Bytes &file) {
  jpeg_decompress_struct di;
  jpeg_error_mgr em;
  di.err = jpeg_std_error(&em);
  jpeg_create_decompress(&di);
  jpeg_mem_src(&di, file.data(), (unsigned long)file.size());
  jpeg_read_header(&di, TRUE);
  jpeg_start_decompress(&di);
  // The output dimensions are settled once decompression has started, so the buffer cannot be
  // sized earlier.
  const size_t stride = (size_t)di.output_width * di.output_components;
  Bytes px(stride * di.output_height);
  while (di.output_scanline < di.output_height) {
    JSAMPROW rows[16];
    // A call may return fewer rows than asked for, so the pointers are rebuilt from
    // output_scanline each time. Near the bottom they repeat the last row instead of pointing past
    // the buffer: at scanline 1630 of 1632 they are rows 1630, 1631, 1631 and so on.
    for (int i = 0; i < 16; i++)
      rows[i] = px.data() + stride * std::min<size_t>(di.output_scanline + i, di.output_height - 1);
    jpeg_read_scanlines(&di, rows, 16);
  }
  jpeg_finish_decompress(&di);
  jpeg_destroy_decompress(&di);
  return px;
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int main(int argc, char **argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 5;
  const char *out_dir = argc > 2 ? argv[2] : nullptr;
  struct size_case {
    int w, h;
  } sizes[] = {{2448, 1632}, {4240, 2832}, {6000, 4000}};
  std::printf("%-6s %-5s %-11s %9s %11s %11s %8s\n", "MP", "samp", "kind", "bytes", "ours ms",
              "libjpeg ms", "ratio");
  for (const size_case &sz : sizes) {
    // Made once per size, so both samplings and both kinds encode the same pixels.
    const Bytes px = picture(sz.w, sz.h, (uint32_t)sz.w);
    for (int sub = 1; sub >= 0; sub--)
      for (int prog = 0; prog <= 1; prog++) {
        const Bytes file = encode(px, sz.w, sz.h, sub != 0, prog != 0);
        char name[64];
        // Rounds to the nearest megapixel: 2448 x 1632 = 3995136 becomes 4, not 3.
        std::snprintf(name, sizeof name, "photo_%dmp_%s_%s", (sz.w * sz.h + 500000) / 1000000,
                      sub ? "420" : "444", prog ? "progressive" : "baseline");
        if (out_dir) {
          const std::string path = std::string(out_dir) + "/" + name + ".jpg";
          FILE *f = std::fopen(path.c_str(), "wb");
          if (f) {
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
          }
        }
        // Untimed; this is the reference for the pixel check and also warms up the caches.
        const Bytes ref = libjpeg_decode(file);
        double best_ours = 1e9, best_ref = 1e9;
        bool equal = true;
        for (int r = 0; r < runs; r++) {
          double t0 = now();
          const Bytes again = libjpeg_decode(file);
          double t1 = now();
          uint8_t *ours = nullptr;
          codec_jpeg_info info;
          codec_jpeg_decode(file.data(), file.size(), -1, 0, &ours, &info);
          double t2 = now();
          // One mismatch or one null result marks the whole row. The comparison comes after t2, so
          // it is not timed.
          equal = equal && ours && memcmp(ours, ref.data(), ref.size()) == 0;
          free(ours);
          best_ref = std::min(best_ref, t1 - t0);
          best_ours = std::min(best_ours, t2 - t1);
        }
        // The ratio is libjpeg's time over ours, so above 1 ours is faster.
        std::printf("%-6.1f %-5s %-11s %9zu %11.1f %11.1f %7.2fx%s\n", sz.w * sz.h / 1e6,
                    sub ? "4:2:0" : "4:4:4", prog ? "progressive" : "baseline", file.size(),
                    best_ours * 1e3, best_ref * 1e3, best_ref / best_ours,
                    equal ? "" : "  PIXELS DIFFER");
        std::fflush(stdout);
      }
  }
  return 0;
}
