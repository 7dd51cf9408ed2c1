// xref: the cross-reference and trailer summary of loading.
#ifndef QUARROW_PDF_XREF_H
#define QUARROW_PDF_XREF_H

#include <cstdint>

#include "pdf/keyscan.h"

// Cross-reference and trailer summary. Loading uses root, info and the
// /Encrypt entry.
struct pdf_xref {
  int32_t has_startxref;  // the last "startxref" gave an offset inside the file
  int32_t has_table;      // a classic table's first subsection was accepted
  int64_t startxref;      // offset after the last "startxref"; -1 if unusable
  int64_t root;           // catalog number from the newest trailer; -1 if none
  int64_t info;           // /Info number from a classic trailer; -1 if none
  uint8_t has_header;     // "%PDF-" within the first 1024 bytes
  char version[16];       // version text after "%PDF-", NUL-terminated
  int64_t *offsets;       // per object number: offset of an in-use entry, else -1
  int64_t *gens;          // per object number: generation, else 0
  int32_t *in_use;        // per object number: 1 for an in-use entry
  int64_t capacity;       // entries in each of the three arrays
  int64_t first_num;      // first object number of the first subsection
  int32_t encrypted;      // an /Encrypt key was seen in a trailer or xref stream
  int64_t encrypt_num;    // the newest /Encrypt's object number when a reference, else -1
  int64_t encrypt_at;     // the "<<" of the newest /Encrypt when a direct dictionary, else -1
  int64_t encrypt_dict;   // the "<<" of the trailer or xref-stream dictionary holding it, else -1
};

// Fills *x (cleared first) from the scanned bytes.
void pdf_xref_parse(const pdf_scan_ctx *sc, pdf_xref *x);
// Releases the three arrays.
void pdf_xref_free(pdf_xref *x);

#endif
