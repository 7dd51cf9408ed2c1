// pages: a buffer's memory pages made present ahead of the thread that
// writes them.
#ifndef QUARROW_CODEC_PAGES_H
#define QUARROW_CODEC_PAGES_H

#include <cstddef>
#include <cstdint>

// Makes the pages wholly inside p[0..n) present and writable, as a first
// write to each would, without changing a byte of them; does nothing where
// the system offers no way to (MADV_POPULATE_WRITE, Linux 5.14 on). For a
// thread running ahead of a writer (the inflater filling a large buffer),
// so that the writer does not stop for each page's fault. Reads and
// writes no byte of the buffer: the writer may run at the same time.
void codec_pages_prefault(uint8_t *p, size_t n);

#endif
