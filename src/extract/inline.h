// inline: the inline images of a page's content and of the content of the
// Forms it shows, handed to a walk's visitor with dictionaries ready for the
// image pipeline, and found again by their place on the page.
#ifndef QUARROW_EXTRACT_INLINE_H
#define QUARROW_EXTRACT_INLINE_H

#include <cstdint>

#include "extract/discover.h"
#include "extract/image_list.h"
#include "extract/listing.h"
#include "pdf/pdfcore.h"

// Scans page page_index's content (its /Contents joined) and hands each
// inline image whose dictionary and data end were read to
// v->inline_image, with *ordinal as its ordinal (then counted on); res is
// the page's /Resources (p null when none), where named colour spaces are
// looked up. Returns the number the visitor took, or -1 when it ended the
// walk. A page without content, or content that cannot be scanned, gives 0.
int ex_inline_page_content(const pdfcore_doc *doc, int page_index, const pdf_text &res,
                           const ex_visitor *v, int32_t *ordinal);
// As ex_inline_page_content for the content of Form XObject form_num (its
// stream decoded by its own filter chain), shown on page page_index; colour
// spaces are looked up in the Form's /Resources, else in page_res.
int ex_inline_form_content(const pdfcore_doc *doc, int64_t form_num, int page_index,
                           const pdf_text &page_res, const ex_visitor *v, int32_t *ordinal);

// The inline image through the image pipeline (ex_extract_data; its bytes
// are copied, never borrowed): 1 filled, 0 left out. Only ref->page, dict
// and data are read, so a caller may keep copies of dict and data beyond
// the visit (references in the dictionary are read in doc).
int ex_extract_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, extracted_image *rec,
                      int encode_threads = 1, uint64_t pad_limit = UINT64_MAX);

// The image a list entry describes, extracted: an image object by its
// number, an inline image found again by its page and ordinal (the page's
// content scanned anew). 1 filled, 0 left out or not found.
int ex_extract_entry(const pdfcore_doc *doc, const ex_image_meta *m, extracted_image *rec);

#endif
