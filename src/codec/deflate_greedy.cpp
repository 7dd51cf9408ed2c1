// deflate_greedy: the greedy parse of the deflater's RGBA-mode streams.
// Every stream of the seven operations is made of its symbols, so they
// never change: this module only finds them faster.
//
// Algorithm: at each position of a block the first rule that applies
// decides: a run of one byte (distance 1), a repeated 4-byte pixel
// (distance 4), the longest match among at most 128 candidates of a 3-byte
// hash chain (nearest wins on equal length, 258 ends the walk), else a
// literal. A hash match enters every position it covers on the chains, a
// run or repeated pixel only its last three bytes' start. Chains restart
// with every block, so no match crosses a block boundary and position 0 of
// a block is never a match source.
//
// Speed without changing a symbol: match lengths are measured eight bytes
// at a time (XOR and count trailing zeros); the chain walk follows two
// links at a time (a second array holds each entry's grandparent), takes
// short candidate lengths from one XOR without a branch and, once the best
// is 8 or more, measures only candidates that agree on the word ending at
// the best length. The 3-byte hashes are computed ahead of the parse,
// eight at a time, and the search of a later position is started early by
// prefetching its head entry and first chain entries: on noisy rows the
// parse waits on memory more than it works. Away from a block's ends a
// loop without the end tests runs. The plain algorithm lives on as the
// reference in test_deflate.cpp, which checks bit identity, and a table of
// streams frozen from the first version checks the bytes themselves.
#include "codec/deflate_greedy.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// ---- Limits ----
constexpr uint32_t k_window = k_deflate_window;  // distances stay below this
constexpr uint32_t k_hash_size = 32768;          // 15-bit hash of 3 bytes
constexpr uint32_t k_max_chain = 128;            // candidates examined per search
constexpr uint32_t k_min_match = k_deflate_min_match;
constexpr uint32_t k_max_match = k_deflate_max_match;
constexpr uint32_t k_hash_run = 4096;     // hashes computed ahead at a time
constexpr uint32_t k_prefetch_head = 12;  // a head entry fetched this far ahead
constexpr uint32_t k_prefetch_chain = 4;  // a chain's first entries this far ahead
// How far past a position of the parse its hashes must reach: its longest
// match and the prefetch distance.
constexpr uint32_t k_hash_reach = k_max_match + k_prefetch_head + 1;

using d_sym = codec_lz_sym;

}  // namespace

// ---- Records ----

// The hash chains of one call: positions (offsets in the current block),
// 0 is empty.
struct codec_greedy_chains {
  int32_t head[k_hash_size];  // [hash]: the latest position with that hash
  int32_t prev[k_window];     // [p mod 32768]: the position before p on its chain
  // [p mod 32768]: the entry two links behind p (prev of prev), or 0 where
  // that is certainly outside every later window. Lets the chain walk
  // follow two independent links at a time.
  int32_t prev2[k_window];
};

namespace {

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

// Entered positions only grow, so the prev entry of `old` is still its
// own while old + 32768 > p; past that, `old` is outside every later window.
// The grandparent is loaded always and masked, because a branch on the
// test is mispredicted often. An empty head (old = 0) needs no test of its
// own: position 0 is entered first in every block, with an empty head, so
// prev[0] is 0 until position 32768 takes the slot, and from there on
// 0 + 32768 > p fails.
static inline void d_insert_hash(codec_greedy_chains *ch, uint32_t h, uint32_t p) {
  uint32_t old = (uint32_t)ch->head[h];
  uint32_t grand = (uint32_t)ch->prev[old & (k_window - 1)];
  ch->prev[p & (k_window - 1)] = (int32_t)old;
  ch->prev2[p & (k_window - 1)] = (int32_t)(grand & (0u - (uint32_t)(old + k_window > p)));
  ch->head[h] = (int32_t)p;
}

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

// The hash search: the longest match among at most 128 chain candidates
// above `limit`, the nearest on equal length; *pos = 0 when none reaches 3.
// Needs max >= 16.
//
// While the best is below 8, the first word's XOR gives a candidate's
// length directly, and the best is kept without a branch. From 8 on, a
// candidate can only win when it agrees with s on bytes 0..7 and on the
// word ending at byte `best`; one branch tests both and is almost always
// "no". The walk takes the candidates in chain order, the even ones
// through prev2 from the head and the odd ones through prev2 from the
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

// Keeps (l, c) in f when l is longer, without a branch.
static inline void d_keep_longer(d_finder *f, uint32_t l, uint32_t c) {
  const uint32_t better = 0u - (uint32_t)(l > f->best);
  f->best ^= (f->best ^ l) & better;
  f->pos ^= (f->pos ^ c) & better;
}

// Length of the agreement of two first words that differ, 0..7.
static inline uint32_t d_word_len(uint64_t x) {
  return (uint32_t)__builtin_ctzll(x | 0x8000000000000000ull) >> 3;
}

static inline uint32_t d_longest(const codec_greedy_chains *ch, const uint8_t *blk,
                                 const uint8_t *s, uint32_t cand, uint32_t limit, uint32_t max,
                                 uint32_t *pos) {
  constexpr uint32_t mask = k_window - 1;
  d_finder f = {s, max, 2, 0, d_load64(s), 0};
  uint32_t a = cand;                          // candidates 0, 2, 4, ...
  uint32_t b = (uint32_t)ch->prev[a & mask];  // 1, 3, 5, ...
  uint32_t k = 0;                             // pairs walked
  // Most chains hold 0, 1 or 2 candidates in the window: those two are
  // taken by masks, with one branch on whether the walk goes on, as long
  // as neither agrees on a whole word (then the walk takes them itself).
  // Loads through a candidate out of the window read a stale but harmless
  // entry, masked off.
  const uint32_t va = 0u - (uint32_t)(a > limit);
  const uint32_t vb = va & (0u - (uint32_t)(b > limit));
  const uint64_t xa = d_load64(blk + (a & va)) ^ f.head;
  const uint64_t xb = d_load64(blk + (b & vb)) ^ f.head;
  if (((va & (0u - (uint32_t)(xa == 0))) | (vb & (0u - (uint32_t)(xb == 0)))) == 0) {
    d_keep_longer(&f, d_word_len(xa) & va, a);
    d_keep_longer(&f, d_word_len(xb) & vb, b);
    const uint32_t c = (uint32_t)ch->prev2[a & mask];
    if ((vb & (0u - (uint32_t)(c > limit))) == 0) {
      *pos = f.pos;
      return f.best;
    }
    a = c;
    b = (uint32_t)ch->prev2[b & mask];
    k = 1;
  } else if (a <= limit) {
    *pos = 0;
    return 2;
  }
  for (; k < k_max_chain / 2; k++) {
    uint32_t next_a = (uint32_t)ch->prev2[a & mask];
    // Loaded without a test: when b is out of the window the walk stops
    // before next_b is used.
    uint32_t next_b = (uint32_t)ch->prev2[b & mask];
    if (d_try(&f, blk, a) || b <= limit || d_try(&f, blk, b)) break;
    a = next_a;
    b = next_b;
    if (a <= limit) break;
  }
  *pos = f.pos;
  return f.best;
}

// The same search near the end of a block, byte by byte.
static uint32_t d_longest_tail(const codec_greedy_chains *ch, const uint8_t *blk, const uint8_t *s,
                               uint32_t cand, uint32_t limit, uint32_t max, uint32_t *pos) {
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
    cand = (uint32_t)ch->prev[cand & (k_window - 1)];
  }
  return best;
}

// The hashes of positions from..to-1 (each with 3 bytes in blk[0..n))
// into hv[0..), eight at a time where SSE2 is there; 0 for the positions
// past n - 3, which are never entered.
static void d_hashes(const uint8_t *blk, uint32_t n, uint32_t from, uint32_t to, uint16_t *hv) {
  uint32_t p = from;
  const uint32_t hashed = n >= k_min_match ? (to < n - 2 ? to : n - 2) : from;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i c0 = _mm_set1_epi16(961), c1 = _mm_set1_epi16(31);
  const __m128i m15 = _mm_set1_epi16((short)(k_hash_size - 1));
  // Products and sums wrap in 16 bits; the low 15 are the scalar hash's.
  for (; p + 8 <= hashed; p += 8) {  // loads reach p + 9 < n
    const __m128i x0 = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(blk + p)), zero);
    const __m128i x1 = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(blk + p + 1)), zero);
    const __m128i x2 = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i *)(blk + p + 2)), zero);
    const __m128i h =
        _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(x0, c0), _mm_mullo_epi16(x1, c1)), x2);
    _mm_storeu_si128((__m128i *)(hv + (p - from)), _mm_and_si128(h, m15));
  }
#endif
  for (; p < hashed; p++) hv[p - from] = (uint16_t)d_hash(blk + p);
  for (; p < to; p++) hv[p - from] = 0;
}

// The hashes of one block's parse: hv[p - base] for p in [base, end).
// The bounds are the parse's locals, kept apart from the array so that
// the chains' stores do not make the compiler reload them.
struct d_hash_run {
  uint16_t hv[k_hash_run + k_hash_reach];
};

// Computes the hashes of i.. on, as far as k_hash_run + k_hash_reach.
static inline void d_hash_from(d_hash_run *hr, const uint8_t *blk, uint32_t n, uint32_t i,
                               uint32_t *base, uint32_t *end) {
  *base = i;
  *end = n - i < k_hash_run + k_hash_reach ? n : i + k_hash_run + k_hash_reach;
  d_hashes(blk, n, i, *end, hr->hv);
}

// Starts the loads of a later position's search: its head entry twelve
// positions ahead, and the first chain entries and bytes four ahead. Only
// hints: the entries may change before they are used.
static inline void d_prefetch(const codec_greedy_chains *ch, const uint16_t *hv,
                              const uint8_t *blk) {
  __builtin_prefetch(&ch->head[hv[k_prefetch_head]]);
  const uint32_t a = (uint32_t)ch->head[hv[k_prefetch_chain]];
  __builtin_prefetch(&ch->prev[a & (k_window - 1)]);
  __builtin_prefetch(&ch->prev2[a & (k_window - 1)]);
  __builtin_prefetch(blk + a);
}

// The parse's rules at position i, where at least k_min_match bytes are
// left: appends one symbol, counts it, enters the positions the rule
// enters and returns the next position. `edge` is false only where i >= 4
// and at least k_max_match bytes are left, which lets the fast loop drop
// the tests of the block's ends.
// hv holds the hashes of i and on.
template <bool edge>
static inline uint32_t d_parse_at(codec_greedy_chains *ch, const uint16_t *hv, const uint8_t *blk,
                                  uint32_t n, uint32_t i, d_sym *sym, size_t *ns,
                                  codec_lz_freqs *f) {
  const uint32_t rem = n - i;
  const uint8_t *s = blk + i;
  const uint32_t max = !edge || rem >= k_max_match ? k_max_match : rem;
  uint32_t len, dist;
  bool searched = false;
  if ((!edge || i >= 1) && d_is_run4(s - 1)) {
    len = d_match_len(s, s - 1, 3, max);
    dist = 1;
  } else if ((!edge || (i >= 4 && rem >= 8)) && d_load64(s - 4) == d_load64(s)) {
    len = d_match_len(s, s - 4, 8, max);
    dist = 4;
  } else {
    const uint32_t h = hv[0];
    const uint32_t limit = i >= k_window ? i - k_window : 0;
    uint32_t best_pos = 0;
    const uint32_t cand = (uint32_t)ch->head[h];
    const uint32_t best = !edge || max >= 16
                              ? d_longest(ch, blk, s, cand, limit, max, &best_pos)
                              : d_longest_tail(ch, blk, s, cand, limit, max, &best_pos);
    if (best_pos == 0) {
      sym[(*ns)++] = d_sym{0, s[0]};
      f->lit[s[0]]++;
      d_insert_hash(ch, h, i);
      return i + 1;
    }
    len = best;
    dist = i - best_pos;
    searched = true;
  }
  sym[(*ns)++] = d_sym{(uint16_t)len, (uint16_t)dist};
  f->lit[257 + deflate_len_code.v[len]]++;
  f->dist[deflate_dist_code(dist)]++;
  const uint32_t e = i + len;
  if (searched) {
    const uint32_t stop = e < n - 2 ? e : n - 2;  // positions p with p + 3 <= n
    for (uint32_t p = i; p < stop; p++) d_insert_hash(ch, hv[p - i], p);
  } else {
    d_insert_hash(ch, hv[len - 3], e - 3);
  }
  return e;
}

// Greedy parse of blk[0..n) into sym; returns the number of symbols. The
// positions from 4 to n - 258 take the fast loop, the others the careful
// one; both apply the same rules.
static size_t d_parse(codec_greedy_chains *ch, d_hash_run *hr, const uint8_t *blk, uint32_t n,
                      d_sym *sym, codec_lz_freqs *f) {
  size_t ns = 0;
  uint32_t i = 0, base, end;
  d_hash_from(hr, blk, n, 0, &base, &end);
  while (i < n && i < 4) {
    if (n - i < k_min_match) {
      sym[ns++] = d_sym{0, blk[i]};
      f->lit[blk[i++]]++;
      continue;
    }
    i = d_parse_at<true>(ch, hr->hv + (i - base), blk, n, i, sym, &ns, f);
  }
  // Here the hashes always reach n beyond i + k_hash_reach.
  const uint32_t fast_end = n >= k_max_match + k_hash_reach ? n - k_max_match - k_hash_reach : 0;
  while (i < fast_end) {
    if (i + k_hash_reach > end) d_hash_from(hr, blk, n, i, &base, &end);
    const uint16_t *hv = hr->hv + (i - base);
    d_prefetch(ch, hv, blk);
    i = d_parse_at<false>(ch, hv, blk, n, i, sym, &ns, f);
  }
  while (i < n) {
    if (i + k_hash_reach > end && end < n) d_hash_from(hr, blk, n, i, &base, &end);
    if (n - i < k_min_match) {
      sym[ns++] = d_sym{0, blk[i]};
      f->lit[blk[i++]]++;
      continue;
    }
    i = d_parse_at<true>(ch, hr->hv + (i - base), blk, n, i, sym, &ns, f);
  }
  return ns;
}

}  // namespace

codec_greedy_chains *codec_greedy_chains_new(void) {
  // Zeroed: prev and prev2 hold no stale position outside the block.
  return static_cast<codec_greedy_chains *>(std::calloc(1, sizeof(codec_greedy_chains)));
}

void codec_greedy_chains_free(codec_greedy_chains *ch) { std::free(ch); }

size_t codec_greedy_parse(codec_greedy_chains *ch, const uint8_t *blk, uint32_t n,
                          codec_lz_sym *sym, codec_lz_freqs *f) {
  // Fresh chains: a block refers to nothing before it. prev needs no
  // clearing: a walk only reads the entries of positions it was handed by
  // head or prev, all entered in this block.
  std::memset(ch->head, 0, sizeof ch->head);
  d_hash_run hr;
  return d_parse(ch, &hr, blk, n, sym, f);
}
