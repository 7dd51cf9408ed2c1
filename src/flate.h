// flate: the zlib-stream codec behind the PNG encoder and decoder.
#ifndef QUARROW_FLATE_H
#define QUARROW_FLATE_H

#include <cstddef>
#include <cstdint>

// Compresses in[0..in_len) into a new zlib stream (header 78 01, Adler-32
// trailer). On success *out owns a malloc'd buffer (release with free) whose
// first *out_len bytes are the stream; returns 0. Returns -1, leaving *out
// and *out_len unchanged, when memory runs out.
int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len);

// Decodes raw DEFLATE data (no zlib header) into out[0..out_cap). Returns
// the number of bytes written once the final block is decoded, or -1.
int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap);

#endif
