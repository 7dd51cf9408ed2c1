// jbig2_huffman: JBIG2's Huffman tables and their decoding.
//
// Format: a table is a list of lines, each a prefix length, a range length
// and the range's first value; the prefixes are assigned canonically (by
// length, and in the order listed within a length), so a table is given by
// its lengths alone. A table may end with a lower range line (values below
// its low, read as low minus a 32-bit offset), an upper range line (low plus
// a 32-bit offset) and an OOB line. A table segment codes a table as HTOOB,
// the bit sizes of prefix and range lengths, HTLOW and HTHIGH, then lines
// until the ranges reach HTHIGH, then the lower, upper and (with HTOOB) OOB
// prefix lengths.
//
// Algorithm: canonical decoding: one bit at a time, the code so far
// compared with the first code of its length.
#include "codec/jbig2_huffman.h"

#include <cstdlib>
#include <cstring>

uint32_t jbig2_bits_read(jbig2_bits *b, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) {
    uint32_t bit = 0;
    if ((b->pos >> 3) < b->len)
      bit = (b->p[b->pos >> 3] >> (7 - (b->pos & 7))) & 1;
    else
      b->over = 1;
    b->pos++;
    v = v << 1 | bit;
  }
  return v;
}

// ---------------------------------------------------------------------------
// The standard tables, as the format lists them: prefix length, range
// length, first value, kind.

#define L(p, r, low) \
  { p, r, low, jbig2_line }
#define LO(p, low) \
  { p, 32, low, jbig2_lower }
#define UP(p, low) \
  { p, 32, low, jbig2_upper }
#define OOB(p) \
  { p, 0, 0, jbig2_oob }

static constexpr jbig2_hline k_b1[] = {L(1, 4, 0), L(2, 8, 16), L(3, 16, 272), UP(3, 65808)};
static constexpr jbig2_hline k_b2[] = {L(1, 0, 0),  L(2, 0, 1), L(3, 0, 2), L(4, 3, 3),
                                       L(5, 6, 11), UP(6, 75),  OOB(6)};
static constexpr jbig2_hline k_b3[] = {L(8, 8, -256), L(1, 0, 0), L(2, 0, 1),
                                       L(3, 0, 2),    L(4, 3, 3), L(5, 6, 11),
                                       LO(8, -257),   UP(7, 75),  OOB(6)};
static constexpr jbig2_hline k_b4[] = {L(1, 0, 1), L(2, 0, 2),  L(3, 0, 3),
                                       L(4, 3, 4), L(5, 6, 12), UP(5, 76)};
static constexpr jbig2_hline k_b5[] = {L(7, 8, -255), L(1, 0, 1),  L(2, 0, 2),  L(3, 0, 3),
                                       L(4, 3, 4),    L(5, 6, 12), LO(7, -256), UP(6, 76)};
static constexpr jbig2_hline k_b6[] = {
    L(5, 10, -2048), L(4, 9, -1024), L(4, 8, -512), L(4, 7, -256), L(5, 6, -128),
    L(5, 5, -64),    L(4, 5, -32),   L(2, 7, 0),    L(3, 7, 128),  L(3, 8, 256),
    L(4, 9, 512),    L(4, 10, 1024), LO(6, -2049),  UP(6, 2048)};
static constexpr jbig2_hline k_b7[] = {L(4, 9, -1024), L(3, 8, -512), L(4, 7, -256), L(5, 6, -128),
                                       L(5, 5, -64),   L(4, 5, -32),  L(4, 5, 0),    L(5, 5, 32),
                                       L(5, 6, 64),    L(4, 7, 128),  L(3, 8, 256),  L(3, 9, 512),
                                       L(3, 10, 1024), LO(5, -1025),  UP(5, 2048)};
static constexpr jbig2_hline k_b8[] = {
    L(8, 3, -15), L(9, 1, -7),  L(8, 1, -5),  L(9, 0, -3),   L(7, 0, -2), L(4, 0, -1), L(2, 1, 0),
    L(5, 0, 2),   L(6, 0, 3),   L(3, 4, 4),   L(6, 1, 20),   L(4, 4, 22), L(4, 5, 38), L(5, 6, 70),
    L(5, 7, 134), L(6, 7, 262), L(7, 8, 390), L(6, 10, 646), LO(9, -16),  UP(9, 1670), OOB(2)};
static constexpr jbig2_hline k_b9[] = {
    L(8, 4, -31),   L(9, 2, -15), L(8, 2, -11), L(9, 1, -7),  L(7, 1, -5),  L(4, 1, -3),
    L(3, 1, -1),    L(3, 1, 1),   L(5, 1, 3),   L(6, 1, 5),   L(3, 5, 7),   L(6, 2, 39),
    L(4, 5, 43),    L(4, 6, 75),  L(5, 7, 139), L(5, 8, 267), L(6, 8, 523), L(7, 9, 779),
    L(6, 11, 1291), LO(9, -32),   UP(9, 3339),  OOB(2)};
static constexpr jbig2_hline k_b10[] = {
    L(7, 4, -21), L(8, 0, -5),  L(7, 0, -4),  L(5, 0, -3),  L(2, 2, -2),    L(5, 0, 2),
    L(6, 0, 3),   L(7, 0, 4),   L(8, 0, 5),   L(2, 6, 6),   L(5, 5, 70),    L(6, 5, 102),
    L(6, 6, 134), L(6, 7, 198), L(6, 8, 326), L(6, 9, 582), L(6, 10, 1094), L(7, 11, 2118),
    LO(8, -22),   UP(8, 4166),  OOB(2)};
static constexpr jbig2_hline k_b11[] = {
    L(1, 0, 1),  L(2, 1, 2),  L(4, 0, 4),  L(4, 1, 5),  L(5, 1, 7),  L(5, 2, 9), L(6, 2, 13),
    L(7, 2, 17), L(7, 3, 21), L(7, 4, 29), L(7, 5, 45), L(7, 6, 77), UP(7, 141)};
static constexpr jbig2_hline k_b12[] = {
    L(1, 0, 1),  L(2, 0, 2),  L(3, 1, 3),  L(5, 0, 5),  L(5, 1, 6),  L(6, 1, 8), L(7, 0, 10),
    L(7, 1, 11), L(7, 2, 13), L(7, 3, 17), L(7, 4, 25), L(8, 5, 41), UP(8, 73)};
static constexpr jbig2_hline k_b13[] = {
    L(1, 0, 1),  L(3, 0, 2),  L(4, 0, 3),  L(5, 0, 4),  L(4, 1, 5),  L(3, 3, 7), L(6, 1, 15),
    L(6, 2, 17), L(6, 3, 21), L(6, 4, 29), L(6, 5, 45), L(7, 6, 77), UP(7, 141)};
static constexpr jbig2_hline k_b14[] = {L(3, 0, -2), L(3, 0, -1), L(1, 0, 0), L(3, 0, 1),
                                        L(3, 0, 2)};
static constexpr jbig2_hline k_b15[] = {
    L(7, 4, -24), L(6, 2, -8), L(5, 1, -4), L(4, 0, -2), L(3, 0, -1), L(1, 0, 0), L(3, 0, 1),
    L(4, 0, 2),   L(5, 1, 3),  L(6, 2, 5),  L(7, 4, 9),  LO(7, -25),  UP(7, 25)};

#undef L
#undef LO
#undef UP
#undef OOB

struct std_table {
  const jbig2_hline *lines;
  int32_t n;
};
#define T(t) \
  { t, int32_t(sizeof t / sizeof t[0]) }
// index: the table's number - 1
static constexpr std_table k_standard[15] = {T(k_b1),  T(k_b2),  T(k_b3),  T(k_b4),  T(k_b5),
                                             T(k_b6),  T(k_b7),  T(k_b8),  T(k_b9),  T(k_b10),
                                             T(k_b11), T(k_b12), T(k_b13), T(k_b14), T(k_b15)};
#undef T

bool jbig2_htable_build(const jbig2_hline *lines, int32_t n, jbig2_htable *t) {
  std::memset(t, 0, sizeof *t);
  if (n < 0) return false;
  uint32_t count[33] = {};
  for (int32_t i = 0; i < n; i++) {
    if (lines[i].preflen < 0 || lines[i].preflen > 32) return false;
    count[lines[i].preflen]++;
  }
  count[0] = 0;
  // First codes per length; a length whose codes overflow it is no code.
  uint64_t code = 0;
  uint32_t at = 0;
  for (int len = 1; len <= 32; len++) {
    code = (code + (len > 1 ? count[len - 1] : 0)) << 1;
    if (len == 1) code = 0;
    if (code + count[len] > (uint64_t(1) << len)) return false;
    t->first[len] = uint32_t(code);
    t->count[len] = count[len];
    t->at[len] = at;
    at += count[len];
  }
  t->lines = static_cast<jbig2_hline *>(std::malloc(sizeof(jbig2_hline) * (at ? at : 1)));
  if (!t->lines) return false;
  uint32_t fill[33] = {};
  for (int32_t i = 0; i < n; i++) {
    const int l = lines[i].preflen;
    if (l) t->lines[t->at[l] + fill[l]++] = lines[i];
  }
  t->n = int32_t(at);
  return true;
}

void jbig2_htable_free(jbig2_htable *t) {
  std::free(t->lines);
  t->lines = nullptr;
  t->n = 0;
}

bool jbig2_htable_standard(int which, jbig2_htable *t) {
  if (which < 1 || which > 15) return false;
  return jbig2_htable_build(k_standard[which - 1].lines, k_standard[which - 1].n, t);
}

// Lines of a table segment at most (each takes at least two bits).
static constexpr uint64_t k_segment_lines_max = 1 << 16;

bool jbig2_htable_segment(const uint8_t *src, uint64_t len, jbig2_htable *t) {
  std::memset(t, 0, sizeof *t);
  if (len < 9) return false;
  const int oob = src[0] & 1, ps = ((src[0] >> 1) & 7) + 1, rs = ((src[0] >> 4) & 7) + 1;
  const int32_t low =
      int32_t(uint32_t(src[1]) << 24 | uint32_t(src[2]) << 16 | uint32_t(src[3]) << 8 | src[4]);
  const int32_t high =
      int32_t(uint32_t(src[5]) << 24 | uint32_t(src[6]) << 16 | uint32_t(src[7]) << 8 | src[8]);
  if (low >= high) return false;
  jbig2_bits b = {src + 9, len - 9, 0, 0};
  uint64_t cap = 64, n = 0;
  jbig2_hline *lines = static_cast<jbig2_hline *>(std::malloc(sizeof(jbig2_hline) * cap));
  if (!lines) return false;
  int64_t cur = low;
  bool ok = true;
  while (ok && cur < high) {
    if (n + 3 >= cap) {
      if (cap >= k_segment_lines_max) {
        ok = false;
        break;
      }
      cap *= 2;
      jbig2_hline *r = static_cast<jbig2_hline *>(std::realloc(lines, sizeof(jbig2_hline) * cap));
      if (!r) {
        ok = false;
        break;
      }
      lines = r;
    }
    const int32_t pl = int32_t(jbig2_bits_read(&b, ps)), rl = int32_t(jbig2_bits_read(&b, rs));
    if (b.over || rl > 32) ok = false;
    lines[n++] = jbig2_hline{pl, rl, cur, jbig2_line};
    cur += int64_t(1) << (rl > 32 ? 32 : rl);
  }
  if (ok) {
    lines[n++] = jbig2_hline{int32_t(jbig2_bits_read(&b, ps)), 32, int64_t(low) - 1, jbig2_lower};
    lines[n++] = jbig2_hline{int32_t(jbig2_bits_read(&b, ps)), 32, high, jbig2_upper};
    if (oob) lines[n++] = jbig2_hline{int32_t(jbig2_bits_read(&b, ps)), 0, 0, jbig2_oob};
    ok = !b.over && jbig2_htable_build(lines, int32_t(n), t);
  }
  std::free(lines);
  return ok;
}

int jbig2_huff_decode(jbig2_bits *b, const jbig2_htable *t, int32_t *v) {
  uint32_t code = 0;
  for (int len = 1; len <= 32; len++) {
    code = code << 1 | jbig2_bits_read(b, 1);
    if (b->over) return -1;
    if (t->count[len] && code >= t->first[len] && code - t->first[len] < t->count[len]) {
      const jbig2_hline &l = t->lines[t->at[len] + (code - t->first[len])];
      if (l.kind == jbig2_oob) return 0;
      const int64_t off = int64_t(jbig2_bits_read(b, l.rangelen));
      const int64_t x = l.kind == jbig2_lower ? l.low - off : l.low + off;
      *v = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x);
      return 1;
    }
  }
  return -1;
}
