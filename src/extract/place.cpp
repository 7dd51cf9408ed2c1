// place: the graphics state of content streams, read for where images go.
//
// Algorithm: the content is read token by token (pdf_lex, numbers as
// words: only cm's six are ever computed); the last six numbers and a name
// wait until an operator comes. q saves the CTM on a bounded stack (levels
// past k_ex_place_q_max are counted, so that their Q restore nothing) and Q
// restores it (a Q without its q is passed over); cm multiplies the CTM by
// its six numbers; Do of an /Image is a placement, Do of a /Form runs its
// content with its /Matrix applied (nested, a Form never inside itself, at
// most k_ex_form_depth_max deep as the walk goes, within a budget of
// content bytes the call gives, as the walk's); BI hands the rest of the stream to the
// inline-image scanner for one image, which says where its data end. Every
// other operator only drops its operands.
//
// Format corners relied on: cm takes the six numbers just before it (more
// operands: the last six, as readers do); an XObject is looked up in the
// /Resources of the content that draws it (a Form without its own uses
// those of the content that draws it); inline images are counted as the
// walk counts them (every BI, whatever the image's status), and named
// colour spaces for their size are looked up as the walk looks them up
// (the Form's resources, else the page's).
#include "extract/place.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "extract/annots.h"
#include "extract/content.h"
#include "extract/discover.h"
#include "pdf/inline_image.h"

namespace {

struct place_ctx {
  const pdfcore_doc *doc;
  int32_t page;
  int32_t annotation;
  pdf_text page_res;
  int (*placed)(void *user, const ex_placement *p);
  void *user;
  int count;
  int forms_entered;
  uint64_t *bytes_left;  // content bytes the reading may still decode
  bool stopped;
  int64_t stack[k_ex_form_depth_max + 2];  // the Forms being run, outermost first
  int depth;
};

void hand_on(place_ctx *c, ex_placement *p) {
  if (c->stopped || c->count >= k_ex_place_max) return;
  p->page = c->page;
  p->annotation = c->annotation;
  c->count++;
  if (!c->placed(c->user, p)) c->stopped = true;
}

void run_content(place_ctx *c, const uint8_t *p, int64_t len, const pdf_text &res,
                 const pdf_text &inline_res, const ex_matrix &ctm0, int64_t form);

// A Form XObject num drawn with ctm from content whose resources are res.
void run_form(place_ctx *c, int64_t num, const pdf_text &d, const pdf_text &res,
              const ex_matrix &ctm) {
  if (c->depth >= k_ex_form_depth_max || c->forms_entered >= k_ex_place_forms_max) return;
  for (int i = 0; i < c->depth; i++)
    if (c->stack[i] == num) return;  // a Form drawn inside itself
  c->forms_entered++;
  const pdfcore_obj *o = pdf_obj_find(&c->doc->objs, num);
  uint64_t n = 0;
  if (*c->bytes_left == 0) return;  // the budget is spent: a Form drawn too often
  uint8_t *content = o ? pdf_content_decode(c->doc, o, *c->bytes_left, &n) : nullptr;
  if (!content) return;
  *c->bytes_left -= n < *c->bytes_left ? n : *c->bytes_left;
  ex_matrix m = k_ex_identity;
  const int64_t mv = pdf_dict_get(d, "Matrix");
  if (mv >= 0 && pdf_read_numbers(c->doc, {d.p, mv, d.end}, m.v, 6) != 6) m = k_ex_identity;
  // XObjects are looked up in the Form's resources, else in those of the
  // content drawing it; inline images' spaces as the walk looks them up:
  // the Form's own, else the page's.
  pdf_text own_res = res, inline_res = c->page_res;
  pdf_text own;
  if (pdf_dict_entry(c->doc, d, "Resources", &own)) own_res = inline_res = own;
  c->stack[c->depth++] = num;
  if (n <= (uint64_t)INT64_MAX)
    run_content(c, content, (int64_t)n, own_res, inline_res, ex_matrix_mul(m, ctm), num);
  c->depth--;
  free(content);
}

// What a content's /XObject names were found to be, so that a name drawn
// many times is looked up once (k_name_cache names, then looked up each
// time).
constexpr int k_name_cache = 16;
constexpr int64_t k_name_max = 127;  // longer names are looked up each time

struct name_entry {
  const uint8_t *name;  // into the content
  int64_t len;
  int64_t num;  // the object; 0 when the name leads nowhere
  int kind;     // ex_xobject_kind
};

struct name_cache {
  name_entry items[k_name_cache];
  int count;
};

// The XObject named name[0..n) in the resources res: its number, kind and
// dictionary (*d, valid for an image or a Form).
int64_t find_xobject(const place_ctx *c, const uint8_t *name, int64_t n, const pdf_text &res,
                     int *kind, pdf_text *d) {
  pdf_text xo;
  char key[k_name_max + 1];
  *kind = ex_xobject_other;
  if (!res.p || n <= 0 || n > k_name_max || !pdf_dict_entry(c->doc, res, "XObject", &xo)) return 0;
  memcpy(key, name, (size_t)n);
  key[n] = 0;
  int64_t v = pdf_dict_get(xo, key);
  if (v < 0) return 0;
  const int64_t num = pdf_read_ref(xo, &v);
  const pdfcore_obj *o = num > 0 ? pdf_obj_find(&c->doc->objs, num) : nullptr;
  if (!o || !pdf_obj_text(c->doc->data, c->doc->size, o, pdf_until_dict, d)) return 0;
  *kind = ex_xobject_kind_of(*d);
  return num;
}

// Do /name: the XObject the resources res name.
void do_xobject(place_ctx *c, name_cache *nc, const uint8_t *name, int64_t n, const pdf_text &res,
                const ex_matrix &ctm) {
  int kind = ex_xobject_other;
  int64_t num = 0;
  pdf_text d = {nullptr, 0, 0};
  const name_entry *hit = nullptr;
  for (int i = 0; i < nc->count && !hit; i++)
    if (nc->items[i].len == n && memcmp(nc->items[i].name, name, (size_t)n) == 0)
      hit = &nc->items[i];
  if (hit) {
    num = hit->num;
    kind = hit->kind;
  } else {
    num = find_xobject(c, name, n, res, &kind, &d);
    if (nc->count < k_name_cache) nc->items[nc->count++] = {name, n, num, kind};
  }
  if (kind == ex_xobject_image) {
    ex_placement p = {};
    p.obj_num = num;
    p.content_index = -1;
    p.m = ctm;
    hand_on(c, &p);
  } else if (kind == ex_xobject_form) {
    if (hit && !find_xobject(c, name, n, res, &kind, &d)) return;  // a Form's dictionary anew
    run_form(c, num, d, res, ctm);
  }
}

// One inline image read by the scanner: where the scan goes on.
struct one_image {
  const pdfcore_doc *doc;
  pdf_text res;
  pdf_inline_image img;
  bool got;
};

int one_components(void *user, const uint8_t *cs, size_t n) {
  const one_image *o = (const one_image *)user;
  return ex_content_components(o->doc, o->res, cs, n);
}

int one_visit(void *user, const pdf_inline_image *img) {
  one_image *o = (one_image *)user;
  o->img = *img;
  o->img.dict_text = nullptr;  // valid during the call only
  o->got = true;
  return 0;
}

// A word that is a number: its first byte says so (the lexer reads
// numbers as words here, their values computed only for cm).
bool is_number_word(const uint8_t *p, const pdf_token &t) {
  const uint8_t b = p[t.begin];
  return pdf_is_digit(b) || b == '-' || b == '+' || b == '.';
}

void run_content(place_ctx *c, const uint8_t *p, int64_t len, const pdf_text &res,
                 const pdf_text &inline_res, const ex_matrix &ctm0, int64_t form) {
  ex_matrix ctm = ctm0;
  ex_matrix *saved = (ex_matrix *)malloc(sizeof(ex_matrix) * k_ex_place_q_max);
  if (!saved) return;
  name_cache names;
  names.count = 0;
  int sp = 0, over = 0;
  int64_t nums[6];  // where the numbers just before the operator begin, at most 6 kept
  int nn = 0;
  int64_t name_b = -1, name_e = -1;  // a name just before the operator
  int32_t inline_index = 0;
  int64_t pos = 0;
  pdf_token t;
  while (!c->stopped && pdf_lex(p, len, &pos, &t, k_pdf_lex_words) != pdf_tok_end) {
    if (t.kind == pdf_tok_name) {
      name_b = t.begin + 1;
      name_e = t.end;
      nn = 0;
      continue;
    }
    if (t.kind != pdf_tok_word) {
      nn = 0;
      name_b = -1;
      continue;
    }
    if (is_number_word(p, t)) {
      if (nn == 6) memmove(nums, nums + 1, 5 * sizeof *nums);
      nums[nn < 6 ? nn++ : 5] = t.begin;
      name_b = -1;
      continue;
    }
    const int64_t wl = t.end - t.begin;
    const uint8_t *w = p + t.begin;
    if (wl == 1 && w[0] == 'q') {
      if (sp < k_ex_place_q_max)
        saved[sp++] = ctm;
      else
        over++;
    } else if (wl == 1 && w[0] == 'Q') {
      if (over > 0)
        over--;
      else if (sp > 0)
        ctm = saved[--sp];
    } else if (wl == 2 && w[0] == 'c' && w[1] == 'm') {
      ex_matrix m;
      bool ok = nn == 6;
      for (int i = 0; ok && i < 6; i++) {
        int64_t q = nums[i];
        ok = pdf_read_number(p, len, &q, &m.v[i]);
      }
      if (ok) ctm = ex_matrix_mul(m, ctm);
    } else if (wl == 2 && w[0] == 'D' && w[1] == 'o') {
      if (name_b >= 0) do_xobject(c, &names, p + name_b, name_e - name_b, res, ctm);
    } else if (wl == 2 && w[0] == 'B' && w[1] == 'I') {
      one_image one = {c->doc, inline_res, {}, false};
      pdf_inline_calls calls = {one_components, one_visit, &one};
      pdf_inline_scan(p + t.begin, len - t.begin, &calls);
      if (!one.got || one.img.next <= 0) break;
      if (one.img.status == pdf_inline_ok && one.img.data_begin >= 0 &&
          one.img.data_end >= one.img.data_begin) {
        ex_placement pl = {};
        pl.form = form;
        pl.content_index = inline_index;
        pl.m = ctm;
        hand_on(c, &pl);
      }
      inline_index++;
      pos = t.begin + one.img.next;
    }
    nn = 0;
    name_b = -1;
  }
  free(saved);
}

int run_annot(void *user, const ex_annot_form *a) {
  place_ctx *c = (place_ctx *)user;
  const pdfcore_obj *o = pdf_obj_find(&c->doc->objs, a->form);
  pdf_text d;
  if (!o || !pdf_obj_text(c->doc->data, c->doc->size, o, pdf_until_dict, &d)) return 1;
  c->annotation = 1;
  run_form(c, a->form, d, c->page_res, a->to_page);
  c->annotation = 0;
  return !c->stopped;
}

}  // namespace

int ex_place_page(const pdfcore_doc *doc, int page_index, bool annotations, uint64_t *bytes_left,
                  int (*placed)(void *user, const ex_placement *p), void *user) {
  if (page_index < 0 || page_index >= doc->pages.count) return 0;
  place_ctx c = {};
  c.doc = doc;
  c.page = page_index + 1;
  c.placed = placed;
  c.user = user;
  c.bytes_left = bytes_left;
  ex_page_resources(doc, page_index, &c.page_res);
  uint8_t *content = nullptr;
  int64_t len = 0;
  if (*bytes_left > 0 && pdfcore_page_content(doc, page_index, &content, &len, *bytes_left)) {
    *bytes_left -= (uint64_t)len < *bytes_left ? (uint64_t)len : *bytes_left;
    // A page whose resources name no XObject and whose content holds no
    // "BI" draws no image: its content need not be read token by token.
    pdf_text xo;
    const bool may_draw = (c.page_res.p && pdf_dict_entry(doc, c.page_res, "XObject", &xo)) ||
                          (len >= 2 && memmem(content, (size_t)len, "BI", 2));
    if (may_draw) run_content(&c, content, len, c.page_res, c.page_res, k_ex_identity, 0);
    free(content);
  }
  if (annotations && !c.stopped) ex_annot_forms(doc, page_index, run_annot, &c);
  return c.stopped ? -1 : c.count;
}

void ex_place_bbox(const ex_matrix &m, double out[4]) {
  const double unit[4] = {0, 0, 1, 1};
  ex_matrix_box(m, unit, out);
}

// pixels x 72 / |(a, b)| into *exact, and rounded as printf's %.0f rounds
// it: to the nearest, halves to even.
static int32_t ppi_of(int32_t pixels, double a, double b, double *exact) {
  const double len = std::sqrt(a * a + b * b);
  *exact = -1;
  if (pixels <= 0 || !(len > 0)) return -1;
  const double x = pixels * 72.0 / len;
  const double v = std::nearbyint(x);
  if (!(v >= 0 && v < 2147483647.0)) return -1;
  *exact = x;
  return (int32_t)v;
}

void ex_place_ppi(int32_t width, int32_t height, const ex_matrix &m, int32_t *x_ppi, int32_t *y_ppi,
                  double exact[2]) {
  *x_ppi = ppi_of(width, m.v[0], m.v[1], &exact[0]);
  *y_ppi = ppi_of(height, m.v[2], m.v[3], &exact[1]);
}
