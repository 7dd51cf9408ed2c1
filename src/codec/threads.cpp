// threads: thread start, join and the processor count.
#include "codec/threads.h"

#include <unistd.h>

bool qk_thread_start(qk_thread *t, void *(*fn)(void *), void *arg) {
  return pthread_create(&t->id, nullptr, fn, arg) == 0;
}

void qk_thread_join(qk_thread *t) { pthread_join(t->id, nullptr); }

unsigned qk_cpu_count() {
  long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n < 1 ? 1 : n > 65535 ? 65535 : (unsigned)n;
}
