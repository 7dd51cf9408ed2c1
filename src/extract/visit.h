// visit: what a walk of the pages hands on: the image objects and inline
// images it meets, to a visitor of the caller's.
#ifndef QUARROW_EXTRACT_VISIT_H
#define QUARROW_EXTRACT_VISIT_H

#include <cstddef>
#include <cstdint>

#include "pdf/lexer.h"

// An inline image as a walk hands it on; every pointer is valid during the
// call only.
struct ex_inline_ref {
  int32_t page;         // 1-based page
  int32_t ordinal;      // 0-based place among the page's inline images in walk order
  int64_t form;         // the Form XObject whose content holds it; 0 for the page's content
  const uint8_t *dict;  // "<< ... >>": the scanner's full keys and names, a named colour
  size_t dict_len;      //   space replaced by its value from the resources
  const uint8_t *data;  // the data bytes between ID and EI
  uint64_t data_len;
  pdf_text resources;          // the /Resources dictionary the content uses (p null when none)
  int32_t content_index = -1;  // its place among its content's inline images (pdf_inline_image)
};

// What a walk hands each image it meets: image() returns 1 when it takes
// the image object (it is then not visited again on later pages of a
// de-duplicating walk), 0 when it leaves it out, -1 to end the walk.
// inline_image() (null: inline images are not looked for) does the same for
// each inline image; those are never de-duplicated. round_end() (null: the
// images taken count) is asked after the pages, and again after the
// whole-file fallback, how many images came out so far, which decides the
// fallback; -1 ends the walk. annots_begin() marks where a page's
// annotation images begin.
struct ex_visitor {
  int (*image)(void *user, int64_t obj_num, int32_t page);
  void *user;
  int (*inline_image)(void *user, const ex_inline_ref *ref) = nullptr;
  int (*round_end)(void *user) = nullptr;
  // Told that the images that follow, up to the next page's, are those of
  // the page's annotation appearances (null: not told).
  void (*annots_begin)(void *user, int32_t page) = nullptr;
};

#endif
