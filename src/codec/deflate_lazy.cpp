// deflate_lazy: the size-tuned LZ77 parse of one deflate block.
//
// Algorithm: lazy matching as zlib's middle levels do it. Every position
// goes into a hash chain of the 4 bytes there, so candidates mostly share
// them and matches are 4 bytes or more (a 3-byte match rarely pays on image
// rows). At each position the longest match among at most k_lz_chain
// candidates is found (a quarter of that when the match held from the
// previous position is already k_lz_good long); when the previous
// position's match is at least as long it is taken, else the previous byte
// goes out as a literal and the new match waits one step in turn. A match
// of k_lz_lazy or more is taken without looking one ahead. The chain
// adapts: after k_lz_misses searches in a row without a match of k_lz_long
// bytes (the filtered rows of a photograph, where long walks find only
// short matches) it shrinks to k_lz_chain_short until a long match is
// found again (flat areas, repeated glyphs, where the long walk pays), so
// that photographs are parsed about as fast as by the greedy parse (a
// short chain of 32, or 3-byte matches, made plots 1.6% smaller and
// photographs 2.5 times slower). The state is the block's own; the
// deflater hands this parse blocks of 256 KiB, four of the greedy
// parse's, so that more rows reach a full window back. Chains start empty with each block,
// so a block's symbols depend on its own bytes alone (the threaded
// deflater relies on that for the same bytes on any thread count).
//
// Format corners relied on: a match is 3..258 bytes at distance 1..32768;
// here distances stay below 32768, so a chain's slot (position mod 32768)
// still belongs to the candidate it is read for.
#include "codec/deflate_lazy.h"

#include <cstdlib>
#include <cstring>

#include "codec/deflate_constants.h"

namespace {

// ---- Limits ----
constexpr uint32_t k_lz_window = k_deflate_window;  // distances stay below this
constexpr uint32_t k_lz_hash_size = 65536;          // 16-bit hash of 4 bytes
constexpr uint32_t k_lz_chain = 256;                // candidates per search
constexpr uint32_t k_lz_chain_short = 8;  // ... after k_lz_misses searches without a long match
constexpr uint32_t k_lz_long = 16;        // a match this long keeps the long chain
constexpr uint32_t k_lz_misses = 8;
constexpr uint32_t k_lz_good = 8;   // a held match this long: a quarter of them
constexpr uint32_t k_lz_lazy = 32;  // a match this long is taken at once
constexpr uint32_t k_lz_min = k_deflate_min_match;
constexpr uint32_t k_lz_hashed = 4;  // bytes a chain's hash covers: matches start at 4
constexpr uint32_t k_lz_max = k_deflate_max_match;
constexpr uint32_t k_lz_repeat = 4;  // a match this near is a run or a repeated pixel

uint64_t lz_load64(const uint8_t *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

uint32_t lz_load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// A hash of the 4 bytes at p: chains of candidates that mostly share them,
// so that few candidates are looked at in vain.
uint32_t lz_hash(const uint8_t *p) { return (lz_load32(p) * 2654435761u) >> (32 - 16); }

// Bytes from `start` on where s and m agree, up to max.
uint32_t lz_match_len(const uint8_t *s, const uint8_t *m, uint32_t start, uint32_t max) {
  uint32_t len = start;
  while (len + 8 <= max) {
    uint64_t x = lz_load64(s + len) ^ lz_load64(m + len);
    if (x != 0) return len + ((uint32_t)__builtin_ctzll(x) >> 3);
    len += 8;
  }
  while (len < max && s[len] == m[len]) len++;
  return len;
}

}  // namespace

// head[hash]: the latest position with that hash, -1 for none;
// prev[p mod 32768]: the position before p on its chain, -1 for none.
struct codec_lz_chains {
  int32_t head[k_lz_hash_size];
  int32_t prev[k_lz_window];
};

codec_lz_chains *codec_lz_chains_new(void) {
  return static_cast<codec_lz_chains *>(std::malloc(sizeof(codec_lz_chains)));
}

void codec_lz_chains_free(codec_lz_chains *ch) { std::free(ch); }

namespace {

// Enters position p (p + 4 <= n) and returns the chain's previous head.
int32_t lz_insert(codec_lz_chains *ch, const uint8_t *blk, uint32_t p) {
  const uint32_t h = lz_hash(blk + p);
  const int32_t old = ch->head[h];
  ch->prev[p & (k_lz_window - 1)] = old;
  ch->head[h] = (int32_t)p;
  return old;
}

// The longest match for position i among the chain from cand, longer than
// `floor` (at least 2): its length (floor when none is longer) and *dist.
uint32_t lz_longest(const codec_lz_chains *ch, const uint8_t *blk, uint32_t i, int32_t cand,
                    uint32_t max, uint32_t floor, uint32_t chain, uint32_t *dist) {
  const uint8_t *s = blk + i;
  const int64_t limit = (int64_t)i - (int64_t)k_lz_window;  // candidates above this
  uint32_t best = floor < 3 ? 3 : floor;                    // a candidate must agree on 4 bytes
  uint32_t found = floor;
  if (best >= max) return floor;
  while (cand > limit && cand >= 0 && chain-- > 0) {
    const uint8_t *m = blk + cand;
    if (m[best] == s[best] && lz_load32(m) == lz_load32(s)) {
      const uint32_t l = lz_match_len(s, m, 4, max);
      if (l > best) {
        best = found = l;
        *dist = i - (uint32_t)cand;
        if (l >= max) break;
      }
    }
    cand = ch->prev[(uint32_t)cand & (k_lz_window - 1)];
  }
  return found;
}

}  // namespace

size_t codec_lz_parse(codec_lz_chains *ch, const uint8_t *blk, uint32_t n, codec_lz_sym *sym) {
  std::memset(ch->head, 0xFF, sizeof ch->head);  // every chain empty (-1)
  size_t ns = 0;
  uint32_t held_len = 0, held_dist = 0;  // the match of position i - 1 (held_len 0: a literal)
  bool held = false;                     // position i - 1 waits for its decision
  uint32_t misses = 0;                   // searches in a row that found nothing
  uint32_t i = 0;
  while (i < n) {
    const uint32_t rem = n - i;
    uint32_t len = 0, dist = 0;
    if (rem >= k_lz_hashed) {
      const int32_t cand = lz_insert(ch, blk, i);
      const uint32_t max = rem < k_lz_max ? rem : k_lz_max;
      if (!(held && held_len >= k_lz_lazy)) {
        uint32_t chain = misses >= k_lz_misses ? k_lz_chain_short : k_lz_chain;
        if (held && held_len >= k_lz_good) chain = chain / 4 ? chain / 4 : 1;
        const uint32_t floor = held && held_len > 2 ? held_len : 2;
        uint32_t l = lz_longest(ch, blk, i, cand, max, floor, chain, &dist);
        if (l > floor) len = l;
        misses = (l > 2 && l >= k_lz_long) ? 0 : misses + 1;
      }
    }
    if (held && held_len >= k_lz_min && len <= held_len) {
      // The held match wins: it covers i - 1 .. i - 1 + held_len - 1;
      // position i is entered already, the rest are entered now.
      sym[ns++] = codec_lz_sym{(uint16_t)held_len, (uint16_t)held_dist};
      const uint32_t end = i - 1 + held_len;
      const uint32_t stop = n >= k_lz_hashed ? n - k_lz_hashed + 1 : 0;  // positions p + 4 <= n
      // Inside a run or a repeated pixel only the last positions go in:
      // they stand for the rest, whose entries would crowd every other
      // candidate out of their chain.
      uint32_t from = i + 1;
      if (held_dist <= k_lz_repeat && end > from + k_lz_repeat) from = end - k_lz_repeat;
      for (uint32_t p = from; p < end && p < stop; p++) lz_insert(ch, blk, p);
      i = end;
      held = false;
      continue;
    }
    if (held) sym[ns++] = codec_lz_sym{0, blk[i - 1]};
    held = true;
    held_len = len;
    held_dist = dist;
    i++;
  }
  // The last position had fewer than 3 bytes left: a literal.
  if (held) sym[ns++] = codec_lz_sym{0, blk[n - 1]};
  return ns;
}
