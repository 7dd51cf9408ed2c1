// pages: the page tree walked into the page list.
//
// Algorithm: from the root node, depth first: a /Page object becomes the
// next page (its box and rotation read on the spot), a /Pages node's /Kids
// are walked in order. A node is entered once (a visited map by number); a
// tree deeper than 256 nodes, a kid that is neither kind, or an inline page
// dictionary in /Kids breaks the walk. On big tables the first /Rotate,
// /CropBox and /MediaBox of a page are found from the key scan's lists,
// with the same results as the plain searches.
//
// Format corners relied on: /Type is read at dictionary depth 0 or 1 only
// (a nested /Type /Page does not count); /Pages names a /Page too, since
// some writers point the catalog at a single page; the box is /CropBox,
// else /MediaBox, else 0 0 595 842, an array whose upper corner is
// positive; /Rotate is inherited from the nodes above, not the box;
// rotations are taken modulo 360, a negative one counting as absent.
#include "pdf/pages.h"

#include <cstdlib>
#include <cstring>

#include "pdf/lexer.h"

static constexpr int32_t k_pagevec_first = 64;  // first page list capacity
static constexpr int64_t k_kids_extra = 4096;   // kid buffer: text / 4 + this

static inline int64_t norm_angle(int64_t a) { return ((a % 360) + 360) % 360; }

int pdf_obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_dict, &t)) return 0;
  const uint8_t *b = t.p;
  for (int64_t k = pdf_find_name_top(b, t.end, t.pos, t.end, "Type"); k >= 0;
       k = pdf_find_name_top(b, t.end, k + 1, t.end, "Type")) {
    int64_t p = pdf_skip_ws(b, k + 5, t.end);
    if (p < t.end && b[p] == '/' && p + 5 <= t.end && memcmp(b + p, "/Page", 5) == 0) {
      int64_t q = p + 5;
      if (q == t.end || !pdf_is_word(b[q])) return 1;
      if (b[q] != 's') return 0;
      return (q + 1 == t.end || !pdf_is_word(b[q + 1])) ? 2 : 0;
    }
  }
  return 0;
}

int64_t pdf_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_endobj, &t)) return -1;
  const uint8_t *b = t.p;
  int64_t start = t.pos, end = t.end;
  for (int64_t k = pdf_find_name(b, end, start, end, "Pages"); k >= 0;
       k = pdf_find_name(b, end, k + 1, end, "Pages")) {
    int64_t p = pdf_skip_ws(b, k + 6, end);
    int64_t val = pdf_parse_int_at(b, end, &p);
    if (val > 0) return val;
  }
  return -1;
}

static int64_t parse_kids(const uint8_t *data, int64_t size, const pdfcore_obj *o, int64_t *out,
                          int64_t cap) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_dict, &t)) return -1;
  const uint8_t *b = t.p;
  int64_t e = t.end, p = -1;
  int64_t k = pdf_find_name(b, e, t.pos, e, "Kids");
  for (; k >= 0; k = pdf_find_name(b, e, k + 1, e, "Kids")) {
    p = pdf_skip_ws(b, k + 5, e);
    if (p < e && b[p] == '[') break;
  }
  if (k < 0) return -1;
  p = pdf_skip_ws(b, p + 1, e);
  if (p >= e) return 0;
  int64_t n = 0;
  while (p < e && b[p] != ']') {
    if (b[p] == '<' && p + 1 < e && b[p + 1] == '<') return -2;
    if (pdf_is_digit(b[p])) {
      int64_t val = pdf_parse_int_at(b, e, &p);
      if (val > 0 && n < cap) out[n++] = val;
      p = pdf_skip_ws(b, p, e);
      if (p < e && pdf_is_digit(b[p])) pdf_parse_int_at(b, e, &p);
      p = pdf_skip_ws(b, p, e);
      if (p < e && b[p] == 'R') p++;
      p = pdf_skip_ws(b, p, e);
    } else {
      p++;
    }
  }
  return n;
}

// Key lists for the page-tree walk: first occurrences of /Rotate, /CropBox
// and /MediaBox answered by binary search on big tables (a page's text may
// run far when its "endobj" is missing). Not ok: plain searches.
struct page_keys {
  const pdf_pos_list *rotate, *crop, *media;
};

static int64_t key_find(const pdf_pos_list *l, const pdf_text &t, int64_t size, int64_t start,
                        const char *key) {
  if (l && l->ok && t.p != nullptr && t.end <= size) {
    // File text: the list covers the document bytes.
    return pdf_name_list_find(l, t.p, size, start, t.end, key);
  }
  return pdf_find_name(t.p, t.end, start, t.end, key);
}

static int64_t rotate_own(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                          const page_keys *pk) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_dict, &t)) return -1;
  bool file = t.p == data;
  int64_t k = key_find(file && pk ? pk->rotate : nullptr, t, size, t.pos, "Rotate");
  if (k < 0) return -1;
  int64_t p = pdf_skip_ws(t.p, k + 7, t.end);
  int64_t val = pdf_parse_int_at(t.p, t.end, &p);
  return val < 0 ? -1 : val;
}

int pdf_parse_box_array(const uint8_t *text, int64_t len, int64_t pos, double *x0, double *y0,
                        double *x1, double *y1) {
  if (pos < 0 || pos >= len || text[pos] != '[') return 0;
  int64_t p = pdf_skip_ws(text, pos + 1, len);
  if (p >= len) return 0;
  double v[4];
  int n = 0;
  while (n < 4) {
    p = pdf_skip_ws(text, p, len);
    if (p >= len) break;
    uint8_t c = text[p];
    if (c == ']') return 0;
    // A number: optional sign, digits, optional fraction. A bare ".5" is read
    // as a fraction too.
    bool point_first = c == '.' && p + 1 < len && pdf_is_digit(text[p + 1]);
    if (c == '+' || c == '-' || pdf_is_digit(c) || point_first) {
      bool neg = c == '-';
      if (c == '+' || c == '-') p++;
      double val = 0;
      while (p < len && pdf_is_digit(text[p])) val = val * 10 + (text[p++] - '0');
      if (p < len && text[p] == '.') {
        p++;
        double w = 0.1;
        while (p < len && pdf_is_digit(text[p])) {
          val += (text[p++] - '0') * w;
          w *= 0.1;
        }
      }
      v[n++] = neg ? -val : val;
    } else {
      p++;
    }
  }
  if (n < 4 || !(v[2] > 0) || !(v[3] > 0)) return 0;
  *x0 = v[0];
  *y0 = v[1];
  *x1 = v[2];
  *y1 = v[3];
  return 1;
}

static int box_of(const uint8_t *data, int64_t size, const pdfcore_obj *o, double *x0, double *y0,
                  double *x1, double *y1, const page_keys *pk) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_dict, &t)) return 0;
  bool file = t.p == data && pk;
  static constexpr const char *k_box_keys[2] = {"CropBox", "MediaBox"};  // by preference
  for (int i = 0; i < 2; i++) {
    const char *key = k_box_keys[i];
    const pdf_pos_list *l = file ? (i == 0 ? pk->crop : pk->media) : nullptr;
    int64_t n = (int64_t)strlen(key);
    for (int64_t k = key_find(l, t, size, t.pos, key); k >= 0;
         k = key_find(l, t, size, k + 1, key)) {
      int64_t p = pdf_skip_ws(t.p, k + 1 + n, t.end);
      if (p < t.end && t.p[p] == '[' && pdf_parse_box_array(t.p, t.end, p, x0, y0, x1, y1))
        return 1;
    }
  }
  return 0;
}

static void page_info(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdfcore_page *p,
                      const page_keys *pk) {
  if (!box_of(data, size, o, &p->box_x0, &p->box_y0, &p->box_x1, &p->box_y1, pk)) {
    p->box_x0 = 0;
    p->box_y0 = 0;
    p->box_x1 = 595;
    p->box_y1 = 842;
  }
  int64_t r = rotate_own(data, size, o, pk);
  p->rotate = r >= 0 ? r % 360 : norm_angle(p->inherited_rotate);
}

void pdf_page_info(const uint8_t *data, int64_t size, const pdf_key_index *keys,
                   const pdfcore_obj *o, pdfcore_page *p) {
  if (!keys) {
    page_info(data, size, o, p, nullptr);
    return;
  }
  page_keys pk = {&keys->name[k_pdf_name_rotate], &keys->name[k_pdf_name_cropbox],
                  &keys->name[k_pdf_name_mediabox]};
  page_info(data, size, o, p, &pk);
}

static void pagevec_push(pdf_pagevec *v, const pdfcore_page *p) {
  if (v->count == v->capacity) {
    int32_t cap = pdf_next_capacity(v->count, k_pagevec_first);
    if (cap == 0) return;
    pdfcore_page *q = (pdfcore_page *)realloc(v->items, (size_t)cap * sizeof *q);
    if (!q) return;
    v->items = q;
    v->capacity = cap;
  }
  v->items[v->count++] = *p;
}

static void push_page(const uint8_t *data, int64_t size, const pdfcore_obj *o, int64_t num,
                      int64_t parent, int64_t inherited, pdf_pagevec *pages, const page_keys *pk) {
  pdfcore_page pg;
  memset(&pg, 0, sizeof pg);
  pg.obj_num = num;
  pg.parent_num = parent;
  pg.inherited_rotate = inherited;
  page_info(data, size, o, &pg, pk);
  pagevec_push(pages, &pg);
}

static int64_t walk_pages(const uint8_t *data, int64_t size, const pdf_objvec *objs, int64_t n,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited, int64_t r,
                          int depth, const page_keys *pk) {
  const pdfcore_obj *o = pdf_obj_find(objs, n);
  if (!o) return -1;
  int t = pdf_obj_type(data, size, o);
  if (t == 1) {
    push_page(data, size, o, n, -1, norm_angle(r), pages, pk);
    return 1;
  }
  if (t == 0) return -1;
  if (depth >= k_pdf_max_tree_depth) return -1;
  if (max_num >= 0 && n <= max_num) {
    if (visited[n]) return -1;
    visited[n] = 1;
  }
  int64_t span =
      o->in_objstm ? o->objstm_len : (o->endobj_off > o->hdr_off ? o->endobj_off - o->hdr_off : 0);
  int64_t cap = span / 4 + k_kids_extra;
  if ((uint64_t)cap > SIZE_MAX / sizeof(int64_t)) return -1;
  int64_t *kids = (int64_t *)malloc((size_t)cap * sizeof(int64_t));
  if (!kids) return -1;
  int64_t nk = parse_kids(data, size, o, kids, cap);
  if (nk == -2) {
    free(kids);
    return -2;
  }
  if (nk <= 0) {
    free(kids);
    return 0;
  }
  int64_t R = rotate_own(data, size, o, pk);
  if (R < 0) R = r;
  int64_t Rn = norm_angle(R);
  for (int64_t i = 0; i < nk; i++) {
    const pdfcore_obj *k = pdf_obj_find(objs, kids[i]);
    int kt = k ? pdf_obj_type(data, size, k) : 0;
    if (kt == 1) {
      push_page(data, size, k, kids[i], n, Rn, pages, pk);
    } else if (kt == 2) {
      if (walk_pages(data, size, objs, kids[i], max_num, pages, visited, R, depth + 1, pk) < 0) {
        free(kids);
        return -1;
      }
    } else {
      free(kids);
      return -1;
    }
  }
  free(kids);
  return pages->count;
}

int64_t pdf_pages_resolve(const pdf_scan_ctx *sc, const pdf_objvec *objs, int64_t num,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited,
                          int64_t inherited_rotate) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  page_keys pk = {&ix->name[k_pdf_name_rotate], &ix->name[k_pdf_name_cropbox],
                  &ix->name[k_pdf_name_mediabox]};
  return walk_pages(data, size, objs, num, max_num, pages, visited, inherited_rotate, 0, &pk);
}
