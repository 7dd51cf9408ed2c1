// services: a stream's decoded bytes, a page's content and resources.
//
// A stream is decoded by its filter chain (pdf/filters), each stage
// accepted up to 20 x its input plus 4096 bytes; a stream without filters,
// with one the library cannot decode, or holding JPEG or JPEG 2000 data is
// given as stored. The latest result of pdfcore_decoded_stream is held per
// thread, so calls on several threads never share it.
//
// Format corners relied on: /Contents is a reference, an array of
// references, or an inline stream dictionary with "stream" after it;
// /Resources is a key of the object's own dictionary, an inline dictionary
// or a reference to one.
#include "pdf/services.h"

#include <cstdlib>
#include <cstring>

#include "pdf/dict.h"
#include "pdf/error.h"
#include "pdf/filters.h"
#include "pdf/lexer.h"
#include "pdf/document.h"
#include "pdf/scan.h"
#include "pdf/stream.h"

// ---------------------------------------------------------------------------
// Stream data

// The latest inflated result of pdfcore_decoded_stream on this thread,
// released at thread exit.
struct decoded_holder {
  uint8_t *p = nullptr;
  ~decoded_holder() { free(p); }
};
static thread_local decoded_holder t_decoded;

// The stream's bytes: *block a new decoded block (the caller frees it) or
// null when they lie in the file. Null on failure.
static const uint8_t *stream_data(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                  uint8_t **block, int64_t *out_len) {
  *block = nullptr;
  const uint8_t *src;
  uint64_t raw;
  pdf_text d;
  if (!pdf_stream_bytes(data, len, o, &src, &raw)) return nullptr;
  pdf_filters fc = {};
  if (pdf_obj_text(data, len, o, pdf_until_dict, &d)) fc = pdf_filters_of(nullptr, d);
  const int last = pdf_filters_last(fc);
  if (fc.bad || fc.count == 0 || last == pdf_filter_dct || last == pdf_filter_jpx) {
    *out_len = (int64_t)raw;  // nothing this service decodes: as stored
    return src;
  }
  uint64_t n = 0;
  uint8_t *dec = pdf_filters_decode(fc, src, raw, k_pdf_content_factor, k_pdf_content_extra, &n);
  if (!dec) return nullptr;
  *block = dec;
  *out_len = (int64_t)n;
  return dec;
}

const uint8_t *pdf_decoded_stream_into(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                       pdf_buf *b, int64_t *out_len) {
  uint8_t *block;
  int64_t n = 0;
  const uint8_t *r = stream_data(o, data, len, &block, &n);
  if (!r || !block) {
    if (r) *out_len = n;
    return r;
  }
  size_t at = b->len;
  pdf_buf_bytes(b, block, (size_t)n);
  free(block);
  if (!b->data) return nullptr;
  *out_len = n;
  return (const uint8_t *)b->data + at;
}

const uint8_t *pdfcore_decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                      int64_t *out_len) {
  uint8_t *block;
  const uint8_t *r = stream_data(o, data, len, &block, out_len);
  if (block) {
    free(t_decoded.p);
    t_decoded.p = block;
  }
  return r;
}

// ---------------------------------------------------------------------------
// Page content

// Appends the decoded content of stream object num to b, within limit
// bytes; false when it has none.
static bool append_stream(const pdfcore_doc *doc, int64_t num, uint64_t limit, pdf_buf *b) {
  uint64_t n = 0;
  uint8_t *c = pdf_content_decode(doc, pdf_obj_find(&doc->objs, num), limit, &n);
  if (!c) return false;
  pdf_buf_bytes(b, c, (size_t)n);
  free(c);
  return b->data != nullptr;
}

// The stored bytes of a stream written inline in the page dictionary (its
// dictionary followed by "stream"), appended to b.
static bool append_inline_stream(const pdfcore_doc *doc, const pdf_text &t, pdf_buf *b) {
  const uint8_t *data = t.p;
  const int64_t end = t.end, p = t.pos;
  int64_t kw = pdf_dict_stream_kw(data, end, p);
  if (kw < 0) return false;
  int64_t L = -1, ref = -1;
  pdf_parse_length(data, end, p, kw, &L, &ref);
  if (L < 0 && ref > 0) {
    const pdfcore_obj *lo = pdf_obj_find(&doc->objs, ref);
    if (lo && !lo->has_stream && lo->hdr_off >= 0)
      L = pdf_obj_int(doc->data, doc->size, lo->hdr_off);
  }
  if (L < 0) return false;
  int64_t ds = kw + 6;
  if (ds < end && data[ds] == '\r')
    ds += (ds + 1 < end && data[ds + 1] == '\n') ? 2 : 1;
  else
    ds += 1;
  if (ds > end || L > end - ds) return false;
  pdf_buf_bytes(b, data + ds, (size_t)L);
  return b->data != nullptr;
}

// /Contents of the page dictionary text t: a stream, an array of streams
// (joined, those that cannot be read left out), or an inline stream.
static int page_content(const pdfcore_doc *doc, const pdf_text &page, uint64_t limit, uint8_t **out,
                        int64_t *out_len) {
  *out = nullptr;
  *out_len = 0;
  int64_t v = pdf_dict_get(page, "Contents");
  pdf_text t;
  if (v < 0) return 0;
  pdf_buf res = {nullptr, 0, 0};
  bool any = false;
  int64_t q = v;
  int64_t num = pdf_read_ref(page, &q);
  const pdfcore_obj *one = num > 0 ? pdf_obj_find(&doc->objs, num) : nullptr;
  if (one && one->has_stream == 1) {  // one stream: its decoded block as it is
    uint64_t n = 0;
    *out = pdf_content_decode(doc, one, limit, &n);
    *out_len = (int64_t)n;
    return *out != nullptr;
  }
  if (pdf_resolve(doc, {page.p, v, page.end}, &t) && t.p[t.pos] == '[') {
    int64_t it = t.pos, e;
    while (pdf_array_next(t, &it, &e)) {
      q = e;
      num = pdf_read_ref(t, &q);
      const bool room = !limit || res.len < limit;
      if (num > 0 && room && append_stream(doc, num, limit ? limit - res.len : 0, &res)) any = true;
      if (!res.data && any) break;  // out of memory
    }
  } else if (num < 0 && page.p[v] == '<') {
    any = append_inline_stream(doc, {page.p, v, page.end}, &res);
  }
  if (!any || !res.data) {
    pdf_buf_free(&res);
    return 0;
  }
  *out = (uint8_t *)res.data;
  *out_len = (int64_t)res.len;
  return 1;
}

int pdfcore_page_content(const pdfcore_doc *doc, int page_index, uint8_t **out, int64_t *out_len,
                         uint64_t limit) {
  if (page_index < 0 || page_index >= doc->pages.count) {
    pdf_set_error("page index out of range");
    return 0;
  }
  int64_t num = doc->pages.items[page_index].obj_num;
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
  if (!o) {
    pdf_set_error("page object %ld missing", (long)num);
    return 0;
  }
  pdf_text t;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &t)) return 0;
  return page_content(doc, t, limit, out, out_len);
}

// ---------------------------------------------------------------------------
// Resource dictionaries

// Heap copy of the dictionary whose "<<" is at t.pos, or null.
static char *dict_copy(const pdf_text &t) {
  int64_t c = pdf_find_dict_close(t.p, t.end, t.pos, t.end);
  if (c < 0) return nullptr;
  int64_t n = c + 2 - t.pos;
  char *r = (char *)malloc((size_t)n + 1);
  if (!r) return nullptr;
  memcpy(r, t.p + t.pos, (size_t)n);
  r[n] = 0;
  return r;
}

// The object's own /Resources dictionary, inline or by reference.
static char *resources_of(const pdfcore_doc *doc, const pdfcore_obj *o) {
  pdf_text t, res;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &t) ||
      !pdf_dict_entry(doc, t, "Resources", &res))
    return nullptr;
  return dict_copy(res);
}

char *pdfcore_page_resources(const pdfcore_doc *doc, int page_index) {
  if (page_index < 0 || page_index >= doc->pages.count) return nullptr;
  return resources_of(doc, pdf_obj_find(&doc->objs, doc->pages.items[page_index].obj_num));
}

char *pdfcore_obj_resources(const pdfcore_doc *doc, int64_t num) {
  return resources_of(doc, pdf_obj_find(&doc->objs, num));
}
