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
// Form met on it (in that order) are scanned for inline images. The call's
// work budget (extract/budget) bounds the Forms entered and the content
// bytes decoded: past it, Forms are not entered and content is not
// scanned, so that a few KB of page tree cannot make the walk run for
// minutes. A Form's content that holds no inline image is decoded once.
//
// Format corners relied on: an /XObject entry is a reference (anything else
// is passed over); /Resources, /XObject, /Subtype and /Parent are keys of
// the dictionary's own level, never of one nested in it.
#include "extract/discover.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "extract/annots.h"
#include "extract/budget.h"
#include "extract/content.h"
#include "pdf/map.h"

static constexpr size_t k_forms_first = 16;    // first room for a page's Forms
static constexpr int k_parent_climb_max = 31;  // /Parent steps for /Resources

static const pdfcore_obj *ex_obj(const pdfcore_doc *doc, int64_t num) {
  return pdf_obj_find(&doc->objs, num);
}

static bool ex_dict(const pdfcore_doc *doc, const pdfcore_obj *o, pdf_text *t) {
  return pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, t);
}

// What a walk has met, by object number (and resource dictionaries by the
// address of their text): the last page it was met on (v1) and whether the
// visitor took it (v2). Sets grow as needed, so no image is ever passed
// over for a full list; one that cannot grow lets an object be visited
// again (written twice) rather than dropped.
struct walk_marks {
  pdf_map objs;   // object number -> (page, taken)
  pdf_map dicts;  // resource dictionary text -> (page, 0): its entries already met
  pdf_map plain;  // Forms whose content holds no inline image (ex_inline_form_content)
};

// Whether key was met on page; marks it so.
static bool met_on(pdf_map *m, int64_t key, int32_t page) {
  const int64_t s = pdf_map_find(m, key);
  if (s >= 0) {
    if (m->v1[s] == page) return true;
    m->v1[s] = page;
    return false;
  }
  pdf_map_put(m, key, page, 0);
  return false;
}

static bool taken_before(const pdf_map *m, int64_t num) {
  const int64_t s = pdf_map_find(m, num);
  return s >= 0 && m->v2[s] != 0;
}

static void mark_taken(pdf_map *m, int64_t num) {
  const int64_t s = pdf_map_find(m, num);
  if (s >= 0) m->v2[s] = 1;
}

// A page's walk: the marks, whether images taken on earlier pages are
// passed over (dedupe), and the Forms met on the page in order.
struct page_walk {
  const pdfcore_doc *doc;
  int32_t page;
  const ex_visitor *v;
  int taken_count;  // images the visitor took
  int stopped;      // the visitor ended the walk
  bool dedupe;
  walk_marks *marks;
  bool record_forms;  // the page's Forms are kept for their inline images
  int64_t *forms;
  size_t form_count, form_cap;
  uint64_t forms_left;    // Forms the call may still enter (ex_work_forms)
  uint64_t content_left;  // content bytes it may still decode (ex_work_content)
};

static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth);

int ex_xobject_kind_of(const pdf_text &d) {
  const int64_t st = pdf_dict_get(d, "Subtype");
  if (st < 0) return ex_xobject_other;
  if (pdf_text_is(d, st, "/Image")) return ex_xobject_image;  // six bytes: /ImageX counts too
  if (pdf_text_is(d, st, "/Form")) return ex_xobject_form;
  return ex_xobject_other;
}

// Form num (its dictionary d), kept for its inline images and entered
// through its own /Resources.
static void visit_form(page_walk *pw, int64_t num, const pdf_text &d, int depth) {
  if (pw->forms_left == 0) return;  // the call's Form visits are used up
  pw->forms_left--;
  if (pw->record_forms &&
      codec_grow_array(&pw->forms, &pw->form_cap, pw->form_count + 1, k_forms_first))
    pw->forms[pw->form_count++] = num;
  pdf_text res;
  if (pdf_dict_entry(pw->doc, d, "Resources", &res)) scan_xobjects_dict(pw, res, depth + 1);
}

static void visit_xobject(page_walk *pw, int64_t num, int depth) {
  const pdfcore_obj *o = ex_obj(pw->doc, num);
  pdf_text d;
  if (!ex_dict(pw->doc, o, &d)) return;
  const int kind = ex_xobject_kind_of(d);
  if (kind == ex_xobject_image) {
    if (pw->stopped) return;                                        // the operation has failed
    if (pw->dedupe && taken_before(&pw->marks->objs, num)) return;  // an earlier page gave it
    int r = pw->v->image(pw->v->user, num, pw->page);
    if (r < 0) pw->stopped = 1;
    if (r <= 0) return;
    pw->taken_count++;
    mark_taken(&pw->marks->objs, num);
  } else if (kind == ex_xobject_form) {
    visit_form(pw, num, d, depth);
  }
}

// The entries of the /XObject dictionary of the resources dictionary t.
static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth) {
  if (!t.p || t.end <= 0 || depth > k_ex_form_depth_max) return;
  // Resources shared by many Forms are read once a page: every entry was
  // met the first time.
  if (met_on(&pw->marks->dicts, (int64_t)(uintptr_t)(t.p + t.pos), pw->page)) return;
  pdf_text e;
  if (!pdf_dict_entry(pw->doc, t, "XObject", &e)) return;
  int64_t it = e.pos, key, val;
  while (pdf_dict_next(e, &it, &key, &val)) {
    int64_t q = val;
    int64_t num = pdf_read_ref(e, &q);
    if (num <= 0 || met_on(&pw->marks->objs, num, pw->page)) continue;
    visit_xobject(pw, num, depth);
  }
}

bool ex_page_resources(const pdfcore_doc *doc, int page_index, pdf_text *res) {
  if (page_index < 0 || page_index >= doc->pages.count) return false;
  const pdfcore_obj *cur = ex_obj(doc, doc->pages.items[page_index].obj_num);
  for (int level = 0; cur && level <= k_parent_climb_max; level++) {
    pdf_text t;
    if (!ex_dict(doc, cur, &t)) return false;
    if (pdf_dict_entry(doc, t, "Resources", res)) return true;
    int64_t parent = pdf_dict_get_int(t, "Parent", -1);
    if (parent <= 0) return false;
    cur = ex_obj(doc, parent);
  }
  return false;
}

// The inline images of the page's content (with_page), then of each Form
// recorded; *ordinal counts on over the page.
static void walk_inline(page_walk *pw, int page_index, const pdf_text &res, bool with_page,
                        int32_t *ordinal) {
  const pdfcore_doc *doc = pw->doc;
  int r = with_page
              ? ex_inline_page_content(doc, page_index, res, pw->v, ordinal, &pw->content_left)
              : 0;
  if (r > 0) pw->taken_count += r;
  for (size_t i = 0; r >= 0 && i < pw->form_count; i++) {
    if (pdf_map_find(&pw->marks->plain, pw->forms[i]) >= 0) continue;  // decoded once is enough
    bool plain = false;
    r = ex_inline_form_content(doc, pw->forms[i], page_index, res, pw->v, ordinal,
                               &pw->content_left, &plain);
    if (r > 0) pw->taken_count += r;
    if (plain) pdf_map_put(&pw->marks->plain, pw->forms[i], 0, 0);  // no room: decoded again
  }
  if (r < 0) pw->stopped = 1;
}

// An appearance is a Form whether or not it says so (/Subtype is often
// left out of appearance streams).
static int walk_annot(void *user, const ex_annot_form *a) {
  page_walk *pw = (page_walk *)user;
  pdf_text d;
  if (!met_on(&pw->marks->objs, a->form, pw->page) &&
      ex_dict(pw->doc, ex_obj(pw->doc, a->form), &d))
    visit_form(pw, a->form, d, 0);
  return !pw->stopped;
}

static void walk_page(page_walk *pw, int page_index, bool annotations) {
  const pdfcore_doc *doc = pw->doc;
  if (page_index < 0 || page_index >= doc->pages.count) return;
  if (!ex_obj(doc, doc->pages.items[page_index].obj_num)) return;
  pw->form_count = 0;
  pw->record_forms = pw->v->inline_image != nullptr;
  pw->page = page_index + 1;
  pdf_text res = {nullptr, 0, 0};
  if (ex_page_resources(doc, page_index, &res)) scan_xobjects_dict(pw, res, 0);
  int32_t ordinal = 0;
  if (pw->record_forms && !pw->stopped) walk_inline(pw, page_index, res, true, &ordinal);
  if (!annotations || pw->stopped) return;
  if (pw->v->annots_begin) pw->v->annots_begin(pw->v->user, pw->page);
  pw->form_count = 0;
  ex_annot_forms(doc, page_index, walk_annot, pw);
  if (pw->record_forms && !pw->stopped) walk_inline(pw, page_index, res, false, &ordinal);
}

int ex_walk_pages(const pdfcore_doc *doc, int first, int last, bool dedupe, const ex_visitor *v,
                  bool annotations) {
  walk_marks marks = {};
  page_walk pw = {doc,
                  0,
                  v,
                  0,
                  0,
                  dedupe,
                  &marks,
                  false,
                  nullptr,
                  0,
                  0,
                  ex_work_allowance(doc, ex_work_forms),
                  ex_work_allowance(doc, ex_work_content)};
  if (first < 0) first = 0;
  for (int i = first; i <= last && i < doc->pages.count && !pw.stopped; i++)
    walk_page(&pw, i, annotations);
  pdf_map_free(&marks.objs);
  pdf_map_free(&marks.dicts);
  pdf_map_free(&marks.plain);
  free(pw.forms);
  return pw.stopped ? -1 : pw.taken_count;
}

int ex_walk_file(const pdfcore_doc *doc, int32_t page, const ex_visitor *v) {
  int taken = 0;
  for (int32_t i = 0; i < doc->objs.count; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    pdf_text d;
    if (o->has_stream != 1 || !ex_dict(doc, o, &d)) continue;
    if (ex_xobject_kind_of(d) != ex_xobject_image) continue;
    int r = v->image(v->user, o->num, page);
    if (r < 0) return -1;
    taken += r;
  }
  return taken;
}

int ex_walk(const pdfcore_doc *doc, const ex_walk_opts &o, const ex_visitor *v) {
  int taken = ex_walk_pages(doc, o.first, o.last, o.dedupe, v, o.annotations);
  if (taken < 0) return taken;
  const int came = v->round_end ? v->round_end(v->user) : taken;
  if (came < 0) return -1;
  if (came != 0 || !o.fallback) return taken;
  // The pages show no image: every image object of the file.
  const int more = ex_walk_file(doc, o.fallback_page, v);
  if (more < 0) return -1;
  if (v->round_end && v->round_end(v->user) < 0) return -1;
  return taken + more;
}
