// deflate: the zlib-stream encoder behind the PNG encoder.
#ifndef QUARROW_CODEC_DEFLATE_H
#define QUARROW_CODEC_DEFLATE_H

#include <cstddef>
#include <cstdint>

// Compresses in[0..in_len) into a new zlib stream (header 78 01, Adler-32
// trailer). On success *out owns a malloc'd buffer (release with free) whose
// first *out_len bytes are the stream; returns 0. Returns -1, leaving *out
// and *out_len unchanged, when memory runs out or an argument is null (in
// may be null when in_len is 0). Uses no writable static storage: calls may
// run on several threads at once.
int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len);

#endif
