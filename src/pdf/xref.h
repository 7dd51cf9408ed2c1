// xref: the cross-reference and trailer summary of loading.
#ifndef QUARROW_PDF_XREF_H
#define QUARROW_PDF_XREF_H

#include <cstdint>

#include "pdf/document.h"
#include "pdf/keyscan.h"

// Fills *x (cleared first) from the scanned bytes.
void pdf_xref_parse(const pdf_scan_ctx *sc, pdf_xref *x);
// Releases the three arrays.
void pdf_xref_free(pdf_xref *x);

#endif
