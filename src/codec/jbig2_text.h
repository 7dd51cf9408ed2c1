// jbig2_text: symbol dictionaries and text regions of JBIG2: symbols
// decoded by height class (arithmetic, Huffman, refinement and aggregation,
// collective bitmaps), and text regions placing them.
#ifndef QUARROW_JBIG2_TEXT_H
#define QUARROW_JBIG2_TEXT_H

#include <cstdint>

#include "codec/jbig2_arith.h"
#include "codec/jbig2_huffman.h"
#include "codec/jbig2_region.h"

// Most symbols of one dictionary (input and new).
constexpr uint32_t k_jbig2_max_symbols = uint32_t(1) << 20;
// Bytes fed from past the end after which a loop over symbols or instances
// stops: the data are damaged.
constexpr uint32_t k_jbig2_overrun_max = 256;

// The arithmetic contexts of text decoding (a text region's own, or those
// of a symbol dictionary, which its aggregations share).
struct jbig2_text_cx {
  jbig2_ia iadt, iafs, iads, iait, iari, iardw, iardh, iardx, iardy;
  uint8_t *iaid;  // 2^(codelen + 1) contexts
  uint8_t *gr;    // k_jbig2_gr_contexts refinement contexts
};

bool jbig2_text_cx_new(jbig2_text_cx *c, int codelen);
void jbig2_text_cx_free(jbig2_text_cx *c);

// The Huffman tables a text region decodes with.
struct jbig2_text_tables {
  const jbig2_htable *fs, *ds, *dt, *rdw, *rdh, *rdx, *rdy, *rsize;
  const jbig2_htable *ids;  // symbol IDs; null: codelen bits each
};

struct jbig2_text {
  int huff, refine, logstrips, refcorner, transposed, combop, defpixel;
  int blank;  // out holds only 0 pixels already
  int32_t dsoffset;
  int rtemplate;
  int8_t rat[4];
  uint32_t instances;
  const jbig2_bitmap *const *syms;
  uint32_t nsyms;
  int codelen;
  jbig2_text_tables t;
};

// The sources of a text region's data: the arithmetic decoder, or the bit
// reader (whose bytes hold the refinements' arithmetic data too).
struct jbig2_text_src {
  jbig2_mq *mq;
  jbig2_bits *bits;
};

// Decodes a text region into out (allocated; filled here). *budget is the
// pixels the call may still draw or decode; it is charged. Returns 0, or 1
// when the data were damaged (out then holds what was decoded).
int jbig2_text_decode(const jbig2_text &p, jbig2_text_src s, jbig2_text_cx *cx, jbig2_bitmap *out,
                      uint64_t *budget);

// A symbol dictionary: its exported symbols, and its contexts when it
// retains them.
struct jbig2_dict {
  jbig2_bitmap *syms;
  uint32_t n;
  uint8_t *gb_cx, *gr_cx;  // retained contexts, or null
};

void jbig2_dict_free(jbig2_dict *d);

// Decodes the symbol dictionary segment data src[0..len) over the input
// symbols in[0..nin), with the custom tables of its referred table segments
// in order (tables[0..ntables)) and the last referred dictionary (for its
// retained contexts; may be null). Returns 0, 1 when damaged (the symbols
// decoded are exported), -1 when nothing can be made of it.
int jbig2_dict_decode(const uint8_t *src, uint64_t len, const jbig2_bitmap *const *in, uint32_t nin,
                      const jbig2_htable *const *tables, int ntables, const jbig2_dict *last,
                      jbig2_dict *out, uint64_t *budget);

#endif
