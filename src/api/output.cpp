// api/output: directory creation and image files.
//
// A file is never opened at its final name: a planted symbolic link would be
// followed, a hard link overwritten in place, a FIFO would block the call.
// Each file is written to a fresh name of its own in the same directory
// (created exclusively, links not followed) and renamed over the final name
// when complete, which replaces whatever entry was there atomically.
#include "api/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <quarrow.h>

#include "api/error.h"
#include "pdf/error.h"

static constexpr int k_temp_tries = 64;           // fresh temporary names tried per file
static constexpr size_t k_reason_max = 128;       // one strerror text
static constexpr uint64_t k_io_chunk = 1u << 30;  // bytes one write or copy asks for

static bool is_sep(char c) { return c == '/' || c == '\\'; }

static int dir_error(const char *path, int e) {
  char r[k_reason_max];
  api_set_error(QUARROW_ERR_IO, "Failed to create output directory: %s: %s", path,
                pdf_reason(e, r, sizeof r));
  return 0;
}

int out_make_dir(const char *path) {
  size_t n = strlen(path);
  if (n >= k_out_dir_max) {  // would not fit: never cut a path short
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "output directory path too long: %s", path);
    return 0;
  }
  char tmp[k_out_dir_max];
  memcpy(tmp, path, n + 1);
  while (n > 0 && is_sep(tmp[n - 1])) tmp[--n] = 0;
  if (n == 0) {  // the root exists, but is never taken as an output directory
    api_set_error(
        QUARROW_ERR_BAD_ARGUMENT,
        "Failed to create output directory: %s: the root directory is not used for output", path);
    return 0;
  }
  for (size_t i = 1; i < n; i++) {
    if (!is_sep(tmp[i])) continue;
    char c = tmp[i];
    tmp[i] = 0;
    mkdir(tmp, 0755);  // parents; a failure shows in the last step
    tmp[i] = c;
  }
  if (mkdir(tmp, 0755) == 0) return 1;
  int e = errno;
  struct stat st;
  if (stat(tmp, &st) == 0) return S_ISDIR(st.st_mode) ? 1 : dir_error(path, ENOTDIR);
  return dir_error(path, e == EEXIST ? ENOENT : e);
}

void out_prefix(const char *output_dir, char prefix[k_out_dir_max]) {
  snprintf(prefix, k_out_dir_max, "%s", output_dir);
  size_t n = strlen(prefix);
  while (n > 0 && is_sep(prefix[n - 1])) prefix[--n] = 0;
}

// The failed file, the reason, and how many files of the call were written
// before it (they stay).
static int write_error(const char *name, int e, int32_t before) {
  char r[k_reason_max], count[32];
  if (before == 0)
    snprintf(count, sizeof count, "no file");
  else
    snprintf(count, sizeof count, "%d file%s", (int)before, before == 1 ? "" : "s");
  api_set_error(QUARROW_ERR_IO, "Failed to write image file: %s: %s (%s written before it)", name,
                pdf_reason(e, r, sizeof r), count);
  return 0;
}

// Opens a fresh temporary file in the directory prefix, its name in tmp; -1
// with errno. The name mixes the process, the thread, the clock and the try,
// and O_EXCL settles any clash, so no counter is shared between calls.
static int open_temp(const char *prefix, char *tmp, size_t tmp_size) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  unsigned long self = (unsigned long)(uintptr_t)&ts;  // a stack address: differs per thread
  for (int i = 0; i < k_temp_tries; i++) {
    snprintf(tmp, tmp_size, "%s/.quarrow-%ld-%lx-%lx-%d.tmp", prefix, (long)getpid(), self,
             (unsigned long)ts.tv_nsec, i);
    int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

static bool write_all(int fd, const uint8_t *p, uint64_t len) {
  while (len > 0) {
    ssize_t w = write(fd, p, len > k_io_chunk ? k_io_chunk : (size_t)len);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    p += w;
    len -= (uint64_t)w;
  }
  return true;
}

// Copies len bytes of src_fd from src_off to fd in the kernel; the bytes it
// could not copy are written from data. False with errno on failure.
static bool copy_all(int fd, const uint8_t *data, uint64_t len, int src_fd, int64_t src_off) {
  uint64_t done = 0;
#if defined(__linux__)
  loff_t off = (loff_t)src_off;
  while (src_off >= 0 && done < len) {
    const uint64_t want = len - done > k_io_chunk ? k_io_chunk : len - done;
    ssize_t c = copy_file_range(src_fd, &off, fd, nullptr, (size_t)want, 0);
    if (c < 0 && errno == EINTR) continue;
    if (c == 0) {  // the input ends early: it was cut shorter since it was opened
      errno = EIO;
      return false;
    }
    if (c < 0) {
      // Not between these files (another file system, no support): write.
      if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
          errno == EBADF || errno == ETXTBSY || errno == EPERM)
        break;
      return false;
    }
    done += (uint64_t)c;
  }
#else
  (void)src_fd, (void)src_off;
#endif
  return write_all(fd, data + done, len - done);
}

// Writes data[0..len) into a new temporary file of dir, its path in tmp
// (the kernel copying them from src_fd at src_off when that is not -1): 0,
// or the errno of the step that failed (nothing of the file then stays).
static int write_temp(const char *dir, char tmp[k_out_name_max], const uint8_t *data, uint64_t len,
                      int src_fd, int64_t src_off) {
  int fd = open_temp(dir, tmp, k_out_name_max);
  if (fd < 0) return errno;
  bool ok = copy_all(fd, data, len, src_fd, src_off);
  int e = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    unlink(tmp);
    return e ? e : EIO;
  }
  return 0;
}

// Whether final_name is a directory, which a file never replaces.
static bool is_dir(const char *final_name) {
  struct stat st;
  return lstat(final_name, &st) == 0 && S_ISDIR(st.st_mode);
}

// Renames the temporary file tmp onto final_name: 0, or the errno (tmp is
// then removed).
static int rename_temp(const char *tmp, const char *final_name) {
  if (rename(tmp, final_name) == 0) return 0;
  const int e = errno;
  unlink(tmp);
  return e ? e : EIO;
}

// Writes data[0..len) as final_name through a temporary file of dir: 0, or
// the errno of the step that failed (nothing of the file then stays). A
// final name that is a directory fails before anything is written.
static int write_through_temp(const char *dir, const char *final_name, const uint8_t *data,
                              uint64_t len, int src_fd, int64_t src_off) {
  char tmp[k_out_name_max];
  if (is_dir(final_name)) return EISDIR;
  const int e = write_temp(dir, tmp, data, len, src_fd, src_off);
  return e ? e : rename_temp(tmp, final_name);
}

int out_write_image(const char *prefix, const char *name, int32_t n, const char *ext,
                    const uint8_t *data, uint64_t len) {
  return out_write_image_from(prefix, name, n, ext, data, len, -1, -1);
}

int out_write_image_from(const char *prefix, const char *name, int32_t n, const char *ext,
                         const uint8_t *data, uint64_t len, int src_fd, int64_t src_off) {
  char final_name[k_out_name_max];
  snprintf(final_name, sizeof final_name, "%s/%s%03d.%s", prefix, name, (int)n, ext);
  const int e = write_through_temp(prefix, final_name, data, len, src_fd, src_off);
  return e ? write_error(final_name, e, n > 0 ? n - 1 : 0) : 1;
}

bool out_stage(const char *prefix, const uint8_t *data, uint64_t len, int src_fd, int64_t src_off,
               out_staged *st) {
  return write_temp(prefix, st->tmp, data, len, src_fd, src_off) == 0;
}

int out_commit_image(const char *prefix, const char *name, int32_t n, const char *ext,
                     const out_staged *st) {
  char final_name[k_out_name_max];
  snprintf(final_name, sizeof final_name, "%s/%s%03d.%s", prefix, name, (int)n, ext);
  int e = EISDIR;
  if (is_dir(final_name))
    out_discard(st);
  else
    e = rename_temp(st->tmp, final_name);
  return e ? write_error(final_name, e, n > 0 ? n - 1 : 0) : 1;
}

void out_discard(const out_staged *st) { unlink(st->tmp); }

int out_write_file(const char *dir, const char *final_name, const uint8_t *data, uint64_t len) {
  const int e = write_through_temp(dir, final_name, data, len, -1, -1);
  if (!e) return 1;
  char r[k_reason_max];
  api_set_error(QUARROW_ERR_IO, "Failed to write file: %s: %s", final_name,
                pdf_reason(e, r, sizeof r));
  return 0;
}
