// collect: the images a walk meets, extracted into an image list; an entry
// of a handle's list extracted again, an inline image found by its place on
// its page.
//
// Algorithm: the walk's visitor admits each image by the call's work budget
// (extract/budget), runs it through the pipeline and appends its record. An inline image is
// found again by walking its page with a visitor that takes nothing until
// the wanted ordinal.
#include "extract/collect.h"

#include <cstring>

#include "extract/budget.h"
#include "extract/discover.h"
#include "extract/image.h"

int ex_extract_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, extracted_image *rec,
                      int encode_threads, const ex_admission &adm, int jpeg_mode, int png_mode) {
  pdf_text dict = {ref->dict, 0, (int64_t)ref->dict_len};
  int made = ex_extract_data(doc, dict, ref->data, ref->data_len, false, 0, ref->page, rec,
                             encode_threads, adm, nullptr, jpeg_mode, png_mode);
  if (made) rec->inline_index = ref->ordinal;
  return made;
}

// Finding an inline image again.
struct refind {
  const pdfcore_doc *doc;
  int32_t want;
  extracted_image *rec;
  int result;
  int jpeg_mode;
  int png_mode;
  int encode_threads;
};

static int refind_object(void *, int64_t, int32_t) { return 0; }

static int refind_inline(void *user, const ex_inline_ref *ref) {
  refind *f = (refind *)user;
  if (ref->ordinal != f->want) return 0;
  f->result =
      ex_extract_inline(f->doc, ref, f->rec, f->encode_threads, {}, f->jpeg_mode, f->png_mode);
  return -1;  // found: the walk ends
}

int ex_extract_entry(const pdfcore_doc *doc, const ex_image_meta *m, extracted_image *rec,
                     int jpeg_mode, int png_mode, int encode_threads) {
  if (!m->is_inline)
    return ex_extract_image(doc, m->obj_num, m->page > 0 ? m->page : 1, rec, encode_threads, {},
                            nullptr, jpeg_mode, png_mode);
  if (m->page < 1 || m->page > doc->pages.count || m->inline_index < 0) return 0;
  refind f = {doc, m->inline_index, rec, 0, jpeg_mode, png_mode, encode_threads};
  ex_visitor v = {refind_object, &f, refind_inline};
  ex_walk_pages(doc, m->page - 1, m->page - 1, false, &v);
  return f.result;
}

// The visitor of the collecting calls: each image admitted by the call's
// budget, extracted and appended. An admitted image is taken whether or not
// it comes out (decoding is deterministic: a later page would fail alike),
// so that it is charged once, as the pool charges it.
struct collect_ctx {
  const pdfcore_doc *doc;
  image_list *list;
  ex_budget budget;
  ex_mask_store *masks;  // the masks the budget keeps
};

// The encoder threads of an image: none when the list only counts.
static int encoding(const image_list *list) { return list->count_only ? k_ex_encode_none : 1; }

static int collect_visit(void *user, int64_t num, int32_t page) {
  collect_ctx *c = (collect_ctx *)user;
  if (c->list->write_failed) return -1;
  ex_admission adm;
  if (!ex_budget_admit_object(&c->budget, c->doc, num, &adm)) return 0;
  adm.masks = c->masks;
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  if (!ex_extract_image(c->doc, num, page, &rec, encoding(c->list), adm, nullptr,
                        c->list->jpeg_mode, c->list->png_mode))
    return 1;
  ex_list_push(c->list, &rec);
  return c->list->write_failed ? -1 : 1;
}

static int collect_inline(void *user, const ex_inline_ref *ref) {
  collect_ctx *c = (collect_ctx *)user;
  if (c->list->write_failed) return -1;
  ex_admission adm;
  if (!ex_budget_admit(&c->budget, c->doc, {ref->dict, 0, (int64_t)ref->dict_len}, ref->data,
                       ref->data_len, &adm))
    return 0;
  adm.masks = c->masks;
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  if (!ex_extract_inline(c->doc, ref, &rec, encoding(c->list), adm, c->list->jpeg_mode,
                         c->list->png_mode))
    return 0;
  ex_list_push(c->list, &rec);
  return c->list->write_failed ? -1 : 1;
}

// What came out: the records the list took, or -1 once its sink failed.
static int collect_round(void *user) {
  const collect_ctx *c = (const collect_ctx *)user;
  return c->list->write_failed ? -1 : c->list->count;
}

static void collect(const pdfcore_doc *doc, const ex_walk_opts &o, image_list *list) {
  collect_ctx c = {doc, list, {}, ex_mask_store_new()};
  ex_budget_init(&c.budget, doc, list->jpeg_mode);
  ex_visitor v = {collect_visit, &c, collect_inline, collect_round};
  ex_walk(doc, o, &v);
  ex_budget_free(&c.budget);
  ex_mask_store_free(c.masks);
}

void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list) {
  collect(doc, {page_index, page_index, false, false, 1, false}, list);
}

void collect_range_images(const pdfcore_doc *doc, int first, int last, image_list *list,
                          bool annotations) {
  collect(doc, {first, last, true, false, 1, annotations}, list);
}

void collect_all_images(const pdfcore_doc *doc, image_list *list, bool annotations) {
  collect(doc, {0, doc->pages.count - 1, true, true, 1, annotations}, list);
}
