// content: the inline images of a page's content and of the content of the
// Forms it shows, handed to a walk's visitor with dictionaries ready for the
// image pipeline.
#ifndef QUARROW_EXTRACT_CONTENT_H
#define QUARROW_EXTRACT_CONTENT_H

#include <cstdint>

#include "extract/visit.h"
#include "pdf/pdfcore.h"

// Scans page page_index's content (its /Contents joined) and hands each
// inline image whose dictionary and data end were read to
// v->inline_image, with *ordinal as its ordinal (then counted on); res is
// the page's /Resources (p null when none), where named colour spaces are
// looked up. Returns the number the visitor took, or -1 when it ended the
// walk. A page without content, or content that cannot be scanned, gives 0.
// The content decoded is taken from *content_left, the call's content
// budget: content that would pass it is not scanned.
int ex_inline_page_content(const pdfcore_doc *doc, int page_index, const pdf_text &res,
                           const ex_visitor *v, int32_t *ordinal, uint64_t *content_left);
// As ex_inline_page_content for the content of Form XObject form_num (its
// stream decoded by its own filter chain), shown on page page_index; colour
// spaces are looked up in the Form's /Resources, else in page_res. *plain
// is set when the content decoded holds no "BI" at all: no page that shows
// the Form again can find an inline image in it.
int ex_inline_form_content(const pdfcore_doc *doc, int64_t form_num, int page_index,
                           const pdf_text &page_res, const ex_visitor *v, int32_t *ordinal,
                           uint64_t *content_left, bool *plain);
// The components of the colour space named cs[0..cs_len) ("/CS0") in the
// /ColorSpace dictionary of res, as the inline-image scanner asks them
// (pdf_inline_calls.components_of); 0 when unknown.
int ex_content_components(const pdfcore_doc *doc, const pdf_text &res, const uint8_t *cs,
                          size_t cs_len);

#endif
