// discover: the images of a document's pages, each once: the XObjects, then
// the inline images of the page's content and of the Forms the walk meets,
// handed to a visitor; the one driver of every extraction and listing.
#ifndef QUARROW_EXTRACT_DISCOVER_H
#define QUARROW_EXTRACT_DISCOVER_H

#include "extract/visit.h"
#include "pdf/pdfcore.h"

constexpr int k_ex_form_depth_max = 16;  // Form XObject nesting, for every reading of Forms

// What an XObject's dictionary d says it is (its /Subtype).
enum ex_xobject_kind { ex_xobject_other = 0, ex_xobject_image, ex_xobject_form };
int ex_xobject_kind_of(const pdf_text &d);
// Page page_index's /Resources (its own, else the nearest ancestor's by
// /Parent) into *res; false (res untouched) when there are none.
bool ex_page_resources(const pdfcore_doc *doc, int page_index, pdf_text *res);

// Walks pages first..last (0-based, inclusive) in order and visits each
// image they show, once per page; with dedupe, an image taken on an earlier
// page of the walk is not visited again. On each page the image objects
// come first (resources order, Forms entered where met), then the inline
// images of the page's content, then those of each Form's content in the
// order the Forms were met; Type 3 glyph procedures are not looked at.
// With annotations, then, the images of the normal appearances of the
// page's annotations (ex_annot_forms), image objects and then inline
// images as for the page, after v->annots_begin. Returns the number taken
// (inline images included), or -1 when the visitor ended the walk.
int ex_walk_pages(const pdfcore_doc *doc, int first, int last, bool dedupe, const ex_visitor *v,
                  bool annotations = false);
// Visits every image object of the file in table order, each as page.
// Returns the number taken, or -1 when the visitor ended the walk.
int ex_walk_file(const pdfcore_doc *doc, int32_t page, const ex_visitor *v);

// What one extraction or listing walks.
struct ex_walk_opts {
  int first, last;        // 0-based pages, inclusive
  bool dedupe;            // an image taken on an earlier page is not visited again
  bool fallback;          // when the pages give no image, every image object of the file
  int32_t fallback_page;  // the page those count as: 1 for extraction, 0 for the listing
  bool annotations;       // the images of the pages' annotation appearances too
};

// The driver: ex_walk_pages, v->round_end, then, with o.fallback,
// ex_walk_file when no image came out of the pages (round_end's answer,
// else the images taken) and round_end again. Returns the number taken, or
// -1 when the visitor ended the walk.
int ex_walk(const pdfcore_doc *doc, const ex_walk_opts &o, const ex_visitor *v);

#endif
