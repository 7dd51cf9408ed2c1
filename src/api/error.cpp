// api/error: the error text and code of quarrow_last_error() and
// quarrow_last_error_code(). One of each per thread, so that calls on many
// threads each see the reason of their own last call; they are the only
// writable storage of the library besides the JSON text.
#include "api/error.h"

#include <quarrow.h>

#include <cstdarg>
#include <cstdio>

#include "pdf/error.h"

static constexpr int k_err_size = 1024;  // bytes, NUL included

static thread_local char t_err[k_err_size];
static thread_local int t_code;

// The header's code of each document-layer code (index: pdf_err_code).
static constexpr int k_pdf_codes[] = {
    QUARROW_OK,                          // pdf_err_none
    QUARROW_ERR_IO,                      // pdf_err_open
    QUARROW_ERR_NOT_PDF,                 // pdf_err_not_pdf
    QUARROW_ERR_NEEDS_PASSWORD,          // pdf_err_needs_password
    QUARROW_ERR_WRONG_PASSWORD,          // pdf_err_wrong_password
    QUARROW_ERR_UNSUPPORTED_ENCRYPTION,  // pdf_err_encryption
    QUARROW_ERR_OUT_OF_MEMORY,           // pdf_err_memory
    QUARROW_ERR_BAD_ARGUMENT,            // pdf_err_argument
    QUARROW_ERR_DAMAGED,                 // pdf_err_malformed
    QUARROW_ERR_NOT_FOUND,               // pdf_err_not_found
    QUARROW_ERR_NOT_REGULAR_FILE,        // pdf_err_not_regular
};
static_assert(sizeof k_pdf_codes / sizeof *k_pdf_codes == pdf_err_count,
              "every document-layer code has the header's code");

void api_clear_error(void) {
  t_err[0] = 0;
  t_code = QUARROW_OK;
}

void api_set_error(int code, const char *fmt, ...) {
  t_code = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t_err, sizeof t_err, fmt, ap);
  va_end(ap);
}

const char *api_error_text(void) { return t_err; }

int api_error_code(void) { return t_code; }

int api_code_of_pdf(int32_t pdf_code) {
  constexpr int32_t n = (int32_t)(sizeof k_pdf_codes / sizeof *k_pdf_codes);
  return pdf_code > 0 && pdf_code < n ? k_pdf_codes[pdf_code] : QUARROW_ERR_DAMAGED;
}
