// buf: a growable byte buffer.
//
// Algorithm: the first allocation is 1 MiB, then the capacity doubles until
// the bytes and a terminating NUL fit (codec_grow, the one growth rule).
// The sum is checked against SIZE_MAX before it is asked for; a growth that
// cannot be had releases the storage, so that a buffer is either whole or
// empty.
#include "pdf/buf.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/grow.h"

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
  const bool fresh = !b->data;
  if (fresh) {
    b->len = 0;
    b->cap = 0;
  }
  if (n > SIZE_MAX - 1 - b->len ||
      !codec_grow_array(&b->data, &b->cap, b->len + n + 1, k_buf_first)) {
    pdf_buf_free(b);
    return;
  }
  if (fresh) b->data[0] = 0;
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
