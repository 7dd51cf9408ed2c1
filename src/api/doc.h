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
// The path the handle was opened with; null for a document in memory.
const char *api_doc_path(const quarrow_doc *doc);
// The handle's image list (made on first use) and its count; null with the
// error set when it cannot be had.
const ex_image_meta *api_doc_list(const quarrow_doc *doc, int32_t *count);
// The handle's placements (read on first use); null with the error set.
const ex_place_table *api_doc_places(const quarrow_doc *doc);
// quarrow_extract() without clearing the error text first.
int api_extract(const quarrow_doc *doc, const char *dir, const quarrow_options *opts);

#endif
