// place: where a page draws its images. A reading of the graphics state of
// the page's content (and of the Forms and annotation appearances it
// draws): every image drawn, with the matrix it is drawn with.
#ifndef QUARROW_EXTRACT_PLACE_H
#define QUARROW_EXTRACT_PLACE_H

#include <cstddef>
#include <cstdint>

#include "extract/matrix.h"
#include "pdf/pdfcore.h"

constexpr int k_ex_place_q_max = 256;          // q levels kept; deeper ones are counted only
constexpr int k_ex_place_forms_max = 1 << 14;  // Forms entered on one page
constexpr int k_ex_place_max = 1 << 20;        // placements handed on for one page
constexpr int k_ex_place_tapes_max = 64;       // Forms a cache keeps
constexpr size_t k_ex_place_tape_steps_max = size_t(1) << 16;       // steps kept of one Form
constexpr uint64_t k_ex_place_tape_bytes_max = uint64_t(16) << 20;  // a cache's content and steps

// One drawing of an image.
struct ex_placement {
  int32_t page;           // 1-based
  int64_t obj_num;        // the image object; 0 for an inline image
  int64_t form;           // an inline image: the Form whose content holds it, 0 for the page's
  int32_t content_index;  // an inline image: its place among its content's inline images
  int32_t annotation;     // drawn by an annotation's appearance
  ex_matrix m;            // the CTM at Do (or BI): the image's unit square into default
                          // user space of the page, in points
};

// Forms drawn again and again, read once: for each Form met (up to
// k_ex_place_tapes_max), by the resources it was read with, what its
// content does for placements, kept from its second drawing on, with the
// bytes it was read from; a drawing whose decoded bytes are those is not
// read again. For one thread's run of pages; zero-filled to start.
struct ex_place_cache {
  void *tapes[k_ex_place_tapes_max];
  int32_t count;
  uint64_t bytes;  // content and steps kept, at most k_ex_place_tape_bytes_max
};
void ex_place_cache_free(ex_place_cache *cache);

// Hands each image that page page_index (0-based) draws to placed(), in
// drawing order: the page's content, then, with annotations, the normal
// appearances of its annotations (ex_annot_forms) in /Annots order.
// placed() returns 0 to stop. Content (the page's, and each Form's each
// time it is drawn) is decoded within *bytes_left bytes, which it spends
// (the caller's share of ex_work_content); once spent, nothing more is
// read. Forms are kept in cache (null: none), for the pages read after.
// Returns the number handed on, or -1 when placed() stopped the reading.
int ex_place_page(const pdfcore_doc *doc, int page_index, bool annotations, uint64_t *bytes_left,
                  int (*placed)(void *user, const ex_placement *p), void *user,
                  ex_place_cache *cache);

// The image's unit square mapped by m: x0 y0 x1 y1.
void ex_place_bbox(const ex_matrix &m, double out[4]);
// The resolution an image of width x height pixels is shown at, as
// pdfimages -list gives it: width x 72 / |(a, b)| and height x 72 / |(c, d)|
// into exact[0..2), and those rounded to the nearest integer (halves to
// even, as printf's %.0f); -1 for a degenerate matrix or an unknown size.
void ex_place_ppi(int32_t width, int32_t height, const ex_matrix &m, int32_t *x_ppi, int32_t *y_ppi,
                  double exact[2]);

#endif
