// checksum: the two check values of the codecs, Adler-32 (zlib trailer) and
// CRC-32 (PNG chunks).
#ifndef QUARROW_CODEC_CHECKSUM_H
#define QUARROW_CODEC_CHECKSUM_H

#include <cstddef>
#include <cstdint>

// Adler-32 of p[0..n) continued from adler: start with 1, and feed the
// result of one call to the next to checksum data in pieces. p may be null
// when n is 0.
uint32_t codec_adler32(uint32_t adler, const uint8_t *p, size_t n);

// Adler-32 of the concatenation A B from adler1 = Adler-32 of A and
// adler2 = Adler-32 of B (each started with 1) and len2 = the length of B,
// without the bytes: so that pieces checksummed apart, on several threads,
// give the checksum of the whole. Halves above 65520 count modulo 65521;
// the result is reduced.
uint32_t codec_adler32_combine(uint32_t adler1, uint32_t adler2, uint64_t len2);

// CRC-32 (reflected polynomial 0xEDB88320, register inverted before and
// after) of p[0..n) continued from crc: start with 0, and feed the result of
// one call to the next to checksum data in pieces. p may be null when n is 0.
// Long inputs are folded with carry-less multiplies where the processor
// has them (asked on each call), with the same result.
uint32_t codec_crc32(uint32_t crc, const uint8_t *p, size_t n);

// codec_crc32 by the tables alone, on any processor: for the tests, which
// check the folded result against it.
uint32_t codec_crc32_portable(uint32_t crc, const uint8_t *p, size_t n);

#endif
