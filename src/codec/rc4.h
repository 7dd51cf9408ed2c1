// rc4: the RC4 stream cipher, the /V2 crypt filter method and the cipher of
// /V 1 and 2 files. Encryption and decryption are the same operation.
#ifndef QUARROW_CODEC_RC4_H
#define QUARROW_CODEC_RC4_H

#include <cstddef>
#include <cstdint>

// Longest key accepted, in bytes (PDF files use 5 to 16).
constexpr size_t codec_rc4_max_key = 32;

// Keystream state: the permutation and its two indexes.
struct codec_rc4_ctx {
  uint8_t s[256];
  uint8_t i, j;
};

// Schedules key[0..key_len). Returns 0, or -1 (state untouched) when
// key_len is 0 or above codec_rc4_max_key.
int codec_rc4_init(codec_rc4_ctx *c, const uint8_t *key, size_t key_len);
// XORs the next n keystream bytes into in[0..n), writing out[0..n); out may
// equal in. in and out may be null when n is 0.
void codec_rc4_crypt(codec_rc4_ctx *c, const uint8_t *in, size_t n, uint8_t *out);

// Both steps in one call: in[0..n) under the key from its start into
// out[0..n) (out may equal in); the state is wiped (codec_wipe) after. Returns 0, or -1 with out
// untouched when the key length is outside 1..codec_rc4_max_key.
int codec_rc4(const uint8_t *key, size_t key_len, const uint8_t *in, size_t n, uint8_t *out);

#endif
