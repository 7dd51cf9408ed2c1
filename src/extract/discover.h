// discover: the images of a document's pages, each once, into an
// image_list: the XObjects, then the inline images of the page's content
// and of the Forms the walk meets.
#ifndef QUARROW_EXTRACT_DISCOVER_H
#define QUARROW_EXTRACT_DISCOVER_H

#include "extract/image_list.h"
#include "pdf/pdfcore.h"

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
  pdf_text resources;  // the /Resources dictionary the content uses (p null when none)
};

// What a walk hands each image it meets: image() returns 1 when it takes
// the image object (it is then not visited again on later pages of a
// de-duplicating walk), 0 when it leaves it out, -1 to end the walk.
// inline_image() (null: inline images are not looked for) does the same for
// each inline image; those are never de-duplicated.
struct ex_visitor {
  int (*image)(void *user, int64_t obj_num, int32_t page);
  void *user;
  int (*inline_image)(void *user, const ex_inline_ref *ref) = nullptr;
};

// Walks pages first..last (0-based, inclusive) in order and visits each
// image they show, once per page; with dedupe, an image taken on an earlier
// page of the walk is not visited again. On each page the image objects
// come first (resources order, Forms entered where met), then the inline
// images of the page's content, then those of each Form's content in the
// order the Forms were met; Type 3 glyph procedures are not looked at.
// Returns the number taken (inline images included), or -1 when the
// visitor ended the walk.
int ex_walk_pages(const pdfcore_doc *doc, int first, int last, bool dedupe, const ex_visitor *v);
// Visits every image object of the file in table order, each as page.
// Returns the number taken, or -1 when the visitor ended the walk.
int ex_walk_file(const pdfcore_doc *doc, int32_t page, const ex_visitor *v);

// Every image the pages show, each once (inline images each time they are
// met), in page order (page of first use); every image object of the file
// when the pages show none.
void collect_all_images(const pdfcore_doc *doc, image_list *list);
// The images of one page (0-based index), without cross-page de-duplication.
void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list);
// The images of pages first..last (0-based, inclusive), each once, without
// the whole-file fallback.
void collect_range_images(const pdfcore_doc *doc, int first, int last, image_list *list);

// The dictionary that key /name of dictionary t (its "<<" at t.pos) holds,
// inline or by reference (the object number read from the value's first
// digits): *out with its "<<" at out->pos. False when the key is missing or
// leads to no dictionary.
bool ex_dict_entry(const pdfcore_doc *doc, const pdf_text &t, const char *name, pdf_text *out);

#endif
