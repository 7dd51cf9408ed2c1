// error: how the document layer reports a failure: a code and a text in a
// record of the caller's (pdf_error), which the layers above turn into
// their own; and the per-thread text of the services that keep one.
#ifndef QUARROW_PDF_ERROR_H
#define QUARROW_PDF_ERROR_H

#include <cstddef>
#include <cstdint>

constexpr size_t k_pdf_err_size = 1024;  // bytes of an error text, NUL included

// What failed.
enum pdf_err_code : int32_t {
  pdf_err_none = 0,
  pdf_err_open,            // the input cannot be opened or read
  pdf_err_not_pdf,         // no PDF objects in it, or nothing at all
  pdf_err_needs_password,  // the empty password opens nothing
  pdf_err_wrong_password,  // the given password opens nothing
  pdf_err_encryption,      // encryption the security handler does not support
  pdf_err_memory,          // memory ran out
  pdf_err_argument,        // a null argument, a page index out of range, a missing object
  pdf_err_malformed,       // values that cannot make what they must (a function, say)
  pdf_err_not_found,       // the input file does not exist
  pdf_err_not_regular,     // the input is not a regular file
  pdf_err_count            // codes above
};

// One call's failure: its code and its one-line English text.
struct pdf_error {
  int32_t code;  // pdf_err_code
  char text[k_pdf_err_size];
};

// Sets *e (null: nothing) to code and the formatted text (cut to fit).
void pdf_error_set(pdf_error *e, int32_t code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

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
