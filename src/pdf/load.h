// load: the document record, and loading a file into it.
#ifndef QUARROW_PDF_LOAD_H
#define QUARROW_PDF_LOAD_H

#include <cstdint>

#include "pdf/decrypt.h"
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
  pdf_objvec objs;                   // the object table, numbers distinct
  pdf_arena arena;                   // object-stream buffers
  pdf_pagevec pages;                 // the page list, document order
  int64_t catalog;                   // catalog object number; -1 until chosen
  int64_t info;                      // /Info object number if present in the table, else -1
  int64_t max_num;                   // highest object number in the table
  int32_t loaded;                    // 1 once a load has succeeded
  int32_t borrowed;                  // data belongs to the caller (pdfcore_load_memory)
  int32_t pages_broken;              // the catalog or page tree could not be resolved: no pages
  char pages_error[k_pdf_err_size];  // then why, as the load's message would have said it
  pdf_crypt crypt;                   // the security state; crypt.on 0 when not encrypted
};

// Loads the file at path into doc (cleared first). 1 on success, 0 on
// failure with the reason in the calling thread's pdfcore_last_error().
// Calls on different records may run on several threads at once.
//
// A file whose catalog or page tree cannot be resolved, but that holds
// objects, loads with no pages, pages_broken set and the reason in
// pages_error; the layers above then take every image object of the file.
//
// An encrypted file is opened with the empty user password; its strings and
// streams read as plaintext afterwards (stream data through
// pdf_stream_bytes, strings through pdf_read_string_data). The failures of
// encryption: "unsupported encryption (FILE): WHAT", "PDF needs a password:
// FILE" (the empty password is not the user password).
int pdfcore_load(const char *path, pdfcore_doc *doc);
// As pdfcore_load with a password (UTF-8, the user or the owner password;
// null for the empty one). A given password that opens nothing fails with
// "wrong password: FILE". The password is not kept.
int pdfcore_load_ex(const char *path, const char *password, pdfcore_doc *doc);
// As pdfcore_load for size bytes at data, which are borrowed, not copied:
// they must stay unchanged until pdfcore_doc_free. An encrypted file is the
// exception: its bytes are copied into a buffer of the record (decryption
// writes the plaintext over them), and data is not used after the call.
int pdfcore_load_memory(const uint8_t *data, int64_t size, pdfcore_doc *doc);
int pdfcore_load_memory_ex(const uint8_t *data, int64_t size, const char *password,
                           pdfcore_doc *doc);
// Releases everything doc owns and zeroes it; harmless on a cleared record.
void pdfcore_doc_free(pdfcore_doc *doc);

#endif
