// place: the graphics state of content streams, read for where images go.
//
// Algorithm: the content is read operator by operator (pdf_lex_op: the
// tokens of pdf_lex, numbers as words, only cm's six ever computed), each
// with the numbers and the name just before it. q saves the CTM on a bounded stack (levels
// past k_ex_place_q_max are counted, so that their Q restore nothing) and Q
// restores it (a Q without its q is passed over); cm multiplies the CTM by
// its six numbers; Do of an /Image is a placement, Do of a /Form runs its
// content with its /Matrix applied (nested, a Form never inside itself, at
// most k_ex_form_depth_max deep as the walk goes, within a budget of
// content bytes the call gives, as the walk's); BI hands the rest of the stream to the
// inline-image scanner for one image, which says where its data end. Every
// other operator only drops its operands. A Form drawn a second time is read
// into steps (the operators that matter, with cm's matrix and what each
// name leads to), kept with its decoded bytes and resources in the caller's
// cache; a later drawing that decodes to the same bytes with the same
// resources runs the steps instead of reading them again.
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
  ex_place_cache *cache;  // Forms read before, for a run of pages; null: none kept
};

void hand_on(place_ctx *c, ex_placement *p) {
  if (c->stopped || c->count >= k_ex_place_max) return;
  p->page = c->page;
  p->annotation = c->annotation;
  c->count++;
  if (!c->placed(c->user, p)) c->stopped = true;
}

// What a content does for placements, operator by operator, kept so that
// a Form drawn again with the same decoded bytes and resources is not read
// again: the same steps on the same numbers give the same placements, bit
// for bit (each draw's CTM is multiplied through as reading would).
enum step_kind : int32_t {
  step_save,     // q
  step_restore,  // Q
  step_concat,   // cm with six numbers: m
  step_image,    // Do of an image: num
  step_form,     // Do of a Form: num, its dictionary d
  step_inline,   // BI: ok when its dictionary and data end were read
  step_stop,     // the inline-image scanner could not go on: the reading ends
};

struct step {
  int32_t kind;  // step_kind
  int32_t ok;
  int64_t num;
  pdf_text d;
  ex_matrix m;
};

struct tape {
  int64_t form;
  pdf_text res, inline_res;  // the resources the content was read with
  uint8_t *content;          // its decoded bytes (owned), null while only met once
  uint64_t len;
  step *steps;
  size_t count, cap;
  bool failed;  // a step could not be kept: not used
};

void run_content(place_ctx *c, const uint8_t *p, int64_t len, const pdf_text &res,
                 const pdf_text &inline_res, const ex_matrix &ctm0, int64_t form, tape *rec);
void replay(place_ctx *c, const tape *t, const ex_matrix &ctm0);

bool same_text(const pdf_text &a, const pdf_text &b) {
  return a.p == b.p && a.pos == b.pos && a.end == b.end;
}

// The tape of Form num read with these resources: met before (found), or
// a new entry for it; null when the cache keeps none.
tape *tape_of(place_ctx *c, int64_t num, const pdf_text &res, const pdf_text &inline_res,
              bool *found) {
  *found = false;
  ex_place_cache *k = c->cache;
  if (!k) return nullptr;
  for (int32_t i = 0; i < k->count; i++) {
    tape *t = (tape *)k->tapes[i];
    if (t->form == num && same_text(t->res, res) && same_text(t->inline_res, inline_res)) {
      *found = true;
      return t;
    }
  }
  if (k->count >= k_ex_place_tapes_max) return nullptr;
  tape *t = (tape *)calloc(1, sizeof(tape));
  if (!t) return nullptr;
  t->form = num;
  t->res = res;
  t->inline_res = inline_res;
  k->tapes[k->count++] = t;
  return t;
}

void record(tape *t, const step &s) {
  if (!t || t->failed) return;
  if (t->count == t->cap) {
    const size_t cap = t->cap ? t->cap * 2 : 64;
    step *n =
        cap <= k_ex_place_tape_steps_max ? (step *)realloc(t->steps, cap * sizeof(step)) : nullptr;
    if (!n) {
      t->failed = true;
      return;
    }
    t->steps = n;
    t->cap = cap;
  }
  t->steps[t->count++] = s;
}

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
  // Met once: noted. Met twice: read and kept. Then: the kept steps, when
  // the bytes decoded are those read.
  bool found = false;
  tape *t = n <= (uint64_t)INT64_MAX ? tape_of(c, num, own_res, inline_res, &found) : nullptr;
  const ex_matrix start = ex_matrix_mul(m, ctm);
  if (t && t->content && t->len == n && memcmp(t->content, content, (size_t)n) == 0) {
    replay(c, t, start);
  } else if (n <= (uint64_t)INT64_MAX) {
    const bool keep =
        found && !t->content && !t->failed && c->cache->bytes + n <= k_ex_place_tape_bytes_max;
    run_content(c, content, (int64_t)n, own_res, inline_res, start, num, keep ? t : nullptr);
    if (keep && !t->failed && !c->stopped &&
        c->cache->bytes + n + t->count * sizeof(step) <= k_ex_place_tape_bytes_max) {
      t->content = content;
      t->len = n;
      c->cache->bytes += n + t->count * sizeof(step);
      content = nullptr;
    } else if (keep) {
      t->failed = true;  // not kept: read each time
      free(t->steps);
      t->steps = nullptr;
      t->count = t->cap = 0;
    }
  }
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

void draw_image(place_ctx *c, int64_t num, const ex_matrix &ctm) {
  ex_placement p = {};
  p.obj_num = num;
  p.content_index = -1;
  p.m = ctm;
  hand_on(c, &p);
}

void draw_inline(place_ctx *c, int64_t form, int32_t index, const ex_matrix &ctm) {
  ex_placement pl = {};
  pl.form = form;
  pl.content_index = index;
  pl.m = ctm;
  hand_on(c, &pl);
}

// Do /name: the XObject the resources res name.
void do_xobject(place_ctx *c, name_cache *nc, const uint8_t *name, int64_t n, const pdf_text &res,
                const ex_matrix &ctm, tape *rec) {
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
    record(rec, {step_image, 0, num, {}, {}});
    draw_image(c, num, ctm);
  } else if (kind == ex_xobject_form) {
    if (hit && !find_xobject(c, name, n, res, &kind, &d)) return;  // a Form's dictionary anew
    record(rec, {step_form, 0, num, d, {}});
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

// The graphics state a content changes: the CTM and the q stack.
struct gstate {
  ex_matrix ctm;
  ex_matrix *saved;  // [k_ex_place_q_max]
  int sp, over;      // levels saved; levels past the stack, counted only
};

void save(gstate *g) {
  if (g->sp < k_ex_place_q_max)
    g->saved[g->sp++] = g->ctm;
  else
    g->over++;
}

void restore(gstate *g) {
  if (g->over > 0)
    g->over--;
  else if (g->sp > 0)
    g->ctm = g->saved[--g->sp];
}

void run_content(place_ctx *c, const uint8_t *p, int64_t len, const pdf_text &res,
                 const pdf_text &inline_res, const ex_matrix &ctm0, int64_t form, tape *rec) {
  gstate g = {ctm0, (ex_matrix *)malloc(sizeof(ex_matrix) * k_ex_place_q_max), 0, 0};
  if (!g.saved) {
    if (rec) rec->failed = true;
    return;
  }
  name_cache names;
  names.count = 0;
  int32_t inline_index = 0;
  int64_t pos = 0;
  pdf_op op;
  while (!c->stopped && pdf_lex_op(p, len, &pos, &op)) {
    const int64_t wl = op.end - op.begin;
    const uint8_t *w = p + op.begin;
    if (wl == 1 && w[0] == 'q') {
      record(rec, {step_save, 0, 0, {}, {}});
      save(&g);
    } else if (wl == 1 && w[0] == 'Q') {
      record(rec, {step_restore, 0, 0, {}, {}});
      restore(&g);
    } else if (wl == 2 && w[0] == 'c' && w[1] == 'm') {
      ex_matrix m;
      bool ok = op.numbers == 6;
      for (int i = 0; ok && i < 6; i++) {  // each word whole, as pdf_lex would parse it
        const int64_t b = op.number_at[i];
        int64_t e = b + 1;
        while (e < len && pdf_is_regular(p[e])) e++;
        bool is_int;
        ok = pdf_parse_number(p + b, e - b, &m.v[i], &is_int);
      }
      if (ok) {
        record(rec, {step_concat, 0, 0, {}, m});
        g.ctm = ex_matrix_mul(m, g.ctm);
      }
    } else if (wl == 2 && w[0] == 'D' && w[1] == 'o') {
      if (op.name_begin >= 0)
        do_xobject(c, &names, p + op.name_begin + 1, op.name_end - op.name_begin - 1, res, g.ctm,
                   rec);
    } else if (wl == 2 && w[0] == 'B' && w[1] == 'I') {
      one_image one = {c->doc, inline_res, {}, false};
      pdf_inline_calls calls = {one_components, one_visit, &one};
      pdf_inline_scan(p + op.begin, len - op.begin, &calls);
      if (!one.got || one.img.next <= 0) {
        record(rec, {step_stop, 0, 0, {}, {}});
        break;
      }
      const bool ok = one.img.status == pdf_inline_ok && one.img.data_begin >= 0 &&
                      one.img.data_end >= one.img.data_begin;
      record(rec, {step_inline, ok, 0, {}, {}});
      if (ok) draw_inline(c, form, inline_index, g.ctm);
      inline_index++;
      pos = op.begin + one.img.next;
    }
  }
  free(g.saved);
}

// A kept Form's steps from ctm0, as run_content took them.
void replay(place_ctx *c, const tape *t, const ex_matrix &ctm0) {
  gstate g = {ctm0, (ex_matrix *)malloc(sizeof(ex_matrix) * k_ex_place_q_max), 0, 0};
  if (!g.saved) return;
  int32_t inline_index = 0;
  for (size_t i = 0; i < t->count && !c->stopped; i++) {
    const step &s = t->steps[i];
    if (s.kind == step_save) {
      save(&g);
    } else if (s.kind == step_restore) {
      restore(&g);
    } else if (s.kind == step_concat) {
      g.ctm = ex_matrix_mul(s.m, g.ctm);
    } else if (s.kind == step_image) {
      draw_image(c, s.num, g.ctm);
    } else if (s.kind == step_form) {
      run_form(c, s.num, s.d, t->res, g.ctm);
    } else if (s.kind == step_inline) {
      if (s.ok) draw_inline(c, t->form, inline_index, g.ctm);
      inline_index++;
    } else {
      break;
    }
  }
  free(g.saved);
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

void ex_place_cache_free(ex_place_cache *cache) {
  for (int32_t i = 0; i < cache->count; i++) {
    tape *t = (tape *)cache->tapes[i];
    free(t->content);
    free(t->steps);
    free(t);
  }
  memset(cache, 0, sizeof *cache);
}

int ex_place_page(const pdfcore_doc *doc, int page_index, bool annotations, uint64_t *bytes_left,
                  int (*placed)(void *user, const ex_placement *p), void *user,
                  ex_place_cache *cache) {
  if (page_index < 0 || page_index >= doc->pages.count) return 0;
  place_ctx c = {};
  c.doc = doc;
  c.cache = cache;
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
                          pdf_inline_possible(content, len);
    if (may_draw) run_content(&c, content, len, c.page_res, c.page_res, k_ex_identity, 0, nullptr);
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
