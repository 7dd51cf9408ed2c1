// jbig2_halftone: pattern dictionaries and halftone regions of JBIG2.
#ifndef QUARROW_JBIG2_HALFTONE_H
#define QUARROW_JBIG2_HALFTONE_H

#include <cstdint>

#include "codec/jbig2_region.h"

struct jbig2_patterns {
  jbig2_bitmap *p;
  uint32_t n;
};

void jbig2_patterns_free(jbig2_patterns *d);

// Decodes a pattern dictionary segment's data. Returns 0, or -1 when
// nothing can be made of it. *budget is charged the pixels decoded.
int jbig2_patterns_decode(const uint8_t *src, uint64_t len, jbig2_patterns *out, uint64_t *budget);

// Decodes a halftone region's data after its region information into out
// (allocated at the region's size) with the patterns pats. Returns 0, 1
// when the data were damaged, -1 when nothing can be made of them.
int jbig2_halftone_decode(const uint8_t *src, uint64_t len, const jbig2_patterns *pats,
                          jbig2_bitmap *out, uint64_t *budget);

#endif
