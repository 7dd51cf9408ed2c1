// function: evaluates PDF functions, the tint transforms of Separation and
// DeviceN colour spaces.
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
//   Type 4 (PostScript calculator): the program is compiled once into an
//     array of operations; if and ifelse become forward jumps, so nothing
//     runs twice and an evaluation costs at most the program's length (plus
//     the values that copy, index and roll move), all within fn_max_steps.
//     Values are integers, reals and booleans as in PostScript: integer
//     add, sub, mul, neg and abs stay integers while the result fits 32
//     bits; div, sqrt, sin, cos, atan, exp, ln and log give reals.
//
// Format corners relied on: a type 4 program's procedures ({ }) appear only
// as the operands of if and ifelse; the outer braces enclose the program.
// Angles are degrees; atan's result lies in [0, 360). round takes halves up
// (-2.5 gives -2); idiv truncates toward zero and mod takes the sign of the
// dividend. bitshift shifts the 32-bit pattern (right shifts fill zeros).
#include "extract/function.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Numbers on the type 4 stack are held as doubles, which represent every 32-bit integer exactly,
// so these limits are doubles too and can be compared with a result before it is narrowed.
constexpr double k_int_min = -2147483648.0;  // PostScript integers: 32 bits
constexpr double k_int_max = 2147483647.0;
constexpr double k_pi = 3.14159265358979323846;

// Type 4 value kinds.
constexpr uint8_t k_int = 0;
constexpr uint8_t k_real = 1;
constexpr uint8_t k_bool = 2;

// Compiled operation codes. The operators of the language come first, in the
// order of k_operators; then the internal ones.
enum op_code : uint8_t {
  op_abs,
  op_add,
  op_and,
  op_atan,
  op_bitshift,
  op_ceiling,
  op_copy,
  op_cos,
  op_cvi,
  op_cvr,
  op_div,
  op_dup,
  op_eq,
  op_exch,
  op_exp,
  op_false,
  op_floor,
  op_ge,
  op_gt,
  op_idiv,
  op_index,
  op_le,
  op_ln,
  op_log,
  op_lt,
  op_mod,
  op_mul,
  op_ne,
  op_neg,
  op_not,
  op_or,
  op_pop,
  op_roll,
  op_round,
  op_sin,
  op_sqrt,
  op_sub,
  op_true,
  op_truncate,
  op_xor,
  // Not an operation: it is the length of k_operators and also the value of op_push, so the
  // internal codes start right after the language's operators. A new operator goes before this
  // line, with its row in k_operators at the same place.
  op_operator_count,
  op_push = op_operator_count,  // push value (kind, value)
  op_jump_false,                // pop a boolean; jump to target when false
  op_jump,                      // jump to target
};

struct op_name {
  const char *name;
  op_code code;
};

// index: op_code of a language operator (op_abs..op_xor); if and ifelse are
// compiled into jumps and are not listed.
constexpr op_name k_operators[op_operator_count] = {
    {"abs", op_abs},
    {"add", op_add},
    {"and", op_and},
    {"atan", op_atan},
    {"bitshift", op_bitshift},
    {"ceiling", op_ceiling},
    {"copy", op_copy},
    {"cos", op_cos},
    {"cvi", op_cvi},
    {"cvr", op_cvr},
    {"div", op_div},
    {"dup", op_dup},
    {"eq", op_eq},
    {"exch", op_exch},
    {"exp", op_exp},
    {"false", op_false},
    {"floor", op_floor},
    {"ge", op_ge},
    {"gt", op_gt},
    {"idiv", op_idiv},
    {"index", op_index},
    {"le", op_le},
    {"ln", op_ln},
    {"log", op_log},
    {"lt", op_lt},
    {"mod", op_mod},
    {"mul", op_mul},
    {"ne", op_ne},
    {"neg", op_neg},
    {"not", op_not},
    {"or", op_or},
    {"pop", op_pop},
    {"roll", op_roll},
    {"round", op_round},
    {"sin", op_sin},
    {"sqrt", op_sqrt},
    {"sub", op_sub},
    {"true", op_true},
    {"truncate", op_truncate},
    {"xor", op_xor},
};

// The array's length is fixed by op_operator_count, so a forgotten row would leave a zeroed entry
// at the end, with a null name that tok_is would hand to strlen. Its code 0 differs from its
// index, so the build stops instead.
constexpr bool operators_in_order() {
  for (int i = 0; i < op_operator_count; i++)
    if (k_operators[i].code != i) return false;
  return true;
}
static_assert(operators_in_order(), "k_operators is indexed by op_code");

// index: the exponent e of an exact power 10^e, 0..22 (every one exact in a
// double).
constexpr double k_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// One stack slot of a type 4 evaluation. Since 1, 1.0 and true are all stored as 1.0, kind is what
// tells them apart, and the operators that care test it before they use v.
struct ps_value {
  double v;  // a boolean is 0 or 1
  uint8_t kind;
};

}  // namespace

// One compiled step. emit writes target as 0; parse_block fills it in for the two jumps once it
// knows where they lead.
struct fn_op {
  double value;    // op_push: the value
  int32_t target;  // op_jump, op_jump_false: the operation to go on with
  uint8_t code;    // op_code
  uint8_t kind;    // op_push: k_int, k_real or k_bool
};

// ---- small helpers --------------------------------------------------------

static void set_err(char *err, size_t err_size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Does nothing without a buffer, which lets eval_node run node_ok with a null err at each
// evaluation. Text longer than the buffer is cut, and vsnprintf still ends it with a NUL.
static void set_err(char *err, size_t err_size, const char *fmt, ...) {
  if (!err || err_size == 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, err_size, fmt, ap);
  va_end(ap);
}

// x clipped to [lo, hi]; NaN gives lo.
static double clip(double x, double lo, double hi) {
  // The negated test is what catches NaN, for which x >= lo is false. Written as x < lo, NaN would
  // pass both tests and reach conversions to integers, such as the one in eval_sampled.
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}

// PDF's Interpolate: x from [x0, x1] onto [y0, y1]; y0 for an empty
// source interval.
static double interpolate(double x, double x0, double x1, double y0, double y1) {
  // An empty source interval is legal input: a /Domain pair may have min equal to max, and two
  // /Bounds may coincide. Without this line they would divide by zero. The target may run
  // backwards: 0.25 from [0, 1] onto [1, 0] gives 0.75.
  if (x1 == x0) return y0;
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

// A count of 0 gives true without touching v. check_tree relies on this for the /Bounds of a
// single piece, where k - 1 is 0.
static bool finite_all(const float *v, int count) {
  for (int i = 0; i < count; i++)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Pairs finite, each with min <= max.
static bool pairs_ok(const float *v, int pairs) {
  // Finiteness is tested along with the order because a NaN would slip through the > comparison.
  // Equal ends are accepted.
  for (int i = 0; i < pairs; i++)
    if (!std::isfinite(v[2 * i]) || !std::isfinite(v[2 * i + 1]) || v[2 * i] > v[2 * i + 1])
      return false;
  return true;
}

// These are the widths read_sample can unpack. Any other value would fall into its default case,
// which assumes that a sample lies inside one byte.
static bool bits_ok(int bits) {
  return bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 12 || bits == 16 ||
         bits == 24 || bits == 32;
}

// Frees what f owns, leaving the pointers null.
static void release_owned(fn_function *f) {
  // Frees the pieces through fn_free, so a whole stitching tree goes with its root. This needs k
  // to match the number of initialised pieces. samples is left alone: the record just holds the
  // caller's pointer, so the table must outlive the record.
  if (f->pieces) {
    for (int i = 0; i < f->k; i++) fn_free(&f->pieces[i]);
    free(f->pieces);
  }
  free(f->bounds);
  free(f->stitch_encode);
  free(f->ops);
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
  // nothing; one that holds pieces or operations needs fn_free. The zeroed pointers make a later
  // fn_free harmless.
  if (!f) return;
  memset(f, 0, sizeof *f);
  f->type = fn_type_none;
  f->exponent = 1;
  f->order = 1;
}

void fn_free(fn_function *f) {
  // The record ends up as fn_init leaves it, so a second call is harmless, and evaluating it fails
  // because node_ok refuses fn_type_none.
  if (!f) return;
  release_owned(f);
  fn_init(f);
}

// Checks of one record that cost at most O(m + n): run by fn_check and again
// by every evaluation, so that a record is never trusted. The data offsets
// of a type 0 table are in bounds once this passes.
static bool node_ok(const fn_function *f, char *err, size_t err_size) {
  // Comes first because m and n are the loop limits over the record's arrays in every later check
  // and in the evaluators.
  if (f->m < 1 || f->m > fn_max_io || f->n < 1 || f->n > fn_max_io) {
    set_err(err, err_size, "function of %d inputs and %d outputs (1 to %d each)", f->m, f->n,
            fn_max_io);
    return false;
  }
  if (!pairs_ok(f->domain, f->m)) {
    set_err(err, err_size, "function /Domain not finite or with min > max");
    return false;
  }
  if (f->has_range && !pairs_ok(f->range, f->n)) {
    set_err(err, err_size, "function /Range not finite or with min > max");
    return false;
  }
  switch (f->type) {
    case fn_type_sampled: {
      if (!f->has_range) {
        set_err(err, err_size, "sampled function without /Range");
        return false;
      }
      if (!bits_ok(f->bits)) {
        set_err(err, err_size, "sampled function with /BitsPerSample %d", f->bits);
        return false;
      }
      // Counts single values, not sample points, so it starts at the number of outputs. Three
      // inputs of size 17 with four outputs make 4 * 17 * 17 * 17 = 19652 values. Testing the
      // limit inside the loop keeps the product small before the next multiplication.
      uint64_t values = uint64_t(f->n);
      int interp = 0;
      for (int i = 0; i < f->m; i++) {
        if (f->size[i] < 1 || uint64_t(f->size[i]) > fn_max_samples) {
          set_err(err, err_size, "sampled function /Size %d", f->size[i]);
          return false;
        }
        values *= uint64_t(f->size[i]);  // both factors <= 2^24: no overflow
        if (values > fn_max_samples) {
          set_err(err, err_size, "sampled function of more than %llu values",
                  (unsigned long long)fn_max_samples);
          return false;
        }
        // An input with one sample is clipped to coordinate 0 and never falls between two points,
        // so it is not counted. The limit on the rest bounds the 2^d corners eval_sampled visits
        // and the entries of its dim_stride and frac arrays it fills.
        if (f->size[i] > 1) interp++;
      }
      if (interp > fn_max_interp_dims) {
        set_err(err, err_size, "sampled function interpolating over %d inputs (at most %d)", interp,
                fn_max_interp_dims);
        return false;
      }
      // Samples are packed without padding, so just the total is rounded up to a whole byte: 5
      // values of 12 bits are 60 bits and need 8 bytes.
      const uint64_t need = (values * uint64_t(f->bits) + 7) / 8;  // <= 2^27
      if (!f->samples || f->samples_len < need) {
        set_err(err, err_size, "sampled function needs %llu bytes, has %llu",
                (unsigned long long)need, (unsigned long long)(f->samples ? f->samples_len : 0));
        return false;
      }
      // These pairs need only be finite. A reversed pair is valid and simply inverts the mapping,
      // so pairs_ok would be too strict here.
      if (!finite_all(f->encode, 2 * f->m) || !finite_all(f->decode, 2 * f->n)) {
        set_err(err, err_size, "sampled function /Encode or /Decode not finite");
        return false;
      }
      return true;
    }
    case fn_type_exponential:
      if (f->m != 1) {
        set_err(err, err_size, "exponential function of %d inputs", f->m);
        return false;
      }
      // Whether the exponent suits the /Domain is tested by check_tree; at evaluation a bad
      // combination shows up as a power that is not finite.
      if (!std::isfinite(f->exponent) || !finite_all(f->c0, f->n) || !finite_all(f->c1, f->n)) {
        set_err(err, err_size, "exponential function /C0, /C1 or /N not finite");
        return false;
      }
      return true;
    case fn_type_stitching:
      if (f->m != 1) {
        set_err(err, err_size, "stitching function of %d inputs", f->m);
        return false;
      }
      // Checks that the arrays are there but not what they hold, since that would cost time in
      // proportion to k at each evaluation. check_tree looks at the contents once, and
      // eval_stitching is written to stay in range whatever the bounds are.
      if (f->k < 1 || f->k > fn_max_pieces || !f->pieces || !f->stitch_encode ||
          (f->k > 1 && !f->bounds)) {
        set_err(err, err_size, "stitching function of %d pieces (1 to %d)", f->k, fn_max_pieces);
        return false;
      }
      return true;
    case fn_type_postscript:
      if (!f->has_range) {
        set_err(err, err_size, "PostScript function without /Range");
        return false;
      }
      // Zero operations are valid: the program "{ }" leaves its inputs on the stack as the
      // outputs. fn_compile_postscript keeps a block of at least one operation, so ops is not null
      // even then.
      if (!f->ops || f->n_ops < 0 || f->n_ops > fn_max_ops) {
        set_err(err, err_size, "PostScript function not compiled");
        return false;
      }
      return true;
    default:
      set_err(err, err_size, "function of type %d", f->type);
      return false;
  }
}

// Fills a type 0 record from the caller's arrays. All are copied except samples, whose pointer is
// kept. What f held before is overwritten, not freed. On failure f is left empty, so a half-built
// record can't be evaluated.
int fn_init_sampled(fn_function *f, int m, int n, const float *domain, const float *range,
                    const int *size, int bits, const float *encode, const float *decode,
                    const uint8_t *samples, uint64_t samples_len, char *err, size_t err_size) {
  if (!f) return -1;
  fn_init(f);
  if (m < 1 || m > fn_max_io || n < 1 || n > fn_max_io || !domain || !range || !size) {
    set_err(err, err_size, "sampled function of %d inputs and %d outputs without its arrays", m, n);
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
  for (int i = 0; i < m; i++) {
    f->encode[2 * i] = encode ? encode[2 * i] : 0;
    // The default pair puts the ends of the /Domain on the first and last samples: for a size of
    // 17 it is 0 and 16.
    f->encode[2 * i + 1] = encode ? encode[2 * i + 1] : float(size[i] - 1);
  }
  // Without /Decode the raw range maps straight onto /Range. With 8-bit samples and a /Range of 0
  // to 1, raw 255 gives 1.
  memcpy(f->decode, decode ? decode : range, sizeof(float) * 2 * size_t(n));
  f->samples = samples;
  f->samples_len = samples_len;
  if (!node_ok(f, err, err_size)) {
    fn_init(f);
    return -1;
  }
  return 0;
}

int fn_init_exponential(fn_function *f, int n, const float *domain, const float *c0,
                        const float *c1, float exponent, const float *range, char *err,
                        size_t err_size) {
  if (!f) return -1;
  fn_init(f);
  // The defaults for /C0 and /C1 describe a single output. With both arrays missing nothing backs
  // up a larger n, so that is refused, while one missing array is filled with its default for each
  // output.
  if (n < 1 || n > fn_max_io || !domain || (!c0 && !c1 && n != 1)) {
    set_err(err, err_size, "exponential function of %d outputs", n);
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
  if (!node_ok(f, err, err_size)) {
    fn_init(f);
    return -1;
  }
  return 0;
}

// Allocates a stitching record whose pieces are still empty. The caller has to fill each piece,
// set n to the pieces' output count and then run fn_check; until then evaluation fails, as an
// empty piece is refused. That is also why node_ok is not called here. fn_free on this record
// releases the pieces with it.
int fn_init_stitching(fn_function *f, int k, const float *domain, const float *bounds,
                      const float *encode, char *err, size_t err_size) {
  if (!f) return -1;
  fn_init(f);
  if (k < 1 || k > fn_max_pieces || !domain || !encode || (k > 1 && !bounds)) {
    set_err(err, err_size, "stitching function of %d pieces (1 to %d) without its arrays", k,
            fn_max_pieces);
    return -1;
  }
  f->pieces = static_cast<fn_function *>(malloc(sizeof(fn_function) * size_t(k)));
  f->stitch_encode = static_cast<float *>(malloc(sizeof(float) * 2 * size_t(k)));
  // One float more than needed: for k = 1 the exact size would be 0, and malloc may answer that
  // with null, which the next test would take for lack of memory.
  f->bounds = static_cast<float *>(malloc(sizeof(float) * size_t(k)));  // k - 1 used
  if (!f->pieces || !f->stitch_encode || !f->bounds) {
    free(f->pieces);
    free(f->stitch_encode);
    free(f->bounds);
    fn_init(f);
    set_err(err, err_size, "out of memory for a stitching function of %d pieces", k);
    return -1;
  }
  // Done before k is set, so fn_free can walk the pieces at any later moment, even when the caller
  // gives up after loading some of them.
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
static int check_tree(const fn_function *f, int depth, int *nodes, char *err, size_t err_size) {
  // The depth limit alone would not bound the work, because the number of records can multiply by
  // k at each level. The count is shared by the whole recursion and includes the root.
  if (++*nodes > fn_max_nodes) {
    set_err(err, err_size, "function tree of more than %d records", fn_max_nodes);
    return -1;
  }
  if (!node_ok(f, err, err_size)) return -1;
  if (f->type == fn_type_exponential) {
    const double e = f->exponent, lo = f->domain[0], hi = f->domain[1];
    // A fractional power of a negative number is not real: with /N 0.5 and a /Domain of -1 to 1,
    // half the inputs would fail. Refusing the function here is clearer than failing on some
    // inputs later.
    if (e != std::floor(e) && lo < 0) {
      set_err(err, err_size, "exponential function: non-integer /N over a negative /Domain");
      return -1;
    }
    // Zero to a negative power is infinite, so the /Domain must lie wholly on one side of zero.
    if (e < 0 && lo <= 0 && hi >= 0) {
      set_err(err, err_size, "exponential function: negative /N over a /Domain holding 0");
      return -1;
    }
  }
  if (f->type != fn_type_stitching) return 0;
  // The root has depth 0. eval_stitching stops at the same depth, so a tree accepted here is not
  // refused for its depth when it is evaluated.
  if (depth >= fn_max_depth) {
    set_err(err, err_size, "stitching functions nested deeper than %d", fn_max_depth);
    return -1;
  }
  if (!finite_all(f->stitch_encode, 2 * f->k) || !finite_all(f->bounds, f->k - 1)) {
    set_err(err, err_size, "stitching function /Bounds or /Encode not finite");
    return -1;
  }
  // Each bound is compared with the one before it, starting from the lower end of the /Domain.
  // Equal neighbours pass: bounds 0.5 and 0.5 over 0 to 1 leave an empty middle interval.
  float prev = f->domain[0];
  for (int i = 0; i + 1 < f->k; i++) {
    if (f->bounds[i] < prev || f->bounds[i] > f->domain[1]) {
      set_err(err, err_size, "stitching function /Bounds not increasing inside the /Domain");
      return -1;
    }
    prev = f->bounds[i];
  }
  for (int i = 0; i < f->k; i++) {
    const fn_function *p = &f->pieces[i];
    // A piece writes its results straight into its parent's output array, so its output count must
    // be exactly the parent's. Were it smaller, the parent would go on to read values nobody
    // wrote.
    if (p->m != 1 || p->n != f->n) {
      set_err(err, err_size, "stitching function piece %d of %d inputs and %d outputs (1, %d)", i,
              p->m, p->n, f->n);
      return -1;
    }
    if (check_tree(p, depth + 1, nodes, err, err_size) != 0) return -1;
  }
  return 0;
}

int fn_check(const fn_function *f, char *err, size_t err_size) {
  if (!f) {
    set_err(err, err_size, "no function");
    return -1;
  }
  int nodes = 0;
  return check_tree(f, 0, &nodes, err, err_size);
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
      // Two 12-bit values share three bytes. Bytes AB CD EF hold ABC and DEF: for idx 1, at is 1,
      // and the value is the low half of CD followed by EF.
      const uint64_t at = idx * 12 / 8;
      if ((idx & 1) == 0) return uint32_t(p[at]) << 4 | p[at + 1] >> 4;
      return uint32_t(p[at] & 0x0F) << 8 | p[at + 1];
    }
    default: {  // 1, 2, 4: inside one byte
      const uint64_t bit = idx * uint64_t(bits);
      // Values fill a byte from its high end. For 2-bit samples and idx 5, bit is 10, so the value
      // is in byte 1 with shift 8 - 2 - 2 = 4, which is its second pair of bits from the top.
      const unsigned shift = 8 - unsigned(bits) - unsigned(bit & 7);
      return (p[bit >> 3] >> shift) & ((1u << bits) - 1);
    }
  }
}

// First turns the inputs into the lowest corner of the surrounding cell plus one fraction for each
// coordinate that is not whole, then sums the cell's corners by weight, and last maps the raw sums
// through /Decode. It relies on node_ok having checked the table's size.
static int eval_sampled(const fn_function *f, const double *in, double *out) {
  const int m = f->m, n = f->n;
  uint64_t base = 0, stride = 1;
  uint64_t dim_stride[fn_max_io];  // point stride of each interpolated input
  double frac[fn_max_io];
  int d = 0;
  for (int i = 0; i < m; i++) {
    const double x = clip(in[i], f->domain[2 * i], f->domain[2 * i + 1]);
    const double last = double(f->size[i] - 1);
    double e = interpolate(x, f->domain[2 * i], f->domain[2 * i + 1], f->encode[2 * i],
                           f->encode[2 * i + 1]);
    // /Encode may point outside the table, so the coordinate is clipped again here. This keeps
    // every index below in bounds and makes the conversion of cell to an integer valid.
    e = clip(e, 0, last);
    const double cell = std::floor(e);  // at the last point e == cell: nothing above it
    // base and stride count sample points; the factor n for the values of a point comes in at the
    // read. With sizes 3 and 4 and coordinates 1.25 and 2, base is 1 + 2 * 3 = 7, and just the
    // first input is interpolated, with fraction 0.25 and stride 1.
    base += uint64_t(cell) * stride;
    // A whole coordinate adds no neighbour. This halves the corners and, at the last sample, keeps
    // the code from reading one point past the end.
    if (e > cell) {
      if (d >= fn_max_interp_dims) return -1;
      dim_stride[d] = stride;
      frac[d++] = e - cell;
    }
    stride *= uint64_t(f->size[i]);
  }
  double acc[fn_max_io] = {};
  const uint32_t corners = 1u << d;
  for (uint32_t c = 0; c < corners; c++) {
    double w = 1;
    uint64_t point = base;
    for (int t = 0; t < d; t++) {
      // Bit t of c chooses the upper or lower neighbour along interpolated input t. With fractions
      // 0.25 and 0.5 the four weights are 0.375, 0.125, 0.375 and 0.125; they add up to 1.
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
  // Computed in floating point because shifting a 32-bit one by 32, as the widest samples would
  // need, is undefined.
  const double max_raw = std::ldexp(1.0, f->bits) - 1;
  for (int j = 0; j < n; j++)
    out[j] = interpolate(acc[j], 0, max_raw, f->decode[2 * j], f->decode[2 * j + 1]);
  return 0;
}

// ---- type 2 ---------------------------------------------------------------

static int eval_exponential(const fn_function *f, const double *in, double *out) {
  const double x = clip(in[0], f->domain[0], f->domain[1]);
  const double p = f->exponent == 1 ? x : std::pow(x, double(f->exponent));
  // Catches the combinations check_tree refuses, for a caller that did not run fn_check: pow gives
  // NaN for a fractional power of a negative input and infinity for zero to a negative power.
  if (!std::isfinite(p)) return -1;
  // With c0 0.2, c1 1, /N 2 and x 0.5, p is 0.25 and the output 0.2 + 0.25 * 0.8 = 0.4.
  for (int j = 0; j < f->n; j++) out[j] = f->c0[j] + p * (double(f->c1[j]) - f->c0[j]);
  return 0;
}

// ---- type 4 ---------------------------------------------------------------

static bool is_num(const ps_value &v) { return v.kind != k_bool; }

// A numeric result: an integer when both operands were and it fits 32 bits.
static bool push_num(ps_value *st, int *sp, double v, bool as_int) {
  // Numeric operators leave their results through here, so infinities and NaN end the evaluation
  // at once instead of spreading over the stack.
  if (!std::isfinite(v) || *sp >= fn_max_stack) return false;
  // Overflow turns into a real rather than wrapping: 2147483647 1 add gives the real 2147483648. A
  // large product may be rounded in the double, but one that fits 32 bits is exact. This test is
  // also what keeps as_i32 within range.
  const bool fits = as_int && v >= k_int_min && v <= k_int_max;
  st[(*sp)++] = {v, fits ? k_int : k_real};
  return true;
}

static bool push_bool(ps_value *st, int *sp, bool b) {
  if (*sp >= fn_max_stack) return false;
  st[(*sp)++] = {b ? 1.0 : 0.0, k_bool};
  return true;
}

// Sine and cosine of an angle in degrees, exact at multiples of 90.
static double sin_deg(double a) {
  // fmod keeps the sign of a, so negative angles are moved up into one turn before the exact cases
  // are compared. Those cases are needed because pi is rounded: std::sin would give a tiny
  // non-zero value for 180 degrees.
  a = std::fmod(a, 360.0);
  if (a < 0) a += 360;
  if (a == 0 || a == 180) return 0;
  if (a == 90) return 1;
  if (a == 270) return -1;
  return std::sin(a * k_pi / 180);
}

// Shifting by 90 degrees reuses the exact cases: the cosine of 90 becomes the sine of 180, which
// is exactly 0.
static double cos_deg(double a) { return sin_deg(a + 90); }

static int32_t as_i32(double v) { return int32_t(v); }  // v is a k_int value

// Runs the compiled program on a local stack and takes the top n values as outputs. Stack
// underflow, overflow and operands of the wrong kind give -1, so each operator tests depth and
// kinds before it pops.
static int eval_postscript(const fn_function *f, const double *in, double *out) {
  ps_value st[fn_max_stack];
  int sp = 0;
  for (int i = 0; i < f->m; i++) {
    if (sp >= fn_max_stack) return -1;
    // Inputs go in as reals, the last one on top. A program has to apply cvi before it uses an
    // input with idiv, mod, index or another operator that wants integers.
    st[sp++] = {clip(in[i], f->domain[2 * i], f->domain[2 * i + 1]), k_real};
  }
  const fn_op *ops = f->ops;
  const int n_ops = f->n_ops;
  int steps = 0;
  for (int pc = 0; pc < n_ops;) {
    // Counts operations, and copy and roll add the values they move, so the cost stays bounded
    // even for programs full of large copies.
    if (++steps > fn_max_steps) return -1;
    const fn_op &op = ops[pc++];
    switch (op.code) {
      case op_push:
        if (sp >= fn_max_stack) return -1;
        st[sp++] = {op.value, op.kind};
        break;
      case op_jump_false: {
        if (sp < 1 || st[sp - 1].kind != k_bool) return -1;
        const bool cond = st[--sp].v != 0;
        if (!cond) {
          // pc already points past the jump, so this demands a strictly forward target and the
          // loop has to end even if the operations are damaged. A target equal to n_ops is valid:
          // it ends the program.
          if (op.target < pc || op.target > n_ops) return -1;
          pc = op.target;
        }
        break;
      }
      case op_jump:
        if (op.target < pc || op.target > n_ops) return -1;
        pc = op.target;
        break;
      case op_true:
      case op_false:
        if (!push_bool(st, &sp, op.code == op_true)) return -1;
        break;

      // One numeric operand.
      case op_abs:
      case op_neg:
      case op_ceiling:
      case op_floor:
      case op_round:
      case op_truncate:
      case op_sqrt:
      case op_sin:
      case op_cos:
      case op_ln:
      case op_log:
      case op_cvr: {
        if (sp < 1 || !is_num(st[sp - 1])) return -1;
        const ps_value a = st[--sp];
        const bool ai = a.kind == k_int;
        double r;
        // Abs, neg and the rounding operators keep an integer an integer. The others clear this
        // flag, so 100 log gives the real 2, which index or copy would refuse as a count.
        bool keep_int = ai;
        switch (op.code) {
          case op_abs:
            r = std::fabs(a.v);
            break;
          case op_neg:
            r = -a.v;
            break;
          case op_ceiling:
            r = std::ceil(a.v);
            break;
          case op_floor:
            r = std::floor(a.v);
            break;
          case op_round: {
            // The fraction is compared with 0.5 rather than adding 0.5 before floor, because that
            // addition can itself round up: the largest double below 0.5 would come out as 1.
            r = std::floor(a.v);
            if (a.v - r >= 0.5) r += 1;
            break;
          }
          case op_truncate:
            r = std::trunc(a.v);
            break;
          case op_sqrt:
            if (a.v < 0) return -1;
            r = std::sqrt(a.v);
            keep_int = false;
            break;
          case op_sin:
            r = sin_deg(a.v);
            keep_int = false;
            break;
          case op_cos:
            r = cos_deg(a.v);
            keep_int = false;
            break;
          case op_ln:
          case op_log:
            if (a.v <= 0) return -1;
            r = op.code == op_ln ? std::log(a.v) : std::log10(a.v);
            keep_int = false;
            break;
          default:  // op_cvr
            r = a.v;
            keep_int = false;
            break;
        }
        if (!push_num(st, &sp, r, keep_int)) return -1;
        break;
      }
      case op_cvi: {
        if (sp < 1 || !is_num(st[sp - 1])) return -1;
        const double r = std::trunc(st[--sp].v);
        // Tested here because push_num would quietly turn a value outside 32 bits into a real,
        // while cvi must give an integer or fail.
        if (r < k_int_min || r > k_int_max) return -1;
        if (!push_num(st, &sp, r, true)) return -1;
        break;
      }

      // Two numeric operands.
      case op_add:
      case op_sub:
      case op_mul:
      case op_div:
      case op_atan:
      case op_exp: {
        if (sp < 2 || !is_num(st[sp - 1]) || !is_num(st[sp - 2])) return -1;
        // The top of the stack is the second operand, so b is popped first. For 7 2 sub, b is 2
        // and a is 7, giving 5.
        const ps_value b = st[--sp], a = st[--sp];
        const bool ints = a.kind == k_int && b.kind == k_int;
        double r;
        switch (op.code) {
          case op_add:
            r = a.v + b.v;
            break;
          case op_sub:
            r = a.v - b.v;
            break;
          case op_mul:
            r = a.v * b.v;
            break;
          case op_div:
            if (b.v == 0) return -1;
            r = a.v / b.v;
            break;
          case op_atan:  // num den atan: the angle of (den, num) in degrees
            if (a.v == 0 && b.v == 0) return -1;
            // atan2 gives -180 to 180 degrees, and negative results are moved up one turn: 1 0
            // atan is 90, while -1 0 atan is -90 + 360 = 270.
            r = std::atan2(a.v, b.v) * 180 / k_pi;
            if (r < 0) r += 360;
            break;
          default:  // op_exp: base exponent
            // Such a power has no real value. Zero to a negative exponent is not tested here: it
            // gives infinity, which push_num refuses.
            if (a.v < 0 && b.v != std::floor(b.v)) return -1;
            r = std::pow(a.v, b.v);
            break;
        }
        const bool int_result =
            ints && (op.code == op_add || op.code == op_sub || op.code == op_mul);
        if (!push_num(st, &sp, r, int_result)) return -1;
        break;
      }

      // Two integer operands.
      case op_idiv:
      case op_mod:
      case op_bitshift: {
        if (sp < 2 || st[sp - 1].kind != k_int || st[sp - 2].kind != k_int) return -1;
        // Widened to 64 bits because -2147483648 divided by -1 does not fit 32 bits. The quotient
        // 2147483648 then leaves push_num as a real.
        const int64_t b = as_i32(st[--sp].v), a = as_i32(st[--sp].v);
        double r;
        if (op.code == op_bitshift) {
          const uint32_t u = uint32_t(int32_t(a));
          uint32_t s = 0;
          // C++ leaves shifts by 32 or more undefined, so those counts match none of these lines
          // and s stays 0. For -1 -28 bitshift, the pattern FFFFFFFF moves right by 28 and gives
          // 15.
          if (b > 0 && b < 32) s = u << b;
          if (b < 0 && b > -32) s = u >> -b;
          if (b == 0) s = u;
          r = double(int32_t(s));
        } else {
          if (b == 0) return -1;
          r = double(op.code == op_idiv ? a / b : a % b);
        }
        if (!push_num(st, &sp, r, true)) return -1;
        break;
      }

      // Booleans or integers.
      case op_and:
      case op_or:
      case op_xor: {
        // Both operands must be of one kind, two booleans or two integers; mixing true with 1
        // fails, as does any real.
        if (sp < 2 || st[sp - 1].kind != st[sp - 2].kind || st[sp - 1].kind == k_real) return -1;
        const ps_value b = st[--sp], a = st[--sp];
        if (a.kind == k_bool) {
          const bool x = a.v != 0, y = b.v != 0;
          const bool r = op.code == op_and ? (x && y) : op.code == op_or ? (x || y) : (x != y);
          if (!push_bool(st, &sp, r)) return -1;
        } else {
          // Bitwise work is done on the unsigned pattern and read back as signed: -1 255 and gives
          // 255.
          const uint32_t x = uint32_t(as_i32(a.v)), y = uint32_t(as_i32(b.v));
          const uint32_t r = op.code == op_and ? (x & y) : op.code == op_or ? (x | y) : (x ^ y);
          if (!push_num(st, &sp, double(int32_t(r)), true)) return -1;
        }
        break;
      }
      case op_not: {
        if (sp < 1 || st[sp - 1].kind == k_real) return -1;
        const ps_value a = st[--sp];
        if (a.kind == k_bool) {
          if (!push_bool(st, &sp, a.v == 0)) return -1;
        } else if (!push_num(st, &sp, double(~as_i32(a.v)), true)) {
          return -1;
        }
        break;
      }

      // Comparisons: numbers with numbers (eq and ne also booleans).
      case op_eq:
      case op_ne: {
        if (sp < 2) return -1;
        const ps_value b = st[--sp], a = st[--sp];
        // A boolean never equals a number, although true and 1 are both stored as 1.0. Integers
        // and reals do compare by value, so 1 and 1.0 are equal.
        const bool same_kind = is_num(a) == is_num(b);
        const bool eq = same_kind && a.v == b.v;
        if (!push_bool(st, &sp, op.code == op_eq ? eq : !eq)) return -1;
        break;
      }
      case op_ge:
      case op_gt:
      case op_le:
      case op_lt: {
        if (sp < 2 || !is_num(st[sp - 1]) || !is_num(st[sp - 2])) return -1;
        const double b = st[--sp].v, a = st[--sp].v;
        const bool r = op.code == op_ge   ? a >= b
                       : op.code == op_gt ? a > b
                       : op.code == op_le ? a <= b
                                          : a < b;
        if (!push_bool(st, &sp, r)) return -1;
        break;
      }

      // Stack operators.
      case op_pop:
        if (sp < 1) return -1;
        sp--;
        break;
      case op_dup:
        if (sp < 1 || sp >= fn_max_stack) return -1;
        st[sp] = st[sp - 1];
        sp++;
        break;
      case op_exch: {
        if (sp < 2) return -1;
        const ps_value t = st[sp - 1];
        st[sp - 1] = st[sp - 2];
        st[sp - 2] = t;
        break;
      }
      case op_copy: {  // n copy: the top n values once more
        if (sp < 1 || st[sp - 1].kind != k_int) return -1;
        const double c = st[--sp].v;
        // sp is already without the count here. The count stays a double until both limits are
        // tested, so the conversion to int and the loop below work on a value known to fit the
        // stack.
        if (c < 0 || c > sp || sp + c > fn_max_stack) return -1;
        const int cnt = int(c);
        steps += cnt;
        for (int i = 0; i < cnt; i++) st[sp + i] = st[sp - cnt + i];
        sp += cnt;
        break;
      }
      case op_index: {  // n index: a copy of the value n below the top
        if (sp < 1 || st[sp - 1].kind != k_int) return -1;
        const double c = st[--sp].v;
        if (c < 0 || c >= sp || sp >= fn_max_stack) return -1;
        // With 7 8 9 on the stack, 2 index leaves sp at 3 after the pop and reads st[0], which is
        // 7. A count of 0 acts as dup.
        st[sp] = st[sp - 1 - int(c)];
        sp++;
        break;
      }
      case op_roll: {  // n j roll: the top n values turned j places upward
        if (sp < 2 || st[sp - 1].kind != k_int || st[sp - 2].kind != k_int) return -1;
        const int64_t j = as_i32(st[--sp].v);
        const double c = st[--sp].v;
        if (c < 0 || c > sp) return -1;
        const int cnt = int(c);
        // Leaves before the remainder below would divide by zero; both operands are already
        // popped, so the stack is as it should be.
        if (cnt == 0) break;
        // The remainder of a negative j is negative in C++, hence the second step. For 1 2 3 with
        // 3 -1 roll, shift is 2, so 1 lands in the third place and the result is 2 3 1.
        const int shift = int(((j % cnt) + cnt) % cnt);
        steps += cnt;
        ps_value tmp[fn_max_stack];
        ps_value *top = st + sp - cnt;
        for (int i = 0; i < cnt; i++) tmp[(i + shift) % cnt] = top[i];
        for (int i = 0; i < cnt; i++) top[i] = tmp[i];
        break;
      }
      default:
        return -1;
    }
  }
  // Values left below the top n are ignored, but too few values or a boolean among the outputs
  // make the evaluation fail.
  if (sp < f->n) return -1;
  for (int j = 0; j < f->n; j++) {
    const ps_value &v = st[sp - f->n + j];
    if (!is_num(v)) return -1;
    out[j] = v.v;
  }
  return 0;
}

// ---- evaluation -----------------------------------------------------------

static int eval_node(const fn_function *f, const double *in, double *out, int depth);

static int eval_stitching(const fn_function *f, const double *in, double *out, int depth) {
  // Repeats the limit of check_tree, so the recursion through eval_node ends even for a tree that
  // was not checked.
  if (depth >= fn_max_depth) return -1;
  const double d0 = f->domain[0], d1 = f->domain[1];
  const double x = clip(in[0], d0, d1);
  const int k = f->k;
  // The first interval whose upper bound lies above x; any index it gives
  // is in range whatever the bounds hold.
  int lo = 0, hi = k - 1;
  // mid stays at k - 2 or below, so bounds is read inside its k - 1 entries. With bounds 0.25 and
  // 0.5, x = 0.25 ends at piece 1: a bound belongs to the interval above it. The upper end of the
  // /Domain falls to the last piece.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (f->bounds[mid] <= x)
      lo = mid + 1;
    else
      hi = mid;
  }
  int i = lo;
  // When the first bound equals the lower end, the search steps over the empty first interval. At
  // exactly that point piece 0 is wanted, and interpolate then returns the first value of its
  // /Encode pair.
  if (k > 1 && x == d0 && f->bounds[0] == d0) i = 0;  // [Domain0, Bounds0] closed
  const double a = i == 0 ? d0 : double(f->bounds[i - 1]);
  const double b = i == k - 1 ? d1 : double(f->bounds[i]);
  const fn_function *p = &f->pieces[i];
  if (p->m != 1 || p->n != f->n) return -1;
  // Over a /Domain of 0 to 1 with one bound at 0.5 and 1 0 as the /Encode pair of piece 1, x =
  // 0.75 becomes 1 - 0.25 / 0.5 = 0.5.
  const double xp = interpolate(x, a, b, f->stitch_encode[2 * i], f->stitch_encode[2 * i + 1]);
  return eval_node(p, &xp, out, depth + 1);
}

static int eval_node(const fn_function *f, const double *in, double *out, int depth) {
  // Runs for each record on the way down, so the evaluators can index tables and arrays without
  // testing them again. It also settles the type, which is why the default case below can be the
  // PostScript one.
  if (!node_ok(f, nullptr, 0)) return -1;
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
    default:
      rc = eval_postscript(f, in, out);
      break;
  }
  if (rc != 0) return -1;
  for (int j = 0; j < f->n; j++) {
    // Must come before the clip, which would turn NaN into the lower end of /Range and so hide the
    // failure. Inside a stitching function a piece's own /Range is applied first, then the
    // parent's.
    if (!std::isfinite(out[j])) return -1;
    if (f->has_range) out[j] = clip(out[j], f->range[2 * j], f->range[2 * j + 1]);
  }
  return 0;
}

// The entry point for one evaluation: converts to double, works on local arrays and writes out
// after everything has succeeded, so a failed call leaves out unchanged.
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

// Tabulates a function of one input at 256 even steps from d0 to d1, both ends included, with
// n_out floats in a row for each step. From 0 to 1, entry 51 is the value at 0.2. If one step
// fails the call fails, with the earlier entries already written.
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
    // Clipped before the conversion because a function without /Range may give values outside 0 to
    // 1, which would wrap in a byte. Adding 0.5 rounds to nearest: 0.5 becomes 127.5 + 0.5 = 128.
    for (int j = 0; j < n_out; j++) lut[t * n_out + j] = uint8_t(int(clip(y[j], 0, 1) * 255 + 0.5));
  }
  return 0;
}

// ---- type 4 compiler ------------------------------------------------------

namespace {

// The state shared by the parsing functions. pos just moves forward, since one token is enough to
// decide what comes next. They append to ops but never free it: fn_compile_postscript does that
// when parsing fails.
struct ps_compiler {
  const uint8_t *s;
  size_t len;
  size_t pos;
  fn_op *ops;
  int n_ops;
  int cap;
  char *err;
  size_t err_size;
};

enum tok_kind { tok_end, tok_open, tok_close, tok_number, tok_name, tok_bad };

struct ps_token {
  tok_kind kind;
  size_t at;   // offset of the token's first byte
  size_t len;  // bytes of a name
  double value;
  uint8_t num_kind;  // k_int or k_real
};

}  // namespace

static bool ps_space(uint8_t c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}

static bool ps_delim(uint8_t c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}' || c == '/' || c == '%';
}

// A PostScript integer or real in p[0..n): [+-] digits [. digits] [e [+-]
// digits], at least one digit before the exponent. Parsed here rather than
// by strtod, whose decimal point follows the locale.
static bool parse_number(const uint8_t *p, size_t n, double *value, uint8_t *kind) {
  // False means the token is no number, and next_token then takes it as a name, so a malformed
  // number is reported as an unknown operator. An integer too large for 32 bits becomes a real, as
  // 3000000000 does.
  size_t i = 0;
  bool neg = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
  uint64_t mant = 0;
  int digits = 0, scale = 0;  // value = mant * 10^scale
  bool real = false;
  auto digit = [&](uint8_t c, bool after_point) {
    // The digits gather in one integer while scale remembers the decimal point. For 12.50e1, mant
    // is 1250 and scale -2; the exponent makes it -1, and the result is 1250 / 10 = 125. The limit
    // keeps mant from overflowing 64 bits.
    if (mant < 100000000000000000ull) {  // 17 digits are kept, the rest only scale
      mant = mant * 10 + (c - '0');
      if (after_point) scale--;
    } else if (!after_point) {
      scale++;
    }
    digits++;
  };
  while (i < n && p[i] >= '0' && p[i] <= '9') digit(p[i++], false);
  if (i < n && p[i] == '.') {
    real = true;
    i++;
    while (i < n && p[i] >= '0' && p[i] <= '9') digit(p[i++], true);
  }
  if (digits == 0) return false;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    real = true;
    i++;
    bool eneg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) eneg = p[i++] == '-';
    if (i >= n) return false;
    int e = 0;
    while (i < n && p[i] >= '0' && p[i] <= '9') {
      // Further exponent digits are read but not added, so a very long exponent can't overflow the
      // int. The result is zero or infinite by then anyway.
      if (e < 100000) e = e * 10 + (p[i] - '0');
      i++;
    }
    scale += eneg ? -e : e;
  }
  if (i != n) return false;
  double v = double(mant);
  // Zero skips the scaling: with a huge exponent it would be zero times infinity, which is NaN,
  // where 0e999 should be 0.
  if (mant != 0) {
    // Within 22 places the power is exact, so just one rounding happens. Negative scales divide
    // for the same reason, as 0.1 is not exact in a double but 10 is.
    if (scale >= 0 && scale <= 22)
      v *= k_pow10[scale];
    else if (scale < 0 && scale >= -22)
      v /= k_pow10[-scale];
    else
      v *= std::pow(10.0, scale);
  }
  if (neg) v = -v;
  if (!std::isfinite(v)) return false;
  *kind = (!real && v >= k_int_min && v <= k_int_max) ? k_int : k_real;
  *value = v;
  return true;
}

static ps_token next_token(ps_compiler *c) {
  for (;;) {
    while (c->pos < c->len && ps_space(c->s[c->pos])) c->pos++;
    if (c->pos < c->len && c->s[c->pos] == '%') {
      while (c->pos < c->len && c->s[c->pos] != '\n' && c->s[c->pos] != '\r') c->pos++;
      // Goes round again because a comment may be followed by more white space or another comment.
      continue;
    }
    break;
  }
  ps_token t = {tok_end, c->pos, 0, 0, k_int};
  if (c->pos >= c->len) return t;
  const uint8_t ch = c->s[c->pos];
  if (ch == '{' || ch == '}') {
    t.kind = ch == '{' ? tok_open : tok_close;
    c->pos++;
    return t;
  }
  if (ps_delim(ch)) {
    // pos is not moved past the byte. Callers treat this token as an error and stop, and the
    // message uses its position.
    t.kind = tok_bad;
    return t;
  }
  size_t end = c->pos;
  while (end < c->len && !ps_space(c->s[end]) && !ps_delim(c->s[end])) end++;
  t.len = end - c->pos;
  t.kind = parse_number(c->s + c->pos, t.len, &t.value, &t.num_kind) ? tok_number : tok_name;
  c->pos = end;
  return t;
}

static bool tok_is(const ps_compiler *c, const ps_token &t, const char *name) {
  const size_t n = strlen(name);
  return t.kind == tok_name && t.len == n && memcmp(c->s + t.at, name, n) == 0;
}

// Returns the index of the new operation so that parse_block can fill in a jump's target later, or
// -1 when the program is too long.
static int emit(ps_compiler *c, uint8_t code, uint8_t kind, double value) {
  if (c->n_ops >= c->cap || c->n_ops >= fn_max_ops) {
    set_err(c->err, c->err_size, "PostScript function of more than %d operations", fn_max_ops);
    return -1;
  }
  c->ops[c->n_ops] = {value, 0, code, kind};
  return c->n_ops++;
}

// The body of a procedure up to its closing brace, at nesting level depth.
static int parse_block(ps_compiler *c, int depth) {
  // The opening brace is already consumed by the caller. Each nested procedure is handled by a
  // recursive call that appends to the same array, so the operations end up flat and in the order
  // they run.
  for (;;) {
    const ps_token t = next_token(c);
    switch (t.kind) {
      case tok_end:
        set_err(c->err, c->err_size, "PostScript function: unbalanced braces (no } at byte %zu)",
                t.at);
        return -1;
      case tok_close:
        return 0;
      case tok_bad:
        set_err(c->err, c->err_size, "PostScript function: unexpected '%c' at byte %zu",
                char(c->s[t.at]), t.at);
        return -1;
      case tok_number:
        if (emit(c, op_push, t.num_kind, t.value) < 0) return -1;
        break;
      case tok_name: {
        // The tok_open case consumes these words when they follow their procedures. Meeting one
        // here means that no procedure came before it.
        if (tok_is(c, t, "if") || tok_is(c, t, "ifelse")) {
          set_err(c->err, c->err_size, "PostScript function: %.*s without procedures at byte %zu",
                  int(t.len), reinterpret_cast<const char *>(c->s + t.at), t.at);
          return -1;
        }
        int code = -1;
        for (const op_name &o : k_operators)
          if (tok_is(c, t, o.name)) code = o.code;
        if (code < 0) {
          set_err(c->err, c->err_size, "PostScript function: unknown operator '%.*s' at byte %zu",
                  int(t.len > 32 ? 32 : t.len), reinterpret_cast<const char *>(c->s + t.at), t.at);
          return -1;
        }
        if (emit(c, uint8_t(code), 0, 0) < 0) return -1;
        break;
      }
      case tok_open: {
        // { A } if          ->  jump_false end; A
        // { A } { B } ifelse ->  jump_false else; A; jump end; else: B
        if (depth + 1 > fn_max_nesting) {
          set_err(c->err, c->err_size, "PostScript function: procedures nested deeper than %d",
                  fn_max_nesting);
          return -1;
        }
        // Emitted before the body because the condition is already on the stack at this point.
        // Whether it belongs to if or ifelse is known after the body, so its target stays open
        // until then.
        const int jf = emit(c, op_jump_false, 0, 0);
        if (jf < 0 || parse_block(c, depth + 1) != 0) return -1;
        const ps_token u = next_token(c);
        if (tok_is(c, u, "if")) {
          // In { dup 0 lt { neg } if }, dup, push and lt are operations 0 to 2, the jump is 3 and
          // neg is 4, so the target is 5, the operation after the body.
          c->ops[jf].target = c->n_ops;
          break;
        }
        if (u.kind == tok_open) {
          const int j = emit(c, op_jump, 0, 0);
          if (j < 0 || parse_block(c, depth + 1) != 0) return -1;
          const ps_token w = next_token(c);
          if (tok_is(c, w, "ifelse")) {
            // The false branch starts right after the jump that closes the true branch. With the
            // first jump at 3, a one-operation A at 4, j at 5 and a one-operation B at 6, the
            // targets are 6 for the first jump and 7 for j.
            c->ops[jf].target = j + 1;
            c->ops[j].target = c->n_ops;
            break;
          }
          set_err(c->err, c->err_size,
                  "PostScript function: two procedures without ifelse at "
                  "byte %zu",
                  w.at);
          return -1;
        }
        set_err(c->err, c->err_size, "PostScript function: procedure without if at byte %zu", u.at);
        return -1;
      }
    }
  }
}

// Compiles into a buffer of its own and touches f after the whole text has parsed, so a failed
// call leaves f as it was. It sets just the type and the operations; counts, /Domain and /Range
// are the caller's, as in fn_init_postscript.
int fn_compile_postscript(const char *text, size_t len, fn_function *f, char *err,
                          size_t err_size) {
  if (!f || (!text && len > 0)) {
    set_err(err, err_size, "PostScript function: no text");
    return -1;
  }
  // Tested before len is narrowed to an int for the buffer's size.
  if (len > fn_max_program_bytes) {
    set_err(err, err_size, "PostScript function of %zu bytes (at most %zu)", len,
            fn_max_program_bytes);
    return -1;
  }
  // Every operation comes from at least one byte of text.
  const int cap = int(len) + 1;
  ps_compiler c = {reinterpret_cast<const uint8_t *>(text),
                   len,
                   0,
                   static_cast<fn_op *>(malloc(sizeof(fn_op) * size_t(cap))),
                   0,
                   cap,
                   err,
                   err_size};
  if (!c.ops) {
    set_err(err, err_size, "out of memory for a PostScript function");
    return -1;
  }
  const ps_token t = next_token(&c);
  if (t.kind != tok_open) {
    set_err(err, err_size, "PostScript function: no { at byte %zu", t.at);
    free(c.ops);
    return -1;
  }
  if (parse_block(&c, 0) != 0) {
    free(c.ops);
    return -1;
  }
  const ps_token tail = next_token(&c);
  // White space and comments after the last brace are fine, as next_token skips them; anything
  // else is refused.
  if (tail.kind != tok_end) {
    set_err(err, err_size, "PostScript function: text after the program at byte %zu", tail.at);
    free(c.ops);
    return -1;
  }
  if (c.n_ops < cap) {
    // Gives back the unused space, at least one operation being kept because a size of 0 could
    // free the block. If realloc fails the old block is still valid and is used as it is.
    void *shrunk = realloc(c.ops, sizeof(fn_op) * size_t(c.n_ops > 0 ? c.n_ops : 1));
    if (shrunk) c.ops = static_cast<fn_op *>(shrunk);
  }
  release_owned(f);
  f->type = fn_type_postscript;
  f->ops = c.ops;
  f->n_ops = c.n_ops;
  return 0;
}

int fn_init_postscript(fn_function *f, int m, int n, const float *domain, const float *range,
                       const char *text, size_t len, char *err, size_t err_size) {
  if (!f) return -1;
  fn_init(f);
  if (m < 1 || m > fn_max_io || n < 1 || n > fn_max_io || !domain || !range) {
    set_err(err, err_size, "PostScript function of %d inputs and %d outputs without its arrays", m,
            n);
    return -1;
  }
  // Runs before m and n are set because it replaces what f owns. When it fails, f is still as
  // fn_init left it and there is nothing to free.
  if (fn_compile_postscript(text, len, f, err, err_size) != 0) return -1;
  f->m = m;
  f->n = n;
  f->has_range = 1;
  memcpy(f->domain, domain, sizeof(float) * 2 * size_t(m));
  memcpy(f->range, range, sizeof(float) * 2 * size_t(n));
  if (!node_ok(f, err, err_size)) {
    // Uses fn_free where the sampled and exponential builders use fn_init, because f already owns
    // the compiled operations.
    fn_free(f);
    return -1;
  }
  return 0;
}
