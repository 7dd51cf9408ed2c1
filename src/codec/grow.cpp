// grow: doubling growth of a malloc'd array, so that filling an array of n
// elements one by one costs O(n) copying in all.
#include "codec/grow.h"

#include <cstdlib>

namespace {

// Largest buffer handed out: pointer differences within it stay defined.
constexpr size_t k_grow_max =
    uint64_t(PTRDIFF_MAX) < uint64_t(SIZE_MAX) ? size_t(PTRDIFF_MAX) : SIZE_MAX;

}  // namespace

bool codec_grow_items(void **items, size_t *cap, size_t need, size_t first, size_t elem_size,
                      size_t max_items) {
  if (need <= *cap) return true;
  if (elem_size == 0) return false;
  const size_t limit = max_items < k_grow_max / elem_size ? max_items : k_grow_max / elem_size;
  if (need > limit) return false;
  size_t c = *cap ? *cap : first;
  if (c == 0) c = 1;
  while (c < need && c <= limit / 2) c *= 2;
  if (c < need || c > limit) c = need;
  void *p = std::realloc(*items, c * elem_size);
  if (!p) return false;
  *items = p;
  *cap = c;
  return true;
}

bool codec_grow(uint8_t **buf, size_t *cap, size_t need, size_t first) {
  return codec_grow_array(buf, cap, need, first);
}
