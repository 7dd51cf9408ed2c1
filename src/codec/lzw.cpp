// lzw: decodes data compressed with PDF's LZWDecode filter.
//
// Algorithm: codes of 9 to 12 bits are read most significant bit first. The
// dictionary starts with the 256 single bytes; 256 is the clear code and 257
// the end-of-data code. Every code after the first (since the start or a
// clear code) adds one entry: the previous code's string followed by the
// first byte of the current string; when the current code is the one being
// defined (it equals the next free code), its string is the previous string
// followed by that string's own first byte.
//
// Every entry's string already stands in the output: it is the previous
// code's string and the byte after it. So an entry is kept as the offset and
// length of that earlier copy, and decoding a code is one copy from earlier
// output to the end of the output, with no prefix chain to follow.
//
// Format corners relied on:
// - Early change 1: the width grows to 10, 11 and 12 bits when the next free
//   code reaches 511, 1023 and 2047, one code before the wider width is
//   strictly needed.
// - With 4096 entries the dictionary is full: the width stays 12 and codes
//   are decoded without adding entries until a clear code.
// - A trailing partial code (the padding of the last byte) is dropped; a
//   stream without an end-of-data code ends with its input.
#include "codec/lzw.h"

#include <cstring>

namespace {

constexpr uint32_t k_clear = 256;
constexpr uint32_t k_eod = 257;
constexpr uint32_t k_first_free = 258;
constexpr uint32_t k_max_entries = 4096;  // codes 0..4095
constexpr int k_min_width = 9;

}  // namespace

// Code width once next_free codes are in use (early change 1).
static int lzw_width(uint32_t next_free) {
  if (next_free >= 2047) return 12;
  if (next_free >= 1023) return 11;
  if (next_free >= 511) return 10;
  return k_min_width;
}

int lzw_decompress(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                   uint64_t *out_len) {
  // Entries k_first_free..next_free-1: where their string stands in out.
  uint64_t ent_off[k_max_entries];
  uint16_t ent_len[k_max_entries];  // at most 4095 - 256 + 1 bytes

  uint64_t bitpos = 0;
  uint64_t count = 0;
  int width = k_min_width;
  uint32_t next_free = k_first_free;
  bool have_prev = false;  // false at the start and after a clear code
  uint64_t prev_off = 0;   // the previous code's string: out[prev_off..+prev_len)
  uint32_t prev_len = 0;

  for (;;) {
    // Read one code. bitpos / 8 never passes src_len, and a code spans at
    // most 3 bytes (7 bits of offset + 12 bits).
    const uint64_t at = bitpos >> 3;
    const unsigned shift = unsigned(bitpos & 7);
    const uint64_t left = src_len - at;
    uint32_t acc;
    if (left >= 3) {
      acc = uint32_t(src[at]) << 16 | uint32_t(src[at + 1]) << 8 | src[at + 2];
    } else {
      if (left * 8 - shift < uint64_t(width)) break;  // partial code: dropped
      acc = uint32_t(src[at]) << 16 | (left > 1 ? uint32_t(src[at + 1]) << 8 : 0);
    }
    const uint32_t code = (acc >> (24 - shift - unsigned(width))) & ((1u << width) - 1);
    bitpos += unsigned(width);

    if (code == k_clear) {
      width = k_min_width;
      next_free = k_first_free;
      have_prev = false;
      continue;
    }
    if (code == k_eod) break;

    const uint64_t room = cap - count;
    uint64_t off;
    uint32_t len;
    if (code < 256) {
      if (room < 1) return -1;
      out[count] = uint8_t(code);
      off = count;
      len = 1;
    } else if (!have_prev) {
      return -1;  // the first code must be a single byte
    } else if (code < next_free) {
      len = ent_len[code];
      if (room < len) return -1;
      off = count;
      // The entry ends at or before the current end of the output.
      std::memcpy(out + count, out + ent_off[code], len);
    } else if (code == next_free) {
      // Being defined by this very code: previous string + its first byte.
      len = prev_len + 1;
      if (room < len) return -1;
      off = count;
      std::memcpy(out + count, out + prev_off, prev_len);
      out[count + prev_len] = out[prev_off];
    } else {
      return -1;  // above the next free code
    }
    count += len;

    if (have_prev && next_free < k_max_entries) {
      // The previous string and the byte written right after it.
      ent_off[next_free] = prev_off;
      ent_len[next_free] = uint16_t(prev_len + 1);
      next_free++;
      width = lzw_width(next_free);
    }
    have_prev = true;
    prev_off = off;
    prev_len = len;
  }

  if (out_len) *out_len = count;
  return 0;
}
