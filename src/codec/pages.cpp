// pages: prefaulting by madvise(MADV_POPULATE_WRITE), a step of a few MiB
// at a time, so that a writer that has caught up finds the pages it needs
// soon. A private anonymous page made present this way is the zero page
// made writable, or the page already there: its bytes do not change.
#include "codec/pages.h"

#include <sys/mman.h>
#include <unistd.h>

namespace {

constexpr size_t k_pages_step = size_t(4) << 20;  // bytes made present by one call

}  // namespace

void codec_pages_prefault(uint8_t *p, size_t n) {
#ifdef MADV_POPULATE_WRITE
  const long got = sysconf(_SC_PAGESIZE);
  if (!p || got <= 0) return;
  const uintptr_t page = uintptr_t(got);
  uintptr_t a = (uintptr_t(p) + page - 1) & ~(page - 1);
  const uintptr_t e = (uintptr_t(p) + n) & ~(page - 1);
  while (a < e) {
    const size_t step = e - a < k_pages_step ? size_t(e - a) : k_pages_step;
    if (madvise(reinterpret_cast<void *>(a), step, MADV_POPULATE_WRITE) != 0) return;
    a += step;
  }
#else
  (void)p;
  (void)n;
#endif
}
