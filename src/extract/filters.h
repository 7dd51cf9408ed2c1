// filters: from a stream's stored bytes to its samples. The /Filter chain
// (ASCIIHex, ASCII85, Flate, LZW; a final DCT left to the JPEG
// pass-through) and the /DecodeParms predictors (PNG and TIFF).
#ifndef QUARROW_EXTRACT_FILTERS_H
#define QUARROW_EXTRACT_FILTERS_H

#include <cstdint>

#include "pdf/pdfcore.h"

constexpr int k_ex_max_filters = 8;  // filters in one /Filter chain

enum ex_filter_kind {
  k_ex_filter_ahx,
  k_ex_filter_a85,
  k_ex_filter_flate,
  k_ex_filter_lzw,
  k_ex_filter_dct
};

constexpr int k_ex_filter_text = 64;  // bytes of the names text, NUL included

struct ex_filters {
  int count;
  int bad;                      // a filter the library cannot decode, or an unreadable /Filter
  uint8_t f[k_ex_max_filters];  // ex_filter_kind, in decoding order
  char names[k_ex_filter_text];  // the chain as long names, space separated (cut to fit)
  char unsupported[32];          // the first name the library cannot decode, or ""
};

// The /Filter chain of the dictionary text (a name, an array of names, or
// a reference to either, followed once).
ex_filters ex_filters_of(const pdfcore_doc *doc, const pdf_text &dict);
// Applies the chain up to (not including) a DCTDecode, which must be last.
// Returns a new malloc'd buffer (a copy of src for an empty chain), or null.
// *dct is set when the chain ends in DCTDecode. w, h and bpc (-1 when
// unknown) let Flate and LZW stages size their output for an image of that
// size.
uint8_t *ex_filters_run(const ex_filters &fc, const uint8_t *src, uint64_t len, int32_t w,
                        int32_t h, int32_t bpc, uint64_t *out_len, bool *dct);

// Undoes /Predictor in place for rows of w pixels of n components of bpc
// bits, h rows: PNG predictors (10 and above) pack the rows without their
// filter bytes, TIFF predictor 2 (8 and 16 bits) adds the differences.
// Returns the new length.
uint64_t ex_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                           int32_t bpc);

// ASCIIHexDecode and ASCII85Decode: a new malloc'd buffer with *out_len
// bytes, or null when memory runs out.
uint8_t *ex_decode_hex(const uint8_t *src, uint64_t len, uint64_t *out_len);
uint8_t *ex_decode_a85(const uint8_t *src, uint64_t len, uint64_t *out_len);

#endif
