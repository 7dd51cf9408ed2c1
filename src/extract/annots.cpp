// annots: the normal appearances of a page's annotations.
//
// Algorithm: each entry of the page's /Annots array (a reference or a
// dictionary) whose /F flags lack Hidden (bit 2) and NoView (bit 6: what is
// drawn for the screen, as pdfimages -list counts it) gives its /AP /N: a
// stream is the appearance; a dictionary holds one appearance per state,
// and the annotation's /AS names the one shown. The appearance's /BBox, mapped by
// its /Matrix, gives a box; A scales and moves that box onto /Rect, and the
// Form is drawn with A as its CTM (its own /Matrix applied on top, as for
// any Form).
//
// Format corners relied on: /Rect may give either corner first; /Matrix is
// the identity when missing; an appearance without a usable /BBox or with
// a box of no width or height is not drawn; /F that is not an integer is
// no flag.
#include "extract/annots.h"

#include <cstring>

#include "pdf/dict.h"

static constexpr int k_annot_hidden = 2;      // /F bit 2: Hidden
static constexpr int k_annot_no_view = 32;    // /F bit 6: NoView (not shown on screen)
static constexpr int k_annots_max = 1 << 16;  // annotations read on one page

static bool obj_dict(const pdfcore_doc *doc, int64_t num, pdf_text *t) {
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
  return o && pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, t);
}

// The appearance stream named by the /N value at n, for the annotation ad.
static int64_t normal_appearance(const pdfcore_doc *doc, const pdf_text &ad, const pdf_text &n) {
  int64_t q = n.pos;
  int64_t num = pdf_read_ref(n, &q);
  pdf_text states;
  if (num > 0) {
    const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
    if (!o) return -1;
    if (o->has_stream == 1) return num;
    if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &states)) return -1;
  } else {
    states = n;
  }
  if (states.p[states.pos] != '<') return -1;
  const int64_t as = pdf_dict_get(ad, "AS");
  if (as < 0 || ad.p[as] != '/') return -1;
  const int64_t len = pdf_name_len(ad, as + 1);
  char key[128];
  if (len <= 0 || len >= (int64_t)sizeof key) return -1;
  memcpy(key, ad.p + as + 1, (size_t)len);
  key[len] = 0;
  int64_t v = pdf_dict_get(states, key);
  if (v < 0) return -1;
  num = pdf_read_ref(states, &v);
  const pdfcore_obj *o = num > 0 ? pdf_obj_find(&doc->objs, num) : nullptr;
  return o && o->has_stream == 1 ? num : -1;
}

// The annotation whose dictionary is ad: its appearance into *a.
static bool annot_form(const pdfcore_doc *doc, const pdf_text &ad, ex_annot_form *a) {
  const int64_t flags = pdf_dict_get_int(ad, "F", 0);
  if (flags > 0 && (flags & (k_annot_hidden | k_annot_no_view))) return false;
  pdf_text ap;
  if (!pdf_dict_entry(doc, ad, "AP", &ap)) return false;
  const int64_t nv = pdf_dict_get(ap, "N");
  if (nv < 0) return false;
  const int64_t form = normal_appearance(doc, ad, {ap.p, nv, ap.end});
  pdf_text fd;
  if (form <= 0 || !obj_dict(doc, form, &fd)) return false;
  double rect[4], bbox[4];
  const int64_t rv = pdf_dict_get(ad, "Rect"), bv = pdf_dict_get(fd, "BBox");
  if (rv < 0 || bv < 0 || pdf_read_numbers(doc, {ad.p, rv, ad.end}, rect, 4) != 4 ||
      pdf_read_numbers(doc, {fd.p, bv, fd.end}, bbox, 4) != 4)
    return false;
  ex_matrix m = k_ex_identity;
  const int64_t mv = pdf_dict_get(fd, "Matrix");
  if (mv >= 0 && pdf_read_numbers(doc, {fd.p, mv, fd.end}, m.v, 6) != 6) m = k_ex_identity;
  double box[4], r[4];
  ex_matrix_box(m, bbox, box);
  ex_matrix_box(k_ex_identity, rect, r);
  const double bw = box[2] - box[0], bh = box[3] - box[1];
  if (!(bw > 0) || !(bh > 0)) return false;
  const double sx = (r[2] - r[0]) / bw, sy = (r[3] - r[1]) / bh;
  a->form = form;
  a->to_page = {{sx, 0, 0, sy, r[0] - box[0] * sx, r[1] - box[1] * sy}};
  return true;
}

int ex_annot_forms(const pdfcore_doc *doc, int page_index,
                   int (*f)(void *user, const ex_annot_form *a), void *user) {
  if (page_index < 0 || page_index >= doc->pages.count) return 0;
  pdf_text pd, arr;
  if (!obj_dict(doc, doc->pages.items[page_index].obj_num, &pd)) return 0;
  const int64_t av = pdf_dict_get(pd, "Annots");
  if (av < 0 || !pdf_resolve(doc, {pd.p, av, pd.end}, &arr) || arr.p[arr.pos] != '[') return 0;
  int handed = 0, seen = 0;
  int64_t it = arr.pos, elem;
  while (seen++ < k_annots_max && pdf_array_next(arr, &it, &elem)) {
    pdf_text ad;
    if (!pdf_resolve(doc, {arr.p, elem, arr.end}, &ad) || ad.p[ad.pos] != '<') continue;
    ex_annot_form a;
    if (!annot_form(doc, ad, &a)) continue;
    handed++;
    if (!f(user, &a)) break;
  }
  return handed;
}
