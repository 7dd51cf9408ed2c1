// function_ps: what the two files of the function module share. The
// PostScript calculator (function_ps.cpp) compiles and runs type 4 programs
// for function.cpp, which owns the records; both clip to a Domain or Range
// and write their messages the same way.
#ifndef QUARROW_FUNCTION_PS_H
#define QUARROW_FUNCTION_PS_H

#include <cstddef>

#include "extract/function.h"

// x clipped to [lo, hi]; NaN gives lo.
inline double fn_clip(double x, double lo, double hi) {
  if (!(x >= lo)) return lo;
  if (x > hi) return hi;
  return x;
}

// A message into err (at most err_size bytes, NUL-terminated); nothing when
// err is null or err_size 0. Defined in function.cpp.
void fn_set_err(char *err, size_t err_size, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

// Compiles the program text[0..len) (outer braces included) into a new
// array of *n_ops operations at *ops, which the caller releases with free.
// Returns 0, or -1 with a message (the byte offset included) and *ops,
// *n_ops untouched; the failures are those of fn_compile_postscript.
int fn_ps_compile(const char *text, size_t len, fn_op **ops, int *n_ops, char *err,
                  size_t err_size);

// Runs f's compiled program on in[0..f->m) (clipped to the Domain) into
// out[0..f->n), before the Range clip. f has passed the record check.
// Returns 0, or -1 on any of the failures fn_eval lists for type 4.
int fn_ps_eval(const fn_function *f, const double *in, double *out);

#endif
