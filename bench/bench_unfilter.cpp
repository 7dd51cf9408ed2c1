// PNG predictor reversal: cost per byte at 10 MB and 100 MB of filtered
// rows (4000-byte rows, filter types 0..4 mixed), against the plain
// algorithm that moves the rest of the buffer over each row's filter-type
// byte (at 1 MB and 10 MB, where its cost per byte grows with the size).
// Medians of several runs; each run starts from a fresh copy of the rows.
//
// Usage: bench_unfilter [repetitions]
#include "codec/inflate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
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
  return 0;
}
