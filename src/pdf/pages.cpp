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
// are no number are passed over, as damaged files have them); /Rotate,
// /CropBox and /MediaBox are inherited from the nodes above, a page's own
// or the nearest node's counting (a /CropBox from above beats the page's
// own /MediaBox), a /CropBox cut to the /MediaBox where it reaches past
// it; rotations are taken modulo 360, a negative one counting as absent.
#include "pdf/pages.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "pdf/dict.h"
#include "pdf/lexer.h"

static constexpr int32_t k_pagevec_first = 64;  // first page list capacity
static constexpr int64_t k_kids_extra = 4096;   // kid buffer: text / 4 + this

static inline int64_t norm_angle(int64_t a) { return ((a % 360) + 360) % 360; }

// The keys the walk reads of a node or a page, found in one pass over its
// dictionary: positions of their values, -1 when missing.
enum { k_key_type, k_key_kids, k_key_rotate, k_key_crop, k_key_media, k_key_count };
constexpr const char *k_node_keys[k_key_count] = {"Type", "Kids", "Rotate", "CropBox",
                                                  "MediaBox"};  // index: k_key_*

struct node_keys {
  pdf_text t;  // the dictionary text
  int type;    // 1 /Page, 2 /Pages, 0 neither (or no dictionary)
  int64_t at[k_key_count];
};

static void read_node(const uint8_t *data, int64_t size, const pdfcore_obj *o, node_keys *k) {
  k->type = 0;
  if (!o || !pdf_obj_text(data, size, o, pdf_until_dict, &k->t)) return;
  pdf_dict_get_many(k->t, k_node_keys, k_key_count, k->at);
  const int64_t v = k->at[k_key_type];
  k->type = pdf_name_is(k->t, v, "Page") ? 1 : pdf_name_is(k->t, v, "Pages") ? 2 : 0;
}

int pdf_obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  node_keys k;
  read_node(data, size, o, &k);
  return k.type;
}

int64_t pdf_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  pdf_text t;
  if (!pdf_obj_text(data, size, o, pdf_until_dict, &t)) return -1;
  int64_t p = pdf_dict_get(t, "Pages");
  if (p < 0) return -1;
  int64_t val = pdf_parse_int_at(t.p, t.end, &p);
  return val > 0 ? val : -1;
}

// The kids of a node into out[0..cap): their count, -1 without a /Kids
// array, -2 for an inline page dictionary among them. References are
// followed for the array (in an object of its own) but not for its kids,
// which must be references.
static int64_t parse_kids(const uint8_t *data, int64_t size, const node_keys &k,
                          const pdf_objvec *objs, int64_t *out, int64_t cap) {
  const int64_t v = k.at[k_key_kids];
  if (v < 0) return -1;
  pdf_text a = {k.t.p, v, k.t.end};
  int64_t q = v;
  int64_t num = pdf_read_ref(k.t, &q);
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

// The node's own /Rotate, -1 when missing or negative.
static int64_t rotate_own(const node_keys &k) {
  int64_t q = k.at[k_key_rotate];
  if (q < 0) return -1;
  int64_t val = pdf_parse_int_at(k.t.p, k.t.end, &q);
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

// The boxes a node hands down: /CropBox and /MediaBox, each its own or
// the nearest ancestor's.
struct page_boxes {
  bool has[2];     // [0] /CropBox, [1] /MediaBox
  double v[2][4];  // x0 y0 x1 y1
};

// up with the node's own boxes put over it.
static page_boxes boxes_of(const node_keys &k, const page_boxes &up) {
  page_boxes b = up;
  for (int i = 0; i < 2; i++) {
    double *v = b.v[i];
    if (k.at[k_key_crop + i] >= 0 &&
        pdf_parse_box_array(k.t.p, k.t.end, k.at[k_key_crop + i], &v[0], &v[1], &v[2], &v[3]))
      b.has[i] = true;
  }
  return b;
}

static double min2(double a, double b) { return a < b ? a : b; }
static double max2(double a, double b) { return a > b ? a : b; }

static void page_info(const node_keys &k, const page_boxes &up, pdfcore_page *p) {
  const page_boxes b = boxes_of(k, up);
  const int i = b.has[0] ? 0 : 1;  // /CropBox, else /MediaBox
  if (b.has[i]) {
    p->box_x0 = b.v[i][0];
    p->box_y0 = b.v[i][1];
    p->box_x1 = b.v[i][2];
    p->box_y1 = b.v[i][3];
    // A /CropBox reaching past the /MediaBox is cut to it; one that does
    // not meet it at all stays as it is.
    if (i == 0 && b.has[1]) {
      const double *c = b.v[0], *m = b.v[1];
      const double x0 = max2(min2(c[0], c[2]), min2(m[0], m[2]));
      const double y0 = max2(min2(c[1], c[3]), min2(m[1], m[3]));
      const double x1 = min2(max2(c[0], c[2]), max2(m[0], m[2]));
      const double y1 = min2(max2(c[1], c[3]), max2(m[1], m[3]));
      if (x0 < x1 && y0 < y1) {
        p->box_x0 = x0;
        p->box_y0 = y0;
        p->box_x1 = x1;
        p->box_y1 = y1;
      }
    }
  } else {
    p->box_x0 = 0;
    p->box_y0 = 0;
    p->box_x1 = 595;
    p->box_y1 = 842;
  }
  int64_t r = rotate_own(k);
  p->rotate = r >= 0 ? r % 360 : norm_angle(p->inherited_rotate);
}

static void pagevec_push(pdf_pagevec *v, const pdfcore_page *p) {
  // A page that cannot be stored is dropped.
  if (!codec_grow_array(&v->items, &v->capacity, (size_t)v->count + 1, k_pagevec_first)) return;
  v->items[v->count++] = *p;
}

static void push_page(const node_keys &k, int64_t num, int64_t parent, int64_t inherited,
                      const page_boxes &up, pdf_pagevec *pages) {
  pdfcore_page pg;
  memset(&pg, 0, sizeof pg);
  pg.obj_num = num;
  pg.parent_num = parent;
  pg.inherited_rotate = inherited;
  page_info(k, up, &pg);
  pagevec_push(pages, &pg);
}

// Walks node n, whose keys are k (a /Pages node).
static int64_t walk_node(const pdf_scan_ctx *sc, const pdf_objvec *objs, int64_t n,
                         const node_keys &k, int64_t max_num, pdf_pagevec *pages, uint8_t *visited,
                         int64_t r, const page_boxes &up, int depth) {
  const uint8_t *data = sc->data;
  const int64_t size = sc->size;
  const pdfcore_obj *o = pdf_obj_find(objs, n);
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
  int64_t nk = parse_kids(data, size, k, objs, kids, cap);
  if (nk == -2) {
    free(kids);
    return -2;
  }
  if (nk <= 0) {
    free(kids);
    return 0;
  }
  int64_t R = rotate_own(k);
  if (R < 0) R = r;
  int64_t Rn = norm_angle(R);
  const page_boxes b = boxes_of(k, up);
  for (int64_t i = 0; i < nk; i++) {
    node_keys kk;
    read_node(data, size, pdf_obj_find(objs, kids[i]), &kk);
    int64_t got = 0;
    if (kk.type == 1) {
      push_page(kk, kids[i], n, Rn, b, pages);
      pdf_scan_drop_every(sc, pages->count);
    } else if (kk.type == 2) {
      got = walk_node(sc, objs, kids[i], kk, max_num, pages, visited, R, b, depth + 1);
    } else {
      got = -1;
    }
    if (got < 0) {
      free(kids);
      return -1;
    }
  }
  free(kids);
  return pages->count;
}

static int64_t walk_pages(const pdf_scan_ctx *sc, const pdf_objvec *objs, int64_t n,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited, int64_t r) {
  node_keys k;
  read_node(sc->data, sc->size, pdf_obj_find(objs, n), &k);
  const page_boxes none = {};
  if (k.type == 1) {
    push_page(k, n, -1, norm_angle(r), none, pages);
    return 1;
  }
  if (k.type == 0) return -1;
  return walk_node(sc, objs, n, k, max_num, pages, visited, r, none, 0);
}

int64_t pdf_pages_resolve(const pdf_scan_ctx *sc, const pdf_objvec *objs, int64_t num,
                          int64_t max_num, pdf_pagevec *pages, uint8_t *visited,
                          int64_t inherited_rotate) {
  return walk_pages(sc, objs, num, max_num, pages, visited, inherited_rotate);
}
