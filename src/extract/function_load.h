// function_load: a PDF function object (dictionary, or stream of type 0
// samples or type 4 program text) read into an fn_function.
#ifndef QUARROW_EXTRACT_FUNCTION_LOAD_H
#define QUARROW_EXTRACT_FUNCTION_LOAD_H

#include <cstddef>
#include <cstdint>

#include "extract/function.h"
#include "pdf/pdfcore.h"

constexpr int k_fnl_max_buffers = 64;  // decoded streams held by one loaded function tree
// Decoded bytes of one function stream: the largest sample table (2^24
// values of 32 bits), more than the longest program.
constexpr uint64_t k_fnl_stream_max = fn_max_samples * 4;

// A loaded function and the decoded stream bytes its type 0 records borrow.
struct fnl_loaded {
  fn_function fn;
  uint8_t *buf[k_fnl_max_buffers];  // owned
  int nbuf;
};

// Reads the function at t.pos (a dictionary, or a reference to a dictionary
// or stream) into *out (its storage taken over; fnl_free releases it),
// checked with fn_check. Returns 0, or -1 with the reason in *err (and *out
// empty) for anything that cannot make a function: a missing or wrong key,
// a stream that does not decode, more than fn_max_nodes records or
// k_fnl_max_buffers streams, stitching deeper than fn_max_depth.
int fnl_load(const pdfcore_doc *doc, pdf_text t, fnl_loaded *out, pdf_error *err);
void fnl_free(fnl_loaded *l);

#endif
