// annots: the appearances a page's annotations show, each with the matrix
// that places its Form on the page.
#ifndef QUARROW_EXTRACT_ANNOTS_H
#define QUARROW_EXTRACT_ANNOTS_H

#include <cstdint>

#include "extract/matrix.h"
#include "pdf/pdfcore.h"

// One shown appearance: the normal appearance's Form and the matrix A
// that maps its space, after its own /Matrix, onto the annotation's /Rect.
struct ex_annot_form {
  int64_t form;  // the appearance stream (a Form XObject)
  ex_matrix to_page;
};

// Calls f for the normal appearance of each annotation of page page_index
// (0-based) in /Annots order that is neither hidden nor NoView and has
// one; f returns 0 to stop. Returns the number handed to f.
int ex_annot_forms(const pdfcore_doc *doc, int page_index,
                   int (*f)(void *user, const ex_annot_form *a), void *user);

#endif
