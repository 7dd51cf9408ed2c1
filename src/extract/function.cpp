// function: PDF functions, the tint transforms of Separation and DeviceN
// colour spaces: their records, the check of a whole tree, and evaluation.
//
// Every type maps m inputs to n outputs; inputs are clipped to /Domain
// first and outputs to /Range last (required for types 0 and 4).
//   Type 0 (sampled): each input is mapped by its /Encode pair from the
//     Domain onto sample coordinates 0..Size-1 and clipped there; the 2^d
//     sample points around it (d the coordinates that are not whole) are
//     weighted multilinearly, and the raw result (0..2^bits-1) is mapped by
//     /Decode. Sample points run with the first input fastest, n values to a
//     point, packed with no padding; 12-, 24- and 32-bit values big-endian.
//   Type 2 (exponential): c0 + x^N (c1 - c0), one input.
//   Type 3 (stitching): /Bounds cut the Domain into k intervals; the one
//     holding x is mapped by its /Encode pair onto the input of its piece.
//   Type 4 (PostScript calculator): compiled and run by function_ps.cpp;
//     this file owns the compiled operations and dispatches to them.
// Every evaluation re-checks each record it visits (node_ok), so a damaged
// record fails with -1 instead of being trusted.
//
// Format corners relied on: type 3 intervals are half-open, [Bounds(i-1),
// Bounds(i)), except the last (closed) and the first when Bounds0 equals
// Domain0; a type 2 exponent must be defined on the whole Domain.
#include "extract/function.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "extract/function_ps.h"

// ---- small pieces ---------------------------------------------------------

// PDF's Interpolate: x from [x0, x1] onto [y0, y1]; y0 for an empty
// source interval.
static double interpolate(double x, double x0, double x1, double y0, double y1) {
  if (x1 == x0) return y0;
  // Works in either direction: a descending target such as /Encode 1 0 gives a negative slope.
  // Example: x = 0.25 from [0, 1] onto [0, 255] gives 63.75.
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// A count of 0 passes without touching v. check_tree relies on this for a stitching function of
// one piece, whose bounds may be null and are asked for k - 1 = 0 values.
static bool finite_all(const float *v, int count) {
  for (int i = 0; i < count; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Pairs finite, each with min <= max.
static bool pairs_ok(const float *v, int pairs) {
  // Finiteness is tested explicitly because comparisons with NaN are false, so min > max alone
  // would let NaN through. Equal ends pass; interpolate copes with such an empty interval.
  for (int i = 0; i < pairs; i++)
    if (!std::isfinite(v[2 * i]) || !std::isfinite(v[2 * i + 1]) || v[2 * i] > v[2 * i + 1])
      return false;
  return true;
}

// read_sample depends on this list: its default branch assumes a width of 1, 2 or 4, which fits
// inside one byte.
static bool bits_ok(int bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16 ||
         bits == 24 || bits == 32;
}

// Frees what f owns, leaving the pointers null.
static void release_owned(fn_function *f) {
  // Recurses through fn_free, so all k pieces must have been initialised before k is set. The
  // samples pointer is left out on purpose: the table belongs to whoever passed it to
  // fn_init_sampled.
  if (f->pieces) {
    for (int i = 0; i < f->k; i++) fn_free(&f->pieces[i]);
    free(f->pieces);
  }
  free(f->bounds);
  free(f->stitch_encode);
  free(f->ops);
  // Null pointers and zero counts make a second release harmless and let fn_compile_postscript
  // refill the same record.
  f->pieces = nullptr;
  f->bounds = nullptr;
  f->stitch_encode = nullptr;
  f->ops = nullptr;
  f->k = 0;
  f->n_ops = 0;
}

// ---- building -------------------------------------------------------------

void fn_init(fn_function *f) {
  // Overwrites the record without freeing anything, so it suits raw memory or a record that owns
  // nothing. For one that may hold pieces or operations use fn_free, or they leak.
  if (!f) return;
  memset(f, 0, sizeof *f);
  f->type = fn_type_none;
  f->exponent = 1;
  f->order = 1;
}

// Releases the subtree, then returns f to its initial state. With m at 0 the record then fails
// node_ok, and freeing it again does nothing. The record itself is not freed, since pieces live
// inside their parent's array.
void fn_free(fn_function *f) {
  if (!f) return;
  release_owned(f);
  fn_init(f);
}

// Checks of one record that cost at most O(m + n): run by fn_check and again
// by every evaluation, so that a record is never trusted. The data offsets
// of a type 0 table are in bounds once this passes.
static bool node_ok(const fn_function *f, pdf_error *err) {
  // Has to come first: the loops and array checks below run up to m and n.
  if (f->m < 1 || f->m > fn_max_io || f->n < 1 || f->n > fn_max_io) {
    pdf_error_set(err, pdf_err_malformed, "function of %d inputs and %d outputs (1 to %d each)",
                  f->m, f->n, fn_max_io);
    return false;
  }
  if (!pairs_ok(f->domain, f->m)) {
    pdf_error_set(err, pdf_err_malformed, "function /Domain not finite or with min > max");
    return false;
  }
  if (f->has_range && !pairs_ok(f->range, f->n)) {
    pdf_error_set(err, pdf_err_malformed, "function /Range not finite or with min > max");
    return false;
  }
  switch (f->type) {
    case fn_type_sampled: {
      if (!f->has_range) {
        pdf_error_set(err, pdf_err_malformed, "sampled function without /Range");
        return false;
      }
      if (!bits_ok(f->bits)) {
        pdf_error_set(err, pdf_err_malformed, "sampled function with /BitsPerSample %d", f->bits);
        return false;
      }
      // Starting from n makes the product the number of stored values, not of sample points: sizes
      // 16 and 16 with n = 3 give 768.
      uint64_t values = uint64_t(f->n);
      int interp = 0;
      for (int i = 0; i < f->m; i++) {
        // Each size is capped before the multiplication and the product right after it, which is
        // what keeps the next multiplication from overflowing.
        if (f->size[i] < 1 || uint64_t(f->size[i]) > fn_max_samples) {
          pdf_error_set(err, pdf_err_malformed, "sampled function /Size %d", f->size[i]);
          return false;
        }
        values *= uint64_t(f->size[i]);  // both factors <= 2^24: no overflow
        if (values > fn_max_samples) {
          pdf_error_set(err, pdf_err_malformed, "sampled function of more than %llu values",
                        (unsigned long long)fn_max_samples);
          return false;
        }
        // An input with a single sample always clips to coordinate 0 and needs no interpolation,
        // so it does not count. This total bounds d in eval_sampled, and with it the 2^d corners
        // visited.
        if (f->size[i] > 1) interp++;
      }
      if (interp > fn_max_interp_dims) {
        pdf_error_set(err, pdf_err_malformed,
                      "sampled function interpolating over %d inputs (at most %d)", interp,
                      fn_max_interp_dims);
        return false;
      }
      // Rounds up to whole bytes over the entire packed table: 5 values of 12 bits are 60 bits,
      // hence 8 bytes.
      const uint64_t need = (values * uint64_t(f->bits) + 7) / 8;  // <= 2^27
      if (!f->samples || f->samples_len < need) {
        pdf_error_set(err, pdf_err_malformed, "sampled function needs %llu bytes, has %llu",
                      (unsigned long long)need,
                      (unsigned long long)(f->samples ? f->samples_len : 0));
        return false;
      }
      if (!finite_all(f->encode, 2 * f->m) || !finite_all(f->decode, 2 * f->n)) {
        pdf_error_set(err, pdf_err_malformed, "sampled function /Encode or /Decode not finite");
        return false;
      }
      return true;
    }
    case fn_type_exponential:
      if (f->m != 1) {
        pdf_error_set(err, pdf_err_malformed, "exponential function of %d inputs", f->m);
        return false;
      }
      // Whether the exponent suits the domain is tested in check_tree, not here; evaluation
      // catches a bad power by its non-finite result.
      if (!std::isfinite(f->exponent) || !finite_all(f->c0, f->n) || !finite_all(f->c1, f->n)) {
        pdf_error_set(err, pdf_err_malformed, "exponential function /C0, /C1 or /N not finite");
        return false;
      }
      return true;
    case fn_type_stitching:
      if (f->m != 1) {
        pdf_error_set(err, pdf_err_malformed, "stitching function of %d inputs", f->m);
        return false;
      }
      // Only the counts and pointers are looked at, to keep the cost constant. The contents of
      // bounds and stitch_encode are left to check_tree, and each piece is checked when it is
      // visited. One piece needs no bounds.
      if (f->k < 1 || f->k > fn_max_pieces || !f->pieces || !f->stitch_encode ||
          (f->k > 1 && !f->bounds)) {
        pdf_error_set(err, pdf_err_malformed, "stitching function of %d pieces (1 to %d)", f->k,
                      fn_max_pieces);
        return false;
      }
      return true;
    case fn_type_postscript:
      if (!f->has_range) {
        pdf_error_set(err, pdf_err_malformed, "PostScript function without /Range");
        return false;
      }
      if (!f->ops || f->n_ops < 0 || f->n_ops > fn_max_ops) {
        pdf_error_set(err, pdf_err_malformed, "PostScript function not compiled");
        return false;
      }
      return true;
    default:
      pdf_error_set(err, pdf_err_malformed, "function of type %d", f->type);
      return false;
  }
}

// Copies the small arrays but keeps the caller's samples pointer, so the table must outlive f.
// Whatever f held before is overwritten, not freed. On failure f is left in its initial state.
int fn_init_sampled(fn_function *f, int m, int n, const float *domain, const float *range,
                    const int *size, int bits, const float *encode, const float *decode,
                    const uint8_t *samples, uint64_t samples_len, pdf_error *err) {
  if (!f) return -1;
  fn_init(f);
  if (m < 1 || m > fn_max_io || n < 1 || n > fn_max_io || !domain || !range || !size) {
    pdf_error_set(err, pdf_err_malformed,
                  "sampled function of %d inputs and %d outputs without its arrays", m, n);
    return -1;
  }
  f->type = fn_type_sampled;
  f->m = m;
  f->n = n;
  f->bits = bits;
  f->has_range = 1;
  memcpy(f->domain, domain, sizeof(float) * 2 * size_t(m));
  memcpy(f->range, range, sizeof(float) * 2 * size_t(n));
  memcpy(f->size, size, sizeof(int) * size_t(m));
  // The default /Encode maps the domain onto the whole sample grid: a size of 4 gives 0..3.
  for (int i = 0; i < m; i++) {
    f->encode[2 * i] = encode ? encode[2 * i] : 0;
    f->encode[2 * i + 1] = encode ? encode[2 * i + 1] : float(size[i] - 1);
  }
  // Without /Decode, raw samples are spread over /Range.
  memcpy(f->decode, decode ? decode : range, sizeof(float) * 2 * size_t(n));
  f->samples = samples;
  f->samples_len = samples_len;
  // Validates the assembled record, including the table length. Plain fn_init is enough to undo
  // it, as a sampled record owns no memory.
  if (!node_ok(f, err)) {
    fn_init(f);
    return -1;
  }
  return 0;
}

// With both c0 and c1 absent only one output is accepted, and the defaults 0 and 1 reduce the
// function to x^N. A clash between exponent and domain is not reported here but by fn_check.
int fn_init_exponential(fn_function *f, int n, const float *domain, const float *c0,
                        const float *c1, float exponent, const float *range, pdf_error *err) {
  if (!f) return -1;
  fn_init(f);
  if (n < 1 || n > fn_max_io || !domain || (!c0 && !c1 && n != 1)) {
    pdf_error_set(err, pdf_err_malformed, "exponential function of %d outputs", n);
    return -1;
  }
  f->type = fn_type_exponential;
  f->m = 1;
  f->n = n;
  f->domain[0] = domain[0];
  f->domain[1] = domain[1];
  for (int j = 0; j < n; j++) {
    f->c0[j] = c0 ? c0[j] : 0;
    f->c1[j] = c1 ? c1[j] : 1;
  }
  f->exponent = exponent;
  if (range) {
    f->has_range = 1;
    memcpy(f->range, range, sizeof(float) * 2 * size_t(n));
  }
  if (!node_ok(f, err)) {
    fn_init(f);
    return -1;
  }
  return 0;
}

// Allocates the node and leaves its pieces as empty records for the caller to fill in. Success
// therefore doesn't mean the tree can be evaluated: fn_check has to run after the pieces are
// built. fn_free on f releases the pieces too.
int fn_init_stitching(fn_function *f, int k, const float *domain, const float *bounds,
                      const float *encode, pdf_error *err) {
  if (!f) return -1;
  fn_init(f);
  if (k < 1 || k > fn_max_pieces || !domain || !encode || (k > 1 && !bounds)) {
    pdf_error_set(err, pdf_err_malformed,
                  "stitching function of %d pieces (1 to %d) without its arrays", k, fn_max_pieces);
    return -1;
  }
  f->pieces = static_cast<fn_function *>(malloc(sizeof(fn_function) * size_t(k)));
  f->stitch_encode = static_cast<float *>(malloc(sizeof(float) * 2 * size_t(k)));
  // Allocating k floats, not k - 1, avoids malloc(0) for a single piece; that may return null and
  // would be taken for lack of memory.
  f->bounds = static_cast<float *>(malloc(sizeof(float) * size_t(k)));  // k - 1 used
  // free accepts null, so one path handles any mix of failed allocations. The fn_init after it
  // clears the stale pointers so that a later fn_free does not free them twice.
  if (!f->pieces || !f->stitch_encode || !f->bounds) {
    free(f->pieces);
    free(f->stitch_encode);
    free(f->bounds);
    fn_init(f);
    pdf_error_set(err, pdf_err_malformed, "out of memory for a stitching function of %d pieces", k);
    return -1;
  }
  // Must precede setting f->k, because release_owned walks k pieces and would otherwise free
  // garbage pointers.
  for (int i = 0; i < k; i++) fn_init(&f->pieces[i]);
  memcpy(f->stitch_encode, encode, sizeof(float) * 2 * size_t(k));
  if (k > 1) memcpy(f->bounds, bounds, sizeof(float) * size_t(k - 1));
  f->type = fn_type_stitching;
  f->k = k;
  f->m = 1;
  f->n = 1;  // the loader sets the pieces' count
  f->domain[0] = domain[0];
  f->domain[1] = domain[1];
  return 0;
}

// Whole-tree check below f at stitching level depth; *nodes counts records.
static int check_tree(const fn_function *f, int depth, int *nodes, pdf_error *err) {
  // The counter is shared by the whole recursion, so it limits total work even where the tree is
  // wide and not deep.
  if (++*nodes > fn_max_nodes) {
    pdf_error_set(err, pdf_err_malformed, "function tree of more than %d records", fn_max_nodes);
    return -1;
  }
  // Also guarantees that pieces, stitch_encode and, for k > 1, bounds are present before they are
  // read below.
  if (!node_ok(f, err)) return -1;
  if (f->type == fn_type_exponential) {
    const double e = f->exponent, lo = f->domain[0], hi = f->domain[1];
    // A negative base with a fractional exponent has no real result: pow(-1, 0.5) is NaN.
    if (e != std::floor(e) && lo < 0) {
      pdf_error_set(err, pdf_err_malformed,
                    "exponential function: non-integer /N over a negative /Domain");
      return -1;
    }
    // Zero to a negative power is infinite, so a domain that touches or spans 0 is refused.
    if (e < 0 && lo <= 0 && hi >= 0) {
      pdf_error_set(err, pdf_err_malformed,
                    "exponential function: negative /N over a /Domain holding 0");
      return -1;
    }
  }
  if (f->type != fn_type_stitching) return 0;
  // The root is depth 0 and only stitching nodes are limited, so a leaf may still sit at depth
  // fn_max_depth. eval_stitching applies the same limit.
  if (depth >= fn_max_depth) {
    pdf_error_set(err, pdf_err_malformed, "stitching functions nested deeper than %d",
                  fn_max_depth);
    return -1;
  }
  if (!finite_all(f->stitch_encode, 2 * f->k) || !finite_all(f->bounds, f->k - 1)) {
    pdf_error_set(err, pdf_err_malformed, "stitching function /Bounds or /Encode not finite");
    return -1;
  }
  // Bounds may repeat but not decrease. With bounds 0.5, 0.5 in a domain 0..1 the middle piece is
  // empty, and x = 0.5 goes to the third.
  float prev = f->domain[0];
  for (int i = 0; i + 1 < f->k; i++) {
    if (f->bounds[i] < prev || f->bounds[i] > f->domain[1]) {
      pdf_error_set(err, pdf_err_malformed,
                    "stitching function /Bounds not increasing inside the /Domain");
      return -1;
    }
    prev = f->bounds[i];
  }
  for (int i = 0; i < f->k; i++) {
    const fn_function *p = &f->pieces[i];
    // eval_stitching hands a piece one input and the parent's own output array, so both counts
    // must agree.
    if (p->m != 1 || p->n != f->n) {
      pdf_error_set(err, pdf_err_malformed,
                    "stitching function piece %d of %d inputs and %d outputs (1, %d)", i, p->m,
                    p->n, f->n);
      return -1;
    }
    if (check_tree(p, depth + 1, nodes, err) != 0) return -1;
  }
  return 0;
}

// Meant to run once over a finished tree, before evaluation. It covers what node_ok leaves out:
// bounds order, finite stitching values, exponent against domain, and the node limit.
int fn_check(const fn_function *f, pdf_error *err) {
  if (!f) {
    pdf_error_set(err, pdf_err_malformed, "no function");
    return -1;
  }
  int nodes = 0;
  return check_tree(f, 0, &nodes, err);
}

// ---- type 0 ---------------------------------------------------------------

// Sample value number idx of the table (bounds checked by node_ok).
static uint32_t read_sample(const uint8_t *p, uint64_t idx, int bits) {
  switch (bits) {
    case 8:
      return p[idx];
    case 16:
      return uint32_t(p[2 * idx]) << 8 | p[2 * idx + 1];
    case 24:
      return uint32_t(p[3 * idx]) << 16 | uint32_t(p[3 * idx + 1]) << 8 | p[3 * idx + 2];
    case 32:
      return uint32_t(p[4 * idx]) << 24 | uint32_t(p[4 * idx + 1]) << 16 |
             uint32_t(p[4 * idx + 2]) << 8 | p[4 * idx + 3];
    case 12: {
      // Two samples share three bytes. Index 2 starts at byte 3 and takes it whole plus the high
      // half of byte 4; index 3 starts at byte 4 and takes its low half plus byte 5.
      const uint64_t at = idx * 12 / 8;
      if ((idx & 1) == 0) return uint32_t(p[at]) << 4 | p[at + 1] >> 4;
      return uint32_t(p[at] & 0x0F) << 8 | p[at + 1];
    }
    default: {  // 1, 2, 4: inside one byte
      const uint64_t bit = idx * uint64_t(bits);
      // The first sample sits in the highest bits. For 2-bit samples, index 5 is bit 10: byte 1,
      // shift 8 - 2 - 2 = 4.
      const unsigned shift = 8 - unsigned(bits) - unsigned(bit & 7);
      return (p[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

// Finds the grid cell holding the input, then sums its corners by weight. Needs a record that
// passed node_ok, since samples are read without further bounds checks.
static int eval_sampled(const fn_function *f, const double *in, double *out) {
  const int m = f->m, n = f->n;
  uint64_t base = 0, stride = 1;
  uint64_t dim_stride[fn_max_io];  // point stride of each interpolated input
  double frac[fn_max_io];
  int d = 0;
  for (int i = 0; i < m; i++) {
    const double x = fn_clip(in[i], f->domain[2 * i], f->domain[2 * i + 1]);
    const double last = double(f->size[i] - 1);
    double e = interpolate(x, f->domain[2 * i], f->domain[2 * i + 1], f->encode[2 * i],
                           f->encode[2 * i + 1]);
    e = fn_clip(e, 0, last);
    const double cell = std::floor(e);  // at the last point e == cell: nothing above it
    // Stride is 1 for the first input and grows by each size, which makes the first input run
    // fastest. With sizes 4 and 3, point (2, 1) is 2 + 1 * 4 = 6.
    base += uint64_t(cell) * stride;
    // A whole coordinate would give its upper neighbour weight 0. Skipping it halves the corners
    // and avoids reading past the last point.
    if (e > cell) {
      if (d >= fn_max_interp_dims) return -1;
      dim_stride[d] = stride;
      frac[d++] = e - cell;
    }
    stride *= uint64_t(f->size[i]);
  }
  double acc[fn_max_io] = {};
  const uint32_t corners = 1u << d;
  // Bit t of c selects the upper or lower neighbour along interpolated input t. For fractions 0.25
  // and 0.5, corner 1 weighs 0.25 * 0.5 = 0.125. The weights sum to 1, and with d = 0 the single
  // corner weighs 1.
  for (uint32_t c = 0; c < corners; c++) {
    double w = 1;
    uint64_t point = base;
    for (int t = 0; t < d; t++) {
      if (c >> t & 1) {
        w *= frac[t];
        point += dim_stride[t];
      } else {
        w *= 1 - frac[t];
      }
    }
    for (int j = 0; j < n; j++)
      acc[j] += w * double(read_sample(f->samples, point * uint64_t(n) + uint64_t(j), f->bits));
  }
  // Computed in double because shifting a 32-bit 1 by 32 is undefined. At 8 bits the maximum is
  // 255, so a raw 51 with /Decode 0 1 becomes 0.2.
  const double max_raw = std::ldexp(1.0, f->bits) - 1;
  for (int j = 0; j < n; j++)
    out[j] = interpolate(acc[j], 0, max_raw, f->decode[2 * j], f->decode[2 * j + 1]);
  return 0;
}

// ---- type 2 ---------------------------------------------------------------

static int eval_exponential(const fn_function *f, const double *in, double *out) {
  const double x = fn_clip(in[0], f->domain[0], f->domain[1]);
  const double p = f->exponent == 1 ? x : std::pow(x, double(f->exponent));
  // Catches overflow, and undefined powers in a record that did not go through fn_check.
  if (!std::isfinite(p)) return -1;
  // Example: c0 = 0.2, c1 = 0.8, N = 2 and x = 0.5 give 0.2 + 0.25 * 0.6 = 0.35.
  for (int j = 0; j < f->n; j++) out[j] = f->c0[j] + p * (double(f->c1[j]) - f->c0[j]);
  return 0;
}

// ---- evaluation -----------------------------------------------------------

static int eval_node(const fn_function *f, const double *in, double *out, int depth);

static int eval_stitching(const fn_function *f, const double *in, double *out, int depth) {
  // Repeated from check_tree so that recursion stays bounded even for a tree that was not checked.
  if (depth >= fn_max_depth) return -1;
  const double d0 = f->domain[0], d1 = f->domain[1];
  const double x = fn_clip(in[0], d0, d1);
  const int k = f->k;
  // The first interval whose upper bound lies above x; any index it gives
  // is in range whatever the bounds hold.
  int lo = 0, hi = k - 1;
  // A bound equal to x moves the search right, which makes intervals half-open. Bounds 0.25, 0.5,
  // 0.75 with x = 0.5 end at piece 2. At the top of the domain, all ordered bounds are <= x and
  // the last piece is chosen.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (f->bounds[mid] <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  int i = lo;
  // The search has already stepped past piece 0 here, since Bounds0 <= x. This single point is
  // given back to it, and interpolate then returns the first /Encode value, its interval being
  // empty.
  if (k > 1 && x == d0 && f->bounds[0] == d0) i = 0;  // [Domain0, Bounds0] closed
  // The outer pieces borrow their missing end from the domain, since bounds holds only the k - 1
  // inner cuts.
  const double a = i == 0 ? d0 : double(f->bounds[i - 1]);
  const double b = i == k - 1 ? d1 : double(f->bounds[i]);
  const fn_function *p = &f->pieces[i];
  // xp is a single value and out is filled up to the parent's n, so a piece with other counts
  // would read or write the wrong number of values.
  if (p->m != 1 || p->n != f->n) return -1;
  const double xp = interpolate(x, a, b, f->stitch_encode[2 * i], f->stitch_encode[2 * i + 1]);
  return eval_node(p, &xp, out, depth + 1);
}

// Common path for every node: check, dispatch, then clip. Since pieces come back through here, a
// piece's /Range applies before its parent's.
static int eval_node(const fn_function *f, const double *in, double *out, int depth) {
  if (!node_ok(f, nullptr)) return -1;
  int rc;
  switch (f->type) {
    case fn_type_sampled:
      rc = eval_sampled(f, in, out);
      break;
    case fn_type_exponential:
      rc = eval_exponential(f, in, out);
      break;
    case fn_type_stitching:
      rc = eval_stitching(f, in, out, depth);
      break;
    // Only PostScript can get here, as node_ok has rejected unknown types.
    default:
      rc = fn_ps_eval(f->ops, f->n_ops, f->domain, in, f->m, out, f->n);
      break;
  }
  if (rc != 0) return -1;
  for (int j = 0; j < f->n; j++) {
    // Tested before clipping, which could otherwise turn an infinity into a plausible range limit.
    if (!std::isfinite(out[j])) return -1;
    if (f->has_range) out[j] = fn_clip(out[j], f->range[2 * j], f->range[2 * j + 1]);
  }
  return 0;
}

// Counts must match the record exactly. Results go through a local array, so out is untouched on
// failure.
int fn_eval(const fn_function *f, const float *in, int n_in, float *out, int n_out) {
  if (!f || !in || !out || n_in != f->m || n_out != f->n || n_in < 1 || n_in > fn_max_io ||
      n_out < 1 || n_out > fn_max_io)
    return -1;
  double x[fn_max_io], y[fn_max_io];
  for (int i = 0; i < n_in; i++) x[i] = in[i];
  if (eval_node(f, x, y, 0) != 0) return -1;
  for (int j = 0; j < n_out; j++) out[j] = float(y[j]);
  return 0;
}

// A relative estimate of one evaluation's work, not a time. It does not validate the record, hence
// the guards for null pieces and non-positive counts.
uint64_t fn_cost(const fn_function *f) {
  if (!f) return 1;
  switch (f->type) {
    case fn_type_postscript:
      return (uint64_t)fn_ps_cost(f->ops, f->n_ops) + 1;
    case fn_type_sampled: {
      // Assumes that as many inputs as allowed are interpolated: m = 2 and n = 3 give 4 * 3 + 1 =
      // 13.
      const int m = f->m < fn_max_interp_dims ? f->m : fn_max_interp_dims;
      return ((uint64_t)1 << (m > 0 ? m : 0)) * (uint64_t)(f->n > 0 ? f->n : 1) + 1;
    }
    case fn_type_stitching: {
      // One evaluation runs a single piece, so the dearest is taken, not the sum.
      uint64_t most = 1;
      for (int i = 0; f->pieces && i < f->k; i++) {
        const uint64_t c = fn_cost(&f->pieces[i]);
        most = c > most ? c : most;
      }
      return most + 1;
    }
    default:
      return (uint64_t)(f->n > 0 ? f->n : 1);
  }
}

// Fills 256 entries of n_out floats each, both ends included: over 0..1, entry 51 is at 0.2. On
// failure the entries already written stay, so the table should be used only when 0 is returned.
int fn_build_lut_f(const fn_function *f, int n_out, float *lut, float d0, float d1) {
  if (!f || !lut || f->m != 1 || n_out != f->n) return -1;
  for (int t = 0; t < 256; t++) {
    const float x = float(double(d0) + t * (double(d1) - d0) / 255);
    if (fn_eval(f, &x, 1, lut + t * n_out, n_out) != 0) return -1;
  }
  return 0;
}

int fn_build_lut8(const fn_function *f, int n_out, uint8_t *lut, float d0, float d1) {
  if (!f || !lut || f->m != 1 || n_out != f->n) return -1;
  for (int t = 0; t < 256; t++) {
    const float x = float(double(d0) + t * (double(d1) - d0) / 255);
    float y[fn_max_io];
    if (fn_eval(f, &x, 1, y, n_out) != 0) return -1;
    // Clipping comes before the conversion, as values outside 0..1 would wrap in uint8_t. Adding
    // 0.5 rounds to nearest: 0.5 becomes 128.
    for (int j = 0; j < n_out; j++)
      lut[t * n_out + j] = uint8_t(int(fn_clip(y[j], 0, 1) * 255 + 0.5));
  }
  return 0;
}

// ---- type 4 ---------------------------------------------------------------

int fn_compile_postscript(const char *text, size_t len, fn_function *f, pdf_error *err) {
  // Expects an initialised record, since the old contents are released. It sets only the type and
  // operations; the caller supplies m, n, domain and range, without which node_ok fails.
  if (!f || (!text && len > 0)) {
    pdf_error_set(err, pdf_err_malformed, "PostScript function: no text");
    return -1;
  }
  fn_op *ops = nullptr;
  int n_ops = 0;
  if (fn_ps_compile(text, len, &ops, &n_ops, err) != 0) return -1;
  // Comes after compilation has succeeded, so a syntax error leaves f as it was. From here f owns
  // ops, and release_owned frees it.
  release_owned(f);
  f->type = fn_type_postscript;
  f->ops = ops;
  f->n_ops = n_ops;
  return 0;
}

int fn_init_postscript(fn_function *f, int m, int n, const float *domain, const float *range,
                       const char *text, size_t len, pdf_error *err) {
  if (!f) return -1;
  fn_init(f);
  if (m < 1 || m > fn_max_io || n < 1 || n > fn_max_io || !domain || !range) {
    pdf_error_set(err, pdf_err_malformed,
                  "PostScript function of %d inputs and %d outputs without its arrays", m, n);
    return -1;
  }
  if (fn_compile_postscript(text, len, f, err) != 0) return -1;
  f->m = m;
  f->n = n;
  f->has_range = 1;
  memcpy(f->domain, domain, sizeof(float) * 2 * size_t(m));
  memcpy(f->range, range, sizeof(float) * 2 * size_t(n));
  if (!node_ok(f, err)) {
    // fn_free and not fn_init as in the other builders, because the compiled operations are
    // already owned by f.
    fn_free(f);
    return -1;
  }
  return 0;
}
