// api/error: the per-thread error text behind quarrow_last_error().
#ifndef QUARROW_API_ERROR_H
#define QUARROW_API_ERROR_H

// Empties the calling thread's error text.
void api_clear_error(void);
// Formats into the calling thread's error text (cut at 1023 bytes).
void api_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
// The calling thread's error text; never null, the same buffer for a thread.
const char *api_error_text(void);

#endif
