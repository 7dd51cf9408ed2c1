// place_table: every placement of a document's images, tied to the
// entries of its image list, by image and by page.
#ifndef QUARROW_EXTRACT_PLACE_TABLE_H
#define QUARROW_EXTRACT_PLACE_TABLE_H

#include <cstdint>

#include "extract/listing.h"
#include "extract/place.h"

// One placement of a listed image.
struct ex_place_row {
  int32_t image;       // index in the image list
  int32_t page;        // 1-based
  int32_t annotation;  // drawn by an annotation's appearance
  int32_t x_ppi;       // ex_place_ppi with the entry's width and height; -1 unknown
  int32_t y_ppi;
  double ppi_exact[2];  // x and y before rounding; -1 unknown
  ex_matrix m;          // the CTM at the drawing
  double bbox[4];       // the unit square mapped by m: x0 y0 x1 y1
};

// The table. Rows are in drawing order, page by page; a drawing of an
// image the list does not hold (a page left out of the list by its
// fallback) is not kept.
struct ex_place_table {
  ex_place_row *rows;
  int32_t count;
  int32_t *by_image;     // row numbers, image by image, each image's in drawing order
  int32_t *image_first;  // [images + 1]: image i's rows are by_image[image_first[i]..[i + 1])
  int32_t *page_first;   // [pages + 1]: page p's (1-based) rows are rows[page_first[p - 1]..[p])
  int32_t images, pages;
};

// Reads every page for its placements (ex_place_page with annotations) and
// ties each to list[0..count), the pages read on up to 8 threads. 0, or
// -1 when memory runs out (the table
// then empty). Free with ex_place_table_free in either case.
int ex_place_table_make(const pdfcore_doc *doc, const ex_image_meta *list, int32_t count,
                        ex_place_table *t);
void ex_place_table_free(ex_place_table *t);

#endif
