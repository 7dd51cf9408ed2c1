// ascii: ASCIIHexDecode and ASCII85Decode.
//
// Algorithm: one pass over the text. Hex: digits pair up into bytes. Base
// 85: digits add up into a 32-bit group, the first digit worth 85^4; each
// complete group is written as four bytes, most significant first.
//
// Format corners relied on:
// - Hex data ends at '>'; an odd final digit counts as followed by 0.
// - Base-85 data ends at "~>"; 'z' stands for a group of four zero bytes
//   and is only valid between groups. A final partial group of n digits is
//   completed with 'u' (84) digits and gives its first n - 1 bytes.
// - Both filters skip white space; stray bytes are skipped too rather than
//   failing the stream.
#include "codec/ascii.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"

namespace {

// Room reserved beyond the input length for the base-85 output; 'z' groups
// can still make it grow.
constexpr uint64_t k_a85_reserve = 16;

// [position within a five-digit group 0..4]: the digit's weight
constexpr uint32_t k_pow85[5] = {85u * 85 * 85 * 85, 85u * 85 * 85, 85u * 85, 85u, 1u};

int hex_val(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_ascii_ws(uint8_t c) {  // the six ASCII white-space bytes
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

uint64_t codec_hex_decode_into(const uint8_t *src, uint64_t len, uint8_t *out, uint64_t cap,
                               int *odd_digit) {
  uint64_t n = 0;
  int hi = -1;
  for (uint64_t i = 0; i < len && src[i] != '>'; i++) {
    int v = hex_val(src[i]);
    if (v < 0) continue;  // white space and stray bytes
    if (hi < 0) {
      hi = v;
    } else {
      if (n < cap) out[n++] = uint8_t(hi << 4 | v);
      hi = -1;
    }
  }
  *odd_digit = hi;
  return n;
}

uint8_t *codec_hex_decode(const uint8_t *src, uint64_t len, uint64_t *out_len) {
  if (len / 2 + 2 > SIZE_MAX) return nullptr;
  uint8_t *out = static_cast<uint8_t *>(malloc(size_t(len / 2 + 2)));
  if (!out) return nullptr;
  int odd = -1;
  uint64_t n = codec_hex_decode_into(src, len, out, len / 2 + 2, &odd);
  if (odd >= 0) out[n++] = uint8_t(odd << 4);
  *out_len = n;
  return out;
}

uint8_t *codec_a85_decode(const uint8_t *src, uint64_t len, uint64_t *out_len) {
  if (len > SIZE_MAX - k_a85_reserve) return nullptr;
  size_t cap = size_t(len + k_a85_reserve);
  uint8_t *out = static_cast<uint8_t *>(malloc(cap));
  if (!out) return nullptr;
  size_t n = 0;
  uint32_t group = 0;  // wraps modulo 2^32, as the format's "uuuuu" does
  int digits = 0;
  for (uint64_t i = 0; i < len; i++) {
    uint8_t c = src[i];
    if (c == '~') {
      if (i + 1 < len && src[i + 1] == '>') break;
      continue;
    }
    if (is_ascii_ws(c)) continue;
    if (c == 'z') {
      if (digits != 0) continue;
      if (!codec_grow(&out, &cap, n + 4, cap)) {
        free(out);
        return nullptr;
      }
      memset(out + n, 0, 4);
      n += 4;
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group += uint32_t(c - 33) * k_pow85[digits];
    if (++digits == 5) {
      if (!codec_grow(&out, &cap, n + 4, cap)) {
        free(out);
        return nullptr;
      }
      out[n++] = uint8_t(group >> 24);
      out[n++] = uint8_t(group >> 16);
      out[n++] = uint8_t(group >> 8);
      out[n++] = uint8_t(group);
      group = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    for (int k = digits; k < 5; k++) group += 84u * k_pow85[k];
    if (!codec_grow(&out, &cap, n + 4, cap)) {
      free(out);
      return nullptr;
    }
    for (int k = 0; k < digits - 1; k++) out[n++] = uint8_t(group >> (24 - 8 * k));
  }
  *out_len = n;
  return out;
}
