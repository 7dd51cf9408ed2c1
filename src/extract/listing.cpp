// listing: the image list of a document handle, made without decoding
// samples.
//
// Algorithm: the same page walk as extraction visits each image; each is
// described from its dictionary (size, depth, colour space family and
// components, the filter chain) and judged by extraction's own judgement
// (ex_plan_image, with the stored bytes: a JPEG or JPEG 2000 file is looked
// at, unpacked from any filters before its own) and admitted by the work
// budget a whole-document extraction spends, in its order (extract/budget),
// so an entry has a type exactly when extraction writes the image, else
// the reason; only sample
// data that turn out corrupt are not foreseen. Inline images are described
// from the dictionary and data the walk hands on, in the same way.
// An image that extraction would write is taken (a later page does not list
// it again); a left-out one is listed once, where it is first met.
//
// Format corners relied on: a colour space is named by its family
// (ex_cs_family); an image mask is one bit of one component.
#include "extract/listing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "extract/budget.h"
#include "extract/discover.h"
#include "pdf/filters.h"
#include "extract/image.h"
#include "extract/jpeg.h"
#include "extract/mask.h"
#include "extract/native.h"
#include "extract/params.h"
#include "extract/pixels.h"
#include "extract/plan.h"
#include "pdf/input.h"
#include "pdf/keyscan.h"

static constexpr int32_t k_list_first = 16;  // first allocation of the list

static void put(char *dst, size_t cap, const char *src, size_t n) {
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

static void skip(ex_image_meta *m, const ex_reason &why) {
  m->type[0] = 0;
  m->skip_code = why.code;
  put(m->skipped, sizeof m->skipped, why.text, strlen(why.text));
}

// The entry's fields from the image dictionary d, read by the reader
// extraction uses (every key at the dictionary's own level; the colour
// space only named) into *ip, which the caller releases.
static void read_fields(const pdfcore_doc *doc, const pdf_text &d, ex_image_meta *m,
                        ex_image_params *ip) {
  ex_read_image_params(doc, d, ex_params_describe, ip);
  m->width = ip->width;
  m->height = ip->height;
  m->bpc = ip->bpc;
  int64_t v;
  if (ip->image_mask) {
    m->components = 1;
  } else if ((v = pdf_dict_get(d, "ColorSpace")) >= 0) {
    m->components = ex_cs_family(doc, {d.p, v, d.end}, m->colorspace, sizeof m->colorspace);
  }
  put(m->filters, sizeof m->filters, ip->filters.names, strlen(ip->filters.names));
}

// The native mode's form of the image of dictionary d, its samples read at
// bpc bits; guess: the decoded length extraction would guess an unknown
// space's component count from (0: not known). The form needs the colour
// space itself (a palette, a tint's alternate), so d is read once more, in
// full.
static void native_form(const pdfcore_doc *doc, const pdf_text &d, int32_t bpc, uint64_t guess,
                        ex_image_meta *m) {
  ex_image_params full;
  ex_read_image_params(doc, d, ex_params_image, &full);
  full.bpc = bpc;
  const int n = ex_component_count(full, guess);
  const ex_native_form f = ex_native_form_of(full, n, ex_image_has_alpha(doc, full, n));
  ex_image_params_free(&full);
  m->native_colour = f.colour;
  m->native_depth = f.depth;
}

// The entry of the image dictionary d with its stored bytes src[0..len),
// judged as extraction judges it.
static void describe_dict(const pdfcore_doc *doc, const pdf_text &d, const uint8_t *src,
                          uint64_t len, ex_image_meta *m) {
  ex_image_params ip;
  read_fields(doc, d, m, &ip);
  ex_plan p = ex_plan_image(ip, src, len);
  if (p.kind == ex_plan_jpeg) {
    // What the JPEG modes would make of it: a look at the file's headers.
    // The family name is all the listing reads of the colour space.
    m->jpeg_decode = ex_jpeg_decode_mode(ip, strcmp(m->colorspace, "Indexed") == 0, p.file,
                                         p.file_len, k_ex_max_image_pixels);
    if (m->jpeg_decode) m->jpeg_has_alpha = ex_image_has_alpha(doc, ip, m->components, true);
    if (m->jpeg_decode) native_form(doc, d, 8, 0, m);  // the PNG decoding gives, 8 bits
  }
  ex_plan_free(&p);  // the file's bytes are extraction's to make again
  if (p.kind == ex_plan_skip) {
    skip(m, p.why);
  } else if (p.kind == ex_plan_png) {
    strcpy(m->type, "png");
    m->bpc = p.bpc;
    m->has_alpha = ex_image_has_alpha(doc, ip, m->components);
    // Without a /ColorSpace that gives it, extraction guesses the component
    // count from the decoded length: unfiltered data are that length.
    native_form(doc, d, p.bpc, ip.filters.count == 0 ? len : 0, m);
  } else {
    strcpy(m->type, p.kind == ex_plan_jpeg ? "jpeg" : "jpx");  // as stored: no mask merged
  }
  ex_image_params_free(&ip);
}

int ex_describe_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, ex_image_meta *m) {
  memset(m, 0, sizeof *m);
  m->native_colour = -1;  // no PNG until describe_dict says so
  m->page = page;
  m->obj_num = obj_num;
  m->inline_index = -1;
  m->content_index = -1;
  m->width = m->height = m->bpc = -1;
  pdf_text d;
  const uint8_t *src;
  uint64_t len;
  ex_reason why;
  if (ex_image_stream(doc, obj_num, &d, &src, &len, &why)) {
    m->stored_size = len;
    describe_dict(doc, d, src, len, m);
    return 1;
  }
  if (d.p) {  // a stream without its bytes: what its dictionary says
    ex_image_params ip;
    read_fields(doc, d, m, &ip);
    ex_image_params_free(&ip);
  }
  skip(m, why);
  return d.p != nullptr;
}

int ex_describe_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, ex_image_meta *m) {
  memset(m, 0, sizeof *m);
  m->native_colour = -1;  // no PNG until describe_dict says so
  m->page = ref->page;
  m->obj_num = 0;
  m->is_inline = 1;
  m->inline_index = ref->ordinal;
  m->inline_form = ref->form;
  m->content_index = ref->content_index;
  m->stored_size = ref->data_len;
  describe_dict(doc, {ref->dict, 0, (int64_t)ref->dict_len}, ref->data, ref->data_len, m);
  return 1;
}

// A set of object numbers (open addressing, linear probing; 0 marks an
// empty slot: object numbers are at least 1).
struct num_set {
  int64_t *slots;
  uint64_t cap;  // a power of two, or 0
  uint64_t count;
};

static uint64_t slot_of(int64_t num, uint64_t cap) {
  return ((uint64_t)num * 0x9E3779B97F4A7C15ull >> 17) & (cap - 1);
}

static bool set_has(const num_set *s, int64_t num) {
  if (!s->cap) return false;
  for (uint64_t i = slot_of(num, s->cap);; i = (i + 1) & (s->cap - 1)) {
    if (s->slots[i] == num) return true;
    if (s->slots[i] == 0) return false;
  }
}

// Adds num (not yet in s); false when memory runs out.
static bool set_add(num_set *s, int64_t num) {
  if ((s->count + 1) * 2 > s->cap) {
    uint64_t nc = s->cap ? s->cap * 2 : 64;
    int64_t *ns = (int64_t *)calloc((size_t)nc, sizeof *ns);
    if (!ns) return false;
    for (uint64_t i = 0; i < s->cap; i++) {
      if (!s->slots[i]) continue;
      uint64_t j = slot_of(s->slots[i], nc);
      while (ns[j]) j = (j + 1) & (nc - 1);
      ns[j] = s->slots[i];
    }
    free(s->slots);
    s->slots = ns;
    s->cap = nc;
  }
  uint64_t j = slot_of(num, s->cap);
  while (s->slots[j]) j = (j + 1) & (s->cap - 1);
  s->slots[j] = num;
  s->count++;
  return true;
}

// The list being made, the objects listed as left out so far, and the work
// budget extraction's call would have, spent as it spends it.
struct listing {
  const pdfcore_doc *doc;
  ex_image_meta *items;
  int32_t count, cap;
  num_set left;
  int32_t annots_page;  // the page whose annotation images are being met, else 0
  int32_t typed;        // entries extraction writes, those of annotations excepted
  // The work budgets of extraction's calls, spent as they spend them:
  // without annotation images (the default), and with them.
  ex_budget budget, with_annots;
  // The same for the calls of a JPEG mode, apart from the first JPEG image
  // with a mask on (until then they equal the default's).
  ex_budget jpeg_budget, jpeg_with_annots;
  bool jpeg_apart;
  bool failed;
};

// Whether the budgets with and without annotation images (the default's,
// or a JPEG mode's) admit the entry of bill: an annotation image is judged
// by the budget of a call that writes them, every other by both.
static bool admitted(ex_budget *plain, ex_budget *all, const ex_bill &bill,
                     const ex_image_meta *m) {
  ex_admission adm;
  const bool in_all = ex_budget_charge(all, bill, &adm) != 0;
  return m->annotation ? in_all : ex_budget_charge(plain, bill, &adm) != 0;
}

// An entry extraction would convert, past the call's work budget: left out
// (by the default's; by a JPEG mode's, jpeg_over). A JPEG image naming a
// mask sets the JPEG modes' budgets apart, as their calls decode it. The
// entry's dictionary is read once for all the budgets.
static void admit(listing *l, const pdf_text &d, uint64_t len, ex_image_meta *m) {
  const bool png = strcmp(m->type, "png") == 0;
  const bool jpeg = strcmp(m->type, "jpeg") == 0;
  if (jpeg && !l->jpeg_apart && (pdf_dict_get(d, "SMask") >= 0 || pdf_dict_get(d, "Mask") >= 0)) {
    if (ex_budget_copy(&l->jpeg_budget, &l->budget, ex_jpeg_png) != 0) {
      l->failed = true;
      return;
    }
    if (ex_budget_copy(&l->jpeg_with_annots, &l->with_annots, ex_jpeg_png) != 0) {
      ex_budget_free(&l->jpeg_budget);
      l->failed = true;
      return;
    }
    l->jpeg_apart = true;
  }
  if (!png && !(jpeg && l->jpeg_apart)) return;
  ex_bill bill;
  ex_budget_bill(png ? &l->budget : &l->jpeg_budget, l->doc, d, len, &bill);
  if (l->jpeg_apart) m->jpeg_over = !admitted(&l->jpeg_budget, &l->jpeg_with_annots, bill, m);
  if (!png || admitted(&l->budget, &l->with_annots, bill, m)) return;
  ex_reason why;
  ex_reason_set(&why, ex_skip_work, k_ex_work_reason);
  skip(m, why);
  m->has_alpha = 0;
  if (!l->jpeg_apart) m->jpeg_over = 1;
}

// Room for one more entry; false (the listing failed) when memory runs out.
static bool list_room(listing *l) {
  if (codec_grow_array(&l->items, &l->cap, (size_t)l->count + 1, k_list_first)) return true;
  l->failed = true;
  return false;
}

static int list_visit(void *user, int64_t num, int32_t page) {
  listing *l = (listing *)user;
  if (l->failed) return -1;
  if (set_has(&l->left, num)) return 0;  // listed already, as left out
  ex_image_meta m;
  ex_describe_image(l->doc, num, page, &m);
  // Each dictionary read maps the input's pages around it: let them go
  // now and then, so that listing a file of gigabytes holds little of it.
  if (l->count % k_pdf_drop_objects == k_pdf_drop_objects - 1) pdf_input_release(l->doc);
  pdf_text d;
  const uint8_t *src;
  uint64_t len;
  m.annotation = page > 0 && page == l->annots_page;
  if (m.type[0] && ex_image_stream(l->doc, num, &d, &src, &len)) admit(l, d, len, &m);
  bool take = m.type[0] != 0;
  l->typed += take && !m.annotation;
  if (!list_room(l)) return -1;
  // Listed once: left-out images and those of annotations are not listed
  // again by the fallback.
  if ((!take || m.annotation) && !set_add(&l->left, num)) {
    l->failed = true;
    return -1;
  }
  l->items[l->count++] = m;
  return take ? 1 : 0;
}

static int list_inline(void *user, const ex_inline_ref *ref) {
  listing *l = (listing *)user;
  if (l->failed) return -1;
  ex_image_meta m;
  ex_describe_inline(l->doc, ref, &m);
  m.annotation = ref->page == l->annots_page;
  admit(l, {ref->dict, 0, (int64_t)ref->dict_len}, ref->data_len, &m);
  l->typed += m.type[0] != 0 && !m.annotation;
  if (!list_room(l)) return -1;
  l->items[l->count++] = m;
  return m.type[0] != 0 ? 1 : 0;
}

static void list_annots_begin(void *user, int32_t page) { ((listing *)user)->annots_page = page; }

// The fallback is decided as extraction without annotations decides it.
static int list_round(void *user) {
  const listing *l = (const listing *)user;
  return l->failed ? -1 : l->typed;
}

int ex_list_images(const pdfcore_doc *doc, ex_image_meta **items, int32_t *count) {
  listing l = {};
  l.doc = doc;
  ex_budget_init(&l.budget, doc);
  ex_budget_init(&l.with_annots, doc);
  ex_visitor v = {list_visit, &l, list_inline, list_round, list_annots_begin};
  // When no page shows an image that extraction writes: every image object
  // of the file, those listed already as left out or of annotations excepted.
  ex_walk(doc, {0, doc->pages.count - 1, true, true, 0, true}, &v);
  free(l.left.slots);
  ex_budget_free(&l.budget);
  ex_budget_free(&l.with_annots);
  if (l.jpeg_apart) {
    ex_budget_free(&l.jpeg_budget);
    ex_budget_free(&l.jpeg_with_annots);
  }
  if (l.failed) {
    free(l.items);
    *items = nullptr;
    *count = 0;
    return -1;
  }
  *items = l.items;
  *count = l.count;
  return 0;
}
