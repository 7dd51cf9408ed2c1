// discover: the images of a document's pages, each once, into an
// image_list.
#ifndef QUARROW_EXTRACT_DISCOVER_H
#define QUARROW_EXTRACT_DISCOVER_H

#include "extract/image_list.h"
#include "pdf/pdfcore.h"

// Every image the pages show, each once, in page order (page of first use);
// every image object of the file when the pages show none.
void collect_all_images(const pdfcore_doc *doc, image_list *list);
// The images of one page (0-based index), without cross-page de-duplication.
void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list);

#endif
