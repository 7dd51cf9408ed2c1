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
// The processors the process may use, at least 1: those online, at most
// those of the calling thread's affinity mask, and at most the smallest
// cgroup v2 cpu.max quota of its cgroup and their ancestors (rounded up).
unsigned qk_cpu_count();
// The processors a cgroup v2 cpu.max text gives ("QUOTA PERIOD", rounded
// up); 0 for "max ..." (no quota) or text that does not read.
unsigned qk_cpu_quota(const char *text);

#endif
