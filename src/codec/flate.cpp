// flate: the zlib-stream codec of the PNG encoder and decoder. The
// compressor turns a byte buffer into one zlib stream; the decompressor
// (second half of this file) decodes raw DEFLATE data for the PNG decoder.
//
// Compressor algorithm: a greedy LZ77 parse, one dynamic-Huffman block per 64 KiB of
// input (1 MiB when the input exceeds 64 MiB). At each position the first
// rule that applies decides: a run of one byte (distance 1), a repeated
// 4-byte pixel (distance 4), the longest match among at most 128 candidates
// of a 3-byte hash chain (nearest wins on equal length, 258 ends the walk),
// else a literal. Chains restart with every block, so no match crosses a
// block boundary and position 0 of a block is never a match source. The
// codes come from a length-limited Huffman build (heap merge with depth tie
// breaks, overflow repair by moving leaves between length classes) and are
// made canonical.
//
// Format corners relied on:
// - zlib header 78 01 (deflate, 32 KiB window, no dictionary, check bits),
//   Adler-32 trailer most significant byte first.
// - Bits leave least significant first; Huffman codes are stored reversed
//   so they go out through the same bit writer.
// - Blocks are not byte aligned; only the end of the stream is padded.
// - Code lengths are sent run-length coded with symbols 16 (repeat the
//   previous length 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros).
//
// Speed without changing a single output bit: match lengths are measured
// eight bytes at a time (XOR and count trailing zeros); the chain walk
// follows two links at a time (a second array holds each entry's
// grandparent), takes short candidate lengths from one XOR without a
// branch and, once the best is 8 or more, measures only candidates that
// agree on the word ending at the best length; the bit writer keeps 64
// bits and stores whole words, with room for a block reserved up front;
// length and distance codes come from tables; Adler-32 takes 16 bytes per
// step with SSE2. The plain algorithm lives on as the reference in the
// module's tests, which check bit identity.
#include "codec/flate.h"

#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---- Limits ----
constexpr size_t k_out_initial = 1048576;  // first output buffer
constexpr size_t k_block = 65536;          // input bytes per block
constexpr size_t k_big_block = 1048576;    // ... when the input is large
constexpr size_t k_big_input = 67108864;   // above this, big blocks
constexpr uint32_t k_window = 32768;       // distances stay below this
constexpr uint32_t k_hash_size = 32768;    // 15-bit hash of 3 bytes
constexpr uint32_t k_max_chain = 128;      // candidates examined per search
constexpr uint32_t k_min_match = 3;
constexpr uint32_t k_max_match = 258;
constexpr int k_lit_leaves = 286;  // literals, end of block, lengths
constexpr int k_dist_leaves = 30;
constexpr int k_bl_leaves = 19;
constexpr int k_max_bits = 15;    // literal/length and distance codes
constexpr int k_max_bl_bits = 7;  // code-length codes
constexpr int k_heap_size = 575;  // d_heap::heap entries
constexpr uint32_t k_adler_mod = 65521;
constexpr size_t k_adler_nmax = 5552;  // bytes before the sums can overflow
constexpr size_t k_slack = 8;          // room for one whole-word store

// ---- Constant tables (RFC 1951) ----

// clang-format off
// index: length code - 257, 0..28
constexpr uint16_t d_len_base[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                     31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t d_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// index: distance code, 0..29
constexpr uint16_t d_dist_base[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                      33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                      1025, 1537, 2049, 3073, 4097, 6145,  8193,  12289, 16385, 24577};
constexpr uint8_t d_dist_extra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                      6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// index: position 0..18 of the code-length code lengths in the block header
constexpr uint8_t d_bl_order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// clang-format on

struct d_len_table {
  uint8_t v[k_max_match + 1];
};
struct d_dist_table {
  uint8_t v[512];
};

// Largest k with d_len_base[k] <= len, except 258, which has its own code.
constexpr d_len_table d_make_len_code() {
  d_len_table t{};
  for (uint32_t len = k_min_match; len <= k_max_match; len++) {
    uint8_t k = 0;
    while (k < 27 && d_len_base[k + 1] <= len) k++;
    t.v[len] = len == k_max_match ? 28 : k;
  }
  return t;
}

// Distance codes 16 and up start one past a multiple of 128, so their code
// depends only on (dist - 1) >> 7.
constexpr d_dist_table d_make_dist_code() {
  d_dist_table t{};
  for (uint32_t i = 0; i < 512; i++) {
    uint32_t dist = i < 256 ? i + 1 : ((i - 256) << 7) + 1;
    uint8_t k = 0;
    while (k < 29 && d_dist_base[k + 1] <= dist) k++;
    t.v[i] = k;
  }
  return t;
}

// index: match length 3..258 -> length code - 257
constexpr d_len_table s_len_code = d_make_len_code();
// index: dist - 1 for dist <= 256, else 256 + ((dist - 1) >> 7) -> distance code
constexpr d_dist_table s_dist_code = d_make_dist_code();

// ---- Records ----

// Output bit writer of one call.
struct d_stream {
  uint64_t acc;   // pending bits, next to go out in bit 0
  int32_t nbits;  // valid bits in acc; below 8 between symbols
  uint8_t *data;  // output buffer (malloc)
  size_t len;     // bytes written
  size_t cap;     // bytes allocated
};

// One parsed symbol: a literal (length 0, value = byte) or a match
// (length 3..258, value = distance 1..32767).
struct d_sym {
  uint16_t length;
  uint16_t value;
};

// Positions (offsets in the current block) of the hash chains; 0 is empty.
static int32_t d_head[k_hash_size];
static int32_t d_prev[k_window];
// d_prev2[p mod 32768]: the entry two links behind p (d_prev of d_prev),
// or 0 where that is certainly outside every later window. Lets the chain
// walk follow two independent links at a time.
static int32_t d_prev2[k_window];

// ---- Huffman code construction ----

// Heap order: fewer occurrences first, then the shallower subtree.
static inline bool d_smaller(const d_node *tree, const d_heap *w, int n, int m) {
  return tree[n].freq < tree[m].freq ||
         (tree[n].freq == tree[m].freq && w->depth[n] <= w->depth[m]);
}

static void d_pqdown(d_heap *w, d_node *tree, int k) {
  int v = w->heap[k];
  while (k <= w->heap_len / 2) {
    int j = 2 * k;
    if (j < w->heap_len) {
      int l = w->heap[j], r = w->heap[j + 1];
      if (tree[r].freq < tree[l].freq ||
          (tree[r].freq == tree[l].freq && w->depth[r] < w->depth[l]))
        j++;
    }
    if (d_smaller(tree, w, v, w->heap[j])) break;
    w->heap[k] = w->heap[j];
    k = j;
  }
  w->heap[k] = v;
}

static inline uint16_t d_reverse(uint32_t code, int len) {
  uint32_t r = 0;
  for (int i = 0; i < len; i++, code >>= 1) r = (r << 1) | (code & 1);
  return (uint16_t)r;
}

int d_build(d_heap *w, d_node *tree, int elems, int max_length) {
  std::memset(w, 0, sizeof *w);
  w->heap_max = k_heap_size;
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
  for (int k = w->heap_len / 2; k >= 1; k--) d_pqdown(w, tree, k);

  int node = elems;
  while (w->heap_len >= 2) {
    int n = w->heap[1];
    w->heap[1] = w->heap[w->heap_len--];
    d_pqdown(w, tree, 1);
    int m = w->heap[1];
    w->heap[--w->heap_max] = n;
    w->heap[--w->heap_max] = m;
    tree[node].freq = tree[n].freq + tree[m].freq;
    w->depth[node] = (int16_t)((w->depth[n] > w->depth[m] ? w->depth[n] : w->depth[m]) + 1);
    tree[n].dad = tree[m].dad = (uint16_t)node;
    w->heap[1] = node;
    d_pqdown(w, tree, 1);
    node++;
  }
  w->heap[--w->heap_max] = w->heap[1];

  // Lengths from the root down; parents were taken out after their children.
  int bl_count[k_max_bits + 1] = {0};
  int overflow = 0;
  tree[w->heap[w->heap_max]].len = 0;
  for (int h = w->heap_max + 1; h < k_heap_size; h++) {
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
    int h = k_heap_size;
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
  int count[k_max_bits + 1] = {0};
  for (int n = 0; n <= w->max_code; n++)
    if (tree[n].len != 0) count[tree[n].len]++;
  uint32_t next_code[k_max_bits + 1] = {0};
  for (int b = 2; b <= k_max_bits; b++)
    next_code[b] = (next_code[b - 1] + (uint32_t)count[b - 1]) * 2;
  for (int n = 0; n <= w->max_code; n++) {
    int len = tree[n].len;
    tree[n].code = len == 0 ? 0 : d_reverse(next_code[len]++, len);
  }
  return w->max_code;
}

// ---- Bit writer ----

// Makes room for `bytes` more output bytes plus one whole-word store.
static bool ds_reserve(d_stream *s, size_t bytes) {
  if (s->cap - s->len >= bytes + k_slack) return true;
  size_t cap = s->cap;
  while (cap - s->len < bytes + k_slack) {
    if (cap > SIZE_MAX / 2) return false;
    cap *= 2;
  }
  uint8_t *p = static_cast<uint8_t *>(std::realloc(s->data, cap));
  if (!p) return false;
  s->data = p;
  s->cap = cap;
  return true;
}

// Appends the low `count` bits of value; nbits + count must stay within 64.
static inline void ds_put(d_stream *s, uint64_t value, int count) {
  s->acc |= value << s->nbits;
  s->nbits += count;
}

// Moves the whole bytes of acc to the buffer (room reserved beforehand).
static inline void ds_flush(d_stream *s) {
  uint64_t a = s->acc;
  std::memcpy(s->data + s->len, &a, 8);
  int whole = s->nbits >> 3;
  s->len += (size_t)whole;
  s->acc = a >> (whole * 8);  // callers keep nbits below 64
  s->nbits &= 7;
}

// ---- Match finding ----

static inline uint64_t d_load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

static inline uint32_t d_load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Four equal bytes, tested with one compare.
static inline bool d_is_run4(const uint8_t *p) {
  uint32_t v = d_load32(p);
  return v == (v & 0xFF) * 0x01010101u;
}

static inline uint32_t d_hash(const uint8_t *p) {
  return ((uint32_t)p[0] * 961u + (uint32_t)p[1] * 31u + p[2]) & (k_hash_size - 1);
}

// Entered positions only grow, so the d_prev entry of `old` is still its
// own while old + 32768 > p; past that, `old` is outside every later window.
// The grandparent is loaded always and masked, because a branch on the
// test is mispredicted often. An empty head (old = 0) needs no test of its
// own: position 0 is entered first in every block, with an empty head, so
// d_prev[0] is 0 until position 32768 takes the slot, and from there on
// 0 + 32768 > p fails.
static inline void d_insert_hash(uint32_t h, uint32_t p) {
  uint32_t old = (uint32_t)d_head[h];
  uint32_t grand = (uint32_t)d_prev[old & (k_window - 1)];
  d_prev[p & (k_window - 1)] = (int32_t)old;
  d_prev2[p & (k_window - 1)] = (int32_t)(grand & (0u - (uint32_t)(old + k_window > p)));
  d_head[h] = (int32_t)p;
}

static inline void d_insert(const uint8_t *blk, uint32_t p) { d_insert_hash(d_hash(blk + p), p); }

// Number of leading bytes, from `start` on, where s and m agree, up to max.
static inline uint32_t d_match_len(const uint8_t *s, const uint8_t *m, uint32_t start,
                                   uint32_t max) {
  uint32_t len = start;
  while (len + 8 <= max) {
    uint64_t x = d_load64(s + len) ^ d_load64(m + len);
    if (x != 0) return len + ((uint32_t)__builtin_ctzll(x) >> 3);
    len += 8;
  }
  while (len < max && s[len] == m[len]) len++;
  return len;
}

// Per-block symbol statistics.
struct d_freqs {
  uint32_t lit[k_lit_leaves];
  uint32_t dist[k_dist_leaves];
};

static inline uint32_t d_dist_code(uint32_t dist) {
  return s_dist_code.v[dist <= 256 ? dist - 1 : 256 + ((dist - 1) >> 7)];
}

// The hash search: the longest match among at most 128 chain candidates
// above `limit`, the nearest on equal length; *pos = 0 when none reaches 3.
// Needs max >= 16.
//
// While the best is below 8, the first word's XOR gives a candidate's
// length directly, and the best is kept without a branch. From 8 on, a
// candidate can only win when it agrees with s on bytes 0..7 and on the
// word ending at byte `best`; one branch tests both and is almost always
// "no". The walk takes the candidates in chain order, the even ones
// through d_prev2 from the head and the odd ones through d_prev2 from the
// second, so two loads are in flight at once.
struct d_finder {
  const uint8_t *s;
  uint32_t max, best, pos;
  uint64_t head;  // s's first word
  uint64_t tail;  // s's word ending at byte best, once best >= 8
};

// Examines candidate c; true when the walk can stop (a match of max).
static inline bool d_try(d_finder *f, const uint8_t *blk, uint32_t c) {
  const uint8_t *m = blk + c;
  uint64_t x = d_load64(m) ^ f->head;
  uint32_t l;
  if (f->best < 8) {
    if (x != 0) {
      l = (uint32_t)__builtin_ctzll(x) >> 3;
      uint32_t better = 0u - (uint32_t)(l > f->best);
      f->best ^= (f->best ^ l) & better;
      f->pos ^= (f->pos ^ c) & better;
      return false;
    }
  } else if ((x | (d_load64(m + f->best - 7) ^ f->tail)) != 0) {
    return false;
  }
  l = d_match_len(f->s, m, f->best < 16 ? (f->best < 8 ? 8 : f->best + 1) : 8, f->max);
  if (l <= f->best) return false;
  f->best = l;
  f->pos = c;
  // Nothing later can be longer: the same as walking on.
  if (l >= f->max) return true;
  f->tail = d_load64(f->s + l - 7);
  return false;
}

static inline uint32_t d_longest(const uint8_t *blk, const uint8_t *s, uint32_t cand,
                                 uint32_t limit, uint32_t max, uint32_t *pos) {
  d_finder f = {s, max, 2, 0, d_load64(s), 0};
  uint32_t a = cand;  // candidates 0, 2, 4, ...
  if (a > limit) {
    uint32_t b = (uint32_t)d_prev[a & (k_window - 1)];  // 1, 3, 5, ...
    for (uint32_t k = 0; k < k_max_chain / 2; k++) {
      uint32_t next_a = (uint32_t)d_prev2[a & (k_window - 1)];
      // Loaded without a test: when b is out of the window the walk stops
      // before next_b is used.
      uint32_t next_b = (uint32_t)d_prev2[b & (k_window - 1)];
      if (d_try(&f, blk, a) || b <= limit || d_try(&f, blk, b)) break;
      a = next_a;
      b = next_b;
      if (a <= limit) break;
    }
  }
  *pos = f.pos;
  return f.best;
}

// The same search near the end of a block, byte by byte.
static uint32_t d_longest_tail(const uint8_t *blk, const uint8_t *s, uint32_t cand, uint32_t limit,
                               uint32_t max, uint32_t *pos) {
  uint32_t best = 2;
  for (uint32_t chain = k_max_chain; cand > limit;) {
    const uint8_t *m = blk + cand;
    if (m[best] == s[best] && m[0] == s[0] && m[1] == s[1]) {
      uint32_t l = d_match_len(s, m, 2, max);
      if (l > best) {
        best = l;
        *pos = cand;
        if (l >= max) break;
      }
    }
    if (--chain == 0) break;
    cand = (uint32_t)d_prev[cand & (k_window - 1)];
  }
  return best;
}

// Greedy parse of blk[0..n) into sym; returns the number of symbols.
static size_t d_parse(const uint8_t *blk, uint32_t n, d_sym *sym, d_freqs *f) {
  size_t ns = 0;
  uint32_t i = 0;
  while (i < n) {
    uint32_t rem = n - i;
    const uint8_t *s = blk + i;
    if (rem < k_min_match) {
      sym[ns++] = d_sym{0, s[0]};
      f->lit[s[0]]++;
      i++;
      continue;
    }
    uint32_t max = rem < k_max_match ? rem : k_max_match;
    uint32_t len, dist;
    bool searched = false;
    if (i >= 1 && d_is_run4(s - 1)) {
      len = d_match_len(s, s - 1, 3, max);
      dist = 1;
    } else if (i >= 4 && rem >= 8 && d_load64(s - 4) == d_load64(s)) {
      len = d_match_len(s, s - 4, 8, max);
      dist = 4;
    } else {
      uint32_t h = d_hash(s);
      uint32_t limit = i >= k_window ? i - k_window : 0;
      uint32_t best_pos = 0;
      uint32_t cand = (uint32_t)d_head[h];
      uint32_t best = max >= 16 ? d_longest(blk, s, cand, limit, max, &best_pos)
                                : d_longest_tail(blk, s, cand, limit, max, &best_pos);
      if (best_pos == 0) {
        sym[ns++] = d_sym{0, s[0]};
        f->lit[s[0]]++;
        d_insert_hash(h, i);
        i++;
        continue;
      }
      len = best;
      dist = i - best_pos;
      searched = true;
    }
    sym[ns++] = d_sym{(uint16_t)len, (uint16_t)dist};
    f->lit[257 + s_len_code.v[len]]++;
    f->dist[d_dist_code(dist)]++;
    uint32_t e = i + len;
    if (searched) {
      uint32_t stop = e < n - 2 ? e : n - 2;  // positions p with p + 3 <= n
      for (uint32_t p = i; p < stop; p++) d_insert(blk, p);
    } else {
      d_insert(blk, e - 3);
    }
    i = e;
  }
  return ns;
}

// ---- Block writer ----

// One code-length symbol with its extra bits: counted into bl's
// frequencies when s is null, else written.
static inline void d_run_sym(d_stream *s, d_node *bl, int sym, uint32_t extra, int extra_bits) {
  if (!s) {
    bl[sym].freq++;
    return;
  }
  ds_put(s, bl[sym].code | (uint64_t)extra << bl[sym].len, bl[sym].len + extra_bits);
  ds_flush(s);
}

// The run-length coding of the code lengths of leaves 0..max_code, walked
// once to count its symbols (s null) and once more to write them.
static void d_tree_runs(d_stream *s, const d_node *tree, int max_code, d_node *bl) {
  int prevlen = -1, nextlen = tree[0].len, count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].len;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      while (count-- > 0) d_run_sym(s, bl, curlen, 0, 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        d_run_sym(s, bl, curlen, 0, 0);
        count--;
      }
      d_run_sym(s, bl, 16, (uint32_t)(count - 3), 2);
    } else if (count <= 10) {
      d_run_sym(s, bl, 17, (uint32_t)(count - 3), 3);
    } else {
      d_run_sym(s, bl, 18, (uint32_t)(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

// Encodes blk[0..n) as one dynamic-Huffman block; sym has room for n
// symbols. Returns false when the output cannot grow.
static bool d_emit_block(d_stream *s, const uint8_t *blk, uint32_t n, int final, d_sym *sym) {
  d_node lit[572], dist[61], bl[39];
  d_heap work;
  std::memset(lit, 0, sizeof lit);
  std::memset(dist, 0, sizeof dist);
  std::memset(bl, 0, sizeof bl);
  // Fresh chains: a block refers to nothing before it. d_prev needs no
  // clearing: a walk only reads the entries of positions it was handed by
  // d_head or d_prev, all entered in this block.
  std::memset(d_head, 0, sizeof d_head);

  d_freqs f;
  std::memset(&f, 0, sizeof f);
  f.lit[256] = 1;
  size_t ns = d_parse(blk, n, sym, &f);
  for (int k = 0; k < k_lit_leaves; k++) lit[k].freq = f.lit[k];
  for (int k = 0; k < k_dist_leaves; k++) dist[k].freq = f.dist[k];

  int max_lit = d_build(&work, lit, k_lit_leaves, k_max_bits);
  int max_dist = d_build(&work, dist, k_dist_leaves, k_max_bits);
  lit[max_lit + 1].len = -1;
  dist[max_dist + 1].len = -1;
  d_tree_runs(nullptr, lit, max_lit, bl);
  d_tree_runs(nullptr, dist, max_dist, bl);
  d_build(&work, bl, k_bl_leaves, k_max_bl_bits);
  int n_bl = 4;
  for (int k = 18; k >= 4; k--) {
    if (bl[d_bl_order[k]].len != 0) {
      n_bl = k + 1;
      break;
    }
  }

  // Room for the whole block: header and trees at most 3 + 14 + 19 * 3 +
  // 316 * (7 + 7) bits, then every symbol's code and extra bits.
  uint64_t bits = 3 + 14 + 19 * 3 + 316 * 14;
  for (int k = 0; k < k_lit_leaves; k++)
    bits += (uint64_t)f.lit[k] * (uint64_t)(lit[k].len + (k > 256 ? d_len_extra[k - 257] : 0));
  for (int k = 0; k < k_dist_leaves; k++)
    bits += (uint64_t)f.dist[k] * (uint64_t)(dist[k].len + d_dist_extra[k]);
  if (!ds_reserve(s, (size_t)(bits / 8 + 2))) return false;

  ds_put(s,
         (uint64_t) final | 2u << 1 | (uint64_t)(max_lit - 256) << 3 | (uint64_t)max_dist << 8 |
             (uint64_t)(n_bl - 4) << 13,
         17);
  ds_flush(s);
  for (int k = 0; k < n_bl; k++) {
    ds_put(s, (uint64_t)bl[d_bl_order[k]].len, 3);
    ds_flush(s);
  }
  d_tree_runs(s, lit, max_lit, bl);
  d_tree_runs(s, dist, max_dist, bl);

  // Codes with their extra bits folded in, so each symbol is one put.
  uint32_t lit_bits[256];
  uint8_t lit_n[256];
  for (int k = 0; k < 256; k++) {
    lit_bits[k] = lit[k].code;
    lit_n[k] = (uint8_t)lit[k].len;
  }
  uint32_t len_bits[k_max_match + 1];
  uint8_t len_n[k_max_match + 1];
  for (uint32_t l = k_min_match; l <= k_max_match; l++) {
    uint32_t c = s_len_code.v[l];
    const d_node &nd = lit[257 + c];
    int cl = nd.len > 0 ? nd.len : 0;  // unused codes: never written
    len_bits[l] = nd.code | (l - d_len_base[c]) << cl;
    len_n[l] = (uint8_t)(cl + d_len_extra[c]);
  }
  uint16_t dist_code[k_dist_leaves];
  uint8_t dist_n[k_dist_leaves];
  for (int k = 0; k < k_dist_leaves; k++) {
    dist_code[k] = dist[k].code;
    dist_n[k] = (uint8_t)(dist[k].len > 0 ? dist[k].len : 0);
  }

  uint64_t acc = s->acc;
  int nbits = s->nbits;
  uint8_t *out = s->data + s->len;
  for (size_t k = 0; k < ns; k++) {
    d_sym y = sym[k];
    if (y.length == 0) {
      acc |= (uint64_t)lit_bits[y.value] << nbits;
      nbits += lit_n[y.value];
    } else {
      acc |= (uint64_t)len_bits[y.length] << nbits;
      nbits += len_n[y.length];
      uint32_t d = y.value;
      uint32_t c = d_dist_code(d);
      uint64_t v = dist_code[c] | (uint64_t)(d - d_dist_base[c]) << dist_n[c];
      acc |= v << nbits;
      nbits += dist_n[c] + d_dist_extra[c];
    }
    std::memcpy(out, &acc, 8);
    int whole = nbits >> 3;
    out += whole;
    acc >>= whole * 8;  // at most 7 + 48 bits were pending: whole <= 6
    nbits &= 7;
  }
  s->acc = acc;
  s->nbits = nbits;
  s->len = (size_t)(out - s->data);
  ds_put(s, lit[256].code, lit[256].len);
  ds_flush(s);
  return true;
}

// ---- Stream ----

// Adler-32 (RFC 1950): a = 1 + sum of bytes, b = sum of the a's, both mod
// 65521. Sixteen bytes x[0..15] add sum(x) to a and 16 * a + sum((16 - j) *
// x[j]) to b; with SSE2 one step does that for a whole vector.
static uint32_t d_adler32(const uint8_t *p, size_t n) {
  uint64_t a = 1, b = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i w_lo = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
  const __m128i w_hi = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
  while (n >= 16) {
    size_t blocks = (n < k_adler_nmax ? n : k_adler_nmax) / 16;
    n -= blocks * 16;
    b += a * 16 * blocks;
    __m128i v_a = zero, v_prefix = zero, v_b = zero;
    for (size_t k = 0; k < blocks; k++, p += 16) {
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
      v_prefix = _mm_add_epi32(v_prefix, v_a);
      v_a = _mm_add_epi32(v_a, _mm_sad_epu8(x, zero));
      v_b = _mm_add_epi32(v_b, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), w_lo));
      v_b = _mm_add_epi32(v_b, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), w_hi));
    }
    uint32_t la[4], lp[4], lb[4];
    _mm_storeu_si128(reinterpret_cast<__m128i *>(la), v_a);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lp), v_prefix);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(lb), v_b);
    b += 16 * ((uint64_t)lp[0] + lp[1] + lp[2] + lp[3]) + ((uint64_t)lb[0] + lb[1] + lb[2] + lb[3]);
    a += (uint64_t)la[0] + la[1] + la[2] + la[3];
    a %= k_adler_mod;
    b %= k_adler_mod;
  }
#endif
  while (n > 0) {
    size_t k = n < k_adler_nmax ? n : k_adler_nmax;
    n -= k;
    while (k-- > 0) {
      a += *p++;
      b += a;
    }
    a %= k_adler_mod;
    b %= k_adler_mod;
  }
  return (uint32_t)(b << 16 | a);
}

int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len) {
  if (!out || !out_len || (!in && in_len != 0)) return -1;
  d_stream s = {0, 0, static_cast<uint8_t *>(std::malloc(k_out_initial)), 0, k_out_initial};
  if (!s.data) return -1;
  s.data[s.len++] = 0x78;
  s.data[s.len++] = 0x01;

  size_t block = in_len > k_big_input ? k_big_block : k_block;
  size_t sym_cap = in_len < block ? in_len : block;
  d_sym *sym = static_cast<d_sym *>(std::malloc((sym_cap ? sym_cap : 1) * sizeof(d_sym)));
  if (!sym) {
    std::free(s.data);
    return -1;
  }
  std::memset(d_head, 0, sizeof d_head);
  std::memset(d_prev, 0, sizeof d_prev);
  std::memset(d_prev2, 0, sizeof d_prev2);

  size_t pos = 0;
  do {
    size_t n = in_len - pos < block ? in_len - pos : block;
    int final = pos + n == in_len;
    if (!d_emit_block(&s, in + pos, (uint32_t)n, final, sym)) {
      std::free(sym);
      std::free(s.data);
      return -1;
    }
    pos += n;
  } while (pos < in_len);
  std::free(sym);

  if (!ds_reserve(&s, 5)) {
    std::free(s.data);
    return -1;
  }
  if (s.nbits > 0) s.data[s.len++] = (uint8_t)s.acc;
  s.acc = 0;
  s.nbits = 0;
  uint32_t adler = d_adler32(in, in_len);
  s.data[s.len++] = (uint8_t)(adler >> 24);
  s.data[s.len++] = (uint8_t)(adler >> 16);
  s.data[s.len++] = (uint8_t)(adler >> 8);
  s.data[s.len++] = (uint8_t)adler;
  *out = s.data;
  *out_len = s.len;
  return 0;
}

// ===========================================================================
// Decompressor: decodes the raw DEFLATE data of a zlib stream
// into a buffer of fixed size, for the PNG decoder.
//
// Algorithm: a small, plain decoder. Blocks are read one after another until
// the final one. Stored blocks are copied; fixed and dynamic blocks build
// canonical Huffman tables (count, first code and first symbol per length)
// and decode one bit at a time, comparing the code read so far with the
// codes of each length. Matches are copied byte by byte, so an overlapping
// copy repeats its pattern. Every bad or short input ends the call with -1.
//
// Format corners relied on:
// - Bits are taken least significant first; a Huffman code arrives most
//   significant bit first.
// - Between reads fewer than 8 bits are held, all from the last byte
//   fetched, so dropping them aligns a stored block to the next byte.
// - A stored block's NLEN is the ones' complement of its LEN.
// - A dynamic block codes at most 286 literal/length and 30 distance code
//   lengths, in one sequence: a repeat may run from the first set into the
//   second.
// - Incomplete codes are accepted; a bit sequence that matches no code
//   within 15 bits fails when it is read.

// ---- Limits ----
constexpr int inflate_max_bits = 15;        // longest Huffman code
constexpr int inflate_max_symbols = 288;    // largest code built (fixed literal/length)
constexpr int inflate_max_lit_codes = 286;  // HLIT + 257 at most
constexpr int inflate_max_dist_codes = 30;  // HDIST + 1 at most
constexpr int inflate_cl_codes = 19;        // code-length code symbols
constexpr int inflate_fixed_lit_codes = 288;
constexpr int inflate_fixed_dist_codes = 30;

// The length, distance and code-length-order tables are the d_ tables above.

// ---- Records ----

struct flate_input {
  const uint8_t *data;
  size_t pos;  // next byte to fetch
  size_t len;
  int32_t failed;  // 1 once the input ran out or proved invalid; never cleared
};

// One canonical Huffman decoding table.
struct huff_table {
  int32_t count[16];                      // [1..15]: symbols per code length
  int32_t first[16];                      // [1..15]: smallest code of that length
  int32_t offset[16];                     // [1..15]: index in symbols of its first symbol
  uint16_t symbols[inflate_max_symbols];  // by code length, then by value
};

// ---- Module storage (one caller at a time) ----

static uint64_t s_bitbuf;  // fetched bits not yet used, the next in bit 0
static int32_t s_bitcnt;
static int32_t lit_lens[inflate_fixed_lit_codes];    // fixed code
static int32_t dist_lens[inflate_fixed_dist_codes];  // fixed code
static int32_t cl_lens[inflate_cl_codes];            // dynamic: code-length code
static int32_t all_lens[inflate_fixed_lit_codes + inflate_max_dist_codes];  // dynamic

// ---- Bits and codes ----

// The next n (0..13) bits, first bit in bit 0; 0 with failed set when the
// input runs out.
static uint32_t in_bits(flate_input *in, int n) {
  while (s_bitcnt < n) {
    if (in->pos >= in->len) {
      in->failed = 1;
      return 0;
    }
    s_bitbuf |= uint64_t(in->data[in->pos++]) << s_bitcnt;
    s_bitcnt += 8;
  }
  const uint32_t v = uint32_t(s_bitbuf & ((uint64_t(1) << n) - 1));
  s_bitbuf >>= n;
  s_bitcnt -= n;
  return v;
}

// Builds t from the code lengths of symbols 0..n-1 (0 or less: no code).
// Returns 0, with failed set, when the lengths over-subscribe the code space.
static int huff_build(flate_input *in, huff_table *t, const int32_t *lens, int n) {
  std::memset(t, 0, sizeof *t);
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->count[lens[s]]++;
  int32_t left = 1;
  for (int len = 1; len <= inflate_max_bits; len++) {
    left = 2 * left - t->count[len];
    if (left < 0) {
      in->failed = 1;
      return 0;
    }
  }
  for (int len = 1; len < inflate_max_bits; len++) {
    t->first[len + 1] = (t->first[len] + t->count[len]) * 2;
    t->offset[len + 1] = t->offset[len] + t->count[len];
  }
  int32_t next[16];
  std::memcpy(next, t->offset, sizeof next);
  for (int s = 0; s < n; s++)
    if (lens[s] > 0) t->symbols[next[lens[s]]++] = uint16_t(s);
  return 1;
}

// The next symbol of t, or -1 with failed set.
static int huff_decode(flate_input *in, const huff_table *t) {
  int32_t code = 0;
  for (int len = 1; len <= inflate_max_bits; len++) {
    code = code << 1 | int32_t(in_bits(in, 1));
    if (in->failed) return -1;
    if (code >= t->first[len] && code < t->first[len] + t->count[len])
      return t->symbols[t->offset[len] + code - t->first[len]];
  }
  in->failed = 1;
  return -1;
}

// ---- Blocks ----

// Literals and matches up to the end-of-block symbol: 1 after it, 0 on
// failure. *count is the output produced so far, across blocks.
static int inflate_symbols(flate_input *in, const huff_table *lit, const huff_table *dist,
                           uint8_t *out, size_t *count, size_t out_cap) {
  size_t n = *count;
  for (;;) {
    const int sym = huff_decode(in, lit);
    if (in->failed) return 0;
    if (sym < 256) {
      if (n >= out_cap) return 0;
      out[n++] = uint8_t(sym);
      continue;
    }
    if (sym == 256) break;
    if (sym > 285) return 0;
    const size_t length = d_len_base[sym - 257] + in_bits(in, d_len_extra[sym - 257]);
    const int dsym = huff_decode(in, dist);
    if (dsym < 0 || dsym > 29) return 0;
    const size_t distance = d_dist_base[dsym] + in_bits(in, d_dist_extra[dsym]);
    if (in->failed) return 0;
    if (distance > n || length > out_cap - n) return 0;
    for (size_t i = 0; i < length; i++, n++) out[n] = out[n - distance];
  }
  *count = n;
  return 1;
}

static int inflate_block_fixed(flate_input *in, uint8_t *out, size_t *count, size_t out_cap) {
  int s = 0;
  for (; s < 144; s++) lit_lens[s] = 8;
  for (; s < 256; s++) lit_lens[s] = 9;
  for (; s < 280; s++) lit_lens[s] = 7;
  for (; s < inflate_fixed_lit_codes; s++) lit_lens[s] = 8;
  for (int d = 0; d < inflate_fixed_dist_codes; d++) dist_lens[d] = 5;
  huff_table lit, dist;
  if (!huff_build(in, &lit, lit_lens, inflate_fixed_lit_codes)) return 0;
  if (!huff_build(in, &dist, dist_lens, inflate_fixed_dist_codes)) return 0;
  return inflate_symbols(in, &lit, &dist, out, count, out_cap);
}

static int inflate_block_dynamic(flate_input *in, uint8_t *out, size_t *count, size_t out_cap) {
  const int nlit = int(in_bits(in, 5)) + 257;
  const int ndist = int(in_bits(in, 5)) + 1;
  const int ncl = int(in_bits(in, 4)) + 4;
  if (in->failed) return 0;
  if (nlit > inflate_max_lit_codes || ndist > inflate_max_dist_codes) return 0;

  std::memset(cl_lens, 0, sizeof cl_lens);
  for (int i = 0; i < ncl; i++) cl_lens[d_bl_order[i]] = int32_t(in_bits(in, 3));
  if (in->failed) return 0;
  huff_table cl, lit, dist;
  if (!huff_build(in, &cl, cl_lens, inflate_cl_codes)) return 0;

  const int total = nlit + ndist;
  int i = 0;
  while (i < total) {
    const int sym = huff_decode(in, &cl);
    if (sym < 0) return 0;
    if (sym < 16) {
      all_lens[i++] = sym;
      continue;
    }
    int32_t value = 0;
    int repeat;
    if (sym == 16) {
      if (i == 0) return 0;  // nothing to repeat
      value = all_lens[i - 1];
      repeat = 3 + int(in_bits(in, 2));
    } else if (sym == 17) {
      repeat = 3 + int(in_bits(in, 3));
    } else {
      repeat = 11 + int(in_bits(in, 7));
    }
    if (repeat > total - i) return 0;
    while (repeat-- > 0) all_lens[i++] = value;
  }
  if (in->failed) return 0;
  if (!huff_build(in, &lit, all_lens, nlit)) return 0;
  if (!huff_build(in, &dist, all_lens + nlit, ndist)) return 0;
  return inflate_symbols(in, &lit, &dist, out, count, out_cap);
}

int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap) {
  s_bitbuf = 0;
  s_bitcnt = 0;
  flate_input src = {in, 0, in_len, 0};
  size_t count = 0;
  for (;;) {
    const uint32_t header = in_bits(&src, 3);
    if (src.failed) return -1;
    const uint32_t type = header >> 1;
    if (type == 0) {
      s_bitbuf = 0;  // the rest of the current byte
      s_bitcnt = 0;
      if (src.len - src.pos < 4) return -1;
      const uint8_t *h = src.data + src.pos;
      const uint32_t len = uint32_t(h[0]) | uint32_t(h[1]) << 8;
      const uint32_t nlen = uint32_t(h[2]) | uint32_t(h[3]) << 8;
      src.pos += 4;
      if (nlen != (~len & 0xFFFF)) return -1;
      if (src.len - src.pos < len || len > out_cap - count) return -1;
      if (len > 0) std::memcpy(out + count, src.data + src.pos, len);
      src.pos += len;
      count += len;
    } else if (type == 1) {
      if (!inflate_block_fixed(&src, out, &count, out_cap)) return -1;
    } else if (type == 2) {
      if (!inflate_block_dynamic(&src, out, &count, out_cap)) return -1;
    } else {
      return -1;
    }
    if (header & 1) return int64_t(count);
  }
}
