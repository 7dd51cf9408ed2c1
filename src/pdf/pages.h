// pages: the page list of a document, read from its page tree.
#ifndef QUARROW_PDF_PAGES_H
#define QUARROW_PDF_PAGES_H

#include <cstdint>

#include "pdf/document.h"
#include "pdf/keyscan.h"
#include "pdf/objects.h"

constexpr int k_pdf_max_tree_depth = 256;  // deeper page trees are broken

// 1 for a /Page, 2 for a /Pages node, 0 otherwise (the dictionary's own
// /Type).
int pdf_obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o);
// The object number the dictionary's own /Pages key names, or -1.
int64_t pdf_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o);
// The first four numbers of the box array at pos ('['): 1 when four were
// read and the upper corner is positive, else 0 with nothing stored.
int pdf_parse_box_array(const uint8_t *text, int64_t len, int64_t pos, double *x0, double *y0,
                        double *x1, double *y1);
// Loading step: walks the tree from node num into pages. visited has
// max_num + 1 bytes, zero. Returns the page count, -1 for a broken tree,
// -2 for an inline page dictionary in /Kids.
int64_t pdf_pages_resolve(const pdf_scan_ctx *sc, const pdf_objvec *objs, int64_t num,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited,
                          int64_t inherited_rotate);

#endif
