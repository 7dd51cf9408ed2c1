// error: the per-thread error text of the document layer. Each thread has
// its own buffer, so a failure on one thread never shows on another.
#include "pdf/error.h"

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
