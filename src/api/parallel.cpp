// api/parallel: extraction on a pool of worker threads.
//
// Algorithm: discovery runs first, on the calling thread, and lists the
// images in the order the one-thread walk meets them (de-duplicated the
// same way). Workers take the images in that order, decode and encode
// them, and write each one's bytes into a temporary file of its own (the
// sink's stage); the calling thread hands each result on in order (the
// commit: the file's final name, the progress call), so that numbers,
// files and the files left after a failed write are those of one thread,
// while the writing itself runs on the workers beside the making: on a
// document whose images finish together it was the calling thread's tail.
// Results finish out of order and wait for their turn (the ordered window,
// codec/ordered.cpp, which the threaded deflater uses too): a worker takes
// another image while the finished ones waiting hold less than 64 MiB, so
// that a slow PNG does not idle the workers behind it, and memory stays
// about that budget plus one image per worker.
//
// An image written ahead keeps its bytes until it is named: a write that
// fails in its turn for want of room (the files written ahead of it took
// it) ends the writing ahead, the files written ahead and not yet named
// are removed, and the write is tried once more, so that the file system
// holds what it would with one writer and the file that fails is the same.
//
// Each image is admitted by the call's work budget (extract/budget) as the
// walk meets it, on the calling thread, before any worker makes one, and
// its job carries the padding it may make: the images made are those of
// one thread whatever the count. Whether the whole-file fallback runs depends on whether any
// image came out, so it is decided after the first round.
#include "api/parallel.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>

#include <quarrow.h>

#include "api/error.h"
#include "codec/grow.h"
#include "codec/ordered.h"
#include "extract/budget.h"
#include "extract/collect.h"

namespace {

constexpr size_t k_jobs_first = 64;  // first capacity of the job list
// Bytes of finished images waiting for their turn before the workers stop
// taking more; with at most k_ring_max of them (the ring of result slots).
constexpr size_t k_window_budget = 64u << 20;
constexpr size_t k_ring_max = 1024;
// Files of at least this many bytes are written by the worker that made
// them: below it, creating and naming a file costs more than its bytes, and
// the directory takes one new file at a time whoever writes it.
constexpr uint64_t k_stage_min = 256u << 10;

// One image to make: an image object (num above 0), or an inline image
// with copies of its dictionary and data (the walk's pointers last only
// for the visit).
struct job {
  int64_t num;
  int32_t page;
  int32_t ordinal;
  uint8_t *dict;  // owned copies (inline images), or null
  size_t dict_len;
  uint8_t *data;
  uint64_t data_len;
  ex_admission adm;  // what the budget admitted the image with
};

// The jobs in discovery order; failed when memory ran out.
struct job_list {
  job *items;
  size_t count, cap;
  bool failed;
};

void jobs_clear(job_list *l) {
  for (size_t i = 0; i < l->count; i++) {
    free(l->items[i].dict);
    free(l->items[i].data);
  }
  l->count = 0;
}

// Room for one more job; false (the list failed) when memory runs out.
bool jobs_room(job_list *l) {
  if (codec_grow_array(&l->items, &l->cap, l->count + 1, k_jobs_first)) return true;
  l->failed = true;
  return false;
}

// A malloc'd copy of p[0..n), or null when memory runs out.
uint8_t *copy_of(const uint8_t *p, uint64_t n) {
  uint8_t *c = n < SIZE_MAX ? (uint8_t *)malloc((size_t)n + 1) : nullptr;
  if (c && n) memcpy(c, p, (size_t)n);
  return c;
}

bool make(const pdfcore_doc *doc, const job &j, extracted_image *rec, int encode_threads,
          int jpeg_mode, int png_mode) {
  memset(rec, 0, sizeof *rec);
  if (j.num > 0)
    return ex_extract_image(doc, j.num, j.page, rec, encode_threads, j.adm, nullptr, jpeg_mode,
                            png_mode) == 1;
  ex_inline_ref ref = {};
  ref.page = j.page;
  ref.ordinal = j.ordinal;
  ref.dict = j.dict;
  ref.dict_len = j.dict_len;
  ref.data = j.data;
  ref.data_len = j.data_len;
  return ex_extract_inline(doc, &ref, rec, encode_threads, j.adm, jpeg_mode, png_mode) == 1;
}

// One image's result, in a ring of window slots: job k uses slot k % window
// from its make until it is handed on.
struct slot {
  extracted_image rec;
  bool made;      // rec holds an image
  bool staged;    // its bytes are also in the temporary file st (stage_mu)
  out_staged st;  // written by its stage, read under stage_mu once staged
};

// What the workers and the calling thread share.
struct pool {
  const pdfcore_doc *doc;
  const job_list *jobs;
  slot *slots;         // [job % window]
  size_t window;       // jobs taken and not yet handed on, at most
  int encode_threads;  // threads each image's PNG encoder may use
  int jpeg_mode;       // ex_jpeg_mode
  int png_mode;        // ex_png_mode
  const api_parallel_sink *sink;
  int32_t *count;  // images handed on
  // The writing ahead; stage_mu guards the fields after it and each slot's
  // staged flag.
  pthread_mutex_t stage_mu;
  pthread_cond_t stage_done;  // a stage under way ended
  bool staging;               // images may be written ahead
  size_t stages_running;      // writes ahead under way
};

// Writes the image in s ahead when it is large enough and writing ahead
// has not ended.
void stage(pool *p, slot *s) {
  pthread_mutex_lock(&p->stage_mu);
  s->staged = false;
  const bool go = p->staging && s->made && s->rec.data_len >= k_stage_min;
  if (go) p->stages_running++;
  pthread_mutex_unlock(&p->stage_mu);
  if (!go) return;
  const bool staged = p->sink->stage(p->sink->user, &s->rec, &s->st);
  pthread_mutex_lock(&p->stage_mu);
  s->staged = staged;
  p->stages_running--;
  pthread_cond_broadcast(&p->stage_done);
  pthread_mutex_unlock(&p->stage_mu);
}

bool pool_make(void *ctx, void *, size_t k) {
  pool *p = (pool *)ctx;
  slot *s = &p->slots[k % p->window];
  s->made = make(p->doc, p->jobs->items[k], &s->rec, p->encode_threads, p->jpeg_mode, p->png_mode);
  if (p->sink->stage) stage(p, s);
  return true;
}

// The commit's room: ends the writing ahead, waits for the writes under
// way and removes the files written ahead and not yet named; true when
// writing ahead had been on (a write that failed may then succeed).
bool clear_room(void *ctx) {
  pool *p = (pool *)ctx;
  pthread_mutex_lock(&p->stage_mu);
  const bool was = p->staging;
  p->staging = false;
  while (p->stages_running > 0) pthread_cond_wait(&p->stage_done, &p->stage_mu);
  for (size_t i = 0; i < p->window; i++) {
    if (!p->slots[i].staged) continue;
    out_discard(&p->slots[i].st);
    p->slots[i].staged = false;
  }
  pthread_mutex_unlock(&p->stage_mu);
  return was;
}

// Hands the image in s on, and frees it; false when the commit failed.
bool hand_on(pool *p, slot *s) {
  if (!s->made) return true;
  // The image's own file leaves the slot: the room is cleared of the
  // others alone.
  pthread_mutex_lock(&p->stage_mu);
  const bool staged = s->staged;
  s->staged = false;
  pthread_mutex_unlock(&p->stage_mu);
  const api_parallel_room room = {clear_room, p};
  const bool ok = p->sink->commit(p->sink->user, *p->count + 1, &s->rec, staged ? &s->st : nullptr,
                                  p->sink->stage ? &room : nullptr);
  if (ok) ++*p->count;
  free(s->rec.owned);
  return ok;
}

bool pool_hand(void *ctx, size_t k) {
  pool *p = (pool *)ctx;
  return hand_on(p, &p->slots[k % p->window]);
}

// What a finished image holds until it is handed on: its own block. A
// file passed through as stored holds nothing: its bytes are the input's
// (copied by the kernel from the file when it is mapped).
size_t pool_held(void *ctx, size_t k) {
  pool *p = (pool *)ctx;
  const slot *s = &p->slots[k % p->window];
  return s->made && s->rec.owned ? (size_t)s->rec.data_len : 0;
}

// Results taken after a failed write are never handed on, nor their
// files named.
void pool_drop(void *ctx, size_t k) {
  pool *p = (pool *)ctx;
  slot *s = &p->slots[k % p->window];
  if (!s->made) return;
  if (s->staged) out_discard(&s->st);
  free(s->rec.owned);
}

// One round of the walk: the jobs it listed run, and how many images came
// out so far; -1 (the walk ends) when the sink failed or memory ran out.
struct round {
  const pdfcore_doc *doc;
  job_list jobs;
  int threads;
  int jpeg_mode;
  int png_mode;
  const api_parallel_sink *sink;
  int32_t count;         // images handed on
  ex_budget budget;      // shared by both rounds, as in the one-thread walk
  ex_mask_store *masks;  // the masks the budget keeps
  int rc;                // 0, or run's failure
};

// The walk's visitors, on the calling thread in the walk's order: the plan
// stage, where the budget admits each image before any is made.
int list_visit(void *user, int64_t num, int32_t page) {
  round *r = (round *)user;
  job_list *l = &r->jobs;
  ex_admission adm;
  if (!ex_budget_admit_object(&r->budget, r->doc, num, &adm)) return 0;
  adm.masks = r->masks;
  if (!jobs_room(l)) return -1;
  l->items[l->count++] = {num, page, 0, nullptr, 0, nullptr, 0, adm};
  return 1;
}

int list_inline(void *user, const ex_inline_ref *ref) {
  round *r = (round *)user;
  job_list *l = &r->jobs;
  ex_admission adm;
  if (!ex_budget_admit(&r->budget, r->doc, {ref->dict, 0, (int64_t)ref->dict_len}, ref->data_len,
                       &adm))
    return 0;
  adm.masks = r->masks;
  if (!jobs_room(l)) return -1;
  job j = {0,
           ref->page,
           ref->ordinal,
           copy_of(ref->dict, ref->dict_len),
           ref->dict_len,
           copy_of(ref->data, ref->data_len),
           ref->data_len,
           adm};
  if (!j.dict || !j.data) {
    free(j.dict);
    free(j.data);
    l->failed = true;
    return -1;
  }
  l->items[l->count++] = j;
  return 1;
}

// Runs the jobs; returns images handed on (counted in *count), -1 when the
// sink failed, -2 when memory for the run ran out before any image.
int run(const pdfcore_doc *doc, const job_list &jobs, int threads, int jpeg_mode, int png_mode,
        const api_parallel_sink *sink, int32_t *count) {
  const size_t want = jobs.count < (size_t)threads ? jobs.count : (size_t)threads;
  pool p;
  p.doc = doc;
  p.jobs = &jobs;
  p.window = jobs.count < k_ring_max ? (jobs.count ? jobs.count : 1) : k_ring_max;
  p.slots = (slot *)calloc(p.window, sizeof(slot));
  if (!p.slots) return -2;
  // Fewer images than threads: the spare threads go to each image's
  // encoder, which cuts its scanlines at the deflater's block boundaries.
  p.encode_threads = want > 0 ? threads / (int)want : 0;
  p.jpeg_mode = jpeg_mode;
  p.png_mode = png_mode;
  p.sink = sink;
  p.count = count;
  p.staging = true;
  p.stages_running = 0;
  if (pthread_mutex_init(&p.stage_mu, nullptr) != 0) {
    free(p.slots);
    return -2;
  }
  if (pthread_cond_init(&p.stage_done, nullptr) != 0) {
    pthread_mutex_destroy(&p.stage_mu);
    free(p.slots);
    return -2;
  }
  codec_ordered o = {};
  o.count = jobs.count;
  o.window = p.window;
  o.threads = want;
  o.mode = codec_ordered_caller_hands;
  o.budget = k_window_budget;
  o.held = pool_held;
  o.ctx = &p;
  o.make = pool_make;
  o.hand = pool_hand;
  o.drop = pool_drop;
  codec_ordered_result r = codec_ordered_run(&o);
  bool failed = r == codec_ordered_stopped;
  if (r == codec_ordered_no_thread) {  // the calling thread works alone
    for (size_t i = 0; i < jobs.count && !failed; i++) {
      slot s;
      s.made = make(doc, jobs.items[i], &s.rec, 1, jpeg_mode, png_mode);
      s.staged = false;
      failed = !hand_on(&p, &s);
    }
  }
  pthread_cond_destroy(&p.stage_done);
  pthread_mutex_destroy(&p.stage_mu);
  free(p.slots);
  if (r == codec_ordered_no_memory) return -2;
  return failed ? -1 : 0;
}

int round_end(void *user) {
  round *r = (round *)user;
  r->rc = r->jobs.failed
              ? -2
              : run(r->doc, r->jobs, r->threads, r->jpeg_mode, r->png_mode, r->sink, &r->count);
  jobs_clear(&r->jobs);
  return r->rc < 0 ? -1 : r->count;
}

}  // namespace

int api_extract_parallel(const pdfcore_doc *doc, int first, int last, bool fallback, int threads,
                         int jpeg_mode, int png_mode, const api_parallel_sink *sink,
                         bool annotations) {
  round r = {doc, {}, threads, jpeg_mode, png_mode, sink, 0, {}, ex_mask_store_new(), 0};
  ex_budget_init(&r.budget, doc, jpeg_mode);
  ex_visitor v = {list_visit, &r, list_inline, round_end};
  ex_walk(doc, {first, last, true, fallback, 1, annotations}, &v);
  ex_budget_free(&r.budget);
  ex_mask_store_free(r.masks);
  if (r.jobs.failed) r.rc = -2;  // the walk ran out of memory
  jobs_clear(&r.jobs);
  free(r.jobs.items);
  if (r.rc == -2) {
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return -1;
  }
  return r.rc < 0 ? -1 : r.count;
}
