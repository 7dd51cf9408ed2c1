// threads: the thread services every layer shares, over POSIX threads and
// without C++ exceptions: a thread that cannot be started is a return value
// the caller acts on (it goes on with the threads it has).
#ifndef QUARROW_CODEC_THREADS_H
#define QUARROW_CODEC_THREADS_H

#include <pthread.h>

#include <cstdint>

struct qk_thread {
  pthread_t id;
};

// Starts fn(arg) on a new thread into *t; false when the system gives none.
bool qk_thread_start(qk_thread *t, void *(*fn)(void *), void *arg);
// Waits for the thread *t started to end.
void qk_thread_join(qk_thread *t);
// A mark one thread raises as its work goes on and others wait for: a
// count that only grows (the rows a decoder has made), and its end (no
// raise follows). What the raising thread wrote before a raise or the end
// is seen by the threads a wait returned to.
struct qk_mark {
  pthread_mutex_t mu;
  pthread_cond_t cv;
  uint64_t value;
  bool ended;
};

// Sets up *m at 0, not ended; false when the system gives no mutex or
// condition (then *m needs no qk_mark_free).
bool qk_mark_init(qk_mark *m);
void qk_mark_free(qk_mark *m);
// Raises the count to v (a lower v leaves it) and wakes the waiters.
void qk_mark_raise(qk_mark *m, uint64_t v);
// Ends the mark and wakes every waiter.
void qk_mark_end(qk_mark *m);
// Waits until the count reaches v or the mark ends; returns the count.
uint64_t qk_mark_wait(qk_mark *m, uint64_t v);

// The processors the process may use, at least 1: those online, at most
// those of the calling thread's affinity mask, and at most the smallest
// cgroup v2 cpu.max quota of its cgroup and their ancestors (rounded up).
unsigned qk_cpu_count();
// The processors a cgroup v2 cpu.max text gives ("QUOTA PERIOD", rounded
// up); 0 for "max ..." (no quota) or text that does not read.
unsigned qk_cpu_quota(const char *text);

#endif
