// deflate_greedy: the deflater's greedy parse over 3-byte hash chains, the
// one the RGBA mode's streams are made of.
#ifndef QUARROW_CODEC_DEFLATE_GREEDY_H
#define QUARROW_CODEC_DEFLATE_GREEDY_H

#include <cstddef>
#include <cstdint>

#include "codec/deflate_constants.h"
#include "codec/deflate_lazy.h"

// The hash chains of one parse, the caller's to keep between blocks (each
// block starts them afresh).
struct codec_greedy_chains;

// New chains (malloc'd), or null when memory runs out; release with
// codec_greedy_chains_free (null is ignored).
codec_greedy_chains *codec_greedy_chains_new(void);
void codec_greedy_chains_free(codec_greedy_chains *ch);

// A block's symbol counts: literal/length and distance symbols.
struct codec_lz_freqs {
  uint32_t lit[k_deflate_lit_codes];
  uint32_t dist[k_deflate_dist_codes];
};

// Parses blk[0..n) into sym (room for n symbols) greedily, adding each
// symbol to f: no match reaches before blk, and the symbols depend on
// blk[0..n) alone. Returns the number of symbols.
size_t codec_greedy_parse(codec_greedy_chains *ch, const uint8_t *blk, uint32_t n,
                          codec_lz_sym *sym, codec_lz_freqs *f);

#endif
