// huffman: length-limited canonical Huffman codes for the DEFLATE encoder.
//
// Algorithm: the leaves with a count go into a min-heap ordered by count,
// ties going to the shallower subtree; the two smallest are merged until one
// tree is left. Lengths are read off from the root down. Leaves deeper than
// the limit are cut to it, and the code space this overspends is won back by
// moving leaves between length classes: each step lengthens one leaf of the
// deepest class that still has room and pairs it with an overflowing leaf.
// The lengths are then dealt out again, the longest to the leaves taken out
// of the heap first (the least frequent). Codes are canonical: shorter codes
// first, equal lengths in leaf order.
//
// Format corners relied on:
// - DEFLATE sends codes most significant bit first through a writer that
//   emits least significant bit first, so codes are stored bit-reversed.
// - A decoder needs two codes in every tree, even when one symbol (or none)
//   occurs.
#include "codec/huffman.h"

#include <cstring>

#include "codec/deflate_constants.h"

namespace {

// Heap order: fewer occurrences first, then the shallower subtree.
inline bool huff_smaller(const huff_node *tree, const huff_heap *w, int n, int m) {
  return tree[n].freq < tree[m].freq ||
         (tree[n].freq == tree[m].freq && w->depth[n] <= w->depth[m]);
}

void huff_pqdown(huff_heap *w, huff_node *tree, int k) {
  int v = w->heap[k];
  while (k <= w->heap_len / 2) {
    int j = 2 * k;
    if (j < w->heap_len) {
      int l = w->heap[j], r = w->heap[j + 1];
      if (tree[r].freq < tree[l].freq ||
          (tree[r].freq == tree[l].freq && w->depth[r] < w->depth[l]))
        j++;
    }
    if (huff_smaller(tree, w, v, w->heap[j])) break;
    w->heap[k] = w->heap[j];
    k = j;
  }
  w->heap[k] = v;
}

inline uint16_t huff_reverse(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; i++, code >>= 1) r = (r << 1) | (code & 1);
  return (uint16_t)r;
}

}  // namespace

int huff_build(huff_heap *w, huff_node *tree, int elems, int max_length) {
  std::memset(w, 0, sizeof *w);
  w->heap_max = k_huff_heap_size;
  w->max_code = -1;
  for (int n = 0; n < elems; n++) {
    if (tree[n].freq != 0) {
      w->heap[++w->heap_len] = n;
      w->max_code = n;
      w->depth[n] = 0;
    } else {
      tree[n].len = 0;
    }
  }
  // A decoder needs at least two codes in every tree.
  while (w->heap_len < 2) {
    int node = w->max_code < 2 ? ++w->max_code : 0;
    w->heap[++w->heap_len] = node;
    tree[node].freq = 1;
    w->depth[node] = 0;
  }
  for (int k = w->heap_len / 2; k >= 1; k--) huff_pqdown(w, tree, k);

  int node = elems;
  while (w->heap_len >= 2) {
    int n = w->heap[1];
    w->heap[1] = w->heap[w->heap_len--];
    huff_pqdown(w, tree, 1);
    int m = w->heap[1];
    w->heap[--w->heap_max] = n;
    w->heap[--w->heap_max] = m;
    tree[node].freq = tree[n].freq + tree[m].freq;
    w->depth[node] = (int16_t)((w->depth[n] > w->depth[m] ? w->depth[n] : w->depth[m]) + 1);
    tree[n].dad = tree[m].dad = (uint16_t)node;
    w->heap[1] = node;
    huff_pqdown(w, tree, 1);
    node++;
  }
  w->heap[--w->heap_max] = w->heap[1];

  // Lengths from the root down; parents were taken out after their children.
  int bl_count[k_deflate_max_bits + 1] = {0};
  int overflow = 0;
  tree[w->heap[w->heap_max]].len = 0;
  for (int h = w->heap_max + 1; h < k_huff_heap_size; h++) {
    int n = w->heap[h];
    int bits = tree[tree[n].dad].len + 1;
    if (bits > max_length) {
      bits = max_length;
      overflow++;
    }
    tree[n].len = (int16_t)bits;
    if (n <= w->max_code) bl_count[bits]++;
  }
  if (overflow != 0) {
    // Each step turns a leaf at some shorter length into the parent of itself
    // and one overflowing leaf, freeing code space for another.
    do {
      int bits = max_length - 1;
      while (bits > 0 && bl_count[bits] == 0) bits--;
      if (bits == 0) break;
      bl_count[bits]--;
      bl_count[bits + 1] += 2;
      bl_count[max_length]--;
      overflow -= 2;
    } while (overflow > 0);
    // The least frequent leaves were taken out first: they get the longest.
    int h = k_huff_heap_size;
    for (int bits = max_length; bits != 0; bits--) {
      int n = bl_count[bits];
      while (n != 0) {
        int m = w->heap[--h];
        if (m > w->max_code) continue;
        tree[m].len = (int16_t)bits;
        n--;
      }
    }
  }

  // Canonical codes: shorter codes first, equal lengths in leaf order.
  int count[k_deflate_max_bits + 1] = {0};
  for (int n = 0; n <= w->max_code; n++)
    if (tree[n].len != 0) count[tree[n].len]++;
  uint32_t next_code[k_deflate_max_bits + 1] = {0};
  for (int b = 2; b <= k_deflate_max_bits; b++)
    next_code[b] = (next_code[b - 1] + (uint32_t)count[b - 1]) * 2;
  for (int n = 0; n <= w->max_code; n++) {
    int len = tree[n].len;
    tree[n].code = len == 0 ? 0 : huff_reverse(next_code[len]++, len);
  }
  return w->max_code;
}
