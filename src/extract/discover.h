// discover: the images of a document's pages, each once, into an
// image_list.
#ifndef QUARROW_EXTRACT_DISCOVER_H
#define QUARROW_EXTRACT_DISCOVER_H

#include "extract/image_list.h"
#include "pdf/pdfcore.h"

// What a walk hands each image object it meets: image() returns 1 when it
// takes the image (it is then not visited again on later pages of a
// de-duplicating walk), 0 when it leaves it out, -1 to end the walk.
struct ex_visitor {
  int (*image)(void *user, int64_t obj_num, int32_t page);
  void *user;
};

// Walks pages first..last (0-based, inclusive) in order and visits each
// image they show, once per page; with dedupe, an image taken on an earlier
// page of the walk is not visited again. Returns the number taken, or -1
// when the visitor ended the walk.
int ex_walk_pages(const pdfcore_doc *doc, int first, int last, bool dedupe, const ex_visitor *v);
// Visits every image object of the file in table order, each as page.
// Returns the number taken, or -1 when the visitor ended the walk.
int ex_walk_file(const pdfcore_doc *doc, int32_t page, const ex_visitor *v);

// Every image the pages show, each once, in page order (page of first use);
// every image object of the file when the pages show none.
void collect_all_images(const pdfcore_doc *doc, image_list *list);
// The images of one page (0-based index), without cross-page de-duplication.
void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list);
// The images of pages first..last (0-based, inclusive), each once, without
// the whole-file fallback.
void collect_range_images(const pdfcore_doc *doc, int first, int last, image_list *list);

#endif
