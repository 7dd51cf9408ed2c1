// function: PDF functions of types 0, 2, 3 and 4 (the tint transforms of
// Separation and DeviceN spaces), evaluated on plain records.
//
// A loader reads a function dictionary (and a type 0 or type 4 stream) into
// an fn_function with the fn_init_* calls, checks the whole tree once with
// fn_check, and evaluates it with fn_eval or through a 256-entry table with
// fn_build_lut8. Nothing here throws, keeps static state or reads outside
// the records and buffers it is given, whatever the records hold: fn_eval
// re-checks each record it visits and fails with -1 instead of trusting it.
#ifndef QUARROW_FUNCTION_H
#define QUARROW_FUNCTION_H

#include <cstddef>
#include <cstdint>

#include "extract/function_ps.h"

// ---- limits ---------------------------------------------------------------

constexpr int fn_max_io = 32;                  // inputs, and outputs, of one function
constexpr uint64_t fn_max_samples = 1u << 24;  // type 0: sample values (points x outputs)
constexpr int fn_max_interp_dims = 16;         // type 0: inputs with Size >= 2 (2^16 corners)
constexpr int fn_max_pieces = 1024;            // type 3: functions stitched by one record
constexpr int fn_max_depth = 8;                // type 3: stitching levels above a leaf
constexpr int fn_max_nodes = 4096;             // records in one tree (fn_check)

// ---- records --------------------------------------------------------------

// /FunctionType values held in fn_function::type.
constexpr int fn_type_none = -1;  // a record that holds no function yet
constexpr int fn_type_sampled = 0;
constexpr int fn_type_exponential = 2;
constexpr int fn_type_stitching = 3;
constexpr int fn_type_postscript = 4;

struct fn_op;  // one compiled type 4 operation (function_ps.cpp)

// One function. Pairs are stored flat: [min0 max0 min1 max1 ...]. Arrays are
// sized for fn_max_io; only the first m (inputs) or n (outputs) entries or
// pairs are read. Pointers marked "owned" are released by fn_free;
// "borrowed" ones must stay valid while the record is evaluated. The counts
// that size storage (samples_len, k, n_ops) must be true of that storage;
// every other field may hold anything: evaluation checks it.
struct fn_function {
  int type;                     // fn_type_*
  int m;                        // inputs, 1..fn_max_io; 1 for types 2 and 3
  int n;                        // outputs, 1..fn_max_io; for type 3, every piece's n
  float domain[2 * fn_max_io];  // /Domain, m pairs with min <= max; inputs are clipped to it
  int has_range;                // 1 when range holds /Range (types 0 and 4 require it)
  float range[2 * fn_max_io];   // /Range, n pairs; outputs are clipped to it

  // Type 0, sampled. Sample points are ordered with the first input varying
  // fastest; each point holds n values of `bits` bits, packed most
  // significant bit first with no padding between rows or points.
  int size[fn_max_io];          // /Size, points along each input, each >= 1
  int bits;                     // /BitsPerSample: 1, 2, 4, 8, 12, 16, 24 or 32
  int order;                    // /Order: 1 or 3; both are evaluated multilinearly
  float encode[2 * fn_max_io];  // /Encode, m pairs; default [0 Size-1 ...]
  float decode[2 * fn_max_io];  // /Decode, n pairs; default the Range
  const uint8_t *samples;       // the stream's decoded bytes (borrowed)
  uint64_t samples_len;         // bytes at samples; the table must fit inside

  // Type 2, exponential: out_j = c0_j + x^exponent * (c1_j - c0_j).
  float c0[fn_max_io];  // /C0, n values; default [0]
  float c1[fn_max_io];  // /C1, n values; default [1]
  float exponent;       // /N

  // Type 3, stitching: k one-input functions over consecutive intervals.
  int k;                 // functions in /Functions, 1..fn_max_pieces
  fn_function *pieces;   // k records (owned), filled by the loader after fn_init_stitching
  float *bounds;         // /Bounds, k - 1 values, increasing, inside the Domain (owned)
  float *stitch_encode;  // /Encode, k pairs: each interval mapped onto its piece (owned)

  // Type 4, PostScript calculator: the program compiled once.
  fn_op *ops;  // compiled operations (owned), from fn_compile_postscript
  int n_ops;   // operations at ops
};

// ---- building -------------------------------------------------------------

// Sets *f to an empty record (type fn_type_none, no storage). Any record may
// be passed, initialised or not; storage it owned is not released.
void fn_init(fn_function *f);

// The fn_init_* calls fill a record from the dictionary's values; like
// fn_init they overwrite *f without releasing what it held. Each returns 0,
// or -1 with the reason in *err (err may be null) when the values cannot make a function; *f is
// then empty. Optional arrays are passed as null when the key is absent.

// Type 0 with m inputs and n outputs: domain (m pairs), range (n pairs),
// size (m values), encode (m pairs, or null for [0 Size-1 ...]), decode (n
// pairs, or null for the range); the sample bytes are borrowed. Order is
// set to 1; a loader may store 3 in f->order afterwards (still linear).
int fn_init_sampled(fn_function *f, int m, int n, const float *domain, const float *range,
                    const int *size, int bits, const float *encode, const float *decode,
                    const uint8_t *samples, uint64_t samples_len, pdf_error *err);

// Type 2 with n outputs: domain (one pair), c0 and c1 (n values each, either
// null for its default: n zeros, n ones; with both null n must be 1), the
// exponent, and range (n pairs, or null).
int fn_init_exponential(fn_function *f, int n, const float *domain, const float *c0,
                        const float *c1, float exponent, const float *range, pdf_error *err);

// Type 3 of k pieces: domain (one pair), bounds (k - 1 values; null when k is
// 1) and encode (k pairs) are copied, and k empty piece records are
// allocated (f->pieces, each fn_init'd). The loader then fills every piece,
// sets f->n to the pieces' output count, and sets f->range and
// f->has_range when /Range is given.
int fn_init_stitching(fn_function *f, int k, const float *domain, const float *bounds,
                      const float *encode, pdf_error *err);

// Compiles the type 4 program text[0..len) (outer braces included) into
// f->ops and sets f->type to fn_type_postscript. f must be initialised
// (fn_init or fn_init_*): storage it owned is released on success, and
// m, n, domain and range are left as they are, for the loader to set before
// or after. Returns 0, or -1 with a message (the byte offset included) and
// *f unchanged: text longer than fn_max_program_bytes, unbalanced braces, an
// unknown operator or other token (names, strings, arrays), a procedure not
// followed by if or ifelse (or two by ifelse), if/ifelse without their
// procedures, nesting deeper than fn_max_nesting, more than fn_max_ops
// operations, a number that is not finite, text after the closing brace.
int fn_compile_postscript(const char *text, size_t len, fn_function *f, pdf_error *err);

// fn_init, then m, n, domain (m pairs), range (n pairs) and the program.
int fn_init_postscript(fn_function *f, int m, int n, const float *domain, const float *range,
                       const char *text, size_t len, pdf_error *err);

// Checks the whole tree below f: counts and pairs in bounds, finite values,
// a required Range present, a type 0 table that fits its bytes and
// fn_max_samples, a type 2 exponent defined on the whole Domain (x^N needs
// x >= 0 for a non-integer N and x != 0 for a negative one), type 3 bounds
// increasing (equal neighbours allowed) and inside the Domain, pieces of one
// input and f->n outputs, at most fn_max_depth stitching levels and
// fn_max_nodes records. Returns 0, or -1 with a message.
int fn_check(const fn_function *f, pdf_error *err);

// Releases what f owns (pieces recursively, bounds, encode, ops) and leaves
// *f empty. Borrowed sample bytes are not touched. f may be null.
void fn_free(fn_function *f);

// ---- evaluation -----------------------------------------------------------

// Evaluates f at in[0..n_in) into out[0..n_out): n_in must equal f->m and
// n_out f->n. Inputs are clipped to the Domain (a NaN input to its minimum),
// outputs to the Range where one is given. Returns 0, or -1 with out
// undefined when the record is not valid or the evaluation fails:
//   type 0: multilinear interpolation between the 2^d points around the
//     input (d the inputs that fall between two points); Order 3 is
//     evaluated the same way.
//   type 2: a result that is not finite.
//   type 3: x in [Bounds(i-1), Bounds(i)) selects piece i; the last interval
//     is closed, and so is the first when Bounds0 equals Domain0.
//   type 4: inputs pushed as reals; the outputs are the top n values left on
//     the stack (values below them are ignored). Fails on stack underflow or
//     overflow (fn_max_stack), an operand of the wrong type (idiv, mod,
//     bitshift and cvi's range want integers, if/ifelse a boolean, an output
//     a number), division or idiv/mod by zero, sqrt or ln/log outside their
//     domain, atan of 0 0, a result that is not finite, more than
//     fn_max_steps of work. Integer arithmetic whose result leaves 32 bits
//     gives a real, as in PostScript; angles are in degrees.
// f, in and out may be null only with a -1 result. Safe on several threads
// at once for the same record.
int fn_eval(const fn_function *f, const float *in, int n_in, float *out, int n_out);

// The work of one fn_eval of f, bounded from its records alone: type 4 its
// program's most steps (fn_ps_cost), type 0 the 2^m corners of each of its
// n outputs, type 2 its n outputs, type 3 its costliest piece; 1 at least.
// The records are trusted as fn_check left them.
uint64_t fn_cost(const fn_function *f);

// Table of a one-input function for 8-bit samples: for t = 0..255 the input
// x = (float)(d0 + t * (d1 - d0) / 255) (the image's /Decode pair, computed
// in double), and lut[t * n_out + j] the output j clipped to 0..1 and scaled
// to 0..255, rounded half up. n_out must equal f->n and f->m must be 1.
// Returns 0, or -1 (lut then undefined) when any of the 256 evaluations
// fails.
int fn_build_lut8(const fn_function *f, int n_out, uint8_t *lut, float d0, float d1);

// The same table with the outputs unscaled (lut[t * n_out + j] as fn_eval
// gives it), for alternate spaces whose values are not 0..1, such as Lab.
int fn_build_lut_f(const fn_function *f, int n_out, float *lut, float d0, float d1);

#endif
