// aes: the AES block cipher (FIPS 197) with 128-, 192- and 256-bit keys,
// and the CBC mode (SP 800-38A) the /AESV2 and /AESV3 crypt filter methods
// use. The AES instructions do the work where the processor has them, the
// table code elsewhere; both give the same bytes.
#ifndef QUARROW_CODEC_AES_H
#define QUARROW_CODEC_AES_H

#include <cstddef>
#include <cstdint>

constexpr size_t codec_aes_block = 16;  // bytes in a block, an IV and a pad's most

// Expanded key. Round keys are words whose byte 0 is the lowest, as the
// bytes lie in memory on a little-endian machine.
struct codec_aes_key {
  uint32_t ek[60];  // encryption round keys, four words a round
  uint32_t dk[60];  // decryption round keys of the equivalent inverse cipher, in use order
  int32_t rounds;   // 10, 12 or 14 for keys of 16, 24 or 32 bytes
  int32_t use_ni;   // 1 when the AES instructions do the work
};

// 1 when this processor has the AES instructions and the library was built
// with the code that uses them, else 0.
int codec_aes_has_ni(void);

// Expands key[0..key_len) for both directions, with the AES instructions
// when the processor has them. Returns 0, or -1 (k untouched) when key_len
// is not 16, 24 or 32.
int codec_aes_init(codec_aes_key *k, const uint8_t *key, size_t key_len);
// The same, always with the table code (tests and benchmarks compare the
// two).
int codec_aes_init_portable(codec_aes_key *k, const uint8_t *key, size_t key_len);

// One block; out may equal in.
void codec_aes_encrypt_block(const codec_aes_key *k, const uint8_t in[16], uint8_t out[16]);
void codec_aes_decrypt_block(const codec_aes_key *k, const uint8_t in[16], uint8_t out[16]);

// CBC over in[0..n) into out[0..n), chained from iv, which is left holding
// the last ciphertext block so that a later call continues the chain. No
// padding is added or removed. out may equal in, or lie before it in the
// same buffer (decryption reads each block before it writes over it); other
// overlaps are not allowed. Returns 0, or -1 with nothing written when n is
// not a multiple of 16. in and out may be null when n is 0.
int codec_aes_cbc_encrypt(const codec_aes_key *k, uint8_t iv[16], const uint8_t *in, size_t n,
                          uint8_t *out);
int codec_aes_cbc_decrypt(const codec_aes_key *k, uint8_t iv[16], const uint8_t *in, size_t n,
                          uint8_t *out);

// CBC decryption of data[0..len) laid out as a 16-byte IV followed by the
// ciphertext, with PKCS#7 padding removed. Writes the plaintext to out,
// which must hold len bytes (at most len - 16 are written) and may equal
// data; stores its length in *out_len. Returns 0 for well-formed data, or
// 1 when the data had to be taken as it is:
//   - shorter than 16 bytes (no whole IV): empty output;
//   - a ciphertext whose length is not a multiple of 16: the trailing
//     partial block is dropped;
//   - no ciphertext block after the IV: empty output;
//   - a last byte outside 1..16, or pad bytes that are not all equal to it:
//     nothing is removed, the plaintext is kept whole.
int codec_aes_cbc_decrypt_prefixed(const codec_aes_key *k, const uint8_t *data, size_t len,
                                   uint8_t *out, size_t *out_len);

#endif
