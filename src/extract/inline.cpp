// inline: inline images (BI ... ID ... EI) as the walk meets them.
//
// Algorithm: the content is scanned by the document layer's inline-image
// scanner, which rewrites each dictionary with full keys and names. A
// /ColorSpace that is still a name other than a device space names an entry
// of the content's /Resources /ColorSpace dictionary: its value (as
// written, a reference kept as a reference) replaces the name, so the
// colour-space reader sees [/Indexed /DeviceRGB 1 <...>] or /DeviceRGB. The
// same lookup tells the scanner the components of such a space, for
// unfiltered data whose end follows from the image's size. Images whose
// dictionary or data end cannot be read are not handed on and take no
// ordinal. Form content is the Form's stream decoded by its filter chain.
//
// Format corners relied on: a Form without /Resources uses the page's; the
// content of a page's /Contents array is one stream; an inline image has no
// /SMask of its own; glyph procedures of Type 3 fonts are never content
// here (the walk never reads fonts).
#include "extract/inline.h"

#include <cstdlib>
#include <cstring>

#include "extract/colorspace.h"
#include "extract/discover.h"
#include "extract/filters.h"
#include "extract/image.h"
#include "pdf/inline_image.h"

// Colour space names never looked up in the resources.
static constexpr const char *k_device_spaces[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK",
                                                  "Pattern"};

// The value of entry name[0..n) of the /ColorSpace dictionary of res, as
// the text [val->pos, val->end) over val->p; false when there is none.
static bool cs_lookup(const pdfcore_doc *doc, const pdf_text &res, const uint8_t *name, size_t n,
                      pdf_text *val) {
  pdf_text csd;
  if (!res.p || !ex_dict_entry(doc, res, "ColorSpace", &csd)) return false;
  char key[128];
  if (n >= sizeof key) return false;
  memcpy(key, name, n);
  key[n] = 0;
  int64_t w = ex_dict_top_value(csd, key);
  if (w < 0) return false;
  int64_t e = w;
  pdf_skip_value(csd, &e);
  if (e <= w) return false;
  *val = {csd.p, w, e};
  return true;
}

// Whether the name [p, p + n) is a device space.
static bool is_device_space(const uint8_t *p, int64_t n) {
  for (const char *s : k_device_spaces)
    if ((int64_t)strlen(s) == n && memcmp(p, s, (size_t)n) == 0) return true;
  return false;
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

// The scanner's question: components of a space named in the resources.
static int scan_components(void *user, const uint8_t *cs, size_t cs_len) {
  scan_ctx *c = (scan_ctx *)user;
  if (cs_len < 2 || cs[0] != '/') return 0;
  pdf_text val;
  if (!cs_lookup(c->doc, c->res, cs + 1, cs_len - 1, &val)) return 0;
  char family[k_ex_cs_name_max + 1];
  const int k = ex_cs_family(c->doc, val, family, sizeof family);
  return k >= 1 && k <= k_pdf_inline_max_components ? k : 0;
}

// The dictionary text with a named colour space replaced by its value: a
// malloc'd block in *out (null when the text stays as it is). False when
// memory runs out.
static bool resolve_dict(const scan_ctx *c, const pdf_inline_image *img, uint8_t **out,
                         size_t *out_len) {
  *out = nullptr;
  pdf_text d = {(const uint8_t *)img->dict_text, 0, (int64_t)img->dict_len};
  int64_t v = ex_dict_top_value(d, "ColorSpace");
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
  scan_ctx c = {doc, res, form, page_index + 1, ordinal, v, content, 0, 0};
  pdf_inline_calls calls = {scan_components, scan_visit, &c};
  pdf_inline_scan(content, len, &calls);  // out of memory: the images met so far stand
  return c.stopped ? -1 : c.taken;
}

int ex_inline_page_content(const pdfcore_doc *doc, int page_index, const pdf_text &res,
                           const ex_visitor *v, int32_t *ordinal) {
  uint8_t *content = nullptr;
  int64_t len = 0;
  if (!v->inline_image || !pdfcore_page_content(doc, page_index, &content, &len)) return 0;
  int r = scan_content(doc, content, len, res, 0, page_index, v, ordinal);
  bool in_file = content >= doc->data && content < doc->data + doc->size;
  if (!in_file) free(content);
  return r;
}

int ex_inline_form_content(const pdfcore_doc *doc, int64_t form_num, int page_index,
                           const pdf_text &page_res, const ex_visitor *v, int32_t *ordinal) {
  if (!v->inline_image) return 0;
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, form_num);
  pdf_text d;
  const uint8_t *src;
  uint64_t len;
  if (!o || !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d) ||
      !pdf_stream_bytes(doc->data, doc->size, o, &src, &len))
    return 0;
  ex_filters fc = ex_filters_of(doc, d);
  uint64_t n = 0;
  bool dct = false;
  uint8_t *content = ex_filters_run(fc, src, len, -1, -1, 8, &n, &dct);
  if (!content) return 0;
  if (dct || n > (uint64_t)INT64_MAX) {
    free(content);
    return 0;
  }
  pdf_text res = page_res, own;
  if (ex_dict_entry(doc, d, "Resources", &own)) res = own;
  int r = scan_content(doc, content, (int64_t)n, res, form_num, page_index, v, ordinal);
  free(content);
  return r;
}

int ex_extract_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, extracted_image *rec,
                      int encode_threads, uint64_t pad_limit) {
  pdf_text dict = {ref->dict, 0, (int64_t)ref->dict_len};
  return ex_extract_data(doc, dict, ref->data, ref->data_len, false, 0, ref->page, rec,
                         encode_threads, pad_limit);
}

// Finding an inline image again: the page walked with a visitor that takes
// nothing until the wanted ordinal.
struct refind {
  const pdfcore_doc *doc;
  int32_t want;
  extracted_image *rec;
  int result;
};

static int refind_object(void *, int64_t, int32_t) { return 0; }

static int refind_inline(void *user, const ex_inline_ref *ref) {
  refind *f = (refind *)user;
  if (ref->ordinal != f->want) return 0;
  f->result = ex_extract_inline(f->doc, ref, f->rec);
  return -1;  // found: the walk ends
}

int ex_extract_entry(const pdfcore_doc *doc, const ex_image_meta *m, extracted_image *rec) {
  if (!m->is_inline) return ex_extract_image(doc, m->obj_num, m->page > 0 ? m->page : 1, rec);
  if (m->page < 1 || m->page > doc->pages.count || m->inline_index < 0) return 0;
  refind f = {doc, m->inline_index, rec, 0};
  ex_visitor v = {refind_object, &f, refind_inline};
  ex_walk_pages(doc, m->page - 1, m->page - 1, false, &v);
  return f.result;
}
