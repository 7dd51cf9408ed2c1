// api/doc: document handles, and the extraction that the seven operations
// share with quarrow_extract().
#ifndef QUARROW_API_DOC_H
#define QUARROW_API_DOC_H

#include <quarrow.h>

#include "pdf/pdfcore.h"

// A new empty handle (its document not loaded), or null.
quarrow_doc *api_doc_new(void);
// The loaded document of a handle.
const pdfcore_doc *api_doc_pdf(const quarrow_doc *doc);
// quarrow_extract() without clearing the error text first.
int api_extract(const quarrow_doc *doc, const char *dir, const quarrow_options *opts);

#endif
