// PNG predictor reversal: cost per byte at 10 MB and 100 MB of filtered
// rows (4000-byte rows, filter types 0..4 mixed), against the plain
// algorithm that moves the rest of the buffer over each row's filter-type
// byte (at 1 MB and 10 MB, where its cost per byte grows with the size).
// Medians of several runs; each run starts from a fresh copy of the rows.
//
// Then the row kernel alone against the image pipeline's own copy of it
// (kept here verbatim as the rival) for pixels of 1 to 8 bytes and each of
// Sub, Up, Average and Paeth: 10 MB of 4200-byte rows (a whole number of
// pixels for every width from 1 to 8), packed towards the front of one
// buffer as the pipeline does it.
//
// Usage: bench_unfilter [repetitions]
#include "codec/inflate.h"
#include "codec/png_filter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "timing.h"

namespace {

using bytes = std::vector<uint8_t>;

constexpr int ROW_LEN = 4000;

bytes filtered_rows(uint64_t size) {
  std::mt19937 rng(11);
  bytes d(size);
  for (auto &b : d) b = uint8_t(rng() % 16);
  for (uint64_t at = 0; at + ROW_LEN + 1 <= size; at += ROW_LEN + 1) d[at] = uint8_t(rng() % 5);
  return d;
}

// The plain algorithm, one move of the remainder per row.
int plain_unfilter(uint8_t *buf, uint64_t len, int row_len) {
  const uint64_t r = uint64_t(row_len);
  const uint64_t rows = len / (r + 1);
  for (uint64_t i = 0; i < rows; i++) {
    const uint64_t at = i * r;
    const int type = buf[at];
    if (type > 4) return -1;
    memmove(buf + at, buf + at + 1, len - at - 1);
    uint8_t *row = buf + at;
    const uint8_t *up = i ? buf + at - r : nullptr;
    for (uint64_t j = 0; j < r; j++) {
      const int a = j ? row[j - 1] : 0, b = up ? up[j] : 0, c = up && j ? up[j - 1] : 0;
      int pred = 0;
      if (type == 1)
        pred = a;
      else if (type == 2)
        pred = b;
      else if (type == 3)
        pred = (a + b) / 2;
      else if (type == 4) {
        const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
        pred = (pa <= pb && pa <= pc) ? a : pb <= pc ? b : c;
      }
      row[j] = uint8_t(row[j] + pred);
    }
  }
  return 0;
}

// Median ns per byte of fn over reps runs on fresh copies of src.
template <class F>
double ns_per_byte(const bytes &src, int reps, F fn) {
  std::vector<double> t;
  bytes work(src.size());
  for (int r = 0; r < reps; r++) {
    memcpy(work.data(), src.data(), src.size());
    const double t0 = now_s();
    if (fn(work.data(), uint64_t(work.size()), ROW_LEN) != 0) {
      fprintf(stderr, "unfilter failed\n");
      exit(1);
    }
    t.push_back(now_s() - t0);
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2] * 1e9 / double(src.size());
}

// ---- The image pipeline's row kernel, copied as the rival ----
namespace pipeline_copy {

inline int paeth(int a, int b, int c) {
  int pb_c = b - c, pa_c = a - c;
  int pa = abs(pb_c), pb = abs(pa_c), pc = abs(pb_c + pa_c);
  int ab = pb < pa ? b : a;
  int dab = pb < pa ? pb : pa;
  return pc < dab ? c : ab;
}

template <int pixel_bytes, bool use_paeth>
void unfilter_pixels(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t r) {
  int a[pixel_bytes], c[pixel_bytes];
  for (int k = 0; k < pixel_bytes; k++) {
    a[k] = out[k];
    c[k] = up[k];
  }
  for (uint64_t i = pixel_bytes; i + pixel_bytes <= r; i += pixel_bytes) {
    for (int k = 0; k < pixel_bytes; k++) {
      int b = up[i + k];
      int pred = use_paeth ? paeth(a[k], b, c[k]) : (a[k] + b) >> 1;
      int v = (in[i + k] + pred) & 0xFF;
      out[i + k] = (uint8_t)v;
      a[k] = v;
      c[k] = b;
    }
  }
}

template <bool use_paeth>
bool unfilter_fast(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t r, uint64_t bpp) {
  if (r % bpp != 0) return false;
  switch (bpp) {
    case 1:
      unfilter_pixels<1, use_paeth>(in, out, up, r);
      return true;
    case 2:
      unfilter_pixels<2, use_paeth>(in, out, up, r);
      return true;
    case 3:
      unfilter_pixels<3, use_paeth>(in, out, up, r);
      return true;
    case 4:
      unfilter_pixels<4, use_paeth>(in, out, up, r);
      return true;
    case 6:
      unfilter_pixels<6, use_paeth>(in, out, up, r);
      return true;
    case 8:
      unfilter_pixels<8, use_paeth>(in, out, up, r);
      return true;
    default:
      return false;
  }
}

// Not inlined into the timing loop: in the pipeline it is called with the
// row length and pixel width known only at run time, as ours is.
__attribute__((noinline)) void unfilter_row(uint8_t type, const uint8_t *in, uint8_t *out,
                                            const uint8_t *up, uint64_t r, uint64_t bpp) {
  uint64_t head = bpp < r ? bpp : r;
  uint64_t i;
  switch (type) {
    case 1:
      memmove(out, in, head);
      for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + out[i - bpp]);
      return;
    case 2:
      if (!up) break;
      for (i = 0; i < r; i++) out[i] = (uint8_t)(in[i] + up[i]);
      return;
    case 3:
      if (!up) {
        memmove(out, in, head);
        for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + (out[i - bpp] >> 1));
      } else {
        for (i = 0; i < head; i++) out[i] = (uint8_t)(in[i] + (up[i] >> 1));
        if (unfilter_fast<false>(in, out, up, r, bpp)) return;
        for (; i < r; i++) out[i] = (uint8_t)(in[i] + ((out[i - bpp] + up[i]) >> 1));
      }
      return;
    case 4:
      if (!up) {
        memmove(out, in, head);
        for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + out[i - bpp]);
      } else {
        for (i = 0; i < head; i++) out[i] = (uint8_t)(in[i] + up[i]);
        if (unfilter_fast<true>(in, out, up, r, bpp)) return;
        for (; i < r; i++) out[i] = (uint8_t)(in[i] + paeth(out[i - bpp], up[i], up[i - bpp]));
      }
      return;
    default:
      break;
  }
  memmove(out, in, r);
}

}  // namespace pipeline_copy

constexpr uint64_t KERNEL_ROW = 4200;
constexpr uint64_t KERNEL_ROWS = 2400;  // about 10 MB

// Rows of one filter type, each led by its type byte.
bytes typed_rows(int type) {
  std::mt19937 rng(17 + unsigned(type));
  bytes d(KERNEL_ROWS * (KERNEL_ROW + 1));
  for (auto &b : d) b = uint8_t(rng() % 16);
  for (uint64_t y = 0; y < KERNEL_ROWS; y++) d[y * (KERNEL_ROW + 1)] = uint8_t(type);
  return d;
}

// Runs one kernel over all rows, packed in place as the pipeline's
// predictor reversal does (row y from y * (R + 1) + 1 to y * R); returns
// the seconds taken and leaves the rows in work.
template <class F>
double kernel_run(const bytes &src, bytes *work, F row_fn) {
  work->assign(src.begin(), src.end());
  const double t0 = now_s();
  for (uint64_t y = 0; y < KERNEL_ROWS; y++) {
    const uint8_t *in = work->data() + y * (KERNEL_ROW + 1);
    uint8_t *out = work->data() + y * KERNEL_ROW;
    row_fn(in[0], in + 1, out, y ? out - KERNEL_ROW : nullptr);
  }
  const double t = now_s() - t0;
  work->resize(KERNEL_ROWS * KERNEL_ROW);
  return t;
}

// Median ns per byte of two kernels, run in alternation so that both see
// the same machine; false when their results differ.
template <class F, class G>
bool kernel_pair(const bytes &src, int reps, F f, G g, double *ns_f, double *ns_g) {
  std::vector<double> tf, tg;
  bytes a, b;
  for (int r = 0; r < reps; r++) {
    tf.push_back(kernel_run(src, &a, f));
    tg.push_back(kernel_run(src, &b, g));
    if (a != b) return false;
  }
  std::sort(tf.begin(), tf.end());
  std::sort(tg.begin(), tg.end());
  const double n = double(KERNEL_ROWS * KERNEL_ROW);
  *ns_f = tf[tf.size() / 2] * 1e9 / n;
  *ns_g = tg[tg.size() / 2] * 1e9 / n;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  const bytes mb1 = filtered_rows(1000000), mb10 = filtered_rows(10000000),
              mb100 = filtered_rows(100000000);
  {
    // Same bytes from both on the same input.
    bytes a = mb1, b = mb1;
    inflate_png_unfilter(a.data(), a.size(), ROW_LEN);
    plain_unfilter(b.data(), b.size(), ROW_LEN);
    if (a != b) {
      fprintf(stderr, "results differ\n");
      return 1;
    }
  }
  const double ours10 = ns_per_byte(mb10, reps, inflate_png_unfilter);
  const double ours100 = ns_per_byte(mb100, reps, inflate_png_unfilter);
  const double plain1 = ns_per_byte(mb1, reps, plain_unfilter);
  const double plain10 = ns_per_byte(mb10, reps, plain_unfilter);
  printf("%-26s %10s %10s %10s\n", "rows of 4000 bytes", "1 MB", "10 MB", "100 MB");
  printf("%-26s %10s %10.2f %10.2f  ns/byte (100 MB / 10 MB: %.2f)\n", "inflate_png_unfilter", "",
         ours10, ours100, ours100 / ours10);
  printf("%-26s %10.2f %10.2f %10s  ns/byte (10 MB / 1 MB: %.2f)\n", "move per row (plain)", plain1,
         plain10, "", plain10 / plain1);
  printf("at 10 MB: plain / ours = %.1f (median of %d runs)\n", plain10 / ours10, reps);

  printf("\nrow kernel, 4200-byte rows, ns/byte: ours | pipeline copy (pipeline / ours)\n");
  printf("%-4s %-24s %-24s %-24s %-24s\n", "bpp", "Sub", "Up", "Average", "Paeth");
  const bytes typed[4] = {typed_rows(1), typed_rows(2), typed_rows(3), typed_rows(4)};
  for (int bpp = 1; bpp <= 8; bpp++) {
    printf("%-4d", bpp);
    for (int k = 0; k < 4; k++) {
      double ours = 0, theirs = 0;
      const bool same = kernel_pair(
          typed[k], reps,
          [bpp](int type, const uint8_t *in, uint8_t *out, const uint8_t *up) {
            codec_png_unfilter_row(type, in, out, up, KERNEL_ROW, bpp);
          },
          [bpp](int type, const uint8_t *in, uint8_t *out, const uint8_t *up) {
            pipeline_copy::unfilter_row(uint8_t(type), in, out, up, KERNEL_ROW, uint64_t(bpp));
          },
          &ours, &theirs);
      if (!same) {
        fprintf(stderr, "kernels differ at bpp %d type %d\n", bpp, k + 1);
        return 1;
      }
      char cell[64];
      snprintf(cell, sizeof cell, "%.2f | %.2f (%.2f)", ours, theirs, theirs / ours);
      printf(" %-24s", cell);
    }
    printf("\n");
  }
  return 0;
}
