// api/error: the per-thread error text and code behind quarrow_last_error()
// and quarrow_last_error_code().
#ifndef QUARROW_API_ERROR_H
#define QUARROW_API_ERROR_H

#include <cstdint>

// Empties the calling thread's error text and sets its code to QUARROW_OK.
void api_clear_error(void);
// Sets the calling thread's error code (enum quarrow_error_code) and formats
// its text (cut at 1023 bytes): the two are always set together.
void api_set_error(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The calling thread's error text; never null, the same buffer for a thread.
const char *api_error_text(void);
// The calling thread's error code.
int api_error_code(void);
// The header's code for a document-layer failure (pdf_err_code).
int api_code_of_pdf(int32_t pdf_code);

#endif
