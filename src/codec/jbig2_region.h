// jbig2_region: the bitmaps of JBIG2 and the two bitmap coders every other
// region builds on: generic region decoding (arithmetic templates 0-3 with
// adaptive pixels and typical prediction, or MMR) and generic refinement.
#ifndef QUARROW_JBIG2_REGION_H
#define QUARROW_JBIG2_REGION_H

#include <cstdint>

#include "codec/jbig2_arith.h"

// Largest bitmap (pixels) and side accepted anywhere in a stream.
constexpr uint64_t k_jbig2_max_pixels = uint64_t(1) << 28;
constexpr int32_t k_jbig2_max_side = int32_t(1) << 24;

// Combination operators (index: the 3-bit field of a region's flags).
enum jbig2_op { jbig2_or, jbig2_and, jbig2_xor, jbig2_xnor, jbig2_replace };

// A bitmap: rows of (w + 7) / 8 bytes, most significant bit first, 1 for
// black; bits past w are 0. A 0 x n or n x 0 bitmap has no data.
struct jbig2_bitmap {
  int32_t w, h;
  uint32_t stride;
  uint8_t *data;
};

// Allocates w x h pixels of value fill (0 or 1). False when a side is
// negative or too large, or the memory cannot be had (b is then empty).
bool jbig2_bitmap_new(jbig2_bitmap *b, int32_t w, int32_t h, int fill);
void jbig2_bitmap_free(jbig2_bitmap *b);
void jbig2_bitmap_fill(jbig2_bitmap *b, int fill);

inline int jbig2_pixel(const jbig2_bitmap *b, int64_t x, int64_t y) {
  if (x < 0 || y < 0 || x >= b->w || y >= b->h) return 0;
  return (b->data[uint64_t(y) * b->stride + uint64_t(x >> 3)] >> (7 - (x & 7))) & 1;
}

// Draws src onto dst with its top left at (x, y) with operator op; what
// falls outside dst is dropped.
void jbig2_compose(jbig2_bitmap *dst, const jbig2_bitmap *src, int64_t x, int64_t y, int op);

// Copies the w x h part of src at (x, y) into a new bitmap (0 outside src).
bool jbig2_bitmap_crop(const jbig2_bitmap *src, int64_t x, int64_t y, int32_t w, int32_t h,
                       jbig2_bitmap *out);

// Contexts a generic region of template t uses (65536 suffice for all).
constexpr uint32_t k_jbig2_gb_contexts = 65536;
constexpr uint32_t k_jbig2_gr_contexts = 8192;

struct jbig2_generic {
  int tmpl;                  // GBTEMPLATE 0..3
  int tpgdon;                // typical prediction of whole rows
  int32_t at[8];             // the adaptive pixels' x, y pairs (four for template 0, else one)
  const jbig2_bitmap *skip;  // pixels set here are 0 and not coded; null when none
};

// Decodes out (allocated, any content) with the arithmetic decoder d in the
// contexts cx[k_jbig2_gb_contexts].
void jbig2_generic_decode(jbig2_mq *d, uint8_t *cx, const jbig2_generic &g, jbig2_bitmap *out);

// Decodes out from MMR (Group 4) data src[0..len). With eofb, an EOFB
// after the rows is taken. *used is the bytes read (whole bytes). Rows the
// data do not give are white. False only when the decoder cannot run.
bool jbig2_mmr_decode(const uint8_t *src, uint64_t len, bool eofb, jbig2_bitmap *out,
                      uint64_t *used);

struct jbig2_refine {
  int tmpl;                 // GRTEMPLATE 0..1
  int tpgron;               // typical prediction
  int8_t at[4];             // template 0's two adaptive pixels: x, y on out, x, y on ref
  const jbig2_bitmap *ref;  // the reference bitmap
  int32_t dx, dy;           // its offset: out (x, y) sits on ref (x - dx, y - dy)
};

// Decodes out (allocated) by refinement in the contexts cx[k_jbig2_gr_contexts].
void jbig2_refine_decode(jbig2_mq *d, uint8_t *cx, const jbig2_refine &r, jbig2_bitmap *out);

#endif
