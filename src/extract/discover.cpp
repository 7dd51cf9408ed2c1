// discover: which images a document shows, in page order.
//
// Algorithm: for each page, its /Resources (its own, else the nearest
// ancestor's by /Parent, at most 31 steps), their /XObject dictionary, and
// each entry once per page: an /Image is extracted, a /Form is entered
// through its own /Resources (at most 16 levels deep). Across pages an
// image already taken is not decoded again, and its record keeps the page
// of first use. When the pages show no image at all, every image object of
// the file is taken instead, in table order (ex_walk). With an
// inline-image visitor, each page's content and then the content of each
// Form met on it (in that order) are scanned for inline images.
//
// Format corners relied on: an /XObject entry is a reference (anything else
// is passed over); /Resources, /XObject, /Subtype and /Parent are keys of
// the dictionary's own level, never of one nested in it.
#include "extract/discover.h"

#include <cstring>

#include "extract/content.h"

static constexpr int k_page_seen_max = 2048;   // objects looked at per page
static constexpr int k_page_forms_max = 256;   // Forms whose content is scanned, per page
static constexpr int k_doc_seen_max = 4096;    // images taken across pages
static constexpr int k_form_depth_max = 16;    // Form XObject nesting
static constexpr int k_parent_climb_max = 31;  // /Parent steps for /Resources

static const pdfcore_obj *ex_obj(const pdfcore_doc *doc, int64_t num) {
  return pdf_obj_find(&doc->objs, num);
}

static bool ex_dict(const pdfcore_doc *doc, const pdfcore_obj *o, pdf_text *t) {
  return pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, t);
}

struct seen_list {
  int64_t *nums;
  int count;
  int cap;
};

static bool seen_has(const seen_list *s, int64_t num) {
  for (int i = 0; i < s->count; i++)
    if (s->nums[i] == num) return true;
  return false;
}

// A page's walk: the page seen list, and the images already taken (null for
// a single page), which are not visited again. An image is entered in taken
// when the visitor takes it; within a page the seen list keeps it single.
struct page_walk {
  const pdfcore_doc *doc;
  int32_t page;
  const ex_visitor *v;
  int taken_count;  // images the visitor took
  int stopped;      // the visitor ended the walk
  seen_list *seen;
  seen_list *taken;
  seen_list *forms;  // the Forms met on the page, in order (null: not recorded)
};

static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth);

static void visit_xobject(page_walk *pw, int64_t num, int depth) {
  const pdfcore_obj *o = ex_obj(pw->doc, num);
  pdf_text d;
  if (!ex_dict(pw->doc, o, &d)) return;
  int64_t st = pdf_dict_get(d, "Subtype");
  if (st < 0) return;
  if (pdf_text_is(d, st, "/Image")) {                   // six bytes: /ImageX counts too
    if (pw->stopped) return;                            // the operation has failed
    if (pw->taken && seen_has(pw->taken, num)) return;  // an earlier page gave it
    int r = pw->v->image(pw->v->user, num, pw->page);
    if (r < 0) pw->stopped = 1;
    if (r <= 0) return;
    pw->taken_count++;
    // Once taken is full, images are visited without being entered.
    if (pw->taken && pw->taken->count < pw->taken->cap) pw->taken->nums[pw->taken->count++] = num;
  } else if (pdf_text_is(d, st, "/Form")) {
    if (pw->forms && pw->forms->count < pw->forms->cap) pw->forms->nums[pw->forms->count++] = num;
    pdf_text res;
    if (pdf_dict_entry(pw->doc, d, "Resources", &res)) scan_xobjects_dict(pw, res, depth + 1);
  }
}

// The entries of the /XObject dictionary of the resources dictionary t.
static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth) {
  if (!t.p || t.end <= 0 || depth > k_form_depth_max) return;
  pdf_text e;
  if (!pdf_dict_entry(pw->doc, t, "XObject", &e)) return;
  int64_t it = e.pos, key, val;
  while (pdf_dict_next(e, &it, &key, &val)) {
    int64_t q = val;
    int64_t num = pdf_read_ref(e, &q);
    if (num <= 0 || seen_has(pw->seen, num) || pw->seen->count >= pw->seen->cap) continue;
    pw->seen->nums[pw->seen->count++] = num;
    visit_xobject(pw, num, depth);
  }
}

// The page's /Resources (its own, else the nearest ancestor's) into *res;
// false when there are none.
static bool page_resources(const pdfcore_doc *doc, const pdfcore_obj *cur, pdf_text *res) {
  int level = 0;
  for (;;) {
    pdf_text t;
    if (!ex_dict(doc, cur, &t)) return false;
    if (pdf_dict_entry(doc, t, "Resources", res)) return true;
    int64_t parent = pdf_dict_get_int(t, "Parent", -1);
    if (parent <= 0) return false;
    level++;
    cur = ex_obj(doc, parent);
    if (!cur || level > k_parent_climb_max) return false;
  }
}

// The inline images of the page's content, then of each Form's.
static void walk_inline(page_walk *pw, int page_index, const pdf_text &res) {
  int32_t ordinal = 0;
  const pdfcore_doc *doc = pw->doc;
  int r = ex_inline_page_content(doc, page_index, res, pw->v, &ordinal);
  if (r > 0) pw->taken_count += r;
  for (int i = 0; r >= 0 && i < pw->forms->count; i++) {
    r = ex_inline_form_content(doc, pw->forms->nums[i], page_index, res, pw->v, &ordinal);
    if (r > 0) pw->taken_count += r;
  }
  if (r < 0) pw->stopped = 1;
}

static void walk_page(page_walk *pw, int page_index) {
  const pdfcore_doc *doc = pw->doc;
  if (page_index < 0 || page_index >= doc->pages.count) return;
  const pdfcore_obj *cur = ex_obj(doc, doc->pages.items[page_index].obj_num);
  if (!cur) return;
  int64_t nums[k_page_seen_max];
  seen_list seen = {nums, 0, k_page_seen_max};
  int64_t form_nums[k_page_forms_max];
  seen_list forms = {form_nums, 0, k_page_forms_max};
  pw->seen = &seen;
  pw->forms = pw->v->inline_image ? &forms : nullptr;
  pw->page = page_index + 1;
  pdf_text res = {nullptr, 0, 0};
  if (page_resources(doc, cur, &res)) scan_xobjects_dict(pw, res, 0);
  if (pw->forms && !pw->stopped) walk_inline(pw, page_index, res);
  pw->forms = nullptr;
}

int ex_walk_pages(const pdfcore_doc *doc, int first, int last, bool dedupe, const ex_visitor *v) {
  int64_t nums[k_doc_seen_max];
  seen_list taken = {nums, 0, k_doc_seen_max};
  page_walk pw = {doc, 0, v, 0, 0, nullptr, dedupe ? &taken : nullptr, nullptr};
  if (first < 0) first = 0;
  for (int i = first; i <= last && i < doc->pages.count && !pw.stopped; i++) walk_page(&pw, i);
  return pw.stopped ? -1 : pw.taken_count;
}

int ex_walk_file(const pdfcore_doc *doc, int32_t page, const ex_visitor *v) {
  int taken = 0;
  for (int32_t i = 0; i < doc->objs.count; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    pdf_text d;
    if (o->has_stream != 1 || !ex_dict(doc, o, &d)) continue;
    int64_t st = pdf_dict_get(d, "Subtype");
    if (st < 0 || !pdf_text_is(d, st, "/Image")) continue;
    int r = v->image(v->user, o->num, page);
    if (r < 0) return -1;
    taken += r;
  }
  return taken;
}

int ex_walk(const pdfcore_doc *doc, const ex_walk_opts &o, const ex_visitor *v) {
  int taken = ex_walk_pages(doc, o.first, o.last, o.dedupe, v);
  if (taken < 0 || !o.fallback) return taken;
  const int came = v->round_end ? v->round_end(v->user) : taken;
  if (came != 0) return came < 0 ? -1 : taken;
  // The pages show no image: every image object of the file.
  const int more = ex_walk_file(doc, o.fallback_page, v);
  if (more < 0) return -1;
  if (v->round_end && v->round_end(v->user) < 0) return -1;
  return taken + more;
}
