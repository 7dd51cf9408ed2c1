// pages: the page tree walked into the page list.
//
// Algorithm: from the root node, depth first: a /Page object becomes the
// next page (its box and rotation read on the spot), a /Pages node's /Kids
// are walked in order. A node is entered once (a visited map by number); a
// tree deeper than 256 nodes, a kid that is neither kind, or an inline page
// dictionary in /Kids breaks the walk. Every key is read at its
// dictionary's own level (pdf/dict), references followed.
//
// Format corners relied on: /Pages names a /Page too, since some writers
// point the catalog at a single page; the box is /CropBox, else /MediaBox,
// else 0 0 595 842, an array whose upper corner is positive (tokens that
// are no number are passed over, as damaged files have them); /Rotate is
// inherited from the nodes above, not the box; rotations are taken modulo
// 360, a negative one counting as absent.
#include "pdf/pages.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "pdf/dict.h"
#include "pdf/lexer.h"

static constexpr int32_t k_pagevec_first = 64;  // first page list capacity
static constexpr int64_t k_kids_extra = 4096;   // kid buffer: text / 4 + this

static inline int64_t norm_angle(int64_t a) { return ((a % 360) + 360) % 360; }

// The entry's dictionary text.
static bool dict_of(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdf_text *t) {
  return pdf_obj_text(data, size, o, pdf_until_dict, t);
}

int pdf_obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!dict_of(data, size, o, &t)) return 0;
  const int64_t v = pdf_dict_get(t, "Type");
  if (pdf_name_is(t, v, "Page")) return 1;
  if (pdf_name_is(t, v, "Pages")) return 2;
  return 0;
}

int64_t pdf_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!dict_of(data, size, o, &t)) return -1;
  int64_t p = pdf_dict_get(t, "Pages");
  if (p < 0) return -1;
  int64_t val = pdf_parse_int_at(t.p, t.end, &p);
  return val > 0 ? val : -1;
}

// The kids of node o into out[0..cap): their count, -1 without a /Kids
// array, -2 for an inline page dictionary among them. References are
// followed for the array (in an object of its own) but not for its kids,
// which must be references.
static int64_t parse_kids(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                          const pdf_objvec *objs, int64_t *out, int64_t cap) {
  pdf_text t;
  if (!dict_of(data, size, o, &t)) return -1;
  int64_t v = pdf_dict_get(t, "Kids");
  if (v < 0) return -1;
  pdf_text a = {t.p, v, t.end};
  int64_t q = v;
  int64_t num = pdf_read_ref(t, &q);
  if (num > 0 && !pdf_obj_value(data, size, pdf_obj_find(objs, num), &a)) return -1;
  if (a.p[a.pos] != '[') return -1;
  int64_t n = 0, it = a.pos, e;
  while (pdf_array_next(a, &it, &e)) {
    if (a.p[e] == '<') return -2;
    q = e;
    int64_t kid = pdf_read_ref(a, &q);
    if (kid > 0 && n < cap) out[n++] = kid;
  }
  return n;
}

static int64_t rotate_own(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!dict_of(data, size, o, &t)) return -1;
  int64_t val = pdf_dict_get_int(t, "Rotate", -1);
  return val < 0 ? -1 : val;
}

int pdf_parse_box_array(const uint8_t *text, int64_t len, int64_t pos, double *x0, double *y0,
                        double *x1, double *y1) {
  if (pos < 0 || pos >= len || text[pos] != '[') return 0;
  double v[4];
  int n = 0;
  int64_t p = pos + 1;
  pdf_token tok;
  while (n < 4) {
    int32_t k = pdf_lex(text, len, &p, &tok);
    if (k == pdf_tok_end || k == pdf_tok_array_close) break;
    if (k == pdf_tok_number) v[n++] = tok.num;
  }
  if (n < 4 || !(v[2] > 0) || !(v[3] > 0)) return 0;
  *x0 = v[0];
  *y0 = v[1];
  *x1 = v[2];
  *y1 = v[3];
  return 1;
}

static int box_of(const uint8_t *data, int64_t size, const pdfcore_obj *o, double *x0, double *y0,
                  double *x1, double *y1) {
  pdf_text t;
  if (!dict_of(data, size, o, &t)) return 0;
  static constexpr const char *k_box_keys[2] = {"CropBox", "MediaBox"};  // by preference
  int64_t at[2];
  pdf_dict_get_many(t, k_box_keys, 2, at);
  for (int i = 0; i < 2; i++)
    if (at[i] >= 0 && pdf_parse_box_array(t.p, t.end, at[i], x0, y0, x1, y1)) return 1;
  return 0;
}

void pdf_page_info(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdfcore_page *p) {
  if (!box_of(data, size, o, &p->box_x0, &p->box_y0, &p->box_x1, &p->box_y1)) {
    p->box_x0 = 0;
    p->box_y0 = 0;
    p->box_x1 = 595;
    p->box_y1 = 842;
  }
  int64_t r = rotate_own(data, size, o);
  p->rotate = r >= 0 ? r % 360 : norm_angle(p->inherited_rotate);
}

static void pagevec_push(pdf_pagevec *v, const pdfcore_page *p) {
  // A page that cannot be stored is dropped.
  if (!codec_grow_array(&v->items, &v->capacity, (size_t)v->count + 1, k_pagevec_first)) return;
  v->items[v->count++] = *p;
}

static void push_page(const uint8_t *data, int64_t size, const pdfcore_obj *o, int64_t num,
                      int64_t parent, int64_t inherited, pdf_pagevec *pages) {
  pdfcore_page pg;
  memset(&pg, 0, sizeof pg);
  pg.obj_num = num;
  pg.parent_num = parent;
  pg.inherited_rotate = inherited;
  pdf_page_info(data, size, o, &pg);
  pagevec_push(pages, &pg);
}

static int64_t walk_pages(const uint8_t *data, int64_t size, const pdf_objvec *objs, int64_t n,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited, int64_t r,
                          int depth) {
  const pdfcore_obj *o = pdf_obj_find(objs, n);
  if (!o) return -1;
  int t = pdf_obj_type(data, size, o);
  if (t == 1) {
    push_page(data, size, o, n, -1, norm_angle(r), pages);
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
  int64_t nk = parse_kids(data, size, o, objs, kids, cap);
  if (nk == -2) {
    free(kids);
    return -2;
  }
  if (nk <= 0) {
    free(kids);
    return 0;
  }
  int64_t R = rotate_own(data, size, o);
  if (R < 0) R = r;
  int64_t Rn = norm_angle(R);
  for (int64_t i = 0; i < nk; i++) {
    const pdfcore_obj *k = pdf_obj_find(objs, kids[i]);
    int kt = k ? pdf_obj_type(data, size, k) : 0;
    if (kt == 1) {
      push_page(data, size, k, kids[i], n, Rn, pages);
    } else if (kt == 2) {
      if (walk_pages(data, size, objs, kids[i], max_num, pages, visited, R, depth + 1) < 0) {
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
  return walk_pages(sc->data, sc->size, objs, num, max_num, pages, visited, inherited_rotate, 0);
}
