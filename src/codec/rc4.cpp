// rc4: the key schedule swaps each entry of the identity permutation with
// one chosen by the running sum of entries and key bytes; each keystream
// byte then advances i, adds s[i] to j, swaps the two and outputs
// s[s[i] + s[j]]. Indexes wrap at 256 by being bytes.
#include "codec/rc4.h"

#include "codec/wipe.h"

int codec_rc4_init(codec_rc4_ctx *c, const uint8_t *key, size_t key_len) {
  if (key_len == 0 || key_len > codec_rc4_max_key) return -1;
  for (int k = 0; k < 256; k++) c->s[k] = uint8_t(k);
  uint8_t j = 0;
  for (size_t k = 0; k < 256; k++) {
    j = uint8_t(j + c->s[k] + key[k % key_len]);
    uint8_t t = c->s[k];
    c->s[k] = c->s[j];
    c->s[j] = t;
  }
  c->i = 0;
  c->j = 0;
  return 0;
}

void codec_rc4_crypt(codec_rc4_ctx *c, const uint8_t *in, size_t n, uint8_t *out) {
  uint8_t *s = c->s;
  uint8_t i = c->i, j = c->j;
  for (size_t k = 0; k < n; k++) {
    i = uint8_t(i + 1);
    uint8_t si = s[i];
    j = uint8_t(j + si);
    uint8_t sj = s[j];
    s[i] = sj;
    s[j] = si;
    out[k] = in[k] ^ s[uint8_t(si + sj)];
  }
  c->i = i;
  c->j = j;
}

int codec_rc4(const uint8_t *key, size_t key_len, const uint8_t *in, size_t n, uint8_t *out) {
  codec_rc4_ctx c;
  if (codec_rc4_init(&c, key, key_len) != 0) return -1;
  codec_rc4_crypt(&c, in, n, out);
  codec_wipe(&c, sizeof c);  // the permutation follows from the key
  return 0;
}
