// api/parallel: extraction on a pool of worker threads.
//
// Algorithm: discovery runs first, on the calling thread, and lists the
// images in the order the one-thread walk meets them (de-duplicated the
// same way). Workers take the images in that order and decode and encode
// them; the calling thread hands each result on in order, so that numbers,
// files and the files left after a failed write are those of one thread.
// At most `threads` images are between being taken and being handed on,
// which bounds the memory to that many images.
//
// The one-thread walk lets an image that failed on one page be tried again
// on a later one; decoding is deterministic, so listing it once gives the
// same files. Whether the whole-file fallback runs depends on whether any
// image came out, so it is decided after the first round.
#include "api/parallel.h"

#include <cstdlib>
#include <cstring>

#include "api/error.h"
#include "codec/grow.h"
#include "codec/threads.h"
#include "extract/collect.h"

namespace {

constexpr size_t k_jobs_first = 64;  // first capacity of the job list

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
          uint64_t pad_limit) {
  memset(rec, 0, sizeof *rec);
  if (j.num > 0) return ex_extract_image(doc, j.num, j.page, rec, encode_threads, pad_limit) == 1;
  ex_inline_ref ref = {};
  ref.page = j.page;
  ref.ordinal = j.ordinal;
  ref.dict = j.dict;
  ref.dict_len = j.dict_len;
  ref.data = j.data;
  ref.data_len = j.data_len;
  return ex_extract_inline(doc, &ref, rec, encode_threads, pad_limit) == 1;
}

enum slot_state { k_pending, k_done, k_failed };

struct slot {
  extracted_image rec;
  slot_state state;
};

// What the workers and the calling thread share; mu guards slots and the
// fields from next on.
struct pool {
  const pdfcore_doc *doc;
  const job_list *jobs;
  slot *slots;  // one a job
  pthread_mutex_t mu;
  pthread_cond_t done;  // a slot was filled
  pthread_cond_t room;  // the window moved on, or the run stopped
  size_t next;          // the next job to take
  size_t handed;        // jobs handed on (or dropped) by the calling thread
  size_t window;        // jobs taken and not yet handed on, at most
  int encode_threads;   // threads each image's PNG encoder may use
  // The budget of pixels made from missing samples left after the images
  // handed on: a worker's image may use at most this (the one-thread rule
  // at that place can only be stricter, and the calling thread applies it).
  uint64_t pad_left;
  bool stop;
};

// Whether a worker may go on: the run stopped, every job is taken, or the
// next job fits in the window.
bool may_take(const pool *p) {
  return p->stop || p->next >= p->jobs->count || p->next < p->handed + p->window;
}

void *work(void *arg) {
  pool *p = (pool *)arg;
  for (;;) {
    pthread_mutex_lock(&p->mu);
    while (!may_take(p)) pthread_cond_wait(&p->room, &p->mu);
    if (p->stop || p->next >= p->jobs->count) {
      pthread_mutex_unlock(&p->mu);
      return nullptr;
    }
    const size_t i = p->next++;
    const uint64_t limit = p->pad_left;
    pthread_mutex_unlock(&p->mu);
    extracted_image rec;
    bool ok = make(p->doc, p->jobs->items[i], &rec, p->encode_threads, limit);
    pthread_mutex_lock(&p->mu);
    p->slots[i].rec = rec;
    p->slots[i].state = ok ? k_done : k_failed;
    pthread_cond_broadcast(&p->done);
    pthread_mutex_unlock(&p->mu);
  }
}

int list_visit(void *user, int64_t num, int32_t page) {
  job_list *l = (job_list *)user;
  if (!jobs_room(l)) return -1;
  l->items[l->count++] = {num, page, 0, nullptr, 0, nullptr, 0};
  return 1;
}

int list_inline(void *user, const ex_inline_ref *ref) {
  job_list *l = (job_list *)user;
  if (!jobs_room(l)) return -1;
  job j = {0,
           ref->page,
           ref->ordinal,
           copy_of(ref->dict, ref->dict_len),
           ref->dict_len,
           copy_of(ref->data, ref->data_len),
           ref->data_len};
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
int run(const pdfcore_doc *doc, const job_list &jobs, int threads,
        int (*sink)(void *, int32_t, const extracted_image *), void *user, int32_t *count,
        uint64_t *pad_left) {
  pool p = {};
  p.pad_left = *pad_left;
  p.doc = doc;
  p.jobs = &jobs;
  p.window = (size_t)threads;
  const size_t want = jobs.count < (size_t)threads ? jobs.count : (size_t)threads;
  p.slots = (slot *)calloc(jobs.count ? jobs.count : 1, sizeof(slot));
  qk_thread *workers = (qk_thread *)malloc((want ? want : 1) * sizeof(qk_thread));
  bool sync = p.slots && workers && pthread_mutex_init(&p.mu, nullptr) == 0;
  if (sync && pthread_cond_init(&p.done, nullptr) != 0) {
    pthread_mutex_destroy(&p.mu);
    sync = false;
  }
  if (sync && pthread_cond_init(&p.room, nullptr) != 0) {
    pthread_cond_destroy(&p.done);
    pthread_mutex_destroy(&p.mu);
    sync = false;
  }
  if (!sync) {
    free(workers);
    free(p.slots);
    return -2;
  }
  // Fewer images than threads: the spare threads go to each image's
  // encoder, which cuts its scanlines at the deflater's block boundaries.
  if (want > 0) p.encode_threads = threads / (int)want;
  // No more threads: fewer workers; the calling thread works alone if none started.
  size_t started = 0;
  while (started < want && qk_thread_start(&workers[started], work, &p)) started++;
  bool failed = false;
  for (size_t i = 0; i < jobs.count; i++) {
    slot s;
    if (started == 0) {
      s.state = make(doc, jobs.items[i], &s.rec, 1, *pad_left) ? k_done : k_failed;
    } else {
      pthread_mutex_lock(&p.mu);
      while (p.slots[i].state == k_pending) pthread_cond_wait(&p.done, &p.mu);
      s = p.slots[i];
      pthread_mutex_unlock(&p.mu);
    }
    bool take = s.state == k_done && s.rec.padded <= *pad_left;  // the one-thread rule
    if (take) {
      *pad_left -= s.rec.padded;
      if (!failed && sink(user, *count + 1, &s.rec))
        ++*count;
      else
        failed = true;
    }
    if (s.state == k_done) free(s.rec.owned);
    pthread_mutex_lock(&p.mu);
    p.handed = i + 1;
    p.pad_left = *pad_left;
    if (failed) p.stop = true;
    pthread_cond_broadcast(&p.room);
    pthread_mutex_unlock(&p.mu);
    if (failed) break;
  }
  for (size_t t = 0; t < started; t++) qk_thread_join(&workers[t]);
  // Results taken after a failed write are never handed on.
  for (size_t i = p.handed; i < jobs.count; i++)
    if (p.slots[i].state == k_done) free(p.slots[i].rec.owned);
  pthread_cond_destroy(&p.room);
  pthread_cond_destroy(&p.done);
  pthread_mutex_destroy(&p.mu);
  free(workers);
  free(p.slots);
  return failed ? -1 : 0;
}

// One round of the walk: the jobs it listed run, and how many images came
// out so far; -1 (the walk ends) when the sink failed or memory ran out.
struct round {
  const pdfcore_doc *doc;
  job_list jobs;
  int threads;
  int (*sink)(void *, int32_t, const extracted_image *);
  void *user;
  int32_t count;      // images handed on
  uint64_t pad_left;  // shared by both rounds, as in the one-thread walk
  int rc;             // 0, or run's failure
};

int round_end(void *user) {
  round *r = (round *)user;
  r->rc = r->jobs.failed
              ? -2
              : run(r->doc, r->jobs, r->threads, r->sink, r->user, &r->count, &r->pad_left);
  jobs_clear(&r->jobs);
  return r->rc < 0 ? -1 : r->count;
}

int list_visit_round(void *user, int64_t num, int32_t page) {
  return list_visit(&((round *)user)->jobs, num, page);
}

int list_inline_round(void *user, const ex_inline_ref *ref) {
  return list_inline(&((round *)user)->jobs, ref);
}

}  // namespace

int api_extract_parallel(const pdfcore_doc *doc, int first, int last, bool fallback, int threads,
                         int (*sink)(void *user, int32_t n, const extracted_image *rec),
                         void *user) {
  round r = {doc, {}, threads, sink, user, 0, ex_pad_budget(doc), 0};
  ex_visitor v = {list_visit_round, &r, list_inline_round, round_end};
  ex_walk(doc, {first, last, true, fallback, 1}, &v);
  if (r.jobs.failed)
    r.rc = -2;  // the walk ran out of memory
  else if (!fallback)
    round_end(&r);  // the pages' one round
  jobs_clear(&r.jobs);
  free(r.jobs.items);
  if (r.rc == -2) {
    api_set_error("out of memory");
    return -1;
  }
  return r.rc < 0 ? -1 : r.count;
}
