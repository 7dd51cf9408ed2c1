// wipe: memset followed by an empty assembler statement that takes the
// buffer's address and clobbers memory, so the compiler must assume the
// zeros are read and keeps them (what glibc's explicit_bzero does); a
// volatile byte loop where that statement is not available.
#include "codec/wipe.h"

#include <cstring>

void codec_wipe(void *p, size_t n) {
  if (n == 0) return;
#if defined(__GNUC__) || defined(__clang__)
  std::memset(p, 0, n);
  __asm__ __volatile__("" : : "r"(p) : "memory");
#else
  volatile unsigned char *v = static_cast<volatile unsigned char *>(p);
  for (size_t i = 0; i < n; i++) v[i] = 0;
#endif
}

__attribute__((noinline)) void codec_wipe_stack(void) {
  unsigned char area[codec_wipe_stack_bytes];
  codec_wipe(area, sizeof area);
}
