// flate: the zlib-stream codec behind the PNG encoder and decoder.
#ifndef QUARROW_FLATE_H
#define QUARROW_FLATE_H

#include <cstddef>
#include <cstdint>

// Compresses in[0..in_len) into a new zlib stream (header 78 01, Adler-32
// trailer). On success *out owns a malloc'd buffer (release with free) whose
// first *out_len bytes are the stream; returns 0. Returns -1, leaving *out
// and *out_len unchanged, when memory runs out.
int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len);

// Decodes raw DEFLATE data (no zlib header) into out[0..out_cap). Returns
// the number of bytes written once the final block is decoded, or -1.
int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap);

// ---- Internal to the module: Huffman code construction, declared here only
// so that the module's tests can reach it. Not for other modules. ----

// One node of a code tree: leaves 0..elems-1 first, then internal nodes.
struct d_node {
  uint32_t freq;  // leaf: symbol count; internal: sum of the two children
  int16_t len;    // code length; 0 = no code; -1 = guard after the last code
  uint16_t code;  // code bit-reversed: bit 0 is sent first
  uint16_t dad;   // parent node, set while building
};

// Work area of one build; zeroed by d_build itself.
struct d_heap {
  int32_t heap[575];   // [1..heap_len]: min-heap; [heap_max..574]: taken out
  int16_t depth[576];  // subtree height per node
  int32_t heap_len;
  int32_t heap_max;
  int32_t max_code;  // largest leaf with a code
};

// Builds length-limited canonical codes for leaves 0..elems-1 of tree from
// their freq; returns the largest leaf index that has a code.
int d_build(d_heap *w, d_node *tree, int elems, int max_length);

#endif
