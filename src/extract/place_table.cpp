// place_table: the placements of a document's pages tied to its image
// list.
//
// Algorithm: image objects are found by number (each is listed once);
// inline images by their page, the content holding them and their place
// in it, through a map made for each page from the list's inline entries
// of that page. Rows come page by page in drawing order; a counting pass
// then orders their numbers image by image.
#include "extract/place_table.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "pdf/map.h"

static constexpr size_t k_rows_first = 64;                   // first room for rows
static constexpr int64_t k_form_key_max = int64_t(1) << 42;  // Forms numbered beyond: not keyed
static constexpr int k_index_bits = 21;  // content_index < k_pdf_inline_max_images <= 2^21

namespace {

struct make_ctx {
  const pdfcore_doc *doc;
  const ex_image_meta *list;
  int32_t count;
  pdf_map objs;  // object number -> list index
  pdf_map inl;   // (form, content_index) of this page -> list index
  ex_place_table *t;
  size_t cap;
  bool failed;
};

int64_t inline_key(int64_t form, int32_t content_index) {
  if (form < 0 || form >= k_form_key_max || content_index < 0) return -1;
  return (form << k_index_bits) | content_index;
}

int on_placed(void *user, const ex_placement *p) {
  make_ctx *c = (make_ctx *)user;
  const pdf_map *m = p->obj_num > 0 ? &c->objs : &c->inl;
  const int64_t key = p->obj_num > 0 ? p->obj_num : inline_key(p->form, p->content_index);
  const int64_t s = key >= 0 ? pdf_map_find(m, key) : -1;
  if (s < 0) return 1;
  if (!codec_grow_array(&c->t->rows, &c->cap, (size_t)c->t->count + 1, k_rows_first)) {
    c->failed = true;
    return 0;
  }
  const int32_t image = (int32_t)m->v1[s];
  const ex_image_meta &e = c->list[image];
  ex_place_row *r = &c->t->rows[c->t->count++];
  r->image = image;
  r->page = p->page;
  r->annotation = p->annotation;
  r->m = p->m;
  ex_place_bbox(p->m, r->bbox);
  ex_place_ppi(e.width, e.height, p->m, &r->x_ppi, &r->y_ppi);
  return 1;
}

// The map of the list's inline entries of page (1-based).
bool page_inline_map(make_ctx *c, int32_t page) {
  pdf_map_free(&c->inl);
  for (int32_t i = 0; i < c->count; i++) {
    const ex_image_meta &e = c->list[i];
    if (!e.is_inline || e.page != page) continue;
    const int64_t key = inline_key(e.inline_form, e.content_index);
    if (key >= 0 && pdf_map_put(&c->inl, key, i, 0) != 0) return false;
  }
  return true;
}

}  // namespace

void ex_place_table_free(ex_place_table *t) {
  free(t->rows);
  free(t->by_image);
  free(t->image_first);
  free(t->page_first);
  memset(t, 0, sizeof *t);
}

int ex_place_table_make(const pdfcore_doc *doc, const ex_image_meta *list, int32_t count,
                        ex_place_table *t) {
  memset(t, 0, sizeof *t);
  const int32_t pages = doc->pages.count;
  make_ctx c = {doc, list, count, {}, {}, t, 0, false};
  // Inline entries by page: the list holds them in page order, so each
  // page's map is made from its run.
  int32_t *inline_pages = nullptr;
  bool ok = true;
  for (int32_t i = 0; ok && i < count; i++)
    if (!list[i].is_inline && list[i].obj_num > 0)
      ok = pdf_map_put(&c.objs, list[i].obj_num, i, 0) == 0;
  t->image_first = (int32_t *)calloc((size_t)count + 1, sizeof(int32_t));
  t->page_first = (int32_t *)calloc((size_t)pages + 1, sizeof(int32_t));
  ok = ok && t->image_first && t->page_first;
  // Which pages hold inline entries: only those need a map.
  inline_pages = ok ? (int32_t *)calloc((size_t)pages + 1, sizeof(int32_t)) : nullptr;
  ok = ok && inline_pages;
  for (int32_t i = 0; ok && i < count; i++)
    if (list[i].is_inline && list[i].page >= 1 && list[i].page <= pages)
      inline_pages[list[i].page] = 1;
  for (int32_t p = 0; ok && p < pages; p++) {
    t->page_first[p] = t->count;
    if (inline_pages[p + 1])
      ok = page_inline_map(&c, p + 1);
    else
      pdf_map_free(&c.inl);
    if (ok) ex_place_page(doc, p, true, on_placed, &c);  // stopped only when c.failed
  }
  if (ok) t->page_first[pages] = t->count;
  free(inline_pages);
  pdf_map_free(&c.objs);
  pdf_map_free(&c.inl);
  if (ok && !c.failed) {
    t->by_image = (int32_t *)malloc(((size_t)t->count + 1) * sizeof(int32_t));
    ok = t->by_image != nullptr;
  }
  if (!ok || c.failed) {
    ex_place_table_free(t);
    return -1;
  }
  for (int32_t r = 0; r < t->count; r++) t->image_first[t->rows[r].image + 1]++;
  for (int32_t i = 0; i < count; i++) t->image_first[i + 1] += t->image_first[i];
  int32_t *fill = (int32_t *)malloc(((size_t)count + 1) * sizeof(int32_t));
  if (!fill) {
    ex_place_table_free(t);
    return -1;
  }
  memcpy(fill, t->image_first, ((size_t)count + 1) * sizeof(int32_t));
  for (int32_t r = 0; r < t->count; r++) t->by_image[fill[t->rows[r].image]++] = r;
  free(fill);
  t->images = count;
  t->pages = pages;
  return 0;
}
