// runlength: the decoder of PDF's RunLengthDecode filter.
#ifndef QUARROW_RUNLENGTH_H
#define QUARROW_RUNLENGTH_H

#include <cstdint>

// Decodes the run-length data src[0..src_len) into out[0..cap). A length
// byte n of 0..127 is followed by n + 1 bytes copied as they are; 129..255
// by one byte repeated 257 - n times; 128 ends the data (bytes after it are
// not read). Data may also end without 128, and a run cut short by the end
// of the input gives what is there: the bytes of a literal run present, and
// nothing for a repeat run without its byte. Returns 0, storing the number of
// bytes written in *out_len unless out_len is null; returns -1, leaving
// *out_len untouched, when the output would exceed cap (out then holds the
// runs that fitted whole) or src or out is null with src_len above 0. Uses
// no heap memory and no writable static storage.
int codec_rle_decode(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                     uint64_t *out_len);

// The number of bytes codec_rle_decode writes for src[0..src_len), found
// from the length bytes alone (UINT64_MAX if it would not fit in 64 bits, 0
// for a null src).
uint64_t codec_rle_decoded_size(const uint8_t *src, uint64_t src_len);

#endif
