// collect: the images of a document extracted into an image list, in the
// order the walk meets them (JPEG images as the list's jpeg_mode says),
// and one entry of a handle's list extracted.
#ifndef QUARROW_EXTRACT_COLLECT_H
#define QUARROW_EXTRACT_COLLECT_H

#include <cstdint>

#include "extract/budget.h"
#include "extract/image_list.h"
#include "extract/listing.h"
#include "extract/visit.h"
#include "pdf/pdfcore.h"

// Every image the pages show, each once (inline images each time they are
// met), in page order (page of first use); every image object of the file
// (as page 1) when the pages show none. With annotations, each page's
// annotation appearances give their images after the page's own.
void collect_all_images(const pdfcore_doc *doc, image_list *list, bool annotations = false);
// The images of one page (0-based index), without cross-page de-duplication.
void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list);
// The images of pages first..last (0-based, inclusive), each once, without
// the whole-file fallback.
void collect_range_images(const pdfcore_doc *doc, int first, int last, image_list *list,
                          bool annotations = false);

// The inline image through the image pipeline (ex_extract_data; its bytes
// are copied, never borrowed): 1 filled, 0 left out. Only ref->page, dict
// and data are read, so a caller may keep copies of dict and data beyond
// the visit (references in the dictionary are read in doc).
int ex_extract_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, extracted_image *rec,
                      int encode_threads = 1, const ex_admission &adm = {}, int jpeg_mode = 0,
                      int png_mode = 0);

// The image a list entry describes, extracted: an image object by its
// number, an inline image found again by its page and ordinal (the page's
// content scanned anew), JPEG images as jpeg_mode (ex_jpeg_mode) says, its
// PNG in png_mode (ex_png_mode) on up to encode_threads threads. 1
// filled, 0 left out or not found.
int ex_extract_entry(const pdfcore_doc *doc, const ex_image_meta *m, extracted_image *rec,
                     int jpeg_mode = 0, int png_mode = 0, int encode_threads = 1);

#endif
