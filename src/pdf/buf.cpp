// buf: a growable byte buffer.
//
// Algorithm: the first allocation is 1 MiB, then the capacity doubles until
// the bytes and a terminating NUL fit. Every size is checked against
// SIZE_MAX before it is added or doubled; a growth that cannot be had
// releases the storage, so that a buffer is either whole or empty.
#include "pdf/buf.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr size_t k_buf_first = size_t(1) << 20;  // first allocation
static constexpr size_t k_int_text = 32;                // decimal text of an int64_t

void pdf_buf_init(pdf_buf *b) {
  b->data = (char *)malloc(k_buf_first);
  b->len = 0;
  b->cap = b->data ? k_buf_first : 0;
  if (b->data) b->data[0] = 0;
}

void pdf_buf_free(pdf_buf *b) {
  free(b->data);
  b->data = nullptr;
  b->len = 0;
  b->cap = 0;
}

void pdf_buf_reserve(pdf_buf *b, size_t n) {
  if (!b->data) {
    b->data = (char *)malloc(k_buf_first);
    b->len = 0;
    b->cap = 0;
    if (!b->data) return;
    b->cap = k_buf_first;
    b->data[0] = 0;
  }
  if (n > SIZE_MAX - 1 - b->len) {
    pdf_buf_free(b);
    return;
  }
  size_t need = b->len + n + 1;
  if (b->cap >= need) return;
  size_t cap = b->cap;
  while (cap < need) {
    if (cap > SIZE_MAX / 2) {
      pdf_buf_free(b);
      return;
    }
    cap *= 2;
  }
  char *p = (char *)realloc(b->data, cap);
  if (!p) {
    pdf_buf_free(b);
    return;
  }
  b->data = p;
  b->cap = cap;
}

void pdf_buf_bytes(pdf_buf *b, const void *bytes, size_t n) {
  pdf_buf_reserve(b, n);
  if (!b->data) return;
  if (n) memcpy(b->data + b->len, bytes, n);
  b->len += n;
  b->data[b->len] = 0;
}

void pdf_buf_str(pdf_buf *b, const char *s) { pdf_buf_bytes(b, s, strlen(s)); }

void pdf_buf_int(pdf_buf *b, int64_t v) {
  char tmp[k_int_text];
  snprintf(tmp, sizeof tmp, "%" PRId64, v);
  pdf_buf_str(b, tmp);
}
