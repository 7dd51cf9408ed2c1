// map: an open-addressing hash map from non-negative 64-bit keys to two
// 64-bit values, for the object table's index and the loading passes' memos.
#ifndef QUARROW_PDF_MAP_H
#define QUARROW_PDF_MAP_H

#include <cstdint>

constexpr int64_t k_pdf_map_empty = INT64_MIN;  // the key of a free slot

// A zero-filled map is a valid empty one.
struct pdf_map {
  int64_t *keys;  // k_pdf_map_empty where free
  int64_t *v1;
  int64_t *v2;
  uint64_t cap;  // slots: a power of two, or 0
  uint64_t used;
};

inline uint64_t pdf_map_hash(int64_t k) {
  uint64_t x = (uint64_t)k * 0x9E3779B97F4A7C15ull;
  return x ^ (x >> 29);
}

// Slot holding key, or -1.
inline int64_t pdf_map_find(const pdf_map *m, int64_t key) {
  if (!m->cap) return -1;
  uint64_t i = pdf_map_hash(key) & (m->cap - 1);
  while (m->keys[i] != k_pdf_map_empty) {
    if (m->keys[i] == key) return (int64_t)i;
    i = (i + 1) & (m->cap - 1);
  }
  return -1;
}

// An empty map of cap slots (a power of two); 0, or -1 when memory runs out
// (the map is then zero-filled).
int pdf_map_alloc(pdf_map *m, uint64_t cap);
void pdf_map_free(pdf_map *m);
// Inserts key without growing: the caller has room (used below cap). The
// first value of a key stays.
void pdf_map_insert(pdf_map *m, int64_t key, int64_t a, int64_t b);
// Inserts key unless present (the first value stays), doubling the slots
// at half load. 0, or -1 when memory runs out (the map is then unchanged).
int pdf_map_put(pdf_map *m, int64_t key, int64_t a, int64_t b);

#endif
