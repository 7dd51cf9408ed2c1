// discover: which images a document shows, in page order.
//
// Algorithm: for each page, its /Resources (its own, else the nearest
// ancestor's by /Parent, at most 31 steps), their /XObject dictionary, and
// each entry once per page: an /Image is extracted, a /Form is entered
// through its own /Resources (at most 16 levels deep). Across pages an
// image already taken is not decoded again, and its record keeps the page
// of first use. When the pages show no image at all, every image object of
// the file is taken instead, in table order, as page 1.
//
// Format corners relied on: a reference is known by its first byte being
// a digit and only its object number is read; an /XObject entry's name
// ends at whitespace or / < > [; /Subtype is found by name anywhere in the
// object's dictionary text; an object-stream member's dictionary starts at
// its first '<'.
#include "extract/discover.h"

#include <cstring>

#include "extract/image.h"

static constexpr int k_page_seen_max = 2048;   // objects looked at per page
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
// a single page), which are not decoded again. An image is entered in taken
// as it is appended; within a page the seen list already keeps it single.
struct page_walk {
  const pdfcore_doc *doc;
  int32_t page;
  image_list *list;
  seen_list *seen;
  seen_list *taken;
};

static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth);

// The /Resources value at v in t: inline (scanned from the key at key_pos)
// or by reference (that object's dictionary). False when it leads nowhere.
static bool scan_resources(page_walk *pw, const pdf_text &t, int64_t key_pos, int depth) {
  int64_t v = pdf_skip_ws(t.p, key_pos + 10, t.end);
  if (v >= t.end) return false;
  if (t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<') {
    scan_xobjects_dict(pw, {t.p, key_pos, t.end}, depth);
    return true;
  }
  if (pdf_is_digit(t.p[v])) {
    pdf_text r;
    if (ex_dict(pw->doc, ex_obj(pw->doc, pdf_parse_int_at(t.p, t.end, &v)), &r)) {
      scan_xobjects_dict(pw, r, depth);
      return true;
    }
  }
  return false;
}

static void visit_xobject(page_walk *pw, int64_t num, int depth) {
  const pdfcore_obj *o = ex_obj(pw->doc, num);
  pdf_text d;
  if (!ex_dict(pw->doc, o, &d)) return;
  int64_t st = pdf_key_value(d, "Subtype");
  if (st < 0) return;
  if (pdf_text_is(d, st, "/Image")) {
    if (pw->list->write_failed) return;                 // the operation has failed
    if (pw->taken && seen_has(pw->taken, num)) return;  // an earlier page gave it
    extracted_image rec;
    memset(&rec, 0, sizeof rec);
    if (!ex_extract_image(pw->doc, num, pw->page, &rec)) return;
    // Once taken is full, images are appended without being entered.
    if (pw->taken && pw->taken->count < pw->taken->cap) pw->taken->nums[pw->taken->count++] = num;
    ex_list_push(pw->list, &rec);
  } else if (pdf_text_is(d, st, "/Form")) {
    int64_t k = pdf_find_name(d.p, d.end, d.pos, d.end, "Resources");
    if (k < 0) return;
    if (!scan_resources(pw, d, k, depth + 1)) scan_xobjects_dict(pw, {d.p, k, d.end}, depth + 1);
  }
}

static void scan_xobjects_dict(page_walk *pw, const pdf_text &t, int depth) {
  if (!t.p || t.end <= 0 || depth > k_form_depth_max) return;
  int64_t k = pdf_find_name(t.p, t.end, t.pos, t.end, "XObject");
  if (k < 0) return;
  int64_t pos = pdf_skip_ws(t.p, k + 8, t.end);
  if (pos >= t.end) return;
  pdf_text e;
  if (t.p[pos] == '<' && pos + 1 < t.end && t.p[pos + 1] == '<') {
    e = {t.p, pos + 2, t.end};
  } else if (pdf_is_digit(t.p[pos])) {
    const pdfcore_obj *o = ex_obj(pw->doc, pdf_parse_int_at(t.p, t.end, &pos));
    if (!o) return;
    if (o->in_objstm) {
      if (!o->objstm_text || o->objstm_len <= 0) return;
      const uint8_t *p = (const uint8_t *)o->objstm_text;
      int64_t q = 0;
      while (q < o->objstm_len && p[q] != '<') q++;
      if (q >= o->objstm_len) return;
      q++;
      if (q < o->objstm_len && p[q] == '<') q++;
      e = {p, q, o->objstm_len};
    } else {
      if (!ex_dict(pw->doc, o, &e)) return;
      e.pos += 2;
    }
  } else {
    return;
  }
  int64_t q = e.pos;
  while (true) {
    q = pdf_skip_ws(e.p, q, e.end);
    if (q >= e.end) return;
    uint8_t c = e.p[q];
    if (c == '>') {
      if (q + 1 < e.end && e.p[q + 1] == '>') return;
      q++;
    } else if (c == '/') {
      q++;
      while (q < e.end && !pdf_is_ws(e.p[q]) && e.p[q] != '/' && e.p[q] != '<' && e.p[q] != '>' &&
             e.p[q] != '[')
        q++;
      q = pdf_skip_ws(e.p, q, e.end);
      if (q >= e.end) return;
      if (!pdf_is_digit(e.p[q])) continue;
      int64_t num = pdf_parse_int_at(e.p, e.end, &q);
      if (num <= 0 || seen_has(pw->seen, num) || pw->seen->count >= pw->seen->cap) continue;
      pw->seen->nums[pw->seen->count++] = num;
      visit_xobject(pw, num, depth);
    } else {
      q++;
    }
  }
}

static void collect_page(const pdfcore_doc *doc, int page_index, image_list *list,
                         seen_list *taken) {
  if (page_index < 0 || page_index >= doc->pages.count) return;
  const pdfcore_obj *cur = ex_obj(doc, doc->pages.items[page_index].obj_num);
  if (!cur) return;
  int64_t nums[k_page_seen_max];
  seen_list seen = {nums, 0, k_page_seen_max};
  page_walk pw = {doc, page_index + 1, list, &seen, taken};
  int level = 0;
  for (;;) {
    pdf_text t;
    if (!ex_dict(doc, cur, &t)) return;
    int64_t k = pdf_find_name(t.p, t.end, t.pos, t.end, "Resources");
    if (k >= 0) {
      int64_t v = pdf_skip_ws(t.p, k + 10, t.end);
      if (v < t.end && t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<') {
        scan_xobjects_dict(&pw, {t.p, v, t.end}, 0);
        return;
      }
      if (v < t.end && pdf_is_digit(t.p[v])) {
        pdf_text r;
        if (ex_dict(doc, ex_obj(doc, pdf_parse_int_at(t.p, t.end, &v)), &r)) {
          scan_xobjects_dict(&pw, r, 0);
          return;
        }
      }
    }
    int64_t parent = pdf_dict_int(t, "Parent", INT64_MIN, -1);
    if (parent <= 0) return;
    level++;
    cur = ex_obj(doc, parent);
    if (!cur || level > k_parent_climb_max) return;
  }
}

void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list) {
  collect_page(doc, page_index, list, nullptr);
}

void collect_all_images(const pdfcore_doc *doc, image_list *list) {
  int64_t nums[k_doc_seen_max];
  seen_list taken = {nums, 0, k_doc_seen_max};
  for (int i = 0; i < doc->pages.count && !list->write_failed; i++)
    collect_page(doc, i, list, &taken);
  if (list->count > 0 || list->write_failed || doc->objs.count == 0) return;
  // The pages show no image: take every image object of the file.
  for (int32_t i = 0; i < doc->objs.count && !list->write_failed; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    pdf_text d;
    if (o->has_stream != 1 || !ex_dict(doc, o, &d)) continue;
    int64_t st = pdf_key_value(d, "Subtype");
    if (st < 0 || !pdf_text_is(d, st, "/Image")) continue;
    extracted_image rec;
    memset(&rec, 0, sizeof rec);
    if (ex_extract_image(doc, o->num, 1, &rec)) ex_list_push(list, &rec);
  }
}
