// error: the per-thread error text of the document layer. Each thread has
// its own buffer, so a failure on one thread never shows on another.
#include "pdf/error.h"

#include <cstring>

#include <cstdarg>
#include <cstdio>

static thread_local char t_err[k_pdf_err_size];

const char *pdfcore_last_error(void) { return t_err; }

void pdf_set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t_err, sizeof t_err, fmt, ap);
  va_end(ap);
}

void pdf_error_set(pdf_error *e, int32_t code, const char *fmt, ...) {
  if (!e) return;
  e->code = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(e->text, sizeof e->text, fmt, ap);
  va_end(ap);
}

// strerror_r comes in two shapes; these pick whichever the C library has.
[[maybe_unused]] static const char *reason_of(int rc, const char *buf) {
  return rc == 0 ? buf : "unknown error";
}
[[maybe_unused]] static const char *reason_of(const char *s, const char *) { return s; }

const char *pdf_reason(int e, char *tmp, size_t tmp_size) {
  tmp[0] = 0;
  return reason_of(strerror_r(e, tmp, tmp_size), tmp);
}
