// scan: loading's object scan. Pass 1 finds the object headers and their
// bodies, pass 2 the extents of the streams, dropping what lies inside
// stream data.
#ifndef QUARROW_PDF_SCAN_H
#define QUARROW_PDF_SCAN_H

#include <cstdint>

#include "pdf/keyscan.h"
#include "pdf/objects.h"

// Pass 1: an entry for every "obj" keyword of the file with a header
// "num gen" before it (num at least 1) and a dictionary followed by
// "stream", or an "endobj" after it. Appends to v in file order.
void pdf_scan_pass1(const pdf_scan_ctx *sc, pdf_objvec *v);
// Pass 2: each stream's data extent and "endobj"; streams without "endobj"
// and entries whose header lies inside a stream's data are removed (the
// last entry moving into the gap). Reindexes v.
void pdf_scan_pass2(const pdf_scan_ctx *sc, pdf_objvec *v);

// Start of the object header whose "obj" keyword is at obj_kw_off, with its
// number and generation; -1 when there is no valid header.
int64_t pdf_parse_obj_head(const uint8_t *data, int64_t obj_kw_off, int64_t *num, int64_t *gen);
// The /Length of the dictionary text [start, end): the first occurrence
// with a usable value sets *direct (a number, or an array's last number) or
// *ref_num (a reference); both -1 when none.
void pdf_parse_length(const uint8_t *data, int64_t len, int64_t start, int64_t end, int64_t *direct,
                      int64_t *ref_num);

// The dictionary close index: pdf_find_dict_close(data, size, s, size) for
// any s, each in O(log n) after one O(n) build.
struct pdf_close_index {
  uint32_t *pos;        // positions of the bytes < > ( ) and backslash
  int32_t *f, *o, *sf;  // per position: the summaries described in scan.cpp
  int64_t n;
};
// 0, or -1 when the file is too large for it or memory runs out (then
// zero-filled).
int pdf_close_index_build(pdf_close_index *ci, const uint8_t *data, int64_t size);
int64_t pdf_close_index_query(const pdf_close_index *ci, int64_t start);
void pdf_close_index_free(pdf_close_index *ci);

#endif
