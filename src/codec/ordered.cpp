// ordered: the ordered window shared by the threaded deflater and the
// extraction pool.
//
// Algorithm: the making threads take items in order under one mutex, each
// only while fewer than a window of items are taken and not yet handed
// on (and, with a budget, while the results made and waiting hold fewer
// than the budget's bytes, or nothing is in flight), make them without the
// lock and mark them made, adding what each holds to the waiting bytes. Handing on follows
// the order: the calling thread waits for the next item (caller_hands),
// or the thread that made the next item hands it and every made item
// after it on, the others leaving that to it (maker_hands). A hand moves
// the window on and wakes the threads waiting for room. A false result of
// any call stops the run: no item is taken after it, the makes under way
// end, and the items made but never handed on are dropped once every
// thread has ended.
#include "codec/ordered.h"

#include <cstdlib>

#include "codec/threads.h"

namespace {

// One run, shared by its threads; mu guards made and the fields after cv.
struct o_run {
  const codec_ordered *o;
  bool *made;    // [k % window]: item k made, not yet handed on
  size_t *held;  // [k % window]: the bytes made item k holds
  pthread_mutex_t mu;
  pthread_cond_t made_cv;  // an item was made, or the run stopped
  pthread_cond_t room;     // the window moved on, or the run stopped
  size_t next_take;        // the next item to take
  size_t next_hand;        // the next item to hand on
  bool handing;            // maker_hands: a thread is handing on
  bool stop;
  size_t waiting;  // bytes held by the items made and not yet handed on
};

// Whether a making thread may go on: the run stopped, every item is
// taken, or the next item fits in the window.
bool may_take(const o_run *r) {
  const codec_ordered *o = r->o;
  if (r->stop || r->next_take >= o->count) return true;
  if (r->next_take >= r->next_hand + o->window) return false;
  return o->budget == 0 || r->waiting < o->budget || r->next_take == r->next_hand;
}

// Item k is no longer waiting, mu held.
void unwait(o_run *r, size_t k) {
  const size_t slot = k % r->o->window;
  r->made[slot] = false;
  r->waiting -= r->held[slot];
  r->held[slot] = 0;
}

// maker_hands: hands on the made items from next_hand on, mu held on entry
// and on return; false when a hand failed.
bool hand_made(o_run *r) {
  const codec_ordered *o = r->o;
  bool ok = true;
  r->handing = true;
  while (ok && !r->stop && r->next_hand < o->count && r->made[r->next_hand % o->window]) {
    const size_t k = r->next_hand;
    pthread_mutex_unlock(&r->mu);
    ok = o->hand(o->ctx, k);
    pthread_mutex_lock(&r->mu);
    unwait(r, k);
    if (ok) r->next_hand = k + 1;
    pthread_cond_broadcast(&r->room);
  }
  r->handing = false;
  return ok;
}

// A making thread: take the next item while the window has room, make it,
// and in maker_hands mode hand on when it is the next in order.
void *maker(void *arg) {
  o_run *r = static_cast<o_run *>(arg);
  const codec_ordered *o = r->o;
  void *area = nullptr;
  bool ok = !o->open || o->open(o->ctx, &area);
  pthread_mutex_lock(&r->mu);
  while (ok && !r->stop) {
    while (!may_take(r)) pthread_cond_wait(&r->room, &r->mu);
    if (r->stop || r->next_take >= o->count) break;
    const size_t k = r->next_take++;
    pthread_mutex_unlock(&r->mu);
    ok = o->make(o->ctx, area, k);
    const size_t bytes = ok && o->held ? o->held(o->ctx, k) : 0;
    pthread_mutex_lock(&r->mu);
    if (!ok) break;
    r->made[k % o->window] = true;
    r->held[k % o->window] = bytes;
    r->waiting += bytes;
    if (o->mode == codec_ordered_caller_hands)
      pthread_cond_signal(&r->made_cv);  // the calling thread alone waits for it
    else if (!r->handing && k == r->next_hand)
      ok = hand_made(r);
  }
  if (!ok) {
    r->stop = true;
    pthread_cond_broadcast(&r->room);
    pthread_cond_broadcast(&r->made_cv);
  }
  pthread_mutex_unlock(&r->mu);
  if (o->close) o->close(o->ctx, area);
  return nullptr;
}

// caller_hands: the calling thread hands each item on as it is made.
void hand_in_turn(o_run *r) {
  const codec_ordered *o = r->o;
  for (size_t k = 0; k < o->count; k++) {
    pthread_mutex_lock(&r->mu);
    while (!r->stop && !r->made[k % o->window]) pthread_cond_wait(&r->made_cv, &r->mu);
    const bool stopped = r->stop;
    pthread_mutex_unlock(&r->mu);
    if (stopped) return;
    const bool ok = o->hand(o->ctx, k);
    pthread_mutex_lock(&r->mu);
    unwait(r, k);
    if (ok)
      r->next_hand = k + 1;
    else
      r->stop = true;
    pthread_cond_broadcast(&r->room);
    pthread_mutex_unlock(&r->mu);
    if (!ok) return;
  }
}

}  // namespace

codec_ordered_result codec_ordered_run(const codec_ordered *o) {
  if (o->window == 0) return codec_ordered_no_memory;
  o_run r = {};
  r.o = o;
  r.made = static_cast<bool *>(std::calloc(o->window, sizeof(bool)));
  r.held = static_cast<size_t *>(std::calloc(o->window, sizeof(size_t)));
  qk_thread *pool =
      static_cast<qk_thread *>(std::malloc((o->threads ? o->threads : 1) * sizeof(qk_thread)));
  bool sync = r.made && r.held && pool && pthread_mutex_init(&r.mu, nullptr) == 0;
  if (sync && pthread_cond_init(&r.made_cv, nullptr) != 0) {
    pthread_mutex_destroy(&r.mu);
    sync = false;
  }
  if (sync && pthread_cond_init(&r.room, nullptr) != 0) {
    pthread_cond_destroy(&r.made_cv);
    pthread_mutex_destroy(&r.mu);
    sync = false;
  }
  if (!sync) {
    std::free(pool);
    std::free(r.held);
    std::free(r.made);
    return codec_ordered_no_memory;
  }
  // No more threads: go on with those there are.
  size_t started = 0;
  while (started < o->threads && qk_thread_start(&pool[started], maker, &r)) started++;
  if (started > 0) {
    if (o->mode == codec_ordered_caller_hands)
      hand_in_turn(&r);
    else
      maker(&r);
  }
  for (size_t t = 0; t < started; t++) qk_thread_join(&pool[t]);
  // Items made after the run stopped are never handed on.
  if (o->drop)
    for (size_t k = r.next_hand; k < r.next_take; k++)
      if (r.made[k % o->window]) o->drop(o->ctx, k);
  pthread_cond_destroy(&r.room);
  pthread_cond_destroy(&r.made_cv);
  pthread_mutex_destroy(&r.mu);
  std::free(pool);
  std::free(r.held);
  std::free(r.made);
  if (started == 0) return codec_ordered_no_thread;
  return r.stop ? codec_ordered_stopped : codec_ordered_done;
}
