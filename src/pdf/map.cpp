// map: open addressing with linear probing over a power-of-two table.
//
// Keys are object numbers or byte offsets (never negative), so INT64_MIN
// marks a free slot. The multiplicative hash spreads consecutive numbers;
// the table doubles when it would pass half load, so probes stay short.
// Nothing is ever removed.
#include "pdf/map.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

static constexpr uint64_t k_map_first = 64;  // slots of the first table

void pdf_map_free(pdf_map *m) {
  free(m->keys);
  free(m->v1);
  free(m->v2);
  memset(m, 0, sizeof *m);
}

int pdf_map_alloc(pdf_map *m, uint64_t cap) {
  memset(m, 0, sizeof *m);
  if (cap > (SIZE_MAX / sizeof(int64_t))) return -1;
  m->keys = (int64_t *)malloc(cap * sizeof(int64_t));
  m->v1 = (int64_t *)malloc(cap * sizeof(int64_t));
  m->v2 = (int64_t *)malloc(cap * sizeof(int64_t));
  if (!m->keys || !m->v1 || !m->v2) {
    pdf_map_free(m);
    return -1;
  }
  for (uint64_t i = 0; i < cap; i++) m->keys[i] = k_pdf_map_empty;
  m->cap = cap;
  return 0;
}

void pdf_map_insert(pdf_map *m, int64_t key, int64_t a, int64_t b) {
  uint64_t i = pdf_map_hash(key) & (m->cap - 1);
  while (m->keys[i] != k_pdf_map_empty) {
    if (m->keys[i] == key) return;  // the first value stays
    i = (i + 1) & (m->cap - 1);
  }
  m->keys[i] = key;
  m->v1[i] = a;
  m->v2[i] = b;
  m->used++;
}

int pdf_map_put(pdf_map *m, int64_t key, int64_t a, int64_t b) {
  if ((m->used + 1) * 2 > m->cap) {
    pdf_map big;
    if (pdf_map_alloc(&big, m->cap ? m->cap * 2 : k_map_first) != 0) return -1;
    for (uint64_t i = 0; i < m->cap; i++)
      if (m->keys[i] != k_pdf_map_empty) pdf_map_insert(&big, m->keys[i], m->v1[i], m->v2[i]);
    pdf_map_free(m);
    *m = big;
  }
  pdf_map_insert(m, key, a, b);
  return 0;
}
