// MD5 as RFC 1321 lays it out (per-step shifts and sine constants, four
// rounds), RC4 in its textbook form, and the RC4 key algorithms of the
// standard security handler: the file key from the padded user password,
// /O and /ID; /O from the owner password; /U from the file key.
#include "pdfcrypt.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace pdfw {

namespace {

const uint8_t k_pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                           0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                           0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

uint32_t rotl(uint32_t x, int s) { return (x << s) | (x >> (32 - s)); }

std::string padded(const std::string &pw) {
  std::string s = pw.substr(0, 32);
  return s + std::string(reinterpret_cast<const char *>(k_pad), 32 - s.size());
}

std::string xored(const std::string &key, int x) {
  std::string k = key;
  for (char &c : k) c = char(uint8_t(c) ^ x);
  return k;
}

}  // namespace

std::string md5(const std::string &data) {
  static const int shift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  uint32_t t[64];
  for (int i = 0; i < 64; i++) t[i] = uint32_t(std::fabs(std::sin(double(i + 1))) * 4294967296.0);
  std::string m = data + '\x80';
  while (m.size() % 64 != 56) m += '\0';
  uint64_t bits = uint64_t(data.size()) * 8;
  for (int i = 0; i < 8; i++) m += char(bits >> (8 * i));
  uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (size_t off = 0; off < m.size(); off += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; i++) {
      const uint8_t *b = reinterpret_cast<const uint8_t *>(m.data() + off + 4 * i);
      x[i] = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; i++) {
      uint32_t f;
      int g;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      uint32_t next = b + rotl(a + f + t[i] + x[g], shift[i]);
      a = d;
      d = c;
      c = b;
      b = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  std::string out;
  for (uint32_t w : h)
    for (int i = 0; i < 4; i++) out += char(w >> (8 * i));
  return out;
}

std::string rc4(const std::string &key, const std::string &data) {
  uint8_t s[256];
  for (int i = 0; i < 256; i++) s[i] = uint8_t(i);
  for (int i = 0, j = 0; i < 256; i++) {
    j = (j + s[i] + uint8_t(key[size_t(i) % key.size()])) & 255;
    std::swap(s[i], s[j]);
  }
  std::string out = data;
  for (size_t k = 0, i = 0, j = 0; k < out.size(); k++) {
    i = (i + 1) & 255;
    j = (j + s[i]) & 255;
    std::swap(s[i], s[j]);
    out[k] = char(uint8_t(out[k]) ^ s[(s[i] + s[j]) & 255]);
  }
  return out;
}

void rc4_setup(rc4_handler *h) {
  const size_t n = h->r == 2 ? 5 : size_t(h->bits / 8);
  // /O: the padded user password under the owner password's key.
  std::string ok = md5(padded(h->owner.empty() ? h->user : h->owner));
  if (h->r >= 3)
    for (int i = 0; i < 50; i++) ok = md5(h->full_rehash ? ok : ok.substr(0, n));
  ok = ok.substr(0, n);
  h->o = rc4(ok, padded(h->user));
  if (h->r >= 3)
    for (int x = 1; x <= 19; x++) h->o = rc4(xored(ok, x), h->o);
  // The file key: MD5 of the padded user password, /O, /P and /ID.
  std::string pb;
  for (int i = 0; i < 4; i++) pb += char(uint32_t(h->p) >> (8 * i));
  std::string k = md5(padded(h->user) + h->o + pb + h->id0);
  if (h->r >= 3)
    for (int i = 0; i < 50; i++) k = md5(k.substr(0, n));
  h->key = k.substr(0, n);
  // /U: the padding under the key (revision 2), or MD5 of the padding and
  // /ID under twenty keys, then 16 bytes of anything.
  if (h->r == 2) {
    h->u = rc4(h->key, std::string(reinterpret_cast<const char *>(k_pad), 32));
  } else {
    std::string u = md5(std::string(reinterpret_cast<const char *>(k_pad), 32) + h->id0);
    for (int x = 0; x <= 19; x++) u = rc4(xored(h->key, x), u);
    h->u = u + std::string(16, '\x5a');
  }
}

std::string rc4_object(const rc4_handler &h, long num, long gen, const std::string &data) {
  std::string tail;
  for (int i = 0; i < 3; i++) tail += char(num >> (8 * i));
  for (int i = 0; i < 2; i++) tail += char(gen >> (8 * i));
  std::string k = md5(h.key + tail);
  return rc4(k.substr(0, std::min<size_t>(h.key.size() + 5, 16)), data);
}

}  // namespace pdfw
