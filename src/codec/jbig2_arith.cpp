// jbig2_arith: the MQ decoder's start and the integer decoders of JBIG2.
//
// Format: the MQ coder codes decisions in contexts, each an adaptive
// estimate (a state of the 47-row table and the more probable symbol). The
// decoder keeps an interval A and a code register C; bytes enter C eight
// bits at a time, except after 0xFF, where the coder stuffed a zero bit (7
// bits enter) or, when the next byte is above 0x8F, a marker starts and 1
// bits are fed from then on. Past the end of the data the same 1 bits are
// fed.
//
// Integers (IAx) are a sign and a magnitude class coded bit by bit in 512
// contexts selected by the bits decoded so far (PREV: the last eight bits,
// with bit 8 set once more than eight were decoded); the classes cover
// 0..3, 4..19, 20..83, 84..339, 340..4435 and 4436 and above. A negative
// zero is OOB. Symbol IDs (IAID) are codelen bits in 2^codelen contexts of
// their prefix.
#include "codec/jbig2_arith.h"

void jbig2_mq_init(jbig2_mq *d, const uint8_t *src, uint64_t len) {
  d->p = src;
  d->end = src + len;
  d->overrun = 0;
  d->c = uint32_t(len ? src[0] : 0xFF) << 16;
  if (!len) d->overrun++;
  jbig2_mq_bytein(d);
  d->c <<= 7;
  d->ct -= 7;
  d->a = 0x8000;
}

// One bit of an integer, its context chosen by prev.
static int ia_bit(jbig2_mq *d, jbig2_ia *ia, uint32_t *prev) {
  const int b = jbig2_mq_decode(d, &ia->cx[*prev]);
  *prev = *prev < 256 ? (*prev << 1 | uint32_t(b)) : (((*prev << 1 | uint32_t(b)) & 511) | 256);
  return b;
}

static uint32_t ia_bits(jbig2_mq *d, jbig2_ia *ia, uint32_t *prev, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 1 | uint32_t(ia_bit(d, ia, prev));
  return v;
}

int jbig2_ia_decode(jbig2_mq *d, jbig2_ia *ia, int32_t *v) {
  // index: the magnitude class; its bits and first value
  static constexpr int k_bits[6] = {2, 4, 6, 8, 12, 32};
  static constexpr uint32_t k_offset[6] = {0, 4, 20, 84, 340, 4436};
  uint32_t prev = 1;
  const int s = ia_bit(d, ia, &prev);
  int cls = 0;
  while (cls < 5 && ia_bit(d, ia, &prev)) cls++;
  const uint64_t m = uint64_t(ia_bits(d, ia, &prev, k_bits[cls])) + k_offset[cls];
  if (s && m == 0) return 0;
  // Values past 32 bits come only from damaged data: clamped.
  const int64_t x = s ? -int64_t(m) : int64_t(m);
  *v = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x);
  return 1;
}

uint32_t jbig2_iaid_decode(jbig2_mq *d, uint8_t *cx, int codelen) {
  uint32_t prev = 1;
  for (int i = 0; i < codelen; i++) prev = prev << 1 | uint32_t(jbig2_mq_decode(d, &cx[prev]));
  return prev - (uint32_t(1) << codelen);
}
