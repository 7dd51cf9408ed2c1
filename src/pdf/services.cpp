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
#include "pdf/error.h"
#include "pdf/lexer.h"
#include "pdf/load.h"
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

static int page_content(const uint8_t *data, int64_t len, const pdf_objvec *objs,
                        const pdfcore_obj *page, uint8_t **out, int64_t *out_len) {
  *out = nullptr;
  *out_len = 0;
  pdf_text t;
  if (!pdf_obj_text(data, len, page, pdf_until_dict, &t)) return 0;
  const uint8_t *b = t.p;
  int64_t end = t.end;
  int64_t k = pdf_find_name(b, end, t.pos, end, "Contents");
  if (k < 0) return 0;
  int64_t p = pdf_skip_ws(b, k + 9, end);
  if (p >= end) return 0;
  pdf_buf res = {nullptr, 0, 0};
  if (pdf_is_digit(b[p])) {
    int64_t num = pdf_parse_int_at(b, end, &p);
    uint8_t *block;
    int64_t n = 0;
    const uint8_t *r = stream_data(pdf_obj_find(objs, num), data, len, &block, &n);
    if (!r) return 0;
    *out = (uint8_t *)r;
    *out_len = n;
    return 1;
  }
  if (b[p] == '[') {
    bool any = false;
    p++;
    while (p < end && b[p] != ']') {
      if (!pdf_is_digit(b[p])) {
        p++;
        continue;
      }
      int64_t num = pdf_parse_int_at(b, end, &p);
      p = pdf_skip_ws(b, p, end);
      if (p < end && pdf_is_digit(b[p])) pdf_parse_int_at(b, end, &p);
      p = pdf_skip_ws(b, p, end);
      if (p < end && b[p] == 'R') p++;
      p = pdf_skip_ws(b, p, end);
      const pdfcore_obj *s = pdf_obj_find(objs, num);
      if (!s) continue;
      uint8_t *block;
      int64_t n = 0;
      const uint8_t *r = stream_data(s, data, len, &block, &n);
      if (r) {
        pdf_buf_bytes(&res, r, (size_t)n);
        any = true;
      }
      free(block);
    }
    if (!any || !res.data) {
      pdf_buf_free(&res);
      return 0;
    }
    *out = (uint8_t *)res.data;
    *out_len = (int64_t)res.len;
    return 1;
  }
  if (b[p] == '<' && p + 1 < end && b[p + 1] == '<') {
    int64_t kw = pdf_dict_stream_kw(b, end, p);
    if (kw < 0) return 0;
    int64_t L = -1, ref = -1;
    pdf_parse_length(b, end, p, kw, &L, &ref);
    if (L < 0 && ref > 0) {
      const pdfcore_obj *lo = pdf_obj_find(objs, ref);
      if (lo && !lo->has_stream && lo->hdr_off >= 0) L = pdf_obj_int(data, len, lo->hdr_off);
    }
    if (L < 0) return 0;
    int64_t ds = kw + 6;
    if (ds < end && b[ds] == '\r')
      ds += (ds + 1 < end && b[ds + 1] == '\n') ? 2 : 1;
    else
      ds += 1;
    if (ds > end || L > end - ds) return 0;
    pdf_buf_bytes(&res, b + ds, (size_t)L);
    if (!res.data) return 0;
    *out = (uint8_t *)res.data;
    *out_len = (int64_t)res.len;
    return 1;
  }
  return 0;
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
  return page_content(doc->data, doc->size, &doc->objs, o, out, out_len);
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
