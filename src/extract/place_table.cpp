// place_table: the placements of a document's pages tied to its image
// list.
//
// Algorithm: image objects are found by number (each is listed once);
// inline images by their page, the content holding them and their place
// in it, through a map made for each page from the list's inline entries
// of that page. The pages are read in runs on up to k_place_threads
// threads, each run's rows in drawing order, then joined in page order; a
// counting pass then orders the row numbers image by image. A document
// keeps at most k_rows_max placements (the pages past them give none). The
// runs tell one another their rows in steps of k_rows_step, not one by one
// (a shared counter touched at every row held the threads up more than
// the reading itself); a run may so read up to a step past the bound, and
// the join cuts what lies beyond it. Which pages the runs got to before
// the bound depends on their timing, so a document that reaches it is read
// again on one thread: the rows kept are the first in page order.
#include "extract/place_table.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "codec/threads.h"
#include "extract/budget.h"
#include "pdf/map.h"

static constexpr size_t k_rows_first = 64;                   // first room for a run's rows
static constexpr int64_t k_form_key_max = int64_t(1) << 42;  // Forms numbered beyond: not keyed
static constexpr int k_index_bits = 21;           // content_index < k_pdf_inline_max_images <= 2^21
static constexpr int k_place_threads = 8;         // threads reading pages at most
static constexpr int k_pages_per_thread_min = 4;  // fewer pages a thread: fewer threads
static constexpr int64_t k_rows_max = int64_t(1) << 20;  // placements kept for one document
static constexpr int32_t k_rows_step = 1024;             // rows a run counts before it tells

namespace {

// What the runs share: read only.
struct shared {
  const pdfcore_doc *doc;
  const ex_image_meta *list;
  int32_t count;
  pdf_map objs;                 // object number -> list index
  const int32_t *inline_first;  // [pages + 2]: page p's inline entries are
                                //   inline_items[inline_first[p]..[p + 1])
  const int32_t *inline_items;  // list indices of inline entries, page by page, in list order
  std::atomic<int64_t> *rows;   // placements the runs have told, k_rows_step at a time
};

// One run of pages [first, last) and its rows.
struct run {
  const shared *s;
  int32_t first, last;
  pdf_map inl;  // (form, content_index) of the page being read -> list index
  ex_place_row *rows;
  int32_t count;
  int32_t untold;  // rows not yet added to s->rows
  size_t cap;
  int32_t *page_rows;    // [last - first]: rows of each page
  uint64_t bytes_left;   // content this run may still decode: its pages' share of the call's
  ex_place_cache forms;  // Forms kept across the run's pages
  bool failed;
};

int64_t inline_key(int64_t form, int32_t content_index) {
  if (form < 0 || form >= k_form_key_max || content_index < 0) return -1;
  return (form << k_index_bits) | content_index;
}

int on_placed(void *user, const ex_placement *p) {
  run *r = (run *)user;
  const pdf_map *m = p->obj_num > 0 ? &r->s->objs : &r->inl;
  const int64_t key = p->obj_num > 0 ? p->obj_num : inline_key(p->form, p->content_index);
  const int64_t slot = key >= 0 ? pdf_map_find(m, key) : -1;
  if (slot < 0) return 1;
  if (r->s->rows->load(std::memory_order_relaxed) + r->untold >= k_rows_max) return 0;  // enough
  if (!codec_grow_array(&r->rows, &r->cap, (size_t)r->count + 1, k_rows_first)) {
    r->failed = true;
    return 0;
  }
  const int32_t image = (int32_t)m->v1[slot];
  const ex_image_meta &e = r->s->list[image];
  ex_place_row *row = &r->rows[r->count++];
  row->image = image;
  row->page = p->page;
  row->annotation = p->annotation;
  row->m = p->m;
  ex_place_bbox(p->m, row->bbox);
  ex_place_ppi(e.width, e.height, p->m, &row->x_ppi, &row->y_ppi, row->ppi_exact);
  if (++r->untold == k_rows_step) {
    r->s->rows->fetch_add(r->untold, std::memory_order_relaxed);
    r->untold = 0;
  }
  return 1;
}

// The map of the list's inline entries of page (1-based).
bool page_inline_map(run *r, int32_t page) {
  pdf_map_free(&r->inl);
  for (int32_t k = r->s->inline_first[page]; k < r->s->inline_first[page + 1]; k++) {
    const int32_t i = r->s->inline_items[k];
    const ex_image_meta &e = r->s->list[i];
    const int64_t key = inline_key(e.inline_form, e.content_index);
    if (key >= 0 && pdf_map_put(&r->inl, key, i, 0) != 0) return false;
  }
  return true;
}

void *run_pages(void *arg) {
  run *r = (run *)arg;
  for (int32_t p = r->first; p < r->last && !r->failed; p++) {
    if (r->s->rows->load(std::memory_order_relaxed) + r->untold >= k_rows_max) {
      r->page_rows[p - r->first] = 0;
      continue;
    }
    const int32_t before = r->count;
    if (r->s->inline_first[p + 1] < r->s->inline_first[p + 2] && !page_inline_map(r, p + 1))
      r->failed = true;
    if (!r->failed)
      ex_place_page(r->s->doc, p, true, &r->bytes_left, on_placed, r,
                    &r->forms);  // stops on failure
    pdf_map_free(&r->inl);
    r->page_rows[p - r->first] = r->count - before;
  }
  r->s->rows->fetch_add(r->untold, std::memory_order_relaxed);
  r->untold = 0;
  ex_place_cache_free(&r->forms);
  return nullptr;
}

// Reads the pages in `threads` runs; false when one failed. Runs whose
// thread does not start are read on this one.
bool read_runs(const shared *s, run *runs, int threads, int32_t pages, int32_t *page_rows,
               uint64_t allowance, int64_t *total) {
  for (int i = 0; i < threads; i++) {
    runs[i].s = s;
    runs[i].first = (int32_t)((int64_t)pages * i / threads);
    runs[i].last = (int32_t)((int64_t)pages * (i + 1) / threads);
    runs[i].page_rows = page_rows + runs[i].first;
    // The call's content allowance, as the walk's, shared by the runs as
    // their pages are.
    runs[i].bytes_left =
        pages ? (uint64_t)((long double)allowance * (runs[i].last - runs[i].first) / pages) : 0;
  }
  qk_thread ids[k_place_threads];
  bool started[k_place_threads] = {};
  for (int i = 1; i < threads; i++) started[i] = qk_thread_start(&ids[i], run_pages, &runs[i]);
  run_pages(&runs[0]);
  for (int i = 1; i < threads; i++) {
    if (started[i])
      qk_thread_join(&ids[i]);
    else
      run_pages(&runs[i]);
  }
  bool ok = true;
  *total = 0;
  for (int i = 0; i < threads; i++) {
    ok = ok && !runs[i].failed;
    *total += runs[i].count;
  }
  return ok;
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
  const int32_t pages = doc->pages.count > 0 ? doc->pages.count : 0;
  std::atomic<int64_t> rows{0};
  shared s = {doc, list, count, {}, nullptr, nullptr, &rows};
  bool ok = true;
  for (int32_t i = 0; ok && i < count; i++)
    if (!list[i].is_inline && list[i].obj_num > 0)
      ok = pdf_map_put(&s.objs, list[i].obj_num, i, 0) == 0;
  // The inline entries page by page (a counting sort), so that a page's
  // map is made from its own entries alone.
  int32_t *inline_first = ok ? (int32_t *)calloc((size_t)pages + 2, sizeof(int32_t)) : nullptr;
  int32_t *inline_fill = ok ? (int32_t *)calloc((size_t)pages + 2, sizeof(int32_t)) : nullptr;
  int32_t *inline_items = ok ? (int32_t *)malloc(((size_t)count + 1) * sizeof(int32_t)) : nullptr;
  ok = ok && inline_first && inline_fill && inline_items;
  for (int32_t i = 0; ok && i < count; i++)
    if (list[i].is_inline && list[i].page >= 1 && list[i].page <= pages)
      inline_first[list[i].page + 1]++;
  for (int32_t p = 1; ok && p <= pages; p++) inline_first[p + 1] += inline_first[p];
  if (ok) memcpy(inline_fill, inline_first, ((size_t)pages + 2) * sizeof(int32_t));
  for (int32_t i = 0; ok && i < count; i++)
    if (list[i].is_inline && list[i].page >= 1 && list[i].page <= pages)
      inline_items[inline_fill[list[i].page]++] = i;
  free(inline_fill);
  s.inline_first = inline_first;
  s.inline_items = inline_items;
  int threads = (int)qk_cpu_count();
  if (threads > k_place_threads) threads = k_place_threads;
  if (threads > pages / k_pages_per_thread_min) threads = pages / k_pages_per_thread_min;
  if (threads < 1) threads = 1;
  run runs[k_place_threads] = {};
  const uint64_t allowance = ex_work_allowance(doc, ex_work_content);
  int32_t *page_rows = ok ? (int32_t *)calloc((size_t)pages + 1, sizeof(int32_t)) : nullptr;
  ok = ok && page_rows;
  int64_t total = 0;
  ok = ok && read_runs(&s, runs, threads, pages, page_rows, allowance, &total);
  // Past the bound, which pages the runs read depends on their timing:
  // the pages are read again on one thread, which keeps the first rows in
  // page order, so that the same rows are kept on every run.
  if (ok && threads > 1 && total >= k_rows_max) {
    for (int i = 0; i < threads; i++) {
      free(runs[i].rows);
      pdf_map_free(&runs[i].inl);
      runs[i] = run{};
    }
    memset(page_rows, 0, ((size_t)pages + 1) * sizeof(int32_t));
    rows.store(0);
    threads = 1;
    ok = read_runs(&s, runs, threads, pages, page_rows, allowance, &total);
  }
  ok = ok && total < INT32_MAX;
  if (ok) {
    t->rows = (ex_place_row *)malloc(((size_t)total + 1) * sizeof(ex_place_row));
    t->by_image = (int32_t *)malloc(((size_t)total + 1) * sizeof(int32_t));
    t->image_first = (int32_t *)calloc((size_t)count + 2, sizeof(int32_t));
    t->page_first = (int32_t *)calloc((size_t)pages + 1, sizeof(int32_t));
    ok = t->rows && t->by_image && t->image_first && t->page_first;
  }
  for (int i = 0; ok && i < threads; i++) {
    if (runs[i].count)
      memcpy(t->rows + t->count, runs[i].rows, (size_t)runs[i].count * sizeof(ex_place_row));
    t->count += runs[i].count;
  }
  // The rows read past the bound, those of the last pages, are cut.
  if (ok && t->count > k_rows_max) {
    int64_t kept = 0;
    for (int32_t p = 0; p < pages; p++) {
      if (page_rows[p] > k_rows_max - kept) page_rows[p] = (int32_t)(k_rows_max - kept);
      kept += page_rows[p];
    }
    t->count = (int32_t)k_rows_max;
  }
  for (int i = 0; i < threads; i++) {
    free(runs[i].rows);
    pdf_map_free(&runs[i].inl);
  }
  pdf_map_free(&s.objs);
  free(inline_first);
  free(inline_items);
  if (ok) {
    for (int32_t p = 0; p < pages; p++) t->page_first[p + 1] = t->page_first[p] + page_rows[p];
  }
  free(page_rows);
  int32_t *fill = ok ? (int32_t *)malloc(((size_t)count + 1) * sizeof(int32_t)) : nullptr;
  if (!ok || !fill) {
    free(fill);
    ex_place_table_free(t);
    return -1;
  }
  for (int32_t r = 0; r < t->count; r++) t->image_first[t->rows[r].image + 1]++;
  for (int32_t i = 0; i < count; i++) t->image_first[i + 1] += t->image_first[i];
  memcpy(fill, t->image_first, ((size_t)count + 1) * sizeof(int32_t));
  for (int32_t r = 0; r < t->count; r++) t->by_image[fill[t->rows[r].image]++] = r;
  free(fill);
  t->images = count;
  t->pages = pages;
  return 0;
}
