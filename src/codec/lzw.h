// lzw: the decoder of PDF's LZWDecode filter (early change 1).
#ifndef QUARROW_LZW_H
#define QUARROW_LZW_H

#include <cstdint>

// Decodes the LZW data src[0..src_len) into out[0..cap). Codes are 9 to 12
// bits wide, most significant bit first; 256 clears the dictionary, 257 ends
// the data. Returns 0 when decoding stops at the end-of-data code or at the
// end of the input (a trailing partial code is dropped), storing the number
// of bytes written in *out_len unless out_len is null. Returns -1, leaving
// *out_len untouched, when the output would exceed cap or the data holds a
// code that no encoder can produce (a code above the next free code, or a
// code other than a single byte right after the start or a clear code); out
// may then hold partial output. Uses no heap memory and no static storage.
int lzw_decompress(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                   uint64_t *out_len);

#endif
