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

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "api/error.h"
#include "extract/inline.h"

namespace {

// One image to make: an image object (num above 0), or an inline image
// with copies of its dictionary and data (the walk's pointers last only
// for the visit).
struct job {
  int64_t num;
  int32_t page;
  int32_t ordinal;
  std::string dict, data;
};

bool make(const pdfcore_doc *doc, const job &j, extracted_image *rec, int encode_threads,
          uint64_t pad_limit) {
  memset(rec, 0, sizeof *rec);
  if (j.num > 0) return ex_extract_image(doc, j.num, j.page, rec, encode_threads, pad_limit) == 1;
  ex_inline_ref ref = {};
  ref.page = j.page;
  ref.ordinal = j.ordinal;
  ref.dict = (const uint8_t *)j.dict.data();
  ref.dict_len = j.dict.size();
  ref.data = (const uint8_t *)j.data.data();
  ref.data_len = j.data.size();
  return ex_extract_inline(doc, &ref, rec, encode_threads, pad_limit) == 1;
}

enum slot_state { k_pending, k_done, k_failed };

struct slot {
  extracted_image rec;
  slot_state state;
};

// What the workers and the calling thread share.
struct pool {
  const pdfcore_doc *doc;
  const std::vector<job> *jobs;
  std::vector<slot> slots;
  std::mutex mu;
  std::condition_variable done;  // a slot was filled
  std::condition_variable room;  // the window moved on, or the run stopped
  size_t next = 0;               // the next job to take
  size_t handed = 0;             // jobs handed on (or dropped) by the calling thread
  size_t window = 1;             // jobs taken and not yet handed on, at most
  int encode_threads = 1;        // threads each image's PNG encoder may use
  // The budget of pixels made from missing samples left after the images
  // handed on: a worker's image may use at most this (the one-thread rule
  // at that place can only be stricter, and the calling thread applies it).
  uint64_t pad_left = 0;
  bool stop = false;
};

void work(pool *p) {
  for (;;) {
    size_t i;
    uint64_t limit;
    {
      std::unique_lock<std::mutex> lk(p->mu);
      p->room.wait(lk, [p] {
        return p->stop || p->next >= p->jobs->size() || p->next < p->handed + p->window;
      });
      if (p->stop || p->next >= p->jobs->size()) return;
      i = p->next++;
      limit = p->pad_left;
    }
    extracted_image rec;
    bool ok = make(p->doc, (*p->jobs)[i], &rec, p->encode_threads, limit);
    std::lock_guard<std::mutex> lk(p->mu);
    p->slots[i].rec = rec;
    p->slots[i].state = ok ? k_done : k_failed;
    p->done.notify_all();
  }
}

struct walk_list {
  std::vector<job> *jobs;
  bool failed;
};

int list_visit(void *user, int64_t num, int32_t page) {
  walk_list *w = (walk_list *)user;
  try {
    w->jobs->push_back({num, page, 0, std::string(), std::string()});
  } catch (...) {  // no memory
    w->failed = true;
    return -1;
  }
  return 1;
}

int list_inline(void *user, const ex_inline_ref *ref) {
  walk_list *w = (walk_list *)user;
  try {
    w->jobs->push_back({0, ref->page, ref->ordinal,
                        std::string((const char *)ref->dict, ref->dict_len),
                        std::string((const char *)ref->data, (size_t)ref->data_len)});
  } catch (...) {  // no memory
    w->failed = true;
    return -1;
  }
  return 1;
}

// Runs the jobs; returns images handed on, or -1 when the sink failed.
int run(const pdfcore_doc *doc, const std::vector<job> &jobs, int threads,
        int (*sink)(void *, int32_t, const extracted_image *), void *user, int32_t *count,
        uint64_t *pad_left) {
  pool p;
  p.pad_left = *pad_left;
  p.doc = doc;
  p.jobs = &jobs;
  p.slots.assign(jobs.size(), slot{extracted_image{}, k_pending});
  p.window = (size_t)threads;
  std::vector<std::thread> workers;
  size_t want = jobs.size() < (size_t)threads ? jobs.size() : (size_t)threads;
  // Fewer images than threads: the spare threads go to each image's
  // encoder, which cuts its scanlines at the deflater's block boundaries.
  if (want > 0) p.encode_threads = threads / (int)want;
  for (size_t t = 0; t < want; t++) {
    try {
      workers.emplace_back(work, &p);
    } catch (...) {  // no thread could be started
      break;         // fewer workers; the calling thread works alone if none started
    }
  }
  bool failed = false;
  for (size_t i = 0; i < jobs.size(); i++) {
    slot s;
    if (workers.empty()) {  // no worker could be started
      s.state = make(doc, jobs[i], &s.rec, 1, *pad_left) ? k_done : k_failed;
    } else {
      std::unique_lock<std::mutex> lk(p.mu);
      p.done.wait(lk, [&] { return p.slots[i].state != k_pending; });
      s = p.slots[i];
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
    std::lock_guard<std::mutex> lk(p.mu);
    p.handed = i + 1;
    p.pad_left = *pad_left;
    if (failed) p.stop = true;
    p.room.notify_all();
    if (failed) break;
  }
  for (std::thread &t : workers) t.join();
  // Results taken after a failed write are never handed on.
  for (size_t i = p.handed; i < p.slots.size(); i++)
    if (p.slots[i].state == k_done) free(p.slots[i].rec.owned);
  return failed ? -1 : 0;
}

}  // namespace

int api_extract_parallel(const pdfcore_doc *doc, int first, int last, bool fallback, int threads,
                         int (*sink)(void *user, int32_t n, const extracted_image *rec),
                         void *user) {
  try {
    std::vector<job> jobs;
    walk_list w = {&jobs, false};
    ex_visitor v = {list_visit, &w, list_inline};
    ex_walk_pages(doc, first, last, true, &v);
    int32_t count = 0;
    uint64_t pad_left = ex_pad_budget(doc);  // shared by both rounds, as in the one-thread walk
    if (!w.failed && run(doc, jobs, threads, sink, user, &count, &pad_left) < 0) return -1;
    if (!w.failed && count == 0 && fallback && doc->objs.count > 0) {
      jobs.clear();
      ex_walk_file(doc, 1, &v);
      if (!w.failed && run(doc, jobs, threads, sink, user, &count, &pad_left) < 0) return -1;
    }
    if (w.failed) {
      api_set_error("out of memory");
      return -1;
    }
    return count;
  } catch (...) {  // allocation in the pool's own records
    api_set_error("out of memory");
    return -1;
  }
}
