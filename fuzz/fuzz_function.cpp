// PDF functions from arbitrary bytes: the first byte picks a type 4 program
// (the rest is its text) or a type 0 table (a header of shape bytes, the
// rest its samples), optionally stitched. Every call must give 0 or -1; a
// failure to build must say why; a success must respect the Range; a table
// built for one input must equal direct evaluation.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extract/function.h"

namespace {

// Bytes read in order; zeros once they run out.
struct reader {
  const uint8_t *p;
  size_t n, at;
  uint8_t byte() { return at < n ? p[at++] : 0; }
  float unit() { return byte() / 255.0f; }
};

void check_outputs(const fn_function *f, const float *out) {
  for (int j = 0; j < f->n; j++) {
    if (!std::isfinite(out[j])) abort();
    if (f->has_range && (out[j] < f->range[2 * j] || out[j] > f->range[2 * j + 1])) abort();
  }
}

void exercise(const fn_function *f, reader *r) {
  float in[fn_max_io], out[fn_max_io];
  for (int k = 0; k < 6; k++) {
    for (int i = 0; i < f->m; i++) in[i] = (r->unit() - 0.25f) * 3;
    const int rc = fn_eval(f, in, f->m, out, f->n);
    if (rc == 0)
      check_outputs(f, out);
    else if (rc != -1)
      abort();
  }
  if (f->m != 1) return;
  uint8_t lut[256 * fn_max_io];
  const float d0 = r->unit(), d1 = r->unit();
  if (fn_build_lut8(f, f->n, lut, d0, d1) != 0) return;
  for (int t = 0; t < 256; t += 51) {
    const float x = float(double(d0) + t * (double(d1) - d0) / 255);
    if (fn_eval(f, &x, 1, out, f->n) != 0) abort();  // the table said it succeeds
    for (int j = 0; j < f->n; j++) {
      const float v = out[j] < 0 ? 0 : out[j] > 1 ? 1 : out[j];
      if (lut[t * f->n + j] != uint8_t(int(double(v) * 255 + 0.5))) abort();
    }
  }
}

// A type 0 record from a header of shape bytes and the remaining samples.
int build_sampled(fn_function *f, reader *r, pdf_error *err) {
  static constexpr int k_bits[8] = {1, 2, 4, 8, 12, 16, 24, 32};  // index: a byte's low 3 bits
  const int m = 1 + r->byte() % 3, n = 1 + r->byte() % 4, bits = k_bits[r->byte() % 8];
  int size[fn_max_io];
  float domain[2 * fn_max_io], range[2 * fn_max_io], encode[2 * fn_max_io], decode[2 * fn_max_io];
  for (int i = 0; i < m; i++) {
    size[i] = 1 + r->byte() % 6;
    domain[2 * i] = -r->unit();
    domain[2 * i + 1] = r->unit();
    encode[2 * i] = r->unit() * 6 - 1;
    encode[2 * i + 1] = r->unit() * 6 - 1;
  }
  for (int j = 0; j < n; j++) {
    range[2 * j] = -r->unit();
    range[2 * j + 1] = r->unit() * 2;
    decode[2 * j] = r->unit() * 2 - 1;
    decode[2 * j + 1] = r->unit() * 2 - 1;
  }
  const bool defaults = r->byte() & 1;
  return fn_init_sampled(f, m, n, domain, range, size, bits, defaults ? nullptr : encode,
                         defaults ? nullptr : decode, r->p + r->at, r->n - r->at, err);
}

// A type 4 record with the remaining bytes as its program.
int build_postscript(fn_function *f, reader *r, pdf_error *err) {
  const int m = 1 + r->byte() % 3, n = 1 + r->byte() % 4;
  float domain[2 * fn_max_io], range[2 * fn_max_io];
  for (int i = 0; i < m; i++) {
    domain[2 * i] = -r->unit() * 4;
    domain[2 * i + 1] = r->unit() * 4;
  }
  for (int j = 0; j < n; j++) {
    range[2 * j] = -r->unit() * 100;
    range[2 * j + 1] = r->unit() * 100;
  }
  const char *text = reinterpret_cast<const char *>(r->p + r->at);
  const size_t len = r->n - r->at;
  r->at = r->n;
  return fn_init_postscript(f, m, n, domain, range, text, len, err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader r = {data, size, 0};
  const uint8_t mode = r.byte();
  pdf_error err = {};
  fn_function f;
  fn_init(&f);
  int rc;
  if (mode & 2) {
    // Stitched: three pieces of one input around the leaf built below.
    const float domain[2] = {0, 1}, bounds[2] = {r.unit(), r.unit()};
    const float encode[6] = {0, 1, 1, 0, r.unit(), r.unit()};
    rc = fn_init_stitching(&f, 3, domain, bounds, encode, &err);
    if (rc == 0) {
      const float d01[2] = {0, 1}, c0 = r.unit(), c1 = r.unit();
      fn_init_exponential(&f.pieces[0], 1, d01, &c0, &c1, 1 + r.byte() % 4, nullptr, nullptr);
      fn_init_exponential(&f.pieces[1], 1, d01, &c1, &c0, 0.5f, nullptr, nullptr);
      fn_function *leaf = &f.pieces[2];
      rc = (mode & 1) ? build_postscript(leaf, &r, &err) : build_sampled(leaf, &r, &err);
      if (rc == 0 && leaf->m != 1) rc = -1;
      f.n = 1;
      if (rc == 0) {
        // The exponential pieces have one output: stitch only a match.
        if (leaf->n != 1) rc = -1;
      }
    }
  } else {
    rc = (mode & 1) ? build_postscript(&f, &r, &err) : build_sampled(&f, &r, &err);
  }
  if (rc != 0 && rc != -1) abort();
  if (rc == -1 && err.text[0] == 0 && !(mode & 2)) abort();  // a failure says why
  if (rc == 0) {
    if (fn_check(&f, &err) == 0) {
      reader again = {data, size, 1};  // inputs from the same bytes
      exercise(&f, &again);
    }
  }
  fn_free(&f);
  return 0;
}
