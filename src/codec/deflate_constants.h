// deflate_constants: the tables and bounds of the DEFLATE format (RFC 1951),
// shared by the encoder (deflate*.cpp) and the decoder (inflate.cpp).
//
// Length symbols 257..285 stand for a base length plus a number of extra
// bits that follow the code; distance symbols 0..29 likewise. A dynamic
// block sends its code-length code lengths in the fixed order below, so that
// the lengths most often zero come last and can be left out.
#ifndef QUARROW_CODEC_DEFLATE_CONSTANTS_H
#define QUARROW_CODEC_DEFLATE_CONSTANTS_H

#include <cstdint>

inline constexpr int k_deflate_max_bits = 15;          // longest literal/length or distance code
inline constexpr int k_deflate_max_cl_bits = 7;        // longest code-length code
inline constexpr int k_deflate_lit_codes = 286;        // literal/length symbols a block may code
inline constexpr int k_deflate_fixed_lit_codes = 288;  // the fixed code also has 286 and 287
inline constexpr int k_deflate_dist_codes = 30;        // distance symbols
inline constexpr int k_deflate_cl_codes = 19;          // code-length symbols
inline constexpr int k_deflate_end_of_block = 256;
inline constexpr uint32_t k_deflate_min_match = 3;
inline constexpr uint32_t k_deflate_max_match = 258;
inline constexpr uint32_t k_deflate_window = 32768;  // distances reach at most this far back

// Base lengths and extra bits, indexed by length symbol - 257 (0..28).
inline constexpr uint16_t deflate_len_base[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                                  15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                                  67, 83, 99, 115, 131, 163, 195, 227, 258};
inline constexpr uint8_t deflate_len_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
// Base distances and extra bits, indexed by distance symbol (0..29).
inline constexpr uint16_t deflate_dist_base[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
inline constexpr uint8_t deflate_dist_extra[30] = {0, 0, 0,  0,  1,  1,  2,  2,  3,  3,
                                                   4, 4, 5,  5,  6,  6,  7,  7,  8,  8,
                                                   9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// Symbol whose code length comes at each position of a dynamic block
// header, indexed by position (0..18).
inline constexpr uint8_t deflate_cl_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                 11, 4,  12, 3, 13, 2, 14, 1, 15};

// The symbols of lengths and distances, for an encoder.
struct deflate_len_code_table {
  uint8_t v[k_deflate_max_match + 1];
};
struct deflate_dist_code_table {
  uint8_t v[512];
};

// Largest k with deflate_len_base[k] <= len, except 258, which has its own code.
constexpr deflate_len_code_table deflate_make_len_code() {
  deflate_len_code_table t{};
  for (uint32_t len = k_deflate_min_match; len <= k_deflate_max_match; len++) {
    uint8_t k = 0;
    while (k < 27 && deflate_len_base[k + 1] <= len) k++;
    t.v[len] = len == k_deflate_max_match ? 28 : k;
  }
  return t;
}

// Distance codes 16 and up start one past a multiple of 128, so their code
// depends only on (dist - 1) >> 7.
constexpr deflate_dist_code_table deflate_make_dist_code() {
  deflate_dist_code_table t{};
  for (uint32_t i = 0; i < 512; i++) {
    uint32_t dist = i < 256 ? i + 1 : ((i - 256) << 7) + 1;
    uint8_t k = 0;
    while (k < 29 && deflate_dist_base[k + 1] <= dist) k++;
    t.v[i] = k;
  }
  return t;
}

// index: match length 3..258 -> length symbol - 257
inline constexpr deflate_len_code_table deflate_len_code = deflate_make_len_code();
// index: dist - 1 for dist <= 256, else 256 + ((dist - 1) >> 7) -> distance symbol
inline constexpr deflate_dist_code_table deflate_dist_code_of = deflate_make_dist_code();

// The distance symbol of dist (1..32768).
inline uint32_t deflate_dist_code(uint32_t dist) {
  return deflate_dist_code_of.v[dist <= 256 ? dist - 1 : 256 + ((dist - 1) >> 7)];
}

#endif
