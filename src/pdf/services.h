// services: what a loaded document offers beyond its tables: a stream's
// decoded bytes, a page's content, and resource dictionaries.
#ifndef QUARROW_PDF_SERVICES_H
#define QUARROW_PDF_SERVICES_H

#include <cstdint>

#include "pdf/buf.h"
#include "pdf/objects.h"

struct pdfcore_doc;

// The stream's bytes: decoded by its filter chain and appended to b (null,
// b unchanged, when a stage fails or gives more than 20 x its input + 4096
// bytes), else, for a stream without filters or with none the library
// decodes (JPEG and JPEG 2000 data among them), pointing into data. Null
// when there is no stream.
const uint8_t *pdf_decoded_stream_into(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                       pdf_buf *b, int64_t *out_len);
// As pdf_decoded_stream_into; a decoded result lives in a buffer of the
// calling thread, valid until that thread's next call. The caller frees
// nothing.
const uint8_t *pdfcore_decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                      int64_t *out_len);
// The page's /Contents (a stream, an array of streams, or an inline stream),
// each stream decoded by its filter chain (pdf_content_decode, the streams
// together within limit bytes; 0: each by the rule without a budget),
// joined into one byte string. 1 on success.
// *out is a NUL-terminated heap block the caller frees. A bad index or a
// missing page object sets the error text.
int pdfcore_page_content(const pdfcore_doc *doc, int page_index, uint8_t **out, int64_t *out_len,
                         uint64_t limit = 0);
// Heap copy ("<<" .. ">>" and a NUL) of the object's own /Resources
// dictionary (inline, or the dictionary of a referenced object), or null.
// The caller frees it.
char *pdfcore_page_resources(const pdfcore_doc *doc, int page_index);
char *pdfcore_obj_resources(const pdfcore_doc *doc, int64_t num);

#endif
