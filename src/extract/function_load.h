// function_load: a PDF function object (dictionary, or stream of type 0
// samples or type 4 program text) read into an fn_function, and the small
// value readers the colour code shares: numbers, number arrays, references.
#ifndef QUARROW_EXTRACT_FUNCTION_LOAD_H
#define QUARROW_EXTRACT_FUNCTION_LOAD_H

#include <cstddef>
#include <cstdint>

#include "extract/function.h"
#include "pdf/pdfcore.h"

constexpr int k_fnl_max_buffers = 64;  // decoded streams held by one loaded function tree
constexpr int k_fnl_max_refs = 8;      // references followed for one value

// A loaded function and the decoded stream bytes its type 0 records borrow.
struct fnl_loaded {
  fn_function fn;
  uint8_t *buf[k_fnl_max_buffers];  // owned
  int nbuf;
};

// The value at t.pos, with references followed (at most k_fnl_max_refs):
// the referenced object's value. False when a reference leads nowhere.
bool fnl_resolve(const pdfcore_doc *doc, pdf_text t, pdf_text *out);

// A number ("-1", ".5", "+3.25"; no exponent, as PDF writes them) at *pos
// after whitespace; *pos moves past it. False when there is none.
bool fnl_read_number(const pdf_text &t, int64_t *pos, double *v);

// The array of numbers at t.pos (a reference followed) into out[0..max):
// its count, or -1 when there is no array, an element is no number, or
// there are more than max elements.
int fnl_read_numbers(const pdfcore_doc *doc, pdf_text t, float *out, int max);

// Reads the function at t.pos (a dictionary, or a reference to a dictionary
// or stream) into *out (its storage taken over; fnl_free releases it),
// checked with fn_check. Returns 0, or -1 with a message in err (and *out
// empty) for anything that cannot make a function: a missing or wrong key,
// a stream that does not decode, more than fn_max_nodes records or
// k_fnl_max_buffers streams, stitching deeper than fn_max_depth.
int fnl_load(const pdfcore_doc *doc, pdf_text t, fnl_loaded *out, char *err, size_t err_size);
void fnl_free(fnl_loaded *l);

#endif
