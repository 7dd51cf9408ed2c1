// jbig2_arith: the MQ arithmetic decoder of JBIG2 and the integer and
// symbol-ID decoders built on it (IAx and IAID).
#ifndef QUARROW_JBIG2_ARITH_H
#define QUARROW_JBIG2_ARITH_H

#include <cstdint>

// One row of the probability estimation table: Qe, next index after an
// MPS, after an LPS, and whether an LPS swaps the MPS.
struct jbig2_qe {
  uint16_t qe;
  uint8_t nmps, nlps, sw;
};

// index: the state 0..46
constexpr jbig2_qe k_jbig2_qe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

// The decoder's registers. A context is one byte: its state index << 1 |
// its MPS; all contexts start at 0.
struct jbig2_mq {
  const uint8_t *p;    // the current byte B
  const uint8_t *end;  // past the data; bytes there read as 0xFF
  uint32_t c, a;
  int ct;
  uint32_t overrun;  // bytes fed from past the end (or a marker)
};

void jbig2_mq_init(jbig2_mq *d, const uint8_t *src, uint64_t len);

inline void jbig2_mq_bytein(jbig2_mq *d) {
  if (d->p >= d->end) {  // past the end: 0xFF followed by a marker
    d->c += 0xFF00;
    d->ct = 8;
    d->overrun++;
    return;
  }
  if (*d->p == 0xFF) {
    const uint32_t b1 = d->p + 1 < d->end ? d->p[1] : 0xFF;
    if (b1 > 0x8F) {  // a marker: the coded data end here
      d->c += 0xFF00;
      d->ct = 8;
      d->overrun++;
    } else {
      d->p++;
      d->c += b1 << 9;
      d->ct = 7;
    }
  } else {
    d->p++;
    d->c += uint32_t(d->p < d->end ? *d->p : 0xFF) << 8;
    d->ct = 8;
  }
}

// One decision in context *cx.
inline int jbig2_mq_decode(jbig2_mq *d, uint8_t *cx) {
  const unsigned i = *cx >> 1, mps = *cx & 1;
  const jbig2_qe &q = k_jbig2_qe[i];
  const uint32_t qe = q.qe;
  int bit;
  d->a -= qe;
  if ((d->c >> 16) < qe) {  // the LPS interval
    if (d->a < qe) {
      bit = int(mps);
      *cx = uint8_t(q.nmps << 1 | mps);
    } else {
      bit = int(mps ^ 1);
      *cx = uint8_t(q.nlps << 1 | (mps ^ q.sw));
    }
    d->a = qe;
  } else {
    d->c -= qe << 16;
    if (d->a & 0x8000) return int(mps);
    if (d->a < qe) {
      bit = int(mps ^ 1);
      *cx = uint8_t(q.nlps << 1 | (mps ^ q.sw));
    } else {
      bit = int(mps);
      *cx = uint8_t(q.nmps << 1 | mps);
    }
  }
  do {
    if (d->ct == 0) jbig2_mq_bytein(d);
    d->a <<= 1;
    d->c <<= 1;
    d->ct--;
  } while (!(d->a & 0x8000));
  return bit;
}

// The contexts of one integer decoder (IADH, IADW, ...): 512 of them.
struct jbig2_ia {
  uint8_t cx[512];
};

// Decodes one integer with the IAx procedure. Returns 1 with *v set, or 0
// for OOB.
int jbig2_ia_decode(jbig2_mq *d, jbig2_ia *ia, int32_t *v);

// ceil(log2(n)): the bits of a symbol ID or pattern index among n; 0 for
// n <= 1.
inline int jbig2_ceil_log2(uint64_t n) {
  int k = 0;
  while (k < 63 && (uint64_t(1) << k) < n) k++;
  return k;
}

// IAID: a symbol ID of codelen bits with contexts cx[0 .. 2^(codelen+1)).
uint32_t jbig2_iaid_decode(jbig2_mq *d, uint8_t *cx, int codelen);

#endif
