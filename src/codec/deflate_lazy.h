// deflate_lazy: the deflater's parse tuned for size at speed (lazy matching
// over short 4-byte hash chains), for filtered image rows.
#ifndef QUARROW_CODEC_DEFLATE_LAZY_H
#define QUARROW_CODEC_DEFLATE_LAZY_H

#include <cstddef>
#include <cstdint>

// One parsed symbol: a literal (length 0, value = byte) or a match (length
// 3..258, value = distance 1..32767). The deflater's own symbol record.
struct codec_lz_sym {
  uint16_t length;
  uint16_t value;
};

// The hash chains of one parse, the caller's to keep between blocks (each
// block starts them afresh).
struct codec_lz_chains;

// New chains (malloc'd), or null when memory runs out; release with
// codec_lz_chains_free (null is ignored).
codec_lz_chains *codec_lz_chains_new(void);
void codec_lz_chains_free(codec_lz_chains *ch);

// Parses blk[0..n) into sym (room for n symbols) with lazy matching: no
// match reaches before blk, and the symbols depend on blk[0..n) alone.
// Returns the number of symbols.
size_t codec_lz_parse(codec_lz_chains *ch, const uint8_t *blk, uint32_t n, codec_lz_sym *sym);

#endif
