// threads: the thread services every layer shares, over POSIX threads and
// without C++ exceptions: a thread that cannot be started is a return value
// the caller acts on (it goes on with the threads it has).
#ifndef QUARROW_CODEC_THREADS_H
#define QUARROW_CODEC_THREADS_H

#include <pthread.h>

struct qk_thread {
  pthread_t id;
};

// Starts fn(arg) on a new thread into *t; false when the system gives none.
bool qk_thread_start(qk_thread *t, void *(*fn)(void *), void *arg);
// Waits for the thread *t started to end.
void qk_thread_join(qk_thread *t);
// The processors online, at least 1.
unsigned qk_cpu_count();

#endif
