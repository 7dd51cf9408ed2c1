// md5: the MD5 message digest (RFC 1321), which the standard security
// handler of revisions 2 to 4 uses for its keys.
#ifndef QUARROW_CODEC_MD5_H
#define QUARROW_CODEC_MD5_H

#include <cstddef>
#include <cstdint>

// Running state of one digest: set up by codec_md5_init, fed by
// codec_md5_update, read once by codec_md5_final.
struct codec_md5_ctx {
  uint32_t h[4];    // chaining value
  uint64_t len;     // bytes fed so far
  uint8_t buf[64];  // the partial block, len % 64 bytes of it used
};

void codec_md5_init(codec_md5_ctx *c);
// Feeds p[0..n). p may be null when n is 0.
void codec_md5_update(codec_md5_ctx *c, const uint8_t *p, size_t n);
// Writes the 16-byte digest and wipes the context (codec_wipe: it held what
// was fed); the context must be set up again before reuse.
void codec_md5_final(codec_md5_ctx *c, uint8_t out[16]);

// The digest of p[0..n) in one call. p may be null when n is 0; out may
// overlap p (the input is read before the digest is written).
void codec_md5(const uint8_t *p, size_t n, uint8_t out[16]);

#endif
