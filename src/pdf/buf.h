// buf: the growable byte buffer of the document layer and the API's JSON.
#ifndef QUARROW_PDF_BUF_H
#define QUARROW_PDF_BUF_H

#include <cstddef>
#include <cstdint>

// Growable byte buffer, always NUL-terminated while it holds storage. A
// zero-filled pdf_buf is a valid empty buffer; the first allocation is
// 1 MiB, then the capacity doubles. A buffer whose growth fails becomes
// empty (storage released), so a caller checks data after appending.
struct pdf_buf {
  char *data;  // storage, null when the buffer has none
  size_t len;  // bytes held, not counting the NUL
  size_t cap;  // bytes allocated
};

// Allocates the first 1 MiB (data null when that fails).
void pdf_buf_init(pdf_buf *b);
void pdf_buf_free(pdf_buf *b);
// Afterwards, unless b->data is null, there is room for n more bytes and a NUL.
void pdf_buf_reserve(pdf_buf *b, size_t n);
void pdf_buf_bytes(pdf_buf *b, const void *bytes, size_t n);
void pdf_buf_str(pdf_buf *b, const char *s);
// The decimal text of v.
void pdf_buf_int(pdf_buf *b, int64_t v);

#endif
