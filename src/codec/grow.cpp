// grow: doubling growth of a malloc'd buffer, so that filling a buffer of n
// bytes piece by piece costs O(n) copying in all.
#include "codec/grow.h"

#include <cstdlib>

namespace {

// Largest buffer handed out: pointer differences within it stay defined.
constexpr size_t k_grow_max =
    uint64_t(PTRDIFF_MAX) < uint64_t(SIZE_MAX) ? size_t(PTRDIFF_MAX) : SIZE_MAX;

}  // namespace

bool codec_grow(uint8_t **buf, size_t *cap, size_t need, size_t first) {
  if (need <= *cap) return true;
  if (need > k_grow_max) return false;
  size_t c = *cap ? *cap : first;
  if (c == 0) c = 1;
  while (c < need && c <= k_grow_max / 2) c *= 2;
  if (c < need) c = need;
  uint8_t *p = static_cast<uint8_t *>(std::realloc(*buf, c));
  if (!p) return false;
  *buf = p;
  *cap = c;
  return true;
}
