// objstm: object-stream members unpacked into the object table, the arena
// that holds their decoded text, and the de-duplication of the table.
#ifndef QUARROW_PDF_OBJSTM_H
#define QUARROW_PDF_OBJSTM_H

#include <cstdint>

#include "pdf/document.h"
#include "pdf/keyscan.h"
#include "pdf/objects.h"

// A new block of n bytes that the arena owns, or null.
uint8_t *pdf_arena_alloc(pdf_arena *a, uint64_t n);
// Hands the malloc'd block p to the arena; false (p freed) when the arena
// cannot grow.
bool pdf_arena_adopt(pdf_arena *a, uint8_t *p);
// Frees every block; all fields zero.
void pdf_arena_free(pdf_arena *a);

// Unpacks the object stream *os (a scanned stream entry, which may live in
// v) into members appended to v, their text in a buffer of a. 1 when a
// member was added.
int pdf_objstm_extract(const uint8_t *data, int64_t size, const pdfcore_obj *os, pdf_objvec *v,
                       pdf_arena *a);
// Loading step: unpacks every scanned stream naming /ObjStm.
void pdf_objstm_unpack_all(const pdf_scan_ctx *sc, pdf_objvec *v, pdf_arena *a);
// Loading step: one entry per object number (a scanned object beats a
// member, the later copy the earlier; object streams and numbers above
// k_pdf_max_obj_num go), reindexed; *max_num is the highest number left.
void pdf_dedup(const pdf_scan_ctx *sc, pdf_objvec *v, int64_t *max_num);

#endif
