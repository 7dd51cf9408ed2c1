// bitjoin: appends one bit string to another at any bit offset, as the
// block-parallel deflater joins the parts that threads coded apart.
#ifndef QUARROW_CODEC_BITJOIN_H
#define QUARROW_CODEC_BITJOIN_H

#include <cstddef>
#include <cstdint>

// Bit strings are stored as DEFLATE sends them: bit k is bit k % 8 of byte
// k / 8. Writes the first src_bits bits of src after the first dst_bits bits
// of dst. dst must have room for (dst_bits + src_bits + 7) / 8 bytes; no byte
// past that is written. The first dst_bits bits of dst stay as they are, the
// bits of the last byte above the new end become 0, and src bits beyond
// src_bits are ignored; (src_bits + 7) / 8 bytes of src are read. src and dst
// must not overlap. Uses no heap memory and no writable static storage.
void codec_bits_append(uint8_t *dst, uint64_t dst_bits, const uint8_t *src, uint64_t src_bits);

#endif
