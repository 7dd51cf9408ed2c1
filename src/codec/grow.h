// grow: the one growth rule of the library's malloc'd arrays and buffers.
#ifndef QUARROW_CODEC_GROW_H
#define QUARROW_CODEC_GROW_H

#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>

// Makes the malloc'd array *items of *cap elements of elem_size bytes (null
// and 0 for none yet) hold at least need elements. The capacity doubles,
// starting from first when it is 0, until it reaches need; where doubling
// would pass the largest capacity (max_items elements, and PTRDIFF_MAX
// bytes) it becomes need itself. Contents are kept. Returns true, or false
// with *items and *cap unchanged when memory runs out, need is above the
// largest capacity or elem_size is 0.
bool codec_grow_items(void **items, size_t *cap, size_t need, size_t first, size_t elem_size,
                      size_t max_items);

// codec_grow_items for a byte buffer.
bool codec_grow(uint8_t **buf, size_t *cap, size_t need, size_t first);

// codec_grow_items for an array of T whose capacity is kept in an integer
// of type N (a record's int32_t count stays int32_t): the largest capacity
// is what N holds, and need is asked in the wider size_t so that count + 1
// cannot overflow N at the call.
template <typename T, typename N>
inline bool codec_grow_array(T **items, N *cap, size_t need, size_t first) {
  static_assert(std::is_integral<N>::value, "a capacity is an integer");
  if constexpr (std::is_signed<N>::value)
    if (*cap < 0) return false;
  if (need <= size_t(*cap)) return true;  // the common case stays inline
  void *p = *items;
  size_t c = size_t(*cap);
  if (!codec_grow_items(&p, &c, need, first, sizeof(T), size_t(std::numeric_limits<N>::max())))
    return false;
  *items = static_cast<T *>(p);
  *cap = N(c);
  return true;
}

#endif
