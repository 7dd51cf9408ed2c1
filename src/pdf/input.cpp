// input: a document's bytes from its file.
//
// Algorithm: the file is mapped private and read-only, so that its bytes
// cost the process nothing until read, and pages already read can be
// dropped again (MADV_DONTNEED on a clean file mapping only removes them
// from the process: the next touch reads them from the page cache). Where
// mmap fails the file is read whole into a heap block, as before mapping.
// Decryption writes over the bytes: the mapping is then made writable and
// the kernel copies each page written (MAP_PRIVATE never writes through),
// and from then on nothing is dropped, since dropping a written page
// would bring back the ciphertext.
//
// A file cut shorter by another process while mapped: touching a page past
// its new end raises SIGBUS. The library installs no signal handler (it is
// not its process's to take); each operation checks the size first
// (pdf_input_intact) and fails with a message, and the program reports a
// SIGBUS that happens during an operation instead of dying silently.
#include "pdf/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#if defined(__linux__)
#include <sys/mman.h>
#endif

static constexpr uint64_t k_huge_page = 2 << 20;  // read buffers from k_huge_min
static constexpr uint64_t k_huge_min = 8 << 20;   //   are aligned to huge pages
static constexpr size_t k_read_chunk = 1 << 30;   // bytes one read asks for

// A heap block for the file's bytes. A large one is aligned to 2 MiB and
// offered transparent huge pages, so that reading into it takes a page fault
// per 2 MiB instead of one per 4 KiB. The advice is a hint only; free()
// releases the block either way.
static uint8_t *file_buffer(uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= k_huge_min) {
    void *p = nullptr;
    if (posix_memalign(&p, (size_t)k_huge_page, (size_t)n) != 0) return nullptr;
    madvise(p, (size_t)n, MADV_HUGEPAGE);
    return (uint8_t *)p;
  }
#endif
  return (uint8_t *)malloc((size_t)n);
}

static size_t page_size() {
  long p = sysconf(_SC_PAGESIZE);
  return p > 0 ? (size_t)p : 4096;
}

// The file read into a heap block: 0, -1 when memory runs out, 1 when a
// read fails.
static int read_whole(int fd, pdfcore_doc *doc) {
  doc->data = file_buffer((uint64_t)doc->size);
  if (!doc->data) return -1;
  int64_t got = 0;
  while (got < doc->size) {
    const int64_t left = doc->size - got;
    ssize_t n =
        read(fd, doc->data + got, left > (int64_t)k_read_chunk ? k_read_chunk : (size_t)left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (got == doc->size) return 0;
  free(doc->data);
  doc->data = nullptr;
  return 1;
}

int pdf_input_open(const char *path, pdfcore_doc *doc, pdf_error *err) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    char r[128];
    int code = errno == ENOENT || errno == ENOTDIR ? pdf_err_not_found : pdf_err_open;
    pdf_error_set(err, code, "cannot open %s: %s", path, pdf_reason(errno, r, sizeof r));
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    pdf_error_set(err, pdf_err_not_regular, "not a regular file: %s", path);
    return -1;
  }
  const int64_t sz = (int64_t)st.st_size;
  if (sz <= 0) {
    close(fd);
    pdf_error_set(err, pdf_err_not_pdf, "empty input file: %s", path);
    return -1;
  }
  doc->size = sz;
#if defined(__linux__)
  if ((uint64_t)sz <= SIZE_MAX) {
    void *m = mmap(nullptr, (size_t)sz, PROT_READ, MAP_PRIVATE, fd, 0);
    if (m != MAP_FAILED) {
      doc->data = (uint8_t *)m;
      doc->mapped = 1;
    }
  }
#endif
  if (!doc->mapped) {
    const int got = read_whole(fd, doc);
    if (got != 0) {
      close(fd);
      if (got < 0)
        pdf_error_set(err, pdf_err_memory, "out of memory for the %lld bytes of %s", (long long)sz,
                      path);
      else
        pdf_error_set(err, pdf_err_open, "read error on %s", path);
      return -1;
    }
  }
  doc->fd = fd;
  doc->has_fd = 1;
  return 0;
}

void pdf_input_close(pdfcore_doc *doc) {
#if defined(__linux__)
  if (doc->mapped) munmap(doc->data, (size_t)doc->size);
#endif
  if (!doc->mapped && !doc->borrowed) free(doc->data);
  if (doc->has_fd) close(doc->fd);
  doc->data = nullptr;
  doc->mapped = doc->has_fd = 0;
}

int pdf_input_writable(pdfcore_doc *doc) {
#if defined(__linux__)
  if (doc->mapped) {
    if (mprotect(doc->data, (size_t)doc->size, PROT_READ | PROT_WRITE) == 0) {
      doc->written = 1;
      return 0;
    }
  }
#endif
  if (!doc->borrowed && !doc->mapped) return 0;
  uint8_t *copy = file_buffer((uint64_t)doc->size);
  if (!copy) return -1;
  memcpy(copy, doc->data, (size_t)doc->size);
#if defined(__linux__)
  if (doc->mapped) munmap(doc->data, (size_t)doc->size);
#endif
  doc->data = copy;
  doc->borrowed = doc->mapped = 0;
  return 0;
}

void pdf_input_drop(const uint8_t *base, int64_t from, int64_t to) {
#if defined(__linux__) && defined(MADV_DONTNEED)
  // Whole pages inside the range only; base is page-aligned (a mapping).
  const uint64_t pg = page_size();
  const uint64_t lo = ((uint64_t)from + pg - 1) / pg * pg, hi = (uint64_t)to / pg * pg;
  if (hi > lo) madvise((void *)(base + lo), (size_t)(hi - lo), MADV_DONTNEED);
#else
  (void)base, (void)from, (void)to;
#endif
}

void pdf_input_release(const pdfcore_doc *doc) {
  if (!doc->mapped || doc->written) return;
  const int64_t pg = (int64_t)page_size();
  pdf_input_drop(doc->data, 0, (doc->size + pg - 1) / pg * pg);  // the last page's tail is mapped
}

int64_t pdf_input_read(int fd, uint8_t *buf, int64_t n, int64_t off) {
  int64_t got = 0;
  while (got < n) {
    const int64_t left = n - got;
    ssize_t r = pread(fd, buf + got, left > (int64_t)k_read_chunk ? k_read_chunk : (size_t)left,
                      (off_t)(off + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += r;
  }
  return got;
}

bool pdf_input_intact(const pdfcore_doc *doc) {
  if (!doc->mapped) return true;
  struct stat st;
  return fstat(doc->fd, &st) == 0 && (int64_t)st.st_size >= doc->size;
}

int64_t pdf_input_offset(const pdfcore_doc *doc, const uint8_t *p, uint64_t len, int *fd) {
  if (!doc->mapped || doc->written || !doc->has_fd || p < doc->data) return -1;
  const uint64_t off = (uint64_t)(p - doc->data);
  if (off > (uint64_t)doc->size || len > (uint64_t)doc->size - off) return -1;
  *fd = doc->fd;
  return (int64_t)off;
}
