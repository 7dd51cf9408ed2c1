// Raw-DEFLATE inflater: streams that zlib writes at every level and strategy
// decode to the original; hand-built streams, bit by bit, for each failure
// and format corner; every truncation fails and damaged streams stay inside
// their buffers.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "flate.h"

namespace {

using Bytes = std::vector<uint8_t>;

// DEFLATE bit writer: fields go out least significant bit first, Huffman
// codes most significant bit first.
struct Bits {
  Bytes b;
  int used = 8;  // bits used in the last byte
  void put(uint32_t v, int n) {
    for (int i = 0; i < n; i++) {
      if (used == 8) b.push_back(0), used = 0;
      if ((v >> i) & 1) b.back() |= uint8_t(1 << used);
      used++;
    }
  }
  void code(uint32_t c, int len) {
    for (int i = len - 1; i >= 0; i--) put((c >> i) & 1, 1);
  }
  void align() { used = 8; }
  void pad_ones() {  // the rest of the last byte
    if (used < 8) b.back() |= uint8_t(0xFF << used);
    used = 8;
  }
  void raw(std::initializer_list<uint8_t> bytes) {
    align();
    b.insert(b.end(), bytes);
  }
};

// The fixed literal/length code of RFC 1951.
void fixed(Bits &w, int sym) {
  if (sym < 144) {
    w.code(0x30 + sym, 8);
  } else if (sym < 256) {
    w.code(0x190 + sym - 144, 9);
  } else if (sym < 280) {
    w.code(sym - 256, 7);
  } else {
    w.code(0xC0 + sym - 280, 8);
  }
}

// Dynamic blocks below share one code-length code: symbols 1, 17 and 18
// with 2-bit codes 00, 01, 10 and symbols 2 and 16 with 3-bit codes 110, 111.
void cl(Bits &w, int sym) {
  switch (sym) {
    case 1: w.code(0, 2); break;
    case 17: w.code(1, 2); break;
    case 18: w.code(2, 2); break;
    case 2: w.code(6, 3); break;
    default: w.code(7, 3); break;  // 16
  }
}

// Block header up to the code-length code; hlit and hdist as coded.
void dyn_head(Bits &w, uint32_t hlit, uint32_t hdist) {
  w.put(1, 1);      // BFINAL
  w.put(2, 2);      // BTYPE dynamic
  w.put(hlit, 5);   // HLIT: hlit + 257 literal/length codes
  w.put(hdist, 5);  // HDIST: hdist + 1 distance codes
  w.put(14, 4);     // HCLEN: 18 code-length code lengths
  // In the order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1:
  for (uint32_t len : {3, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2}) w.put(len, 3);
}

// Lengths of literal/length symbols 0..96 (none), 97 = 'a' (1), 98..255
// (none): the start shared by the dynamic cases.
void dyn_lit_a(Bits &w) {
  cl(w, 18), w.put(97 - 11, 7);   // 0..96: 97 zeros
  cl(w, 1);                       // 'a': length 1
  cl(w, 18), w.put(138 - 11, 7);  // 98..235: 138 zeros
  cl(w, 18), w.put(20 - 11, 7);   // 236..255: 20 zeros
}

struct Case {
  const char *name;
  void (*build)(Bits &);
  size_t cap;
  int64_t rc;       // expected result
  std::string out;  // expected output when rc >= 0
};

const Case kCases[] = {
    // ---- Stored blocks ----
    {"stored_empty_final",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x00, 0x00, 0xFF, 0xFF});  // LEN 0, NLEN
     },
     16, 0, ""},
    {"stored_exact_capacity",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b', 'c'});          // data
     },
     3, 3, "abc"},
    {"stored_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b', 'c'});          // data
     },
     2, -1, ""},
    {"stored_nlen_not_complement",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x03, 0x00, 0xFD, 0xFF});  // LEN 3, NLEN off by one
       w.raw({'a', 'b', 'c'});          // data
     },
     16, -1, ""},
    {"stored_nlen_equal_to_len",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x00, 0x00, 0x00, 0x00});  // LEN 0, NLEN 0
     },
     16, -1, ""},
    {"stored_header_cut",
     [](Bits &w) {
       w.put(1, 1);              // BFINAL
       w.put(0, 2);              // BTYPE stored
       w.raw({0x00, 0x00, 0xFF});  // LEN, half of NLEN
     },
     16, -1, ""},
    {"stored_data_cut",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x03, 0x00, 0xFC, 0xFF});  // LEN 3, NLEN
       w.raw({'a', 'b'});               // two of three bytes
     },
     16, -1, ""},
    {"stored_then_fixed_reaches_back",
     [](Bits &w) {
       w.put(0, 1);                    // BFINAL no
       w.put(0, 2);                    // BTYPE stored
       w.raw({0x02, 0x00, 0xFD, 0xFF});  // LEN 2, NLEN
       w.raw({'a', 'b'});               // data
       w.put(1, 1);                    // BFINAL
       w.put(1, 2);                    // BTYPE fixed
       fixed(w, 257);                  // length 3
       w.code(1, 5);                   // distance 2: into the stored block
       fixed(w, 256);                  // end of block
     },
     16, 5, "ababa"},
    {"fixed_then_stored_aligns",
     [](Bits &w) {
       w.put(0, 1);                    // BFINAL no
       w.put(1, 2);                    // BTYPE fixed
       fixed(w, 'a');                  // literal
       fixed(w, 256);                  // end of block, byte not full
       w.put(1, 1);                    // BFINAL
       w.put(0, 2);                    // BTYPE stored; rest of byte skipped
       w.raw({0x01, 0x00, 0xFE, 0xFF});  // LEN 1, NLEN
       w.raw({'b'});                    // data
     },
     16, 2, "ab"},

    {"stored_drops_the_bits_before_it",
     [](Bits &w) {
       w.put(0, 1);                    // BFINAL no
       w.put(1, 2);                    // BTYPE fixed
       fixed(w, 'a');                  // literal
       fixed(w, 256);                  // end of block
       w.put(0, 1);                    // BFINAL no
       w.put(0, 2);                    // BTYPE stored
       w.pad_ones();                   // padding of ones, not zeros
       w.raw({0x01, 0x00, 0xFE, 0xFF});  // LEN 1, NLEN
       w.raw({'b'});                    // data
       w.put(1, 1);                    // BFINAL
       w.put(1, 2);                    // BTYPE fixed
       fixed(w, 'c');                  // literal
       fixed(w, 256);                  // end of block
     },
     16, 3, "abc"},

    // ---- Fixed blocks ----
    {"fixed_end_of_block_only",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 256);  // end of block: the bytes 03 00
     },
     16, 0, ""},
    {"fixed_overlapping_run_259",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 285);  // length 258
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     259, 259, std::string(259, 'a')},
    {"fixed_match_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 285);  // length 258
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     258, -1, ""},
    {"fixed_literal_one_past_capacity",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(1, 2);  // BTYPE fixed
       for (int c : {'a', 'b', 'c'}) fixed(w, c);
       fixed(w, 256);  // end of block
     },
     2, -1, ""},
    {"fixed_extra_bits",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(1, 2);  // BTYPE fixed
       // a..f, then 200 with a 9-bit code
       for (int c : {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 200}) fixed(w, c);
       fixed(w, 265);  // length 11 + extra
       w.put(1, 1);    // extra: 12
       w.code(4, 5);   // distance 5 + extra
       w.put(1, 1);    // extra: 6
       fixed(w, 256);  // end of block
     },
     64, 19, "abcdef\xC8"
                 "bcdef\xC8"
                 "bcdef\xC8"},
    {"fixed_distance_past_output",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 257);  // length 3
       w.code(1, 5);   // distance 2, one byte produced
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_match_first",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 257);  // length 3
       w.code(0, 5);   // distance 1, nothing produced
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_length_symbol_286",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 286);  // no such length
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_length_symbol_287",
     [](Bits &w) {
       w.put(1, 1);    // BFINAL
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 287);  // no such length
       w.code(0, 5);   // distance 1
       fixed(w, 256);  // end of block
     },
     16, -1, ""},
    {"fixed_distance_symbol_30",
     [](Bits &w) {
       w.put(1, 1);     // BFINAL
       w.put(1, 2);     // BTYPE fixed
       fixed(w, 'a');   // literal
       fixed(w, 257);   // length 3
       w.code(30, 5);   // no such distance
       w.put(0xFF, 8);  // plenty of bits after it
       w.put(0xFF, 8);
     },
     16, -1, ""},
    {"trailing_bytes_ignored",
     [](Bits &w) {
       w.put(1, 1);                    // BFINAL
       w.put(1, 2);                    // BTYPE fixed
       fixed(w, 'a');                  // literal
       fixed(w, 256);                  // end of block
       w.raw({0xDE, 0xAD, 0xBE, 0xEF});  // a zlib trailer, say
     },
     16, 1, "a"},

    // ---- Stream structure ----
    {"empty_input", [](Bits &) {}, 16, -1, ""},
    {"ends_after_non_final_block",
     [](Bits &w) {
       w.put(0, 1);    // BFINAL no
       w.put(1, 2);    // BTYPE fixed
       fixed(w, 'a');  // literal
       fixed(w, 256);  // end of block; no block follows
     },
     16, -1, ""},
    {"btype_3",
     [](Bits &w) {
       w.put(1, 1);     // BFINAL
       w.put(3, 2);     // BTYPE reserved
       w.put(0, 13);    // bits that would be an end of block
     },
     16, -1, ""},
    {"cut_in_end_of_block",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(1, 2);  // BTYPE fixed
       w.code(0, 5);  // first 5 of the 7 bits of end of block
     },
     16, -1, ""},

    // ---- Dynamic blocks ----
    {"dynamic_literals",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);       // 256: length 1
       cl(w, 1);       // distance 0: length 1
       w.code(0, 1);   // 'a'
       w.code(0, 1);   // 'a'
       w.code(1, 1);   // end of block
     },
     16, 2, "aa"},
    {"dynamic_286_and_30_codes",
     [](Bits &w) {
       dyn_head(w, 29, 29);  // 286 + 30 codes: the most allowed
       dyn_lit_a(w);
       cl(w, 1);                       // 256: length 1
       cl(w, 18), w.put(29 - 11, 7);   // 257..285: 29 zeros
       cl(w, 1);                       // distance 0: length 1
       cl(w, 18), w.put(29 - 11, 7);   // distances 1..29: 29 zeros
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, 1, "a"},
    {"dynamic_hlit_30",
     [](Bits &w) {
       dyn_head(w, 30, 0);  // 287 literal/length codes
       dyn_lit_a(w);
       cl(w, 1);                       // 256: length 1
       cl(w, 18), w.put(30 - 11, 7);   // 257..286: 30 zeros
       cl(w, 1);                       // distance 0: length 1
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_hdist_30",
     [](Bits &w) {
       dyn_head(w, 0, 30);  // 31 distance codes
       dyn_lit_a(w);
       cl(w, 1);                       // 256: length 1
       cl(w, 1);                       // distance 0: length 1
       cl(w, 18), w.put(30 - 11, 7);   // distances 1..30: 30 zeros
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_hlit_31_hdist_31",
     [](Bits &w) {
       dyn_head(w, 31, 31);  // 288 + 32 codes
       dyn_lit_a(w);
       cl(w, 1);                       // 256: length 1
       cl(w, 18), w.put(31 - 11, 7);   // 257..287: 31 zeros
       cl(w, 1);                       // distance 0: length 1
       cl(w, 18), w.put(31 - 11, 7);   // distances 1..31: 31 zeros
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_repeat_crosses_into_distances",
     [](Bits &w) {
       dyn_head(w, 3, 1);  // 260 + 2 codes
       dyn_lit_a(w);
       cl(w, 2);                 // 256: length 2 (code 10)
       cl(w, 2);                 // 257: length 2 (code 11)
       cl(w, 17), w.put(0, 3);   // 258, 259, distance 0: 3 zeros
       cl(w, 1);                 // distance 1: length 1
       w.code(0, 1);             // 'a'
       w.code(0, 1);             // 'a'
       w.code(3, 2);             // length 3
       w.code(0, 1);             // distance 2
       w.code(2, 2);             // end of block
     },
     16, 5, "aaaaa"},
    {"dynamic_repeat_previous_at_start",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       cl(w, 16), w.put(0, 2);        // 0..2: repeat the previous length, of which there is none
       cl(w, 18), w.put(94 - 11, 7);  // 3..96: 94 zeros
       cl(w, 1);                      // 'a': length 1
       cl(w, 18), w.put(138 - 11, 7);  // 98..235: 138 zeros
       cl(w, 18), w.put(20 - 11, 7);   // 236..255: 20 zeros
       cl(w, 1);                      // 256: length 1
       cl(w, 1);                      // distance 0: length 1
       w.code(0, 1);                  // 'a'
       w.code(1, 1);                  // end of block
     },
     16, -1, ""},
    {"dynamic_repeat_past_count",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);                // 256: length 1
       cl(w, 16), w.put(0, 2);  // 3 more ones: only 1 length is left
       w.code(0, 1);            // 'a'
       w.code(1, 1);            // end of block
     },
     16, -1, ""},
    {"dynamic_code_length_code_oversubscribed",
     [](Bits &w) {
       w.put(1, 1);   // BFINAL
       w.put(2, 2);   // BTYPE dynamic
       w.put(0, 5);   // HLIT: 257 codes
       w.put(0, 5);   // HDIST: 1 code
       w.put(14, 4);  // HCLEN: 18 code-length code lengths
       // The usual code-length code plus symbol 0 with length 3: one too
       // many. The codes of 1, 17 and 18 stay as they are.
       for (uint32_t len : {3, 2, 2, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 2}) w.put(len, 3);
       dyn_lit_a(w);
       cl(w, 1);      // 256: length 1
       cl(w, 1);      // distance 0: length 1
       w.code(0, 1);  // 'a'
       w.code(1, 1);  // end of block
     },
     16, -1, ""},
    {"dynamic_literal_code_oversubscribed",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       cl(w, 18), w.put(97 - 11, 7);   // 0..96: 97 zeros
       cl(w, 1);                       // 'a': length 1
       cl(w, 2);                       // 'b': length 2, one too many
       cl(w, 18), w.put(138 - 11, 7);  // 99..236: 138 zeros
       cl(w, 18), w.put(19 - 11, 7);   // 237..255: 19 zeros
       cl(w, 1);                       // 256: length 1
       cl(w, 1);                       // distance 0: length 1
       w.code(0, 1);                   // 'a'
       w.code(1, 1);                   // end of block
     },
     16, -1, ""},
    {"dynamic_incomplete_code_accepted",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       dyn_lit_a(w);
       cl(w, 2);      // 256: length 2 (code 10; 11 is unused)
       cl(w, 1);      // distance 0: length 1
       w.code(0, 1);  // 'a'
       w.code(2, 2);  // end of block
     },
     16, 1, "a"},
    {"dynamic_bits_match_no_code",
     [](Bits &w) {
       dyn_head(w, 0, 0);
       dyn_lit_a(w);
       cl(w, 2);          // 256: length 2 (code 10; 11 is unused)
       cl(w, 1);          // distance 0: length 1
       w.code(0, 1);      // 'a'
       w.put(0x7FFF, 15);  // 15 ones: no code
       w.code(0, 1);      // 'a'
       w.code(2, 2);      // end of block
     },
     16, -1, ""},
    {"dynamic_no_end_of_block_code",
     [](Bits &w) {
       dyn_head(w, 0, 1);  // 257 + 2 codes
       dyn_lit_a(w);
       cl(w, 17), w.put(0, 3);  // 256, distances 0 and 1: no code
       for (int i = 0; i < 12; i++) w.code(0, 1);  // 'a' until the input runs out
     },
     16, -1, ""},
    {"dynamic_zero_run_past_count",
     [](Bits &w) {
       dyn_head(w, 0, 0);  // 257 + 1 codes
       dyn_lit_a(w);
       cl(w, 1);                // 256: length 1
       cl(w, 17), w.put(0, 3);  // 3 zeros: only 1 length is left
       w.code(0, 1);            // 'a'
       w.code(1, 1);            // end of block
     },
     16, -1, ""},
    {"dynamic_empty_distance_code",
     [](Bits &w) {
       dyn_head(w, 1, 1);  // 258 + 2 codes
       dyn_lit_a(w);
       cl(w, 1);                 // 256: length 1
       cl(w, 17), w.put(0, 3);   // 257, distances 0 and 1: 3 zeros
       w.code(0, 1);             // 'a'
       w.code(1, 1);             // end of block
     },
     16, 1, "a"},
    {"dynamic_header_cut",
     [](Bits &w) {
       w.put(1, 1);  // BFINAL
       w.put(2, 2);  // BTYPE dynamic
       w.put(0, 5);  // HLIT; HDIST and HCLEN missing
     },
     16, -1, ""},
};

class InflateCases : public ::testing::TestWithParam<Case> {};

TEST_P(InflateCases, Decodes) {
  const Case &c = GetParam();
  Bits w;
  c.build(w);
  Bytes out(c.cap + 1, 0xAA);
  int64_t rc = qk_inflate(w.b.data(), w.b.size(), out.data(), c.cap);
  ASSERT_EQ(rc, c.rc);
  EXPECT_EQ(out[c.cap], 0xAA) << "wrote past the capacity";
  if (rc >= 0) {
    EXPECT_EQ(std::string(out.begin(), out.begin() + rc), c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Inflate, InflateCases, ::testing::ValuesIn(kCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Inflate, FixedEndOfBlockBytes) {
  const uint8_t eob[] = {0x03, 0x00};
  uint8_t out[1];
  EXPECT_EQ(qk_inflate(eob, sizeof eob, out, 0), 0);
  const uint8_t stored[] = {0x01, 0x00, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(qk_inflate(stored, sizeof stored, nullptr, 0), 0);
}

// ---- zlib's streams ----

Bytes make_data(int kind, size_t n) {
  std::mt19937 rng(99);
  Bytes d(n);
  for (size_t i = 0; i < n; i++) {
    switch (kind) {
      case 0: d[i] = uint8_t(rng()); break;  // noise
      case 1: d[i] = 'q'; break;             // one run
      case 2: d[i] = uint8_t("lorem ipsum dolor sit amet, "[rng() % 28]); break;
      default:  // RGBA-like pixels: slow gradient, opaque alpha
        d[i] = uint8_t(((i % 4096) / 64) * 3 + (i % 4 == 3 ? 255 : rng() % 4));
        break;
    }
  }
  return d;
}

// Raw deflate (negative window bits); flush_every > 0 adds sync flushes, so
// empty stored blocks appear between the others.
Bytes zlib_raw(const Bytes &data, int level, int strategy, int window_bits, int mem_level,
               size_t flush_every) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -window_bits, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&z, data.size()) + 64 + (flush_every ? data.size() / flush_every * 8 : 0));
  z.next_out = out.data();
  z.avail_out = uInt(out.size());
  size_t pos = 0;
  do {
    size_t n = flush_every ? std::min(flush_every, data.size() - pos) : data.size() - pos;
    z.next_in = const_cast<Bytef *>(data.data()) + pos;
    z.avail_in = uInt(n);
    pos += n;
    int flush = pos == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
    int r = deflate(&z, flush);
    EXPECT_EQ(r, flush == Z_FINISH ? Z_STREAM_END : Z_OK);
  } while (pos < data.size());
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

struct ZCase {
  const char *name;
  int kind;
  size_t size;
  int window_bits;
  int mem_level;
  size_t flush_every;
};

const ZCase kZCases[] = {
    {"empty", 2, 0, 15, 8, 0},
    {"one_byte", 2, 1, 15, 8, 0},
    {"text", 2, 50000, 15, 8, 0},
    {"noise_past_64k", 0, 150000, 15, 8, 0},  // several stored blocks at level 0
    {"long_run", 1, 300000, 15, 8, 0},
    {"pixels", 3, 200000, 15, 8, 0},
    {"pixels_small_window_small_blocks", 3, 100000, 9, 1, 0},
    {"text_sync_flushes", 2, 40000, 15, 8, 3001},
};

const int kStrategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};

class InflateZlib : public ::testing::TestWithParam<ZCase> {};

TEST_P(InflateZlib, AllLevelsAndStrategies) {
  const ZCase &c = GetParam();
  const Bytes data = make_data(c.kind, c.size);
  for (int level = 0; level <= 9; level++) {
    for (int strategy : kStrategies) {
      SCOPED_TRACE("level " + std::to_string(level) + " strategy " + std::to_string(strategy));
      Bytes z = zlib_raw(data, level, strategy, c.window_bits, c.mem_level, c.flush_every);
      Bytes out(data.size() + 1, 0xAA);
      ASSERT_EQ(qk_inflate(z.data(), z.size(), out.data(), data.size()), int64_t(data.size()));
      ASSERT_TRUE(std::equal(data.begin(), data.end(), out.begin()));
      ASSERT_EQ(out[data.size()], 0xAA);
      if (!data.empty()) {
        // One byte less room fails.
        ASSERT_EQ(qk_inflate(z.data(), z.size(), out.data(), data.size() - 1), -1);
      }
      // A trailer after the final block changes nothing.
      Bytes zt = z;
      zt.insert(zt.end(), {0x12, 0x34, 0x56, 0x78});
      ASSERT_EQ(qk_inflate(zt.data(), zt.size(), out.data(), data.size()), int64_t(data.size()));
      // The stream without its last byte, or cut elsewhere, is short.
      for (size_t cut : {z.size() - 1, z.size() / 2, size_t(1)}) {
        if (cut < z.size()) {
          ASSERT_EQ(qk_inflate(z.data(), cut, out.data(), data.size()), -1) << "cut " << cut;
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Inflate, InflateZlib, ::testing::ValuesIn(kZCases),
                         [](const auto &i) { return std::string(i.param.name); });

// The block types that the levels and strategies stand for are really there.
TEST(Inflate, ZlibBlockTypesCovered) {
  const Bytes text = make_data(2, 5000);
  auto btype = [&](int level, int strategy) {
    return (zlib_raw(text, level, strategy, 15, 8, 0)[0] >> 1) & 3;
  };
  EXPECT_EQ(btype(0, Z_DEFAULT_STRATEGY), 0);
  EXPECT_EQ(btype(6, Z_FIXED), 1);
  EXPECT_EQ(btype(6, Z_DEFAULT_STRATEGY), 2);
}

// Every proper prefix of a stream fails: the last byte always holds bits of
// the final end-of-block code.
TEST(Inflate, EveryTruncationFails) {
  const Bytes data = make_data(3, 3000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    Bytes z = zlib_raw(data, 6, strategy, 15, 8, 0);
    Bytes out(data.size());
    for (size_t cut = 0; cut < z.size(); cut++)
      ASSERT_EQ(qk_inflate(z.data(), cut, out.data(), out.size()), -1) << "cut " << cut;
  }
}

// Damaged streams: each byte flipped or zeroed. The result is a count within
// the capacity or -1, and (under the sanitizers) nothing is read or written
// outside the buffers.
TEST(Inflate, DamagedStreamsStayInBounds) {
  const Bytes data = make_data(2, 2000);
  for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
    const Bytes z = zlib_raw(data, 9, strategy, 15, 8, 0);
    for (size_t i = 0; i < z.size(); i++) {
      for (int mode = 0; mode < 2; mode++) {
        Bytes bad(z);
        bad[i] = mode ? uint8_t(~bad[i]) : 0;
        Bytes out(data.size());
        int64_t rc = qk_inflate(bad.data(), bad.size(), out.data(), out.size());
        ASSERT_TRUE(rc == -1 || (rc >= 0 && rc <= int64_t(out.size()))) << i;
      }
    }
  }
}

}  // namespace
