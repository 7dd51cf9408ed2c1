// function_ps: the PostScript calculator, compiling and running type 4
// programs for the function records (extract/function), which own what it
// compiles; both clip to a Domain or Range and write their messages the
// same way.
#ifndef QUARROW_FUNCTION_PS_H
#define QUARROW_FUNCTION_PS_H

#include <cstddef>
#include <cstdint>

#include "pdf/error.h"

// ---- limits of a type 4 program ---------------------------------------------

constexpr size_t fn_max_program_bytes = 65536;  // type 4: program text
constexpr int fn_max_ops = 100000;              // type 4: compiled operations
constexpr int fn_max_nesting = 32;              // type 4: nested { } procedures
constexpr int fn_max_stack = 100;               // type 4: operand stack depth
constexpr int fn_max_steps = 10000;             // type 4: work per evaluation (operations, plus the
                                                // values moved by copy, index and roll)

struct fn_op;  // one compiled operation (function_ps.cpp)

// x clipped to [lo, hi]; NaN gives lo.
inline double fn_clip(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}

// Compiles the program text[0..len) (outer braces included) into a new
// array of *n_ops operations at *ops, which the caller releases with free.
// Returns 0, or -1 with a message (the byte offset included) and *ops,
// *n_ops untouched; the failures are those of fn_compile_postscript.
int fn_ps_compile(const char *text, size_t len, fn_op **ops, int *n_ops, pdf_error *err);

// The most steps one run of ops[0..n_ops) can take: an operation each,
// plus a full stack for each copy and roll, at most fn_max_steps.
int fn_ps_cost(const fn_op *ops, int n_ops);

// Runs the compiled program ops[0..n_ops) on in[0..m), each clipped to its
// domain pair, into out[0..n), before the Range clip. Returns 0, or -1 on
// any of the failures fn_eval lists for type 4.
int fn_ps_eval(const fn_op *ops, int n_ops, const float *domain, const double *in, int m,
               double *out, int n);

#endif
