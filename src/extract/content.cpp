// content: the inline images (BI ... ID ... EI) of a page's content and of
// a Form's, handed to the walk's visitor.
//
// Algorithm: the content is decoded by its filter chain and scanned by the
// document layer's inline-image scanner, which rewrites each dictionary with full keys and names. A
// /ColorSpace that is still a name other than a device space names an entry
// of the content's /Resources /ColorSpace dictionary: its value (as
// written, a reference kept as a reference) replaces the name, so the
// colour-space reader sees [/Indexed /DeviceRGB 1 <...>] or /DeviceRGB. The
// same lookup tells the scanner the components of such a space, for
// unfiltered data whose end follows from the image's size. Images whose
// dictionary or data end cannot be read are not handed on and take no
//
// Format corners relied on: a Form without /Resources uses the page's; the
// content of a page's /Contents array is one stream; an inline image has no
// /SMask of its own; glyph procedures of Type 3 fonts are never content
// here (the walk never reads fonts).
#include "extract/content.h"

#include <cstdlib>
#include <cstring>

#include "extract/colorspace.h"
#include "pdf/filters.h"
#include "pdf/inline_image.h"

// The value of entry name[0..n) of the /ColorSpace dictionary of res, as
// the text [val->pos, val->end) over val->p; false when there is none.
static bool cs_lookup(const pdfcore_doc *doc, const pdf_text &res, const uint8_t *name, size_t n,
                      pdf_text *val) {
  pdf_text csd;
  if (!res.p || !pdf_dict_entry(doc, res, "ColorSpace", &csd)) return false;
  char key[128];
  if (n >= sizeof key) return false;
  memcpy(key, name, n);
  key[n] = 0;
  int64_t w = pdf_dict_get(csd, key);
  if (w < 0) return false;
  int64_t e = w;
  pdf_skip_value(csd, &e);
  if (e <= w) return false;
  *val = {csd.p, w, e};
  return true;
}

// Whether the name [p, p + n) is a device space (never a resource name).
static bool is_device_space(const uint8_t *p, int64_t n) {
  const pdf_cs_name *cs = pdf_cs_lookup(p, n);
  return cs && (cs->family == pdf_cs_device_gray || cs->family == pdf_cs_device_rgb ||
                cs->family == pdf_cs_device_cmyk || cs->family == pdf_cs_pattern);
}

// The per-stream scan: where its images go.
struct scan_ctx {
  const pdfcore_doc *doc;
  pdf_text res;  // the resources of this content (p null when none)
  int64_t form;
  int32_t page;
  int32_t *ordinal;
  const ex_visitor *v;
  const uint8_t *content;
  int taken;
  int stopped;
};

int ex_content_components(const pdfcore_doc *doc, const pdf_text &res, const uint8_t *cs,
                          size_t cs_len) {
  if (cs_len < 2 || cs[0] != '/') return 0;
  pdf_text val;
  if (!cs_lookup(doc, res, cs + 1, cs_len - 1, &val)) return 0;
  char family[k_ex_cs_name_max + 1];
  const int k = ex_cs_family(doc, val, family, sizeof family);
  return k >= 1 && k <= k_pdf_inline_max_components ? k : 0;
}

// The scanner's question: components of a space named in the resources.
static int scan_components(void *user, const uint8_t *cs, size_t cs_len) {
  const scan_ctx *c = (const scan_ctx *)user;
  return ex_content_components(c->doc, c->res, cs, cs_len);
}

// The dictionary text with a named colour space replaced by its value: a
// malloc'd block in *out (null when the text stays as it is). False when
// memory runs out.
static bool resolve_dict(const scan_ctx *c, const pdf_inline_image *img, uint8_t **out,
                         size_t *out_len) {
  *out = nullptr;
  pdf_text d = {(const uint8_t *)img->dict_text, 0, (int64_t)img->dict_len};
  int64_t v = pdf_dict_get(d, "ColorSpace");
  if (v < 0 || d.p[v] != '/') return true;
  int64_t n = pdf_name_len(d, v + 1);
  if (n <= 0 || is_device_space(d.p + v + 1, n)) return true;
  pdf_text val;
  if (!cs_lookup(c->doc, c->res, d.p + v + 1, (size_t)n, &val)) return true;
  uint64_t vl = (uint64_t)(val.end - val.pos);
  uint64_t head = (uint64_t)v, tail = img->dict_len - (uint64_t)(v + 1 + n);
  uint64_t total = head + vl + tail;
  uint8_t *b = (uint8_t *)malloc(total + 1);
  if (!b) return false;
  memcpy(b, d.p, head);
  memcpy(b + head, val.p + val.pos, vl);
  memcpy(b + head + vl, d.p + v + 1 + n, tail);
  b[total] = 0;
  *out = b;
  *out_len = total;
  return true;
}

static int scan_visit(void *user, const pdf_inline_image *img) {
  scan_ctx *c = (scan_ctx *)user;
  if (img->status != pdf_inline_ok || !img->dict_text || img->data_begin < 0 ||
      img->data_end < img->data_begin)
    return 1;  // left out: no dictionary or no end
  uint8_t *resolved;
  size_t rlen = 0;
  if (!resolve_dict(c, img, &resolved, &rlen)) return 1;
  ex_inline_ref ref;
  ref.page = c->page;
  ref.ordinal = (*c->ordinal)++;
  ref.form = c->form;
  ref.content_index = img->index;
  ref.dict = resolved ? resolved : (const uint8_t *)img->dict_text;
  ref.dict_len = resolved ? rlen : img->dict_len;
  ref.data = c->content + img->data_begin;
  ref.data_len = (uint64_t)(img->data_end - img->data_begin);
  ref.resources = c->res;
  int r = c->v->inline_image(c->v->user, &ref);
  free(resolved);
  if (r < 0) {
    c->stopped = 1;
    return 0;
  }
  c->taken += r;
  return 1;
}

// Scans content[0..len) of page page_index (form 0 for the page's own).
static int scan_content(const pdfcore_doc *doc, const uint8_t *content, int64_t len,
                        const pdf_text &res, int64_t form, int page_index, const ex_visitor *v,
                        int32_t *ordinal) {
  if (!v->inline_image || !content || len <= 0) return 0;
  // An inline image begins at the word BI: content without those two
  // bytes holds none, and need not be read token by token.
  if (!pdf_inline_possible(content, len)) return 0;
  scan_ctx c = {doc, res, form, page_index + 1, ordinal, v, content, 0, 0};
  pdf_inline_calls calls = {scan_components, scan_visit, &c};
  pdf_inline_scan(content, len, &calls);  // out of memory: the images met so far stand
  return c.stopped ? -1 : c.taken;
}

int ex_inline_page_content(const pdfcore_doc *doc, int page_index, const pdf_text &res,
                           const ex_visitor *v, int32_t *ordinal, uint64_t *content_left) {
  uint8_t *content = nullptr;
  int64_t len = 0;
  if (!v->inline_image || !*content_left ||
      !pdfcore_page_content(doc, page_index, &content, &len, *content_left))
    return 0;
  *content_left -= (uint64_t)len < *content_left ? (uint64_t)len : *content_left;
  int r = scan_content(doc, content, len, res, 0, page_index, v, ordinal);
  free(content);
  return r;
}

int ex_inline_form_content(const pdfcore_doc *doc, int64_t form_num, int page_index,
                           const pdf_text &page_res, const ex_visitor *v, int32_t *ordinal,
                           uint64_t *content_left, bool *plain) {
  *plain = false;
  if (!v->inline_image || !*content_left) return 0;
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, form_num);
  pdf_text d;
  if (!o || !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d)) return 0;
  uint64_t n = 0;
  uint8_t *content = pdf_content_decode(doc, o, *content_left, &n);
  if (!content) return 0;
  *content_left -= n < *content_left ? n : *content_left;
  *plain = n <= (uint64_t)INT64_MAX && !pdf_inline_possible(content, (int64_t)n);
  if (*plain || n > (uint64_t)INT64_MAX) {
    free(content);
    return 0;
  }
  pdf_text res = page_res, own;
  if (pdf_dict_entry(doc, d, "Resources", &own)) res = own;
  int r = scan_content(doc, content, (int64_t)n, res, form_num, page_index, v, ordinal);
  free(content);
  return r;
}
