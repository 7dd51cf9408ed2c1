// huffman: length-limited canonical Huffman codes for the DEFLATE encoder.
#ifndef QUARROW_CODEC_HUFFMAN_H
#define QUARROW_CODEC_HUFFMAN_H

#include <cstdint>

// Most leaves of one code (the literal/length code has 286).
constexpr int k_huff_max_leaves = 288;
// Entries of huff_heap::heap: leaves plus internal nodes, 2 * 288 - 1.
constexpr int k_huff_heap_size = 2 * k_huff_max_leaves - 1;

// One node of a code tree: leaves 0..elems-1 first, then internal nodes, so
// a tree of n leaves needs 2 * n - 1 nodes (one more for the -1 guard the
// encoder sets after the last code).
struct huff_node {
  uint32_t freq;  // leaf: symbol count; internal: sum of the two children
  int16_t len;    // code length; 0 = no code; -1 = guard after the last code
  uint16_t code;  // code bit-reversed: bit 0 is sent first
  uint16_t dad;   // parent node, set while building
};

// Work area of one build; zeroed by huff_build itself.
struct huff_heap {
  int32_t heap[k_huff_heap_size];       // [1..heap_len]: min-heap; [heap_max..]: taken out
  int16_t depth[k_huff_heap_size + 1];  // subtree height per node
  int32_t heap_len;
  int32_t heap_max;
  int32_t max_code;  // largest leaf with a code
};

// Builds length-limited (max_length bits) canonical codes for leaves
// 0..elems-1 (elems <= 288) of tree from their freq, and returns the
// largest leaf index that has a code. Leaves with freq 0 get no code,
// except that a tree always gets at least two codes, as a decoder needs:
// while fewer than two leaves have a count, the leaf after the largest one
// with a count (while that is below 2), else leaf 0, is given freq 1. tree
// must have room for 2 * elems - 1 nodes.
int huff_build(huff_heap *w, huff_node *tree, int elems, int max_length);

#endif
