// filters: from a stream's stored bytes to its samples. The /Filter chain
// (ASCIIHex, ASCII85, Flate, LZW, RunLength, a final CCITTFax; a final DCT
// or JPX left to the pass-through) and the /DecodeParms predictors (PNG and
// TIFF).
#ifndef QUARROW_EXTRACT_FILTERS_H
#define QUARROW_EXTRACT_FILTERS_H

#include <cstdint>

#include "codec/ccitt.h"
#include "pdf/pdfcore.h"

constexpr int k_ex_max_filters = 8;  // filters in one /Filter chain

enum ex_filter_kind {
  k_ex_filter_ahx,
  k_ex_filter_a85,
  k_ex_filter_flate,
  k_ex_filter_lzw,
  k_ex_filter_dct,
  k_ex_filter_rl,     // RunLengthDecode
  k_ex_filter_ccitt,  // CCITTFaxDecode: last, its parameters in ex_filters::ccitt
  k_ex_filter_jpx,    // JPXDecode: last, the data passed through
};

constexpr int k_ex_filter_text = 64;  // bytes of the names text, NUL included

struct ex_filters {
  int count;
  int bad;                       // a filter the library cannot decode, or an unreadable /Filter
  uint8_t f[k_ex_max_filters];   // ex_filter_kind, in decoding order
  char names[k_ex_filter_text];  // the chain as long names, space separated (cut to fit)
  char unsupported[32];          // the first name the library cannot decode, or ""
  codec_ccitt_params ccitt;      // the CCITTFaxDecode stage's /DecodeParms (defaults without)
};

// The /Filter chain of the dictionary text (a name, an array of names, or
// a reference to either, followed once). For a CCITTFaxDecode stage, its
// /DecodeParms entry (the dictionary, or the element of an array parallel to
// the /Filter array; a reference followed once) is read at that
// dictionary's own level into ccitt.
ex_filters ex_filters_of(const pdfcore_doc *doc, const pdf_text &dict);
// Applies the chain up to (not including) a DCTDecode or JPXDecode, which
// must be last, as must CCITTFaxDecode. Returns a new malloc'd buffer (a
// copy of src for an empty chain), or null. *dct is set when the chain ends
// in DCTDecode or JPXDecode: the rest is passed through, not decoded. w, h
// and bpc (-1 when unknown) let Flate, LZW and RunLength stages size their
// output for an image of that size; a CCITTFaxDecode stage gives exactly h
// rows of w 1-bit samples when both are known (rows the data lack, and
// columns past /Columns, white), else the rows decoded at /Columns.
uint8_t *ex_filters_run(const ex_filters &fc, const uint8_t *src, uint64_t len, int32_t w,
                        int32_t h, int32_t bpc, uint64_t *out_len, bool *dct);

// The value of key /name at the own level of the dictionary whose "<<" is
// the first at or after d.pos (keys of nested dictionaries and arrays, and
// names that are values, never match): its position after white space, or
// -1 when the key is missing or the dictionary cannot be read.
int64_t ex_dict_top_value(const pdf_text &d, const char *name);

// Undoes /Predictor in place for rows of w pixels of n components of bpc
// bits, h rows: PNG predictors (10 and above) pack the rows without their
// filter bytes, TIFF predictor 2 (8 and 16 bits) adds the differences.
// Returns the new length.
uint64_t ex_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                           int32_t bpc);

#endif
