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

// The array's top lies next to the caller's frame (the stack grows down):
// the bytes cleared are its last ones. One array, not a chain of frames, so
// that a sanitizer's red zones leave no gaps uncleared.
__attribute__((noinline)) void codec_wipe_stack(size_t bytes) {
  unsigned char area[codec_wipe_stack_bytes];
  if (bytes > sizeof area) bytes = sizeof area;
  codec_wipe(area + sizeof area - bytes, bytes);
}
