// load: the document record, and loading a file into it.
#ifndef QUARROW_PDF_LOAD_H
#define QUARROW_PDF_LOAD_H

#include <cstdint>

#include "pdf/error.h"
#include "pdf/objects.h"
#include "pdf/objstm.h"
#include "pdf/pages.h"
#include "pdf/xref.h"

// The document record. Owned by the caller; pdfcore_doc_free after every
// pdfcore_load, successful or not. A loaded record is only read afterwards,
// so any number of threads may read one document at once.
struct pdfcore_doc {
  uint8_t *data;  // the whole file
  int64_t size;   // file length
  pdf_xref xref;
  pdf_objvec objs;    // the object table, numbers distinct
  pdf_arena arena;    // object-stream buffers
  pdf_pagevec pages;  // the page list, document order
  int64_t catalog;    // catalog object number; -1 until chosen
  int64_t info;       // /Info object number if present in the table, else -1
  int64_t max_num;    // highest object number in the table
  int32_t loaded;     // 1 once a load has succeeded
  int32_t borrowed;   // data belongs to the caller (pdfcore_load_memory)
};

// Loads the file at path into doc (cleared first). 1 on success, 0 on
// failure with the reason in the calling thread's pdfcore_last_error().
// Calls on different records may run on several threads at once.
int pdfcore_load(const char *path, pdfcore_doc *doc);
// As pdfcore_load for size bytes at data, which are borrowed, not copied:
// they must stay unchanged until pdfcore_doc_free.
int pdfcore_load_memory(const uint8_t *data, int64_t size, pdfcore_doc *doc);
// Releases everything doc owns and zeroes it; harmless on a cleared record.
void pdfcore_doc_free(pdfcore_doc *doc);

#endif
