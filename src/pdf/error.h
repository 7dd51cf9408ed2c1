// error: the document layer's error text, one per thread.
#ifndef QUARROW_PDF_ERROR_H
#define QUARROW_PDF_ERROR_H

#include <cstddef>

constexpr size_t k_pdf_err_size = 1024;  // bytes of an error text, NUL included

// The calling thread's error text: the reason of its last failed
// pdfcore_load, or of a failing service that sets one; a successful load
// leaves it. Never null; the same buffer for a thread.
const char *pdfcore_last_error(void);
// Formats into the calling thread's error text (cut at 1023 bytes).
void pdf_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The system's text for errno value e (in tmp when the C library needs a
// buffer), safe on any thread.
const char *pdf_reason(int e, char *tmp, size_t tmp_size);

#endif
