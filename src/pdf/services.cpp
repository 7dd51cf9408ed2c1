// services: a stream's decoded bytes, a page's content and resources.
//
// A stream is inflated only when its dictionary names /FlateDecode (other
// filters are left as stored); the decoding is the layer's one Flate
// routine, whose output the service accepts up to 20 x the stored bytes
// plus 4096. The latest result of pdfcore_decoded_stream is held per
// thread, so calls on several threads never share it.
//
// Format corners relied on: /Contents is a reference, an array of
// references, or an inline stream dictionary with "stream" after it;
// /Resources is an inline dictionary or a reference to one; a dictionary
// ends at the ">>" balancing its "<<", strings skipped. The /Resources key
// is searched from the last "endobj" before the text's end (the file's
// start when there is none), as this service always has.
#include "pdf/services.h"

#include <cstdlib>
#include <cstring>

#include "codec/inflate.h"
#include "pdf/dict.h"
#include "pdf/error.h"
#include "pdf/filters.h"
#include "pdf/lexer.h"
#include "pdf/document.h"
#include "pdf/scan.h"
#include "pdf/stream.h"

static constexpr uint64_t k_inflate_factor = 20;   // inflated stream accepted up to
static constexpr uint64_t k_inflate_extra = 4096;  //   20 x stored + 4096

// ---------------------------------------------------------------------------
// Stream data

// The latest inflated result of pdfcore_decoded_stream on this thread,
// released at thread exit.
struct decoded_holder {
  uint8_t *p = nullptr;
  ~decoded_holder() { free(p); }
};
static thread_local decoded_holder t_decoded;

// The stream's bytes: *block a new inflated block (the caller frees it) or
// null when they lie in the file. Null on failure.
static const uint8_t *stream_data(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                  uint8_t **block, int64_t *out_len) {
  *block = nullptr;
  const uint8_t *src;
  uint64_t raw;
  if (!pdf_stream_bytes(data, len, o, &src, &raw)) return nullptr;
  if (!pdf_stream_is_flate(data, len, o)) {
    *out_len = (int64_t)raw;
    return src;
  }
  // Beyond the inflater's limit no size can be accepted.
  if (raw > (k_inflate_max_cap - k_inflate_extra) / k_inflate_factor) return nullptr;
  uint64_t n = 0;
  uint8_t *d =
      pdf_decode(pdf_codec_flate, src, raw, {0, k_inflate_factor * raw + k_inflate_extra}, &n);
  if (!d) return nullptr;
  *block = d;
  *out_len = (int64_t)n;
  return d;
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

// Appends the decoded content of stream object num to b; false when it has
// none.
static bool append_stream(const pdfcore_doc *doc, int64_t num, pdf_buf *b) {
  uint64_t n = 0;
  uint8_t *c = pdf_content_decode(doc, pdf_obj_find(&doc->objs, num), &n);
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
static int page_content(const pdfcore_doc *doc, const pdf_text &page, uint8_t **out,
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
    *out = pdf_content_decode(doc, one, &n);
    *out_len = (int64_t)n;
    return *out != nullptr;
  }
  if (pdf_resolve(doc, {page.p, v, page.end}, &t) && t.p[t.pos] == '[') {
    int64_t it = t.pos, e;
    while (pdf_array_next(t, &it, &e)) {
      q = e;
      num = pdf_read_ref(t, &q);
      if (num > 0 && append_stream(doc, num, &res)) any = true;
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

int pdfcore_page_content(const pdfcore_doc *doc, int page_index, uint8_t **out, int64_t *out_len) {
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
  return page_content(doc, t, out, out_len);
}

// ---------------------------------------------------------------------------
// Resource dictionaries

// Heap copy of the dictionary whose "<<" is at pos in text[0..len), or null.
static char *dict_copy(const uint8_t *text, int64_t len, int64_t pos) {
  if (pos < 0 || pos + 2 > len || text[pos] != '<' || text[pos + 1] != '<') return nullptr;
  int64_t c = pdf_find_dict_close(text, len, pos, len);
  if (c < 0) return nullptr;
  int64_t n = c + 2 - pos;
  char *r = (char *)malloc((size_t)n + 1);
  if (!r) return nullptr;
  memcpy(r, text + pos, (size_t)n);
  r[n] = 0;
  return r;
}

// The /Resources dictionary named in text[0..text_len).
static char *resources_dict(const uint8_t *data, int64_t len, const pdf_objvec *objs,
                            const uint8_t *text, int64_t text_len) {
  int64_t s = 0;
  for (int64_t q = text_len - 6; q >= 0; q--) {
    if (text[q] == 'e' && memcmp(text + q, "endobj", 6) == 0) {
      s = q + 6;
      break;
    }
  }
  int64_t k = pdf_find_name(text, text_len, s, text_len, "Resources");
  if (k < 0) return nullptr;
  int64_t p = pdf_skip_ws(text, k + 10, text_len);
  if (p >= text_len) return nullptr;
  if (text[p] == '<' && p + 1 < text_len && text[p + 1] == '<') return dict_copy(text, text_len, p);
  if (!pdf_is_digit(text[p])) return nullptr;
  int64_t num = pdf_parse_int_at(text, text_len, &p);
  const pdfcore_obj *o = pdf_obj_find(objs, num);
  pdf_text t;
  if (!pdf_obj_text(data, len, o, pdf_until_dict, &t)) return nullptr;
  if (o->in_objstm) {  // a member's dictionary starts at its first '<'
    const void *lt = memchr(t.p, '<', (size_t)t.end);
    if (!lt) return nullptr;
    t.pos = (const uint8_t *)lt - t.p;
  }
  return dict_copy(t.p, t.end, t.pos);
}

static char *resources_of(const pdfcore_doc *doc, const pdfcore_obj *o) {
  pdf_text t;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &t)) return nullptr;
  // The search runs over the text from its base up to its end.
  return resources_dict(doc->data, doc->size, &doc->objs, t.p, t.end);
}

char *pdfcore_page_resources(const pdfcore_doc *doc, int page_index) {
  if (page_index < 0 || page_index >= doc->pages.count) return nullptr;
  return resources_of(doc, pdf_obj_find(&doc->objs, doc->pages.items[page_index].obj_num));
}

char *pdfcore_obj_resources(const pdfcore_doc *doc, int64_t num) {
  return resources_of(doc, pdf_obj_find(&doc->objs, num));
}
