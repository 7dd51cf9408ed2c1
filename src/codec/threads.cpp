// threads: thread start, join, the mark threads wait on, and the
// processor count.
//
// The processors a process may use are fewer than those online when its
// affinity mask is narrowed (taskset, a container's cpuset) or a cgroup v2
// quota caps its time (cpu.max "QUOTA PERIOD": QUOTA/PERIOD processors'
// worth, in the cgroup and each of its ancestors). More threads than that
// only wait for each other and hold their images' memory meanwhile.
#include "codec/threads.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr unsigned k_cpu_max = 65535;     // processors counted, at most
static constexpr size_t k_text_max = 4096;       // bytes read of one /proc or cgroup file
static constexpr int k_affinity_cpus = 1 << 16;  // processors the affinity mask may name

bool qk_thread_start(qk_thread *t, void *(*fn)(void *), void *arg) {
  return pthread_create(&t->id, nullptr, fn, arg) == 0;
}

void qk_thread_join(qk_thread *t) { pthread_join(t->id, nullptr); }

bool qk_mark_init(qk_mark *m) {
  m->value = 0;
  m->ended = false;
  if (pthread_mutex_init(&m->mu, nullptr) != 0) return false;
  if (pthread_cond_init(&m->cv, nullptr) == 0) return true;
  pthread_mutex_destroy(&m->mu);
  return false;
}

void qk_mark_free(qk_mark *m) {
  pthread_cond_destroy(&m->cv);
  pthread_mutex_destroy(&m->mu);
}

void qk_mark_raise(qk_mark *m, uint64_t v) {
  pthread_mutex_lock(&m->mu);
  if (v > m->value) {
    m->value = v;
    pthread_cond_broadcast(&m->cv);
  }
  pthread_mutex_unlock(&m->mu);
}

void qk_mark_end(qk_mark *m) {
  pthread_mutex_lock(&m->mu);
  m->ended = true;
  pthread_cond_broadcast(&m->cv);
  pthread_mutex_unlock(&m->mu);
}

uint64_t qk_mark_wait(qk_mark *m, uint64_t v) {
  pthread_mutex_lock(&m->mu);
  while (m->value < v && !m->ended) pthread_cond_wait(&m->cv, &m->mu);
  const uint64_t now = m->value;
  pthread_mutex_unlock(&m->mu);
  return now;
}

unsigned qk_cpu_quota(const char *text) {
  char *end = nullptr;
  if (!text || strncmp(text, "max", 3) == 0) return 0;
  const unsigned long long quota = strtoull(text, &end, 10);
  if (end == text || *end != ' ') return 0;
  const char *p = end + 1;
  const unsigned long long period = strtoull(p, &end, 10);
  if (end == p || period == 0 || quota == 0) return 0;
  const unsigned long long n = quota / period + (quota % period != 0);
  return n > k_cpu_max ? k_cpu_max : (unsigned)n;
}

// The file's first bytes as a string; false when it cannot be read.
static bool read_text(const char *path, char *buf, size_t size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ssize_t n = read(fd, buf, size - 1);
  close(fd);
  if (n <= 0) return false;
  buf[n] = 0;
  return true;
}

// The mount point of the cgroup v2 hierarchy, from /proc/self/mountinfo
// (fields: id parent dev root mount-point options ... - type source ...).
static bool cgroup2_mount(char *out, size_t size) {
  FILE *f = fopen("/proc/self/mountinfo", "re");
  if (!f) return false;
  char line[k_text_max];
  bool found = false;
  while (!found && fgets(line, sizeof line, f)) {
    const char *dash = strstr(line, " - cgroup2 ");
    char root[k_text_max], mount[k_text_max];
    if (dash && sscanf(line, "%*s %*s %*s %4095s %4095s", root, mount) == 2 &&
        strcmp(root, "/") == 0 && strlen(mount) < size) {
      memcpy(out, mount, strlen(mount) + 1);
      found = true;
    }
  }
  fclose(f);
  return found;
}

// The smallest cpu.max quota of the process's cgroup v2 and its
// ancestors, in processors; 0 when none is set (or none can be read).
static unsigned cgroup_quota() {
  char mount[k_text_max], text[k_text_max];
  if (!cgroup2_mount(mount, sizeof mount) || !read_text("/proc/self/cgroup", text, sizeof text))
    return 0;
  const char *line = strncmp(text, "0::", 3) == 0 ? text : strstr(text, "\n0::");
  if (!line) return 0;
  line += line[0] == '\n' ? 4 : 3;
  char path[2 * k_text_max];
  int n = snprintf(path, sizeof path, "%s%.*s", mount, (int)strcspn(line, "\n"), line);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  size_t base = strlen(mount);
  unsigned best = 0;
  for (;;) {
    char file[2 * k_text_max + 16];
    snprintf(file, sizeof file, "%s/cpu.max", path);
    unsigned q = read_text(file, text, sizeof text) ? qk_cpu_quota(text) : 0;
    if (q && (!best || q < best)) best = q;
    char *slash = strrchr(path + base, '/');
    if (!slash) break;
    *slash = 0;  // the parent; the mount point itself holds no cpu.max
  }
  return best;
}

// The processors of the calling thread's affinity mask; 0 when unknown.
static unsigned affinity_count() {
#if defined(__linux__) && defined(CPU_ALLOC)
  for (int cpus = 1024; cpus <= k_affinity_cpus; cpus *= 4) {
    cpu_set_t *set = CPU_ALLOC(cpus);
    if (!set) return 0;
    const size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    if (sched_getaffinity(0, bytes, set) == 0) {
      int n = CPU_COUNT_S(bytes, set);
      CPU_FREE(set);
      return n > 0 ? (unsigned)n : 0;
    }
    CPU_FREE(set);
  }
#endif
  return 0;
}

unsigned qk_cpu_count() {
  long online = sysconf(_SC_NPROCESSORS_ONLN);
  unsigned n = online < 1 ? 1 : online > (long)k_cpu_max ? k_cpu_max : (unsigned)online;
  const unsigned mask = affinity_count();
  if (mask && mask < n) n = mask;
  const unsigned quota = cgroup_quota();
  if (quota && quota < n) n = quota;
  return n;
}
