// jbig2_huffman: the Huffman side of JBIG2: its bit reader, the standard
// tables B.1-B.15, tables from table segments, and table decoding.
#ifndef QUARROW_JBIG2_HUFFMAN_H
#define QUARROW_JBIG2_HUFFMAN_H

#include <cstdint>

// Bits most significant first; past the end, 0 bits and over set.
struct jbig2_bits {
  const uint8_t *p;
  uint64_t len;  // bytes
  uint64_t pos;  // bits read
  int over;
};

uint32_t jbig2_bits_read(jbig2_bits *b, int n);  // n 0..32
inline void jbig2_bits_align(jbig2_bits *b) { b->pos = (b->pos + 7) & ~uint64_t(7); }
// The byte offset of the next whole byte.
inline uint64_t jbig2_bits_byte(const jbig2_bits *b) { return (b->pos + 7) >> 3; }

enum jbig2_line_kind : uint8_t { jbig2_line, jbig2_lower, jbig2_upper, jbig2_oob };

// A table line: values low .. low + 2^rangelen - 1 after a prefix of
// preflen bits and a rangelen-bit offset; the lower range line counts down
// from low, the upper up; the OOB line stands for no value.
struct jbig2_hline {
  int32_t preflen, rangelen;
  int64_t low;
  uint8_t kind;
};

// A table ready for decoding: its lines with a prefix in canonical order
// (by prefix length, then as listed), and per prefix length the first code,
// the number of codes and where they start among the lines.
struct jbig2_htable {
  int32_t n;
  jbig2_hline *lines;
  uint32_t first[33], count[33], at[33];
};

// Builds t from n lines (copied); lines of prefix length 0 have no code.
// False when a prefix is longer than 32 bits, the lengths cannot form a
// prefix code, or memory fails.
bool jbig2_htable_build(const jbig2_hline *lines, int32_t n, jbig2_htable *t);
void jbig2_htable_free(jbig2_htable *t);
// Standard table B.which (1..15).
bool jbig2_htable_standard(int which, jbig2_htable *t);
// The table a table segment's data src[0..len) codes.
bool jbig2_htable_segment(const uint8_t *src, uint64_t len, jbig2_htable *t);

// Decodes one value: 1 with *v, 0 for OOB, -1 when no code matches.
int jbig2_huff_decode(jbig2_bits *b, const jbig2_htable *t, int32_t *v);

#endif
