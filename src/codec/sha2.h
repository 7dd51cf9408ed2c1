// sha2: the SHA-256, SHA-384 and SHA-512 message digests (FIPS 180-4),
// which the standard security handler of revisions 5 and 6 uses for its
// keys.
#ifndef QUARROW_CODEC_SHA2_H
#define QUARROW_CODEC_SHA2_H

#include <cstddef>
#include <cstdint>

// Running state of one SHA-256 digest.
struct codec_sha256_ctx {
  uint32_t h[8];    // chaining value
  uint64_t len;     // bytes fed so far
  uint8_t buf[64];  // the partial block, len % 64 bytes of it used
};

// Running state of one SHA-512 or SHA-384 digest (the same function with
// other initial values and a shorter output).
struct codec_sha512_ctx {
  uint64_t h[8];     // chaining value
  uint64_t len;      // bytes fed so far
  uint8_t buf[128];  // the partial block, len % 128 bytes of it used
};

// Each family: init sets up, update feeds p[0..n) (p may be null when n is
// 0), final writes the digest once and wipes the context (codec_wipe: it
// held what was fed); the context must be set up again before reuse. The one-call forms digest
// p[0..n); their out may overlap p (the input is read before the digest is written).
void codec_sha256_init(codec_sha256_ctx *c);
void codec_sha256_update(codec_sha256_ctx *c, const uint8_t *p, size_t n);
void codec_sha256_final(codec_sha256_ctx *c, uint8_t out[32]);
void codec_sha256(const uint8_t *p, size_t n, uint8_t out[32]);

void codec_sha384_init(codec_sha512_ctx *c);
void codec_sha384_update(codec_sha512_ctx *c, const uint8_t *p, size_t n);
void codec_sha384_final(codec_sha512_ctx *c, uint8_t out[48]);
void codec_sha384(const uint8_t *p, size_t n, uint8_t out[48]);

void codec_sha512_init(codec_sha512_ctx *c);
void codec_sha512_update(codec_sha512_ctx *c, const uint8_t *p, size_t n);
void codec_sha512_final(codec_sha512_ctx *c, uint8_t out[64]);
void codec_sha512(const uint8_t *p, size_t n, uint8_t out[64]);

#endif
