// discover: the images of a document's pages, each once: the XObjects, then
// the inline images of the page's content and of the Forms the walk meets,
// handed to a visitor; the one driver of every extraction and listing.
#ifndef QUARROW_EXTRACT_DISCOVER_H
#define QUARROW_EXTRACT_DISCOVER_H

#include "extract/visit.h"
#include "pdf/pdfcore.h"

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

// What one extraction or listing walks.
struct ex_walk_opts {
  int first, last;        // 0-based pages, inclusive
  bool dedupe;            // an image taken on an earlier page is not visited again
  bool fallback;          // when the pages give no image, every image object of the file
  int32_t fallback_page;  // the page those count as: 1 for extraction, 0 for the listing
};

// The driver: ex_walk_pages, v->round_end, then, with o.fallback,
// ex_walk_file when no image came out of the pages (round_end's answer,
// else the images taken) and round_end again. Returns the number taken, or
// -1 when the visitor ended the walk.
int ex_walk(const pdfcore_doc *doc, const ex_walk_opts &o, const ex_visitor *v);

#endif
