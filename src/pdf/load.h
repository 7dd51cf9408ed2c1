// load: loading a file into the document record (pdf/document).
#ifndef QUARROW_PDF_LOAD_H
#define QUARROW_PDF_LOAD_H

#include <cstdint>

#include "pdf/document.h"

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
// pdfcore_load_ex and pdfcore_load_memory_ex with the failure in *err
// (code and text) instead of the thread's text.
int pdf_load_file(const char *path, const char *password, pdfcore_doc *doc, pdf_error *err);
int pdf_load_bytes(const uint8_t *data, int64_t size, const char *password, pdfcore_doc *doc,
                   pdf_error *err);
// Releases everything doc owns and zeroes it; harmless on a cleared record.
void pdfcore_doc_free(pdfcore_doc *doc);

#endif
