// api/placements: where a handle's images are drawn, by image and by
// page, and the boxes of its pages.
#include <quarrow.h>

#include <cstddef>
#include <cstring>

#include "api/doc.h"
#include "api/error.h"

// A caller's record holds at least the fields up to matrix.
static constexpr size_t k_placement_min = offsetof(quarrow_placement, bbox);

// Builds the whole record in a local first, so the caller's element, which may be shorter than
// this library's quarrow_placement, is written only through api_record_out with its own size.
static void fill(const ex_place_row &r, quarrow_placement *out, size_t size) {
  quarrow_placement p;
  // Zeroes padding and any field not assigned below; p.size stays 0 too, which is why the
  // element's size is stored separately at the end.
  memset(&p, 0, sizeof p);
  p.image = r.image;
  p.page = r.page;
  memcpy(p.matrix, r.m.v, sizeof p.matrix);
  memcpy(p.bbox, r.bbox, sizeof p.bbox);
  p.x_ppi = r.x_ppi;
  p.y_ppi = r.y_ppi;
  p.annotation = r.annotation;
  p.x_ppi_exact = r.ppi_exact[0];
  p.y_ppi_exact = r.ppi_exact[1];
  // The records' one rule, and every element's size reads as the first's.
  api_record_out(out, size, &p, sizeof p);
  out->size = size;
}

// Rows rows(0..count) through at(i) into out: the common part of both calls.
template <typename At>
static int hand_out(int count, At at, quarrow_placement *out, int capacity, size_t size) {
  // Elements lie size bytes apart, not sizeof(quarrow_placement), hence the byte arithmetic. With
  // capacity 0 the loop never runs, so a null out is not touched.
  for (int i = 0; i < count && i < capacity; i++)
    fill(at(i), (quarrow_placement *)((unsigned char *)out + (size_t)i * size), size);
  // The full count, even when fewer were written: 5 rows with capacity 2 fill two elements and
  // return 5, so a call with capacity 0 asks how large the array must be.
  return count;
}

// The caller's stride, or 0 with the error set.
static size_t stride_of(const quarrow_placement *out, int capacity) {
  if (capacity < 0 || (capacity > 0 && !out)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output array (NULL or negative capacity)");
    return 0;
  }
  // Nothing will be written and out may be null, so its size is not read; any nonzero value keeps
  // the callers from taking this for the error return.
  if (capacity == 0) return sizeof(quarrow_placement);
  // Only the first element's size is read, and it becomes the stride for the whole array.
  if (out->size < k_placement_min) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                  "Invalid record size %zu (set size to sizeof(quarrow_placement))", out->size);
    return 0;
  }
  return out->size;
}

QUARROW_API int quarrow_image_placements(const quarrow_doc *doc, int index, quarrow_placement *out,
                                         int capacity) {
  api_clear_error();
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return -1;
  }
  const size_t size = stride_of(out, capacity);
  if (!size) return -1;
  const ex_place_table *t = api_doc_places(doc);
  if (!t) return -1;
  if (index < 0 || index >= t->images) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Image index %d out of range (document has %d images)",
                  index, (int)t->images);
    return -1;
  }
  // image_first holds running starts, so the next entry ends this image's range: starts 5 and 8
  // give three placements, by_image[5] to by_image[7], each an index into rows.
  const int32_t first = t->image_first[index];
  return hand_out(
      t->image_first[index + 1] - first,
      [&](int i) -> const ex_place_row & { return t->rows[t->by_image[first + i]]; }, out, capacity,
      size);
}

// Page page_number of the handle, or false with the error set.
static bool page_ok(const quarrow_doc *doc, int page_number) {
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return false;
  }
  const pdfcore_doc *pdf = api_doc_pdf(doc);
  // Tested before the range check, so a damaged page tree is reported as such and not as a page
  // out of range.
  if (pdf->pages_broken) {
    api_set_error(QUARROW_ERR_DAMAGED, "%s", pdf->pages_error);
    return false;
  }
  if (page_number < 1 || page_number > pdf->pages.count) {
    api_set_error(QUARROW_ERR_PAGE_OUT_OF_RANGE, "Page %d out of range (document has %d pages)",
                  page_number, (int)pdf->pages.count);
    return false;
  }
  return true;
}

QUARROW_API int quarrow_page_placements(const quarrow_doc *doc, int page_number,
                                        quarrow_placement *out, int capacity) {
  api_clear_error();
  if (!page_ok(doc, page_number)) return -1;
  const size_t size = stride_of(out, capacity);
  if (!size) return -1;
  const ex_place_table *t = api_doc_places(doc);
  if (!t) return -1;
  // Page numbers start at 1 and page_first at 0: page 1 spans page_first[0] up to page_first[1]. A
  // page's rows are adjacent, so no index array is needed here.
  const int32_t first = t->page_first[page_number - 1];
  return hand_out(
      t->page_first[page_number] - first,
      [&](int i) -> const ex_place_row & { return t->rows[first + i]; }, out, capacity, size);
}

QUARROW_API int quarrow_page_box(const quarrow_doc *doc, int page_number, double box[4],
                                 int *rotate) {
  api_clear_error();
  if (!page_ok(doc, page_number)) return -1;
  const pdfcore_page &pg = api_doc_pdf(doc)->pages.items[page_number - 1];
  // box and rotate are each optional; null skips that result.
  if (box) {
    box[0] = pg.box_x0;
    box[1] = pg.box_y0;
    box[2] = pg.box_x1;
    box[3] = pg.box_y1;
  }
  if (rotate) *rotate = (int)pg.rotate;
  return 0;
}
