// api/error: the error text of quarrow_last_error(). One buffer per thread,
// so that calls on many threads each see the reason of their own last call;
// it is the only writable storage of the library besides the JSON text.
#include "api/error.h"

#include <cstdarg>
#include <cstdio>

static constexpr int k_err_size = 1024;  // bytes, NUL included

static thread_local char t_err[k_err_size];

void api_clear_error(void) { t_err[0] = 0; }

void api_set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(t_err, sizeof t_err, fmt, ap);
  va_end(ap);
}

const char *api_error_text(void) { return t_err; }
