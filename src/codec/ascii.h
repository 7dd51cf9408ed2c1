// ascii: the decoders of PDF's two ASCII filters, ASCIIHexDecode and
// ASCII85Decode.
#ifndef QUARROW_CODEC_ASCII_H
#define QUARROW_CODEC_ASCII_H

#include <cstdint>

// Decodes hex digits (either case) from src[0..len) up to the first '>' or
// the end; other bytes (white space, strays) are skipped, and an odd last
// digit is the high nibble of a last byte. Returns a new malloc'd buffer
// (release with free) whose first *out_len bytes are the result, or null,
// leaving *out_len untouched, when memory runs out.
uint8_t *codec_hex_decode(const uint8_t *src, uint64_t len, uint64_t *out_len);

// The same decoding into a caller's buffer, for callers with their own rule
// for an odd last digit: stores at most cap bytes in out (later pairs are
// read and dropped) and returns the number stored. *odd_digit receives the
// value (0..15) of an unpaired last digit, or -1 when the digits pair up.
// out may be null when cap is 0.
uint64_t codec_hex_decode_into(const uint8_t *src, uint64_t len, uint8_t *out, uint64_t cap,
                               int *odd_digit);

// Decodes base-85 groups from src[0..len) up to "~>" or the end: each five
// digits '!'..'u' give four bytes (the group value wraps modulo 2^32), 'z'
// between groups gives four zero bytes, white space and other bytes
// (a lone '~', a 'z' inside a group) are skipped, and a last group of n (2
// to 4) digits, padded with 'u', gives n - 1 bytes (a single digit none).
// Returns a new malloc'd buffer (release with free) whose first *out_len
// bytes are the result, or null, leaving *out_len untouched, when memory
// runs out.
uint8_t *codec_a85_decode(const uint8_t *src, uint64_t len, uint64_t *out_len);

#endif
