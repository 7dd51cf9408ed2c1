// api/doc: document handles, and the extraction that the seven operations
// share with quarrow_extract().
#ifndef QUARROW_API_DOC_H
#define QUARROW_API_DOC_H

#include <quarrow.h>

#include "extract/listing.h"
#include "extract/place_table.h"
#include "pdf/pdfcore.h"

// A path or name argument that is missing: null or empty.
inline bool api_bad_str(const char *s) { return !s || !*s; }
// A new empty handle (its document not loaded), or null.
quarrow_doc *api_doc_new(void);
// The loaded document of a handle.
const pdfcore_doc *api_doc_pdf(const quarrow_doc *doc);
// n, the images a call gave; -1 with the page tree's message instead when
// a damaged document's page tree is gone and its fallback found no image,
// so that such a file is not reported as holding no images.
int api_broken_result(const pdfcore_doc *pdf, int n);
// Counts bytes of images made from pdf into *unreleased (a record's file
// bytes and its pixels, which stand for the samples read), and drops the
// input's pages read so far once they reach 8 MiB (or 256 images, each
// counted as 32 KiB at least), so that a run over a large file holds the
// pages of its latest images, not the whole file.
void api_release_after(const pdfcore_doc *pdf, uint64_t *unreleased, uint64_t bytes);
// The path the handle was opened with; null for a document in memory.
const char *api_doc_path(const quarrow_doc *doc);
// The handle's image list (made on first use) and its count; null with the
// error set when it cannot be had.
const ex_image_meta *api_doc_list(const quarrow_doc *doc, int32_t *count);
// The handle's placements (read on first use); null with the error set.
const ex_place_table *api_doc_places(const quarrow_doc *doc);
// A caller's record of size bytes read into own (own_size bytes, zeroed
// first): the fields within size are the caller's, the rest keep their
// zeros. False, with the error set naming the record, when size cannot be a
// record's size.
bool api_record_in(const void *rec, size_t size, void *own, size_t own_size, const char *name);
// The library's full record (full_size bytes, its size field not used)
// written into a caller's record of size bytes (at least sizeof(size_t)):
// the fields within size, zeros past full_size; the size field untouched.
void api_record_out(void *rec, size_t size, const void *full, size_t full_size);
// The workers an extraction asked for requested threads uses: one per core
// (at most QUARROW_THREADS_MAX) for 0, requested for 1 to
// QUARROW_THREADS_MAX, else -1. Sets no error.
int api_threads_for(int requested);
// Whether the input file still holds the bytes the document reads (a
// mapped file cut shorter by another process would raise SIGBUS); false
// with the error set when not.
bool api_input_intact(const quarrow_doc *doc);
// quarrow_extract() without clearing the error text first.
int api_extract(const quarrow_doc *doc, const char *dir, const quarrow_options *opts);

#endif
