// ccitt: decodes CCITT fax data (PDF CCITTFaxDecode) into packed 1-bit rows.
//
// Format: a row is a line of white and black pixels, coded as the places
// where the colour changes ("changing elements"). Rows start white.
// - One-dimensional rows (modified Huffman) are alternating white and black
//   runs, white first (a white run of 0 when the row starts black). A run is
//   zero or more make-up codes (multiples of 64: 64..1728 per colour, then
//   1792..2560 shared by both colours) and one terminating code (0..63).
//   Codes are 2 to 13 bits, sent most significant bit first.
// - Two-dimensional rows code each change against the row above (the
//   reference row; above the first row an all-white row). a0 is the current
//   place (just before the row at its start), b1 the first change of the
//   reference row right of a0 to the colour opposite a0's colour, b2 the change
//   after b1. Modes: pass 0001 (a0 moves to b2, colour kept); horizontal
//   001 followed by two runs coded as in 1-D, current colour first (a0
//   moves past both); vertical 1, 011 / 010, 000011 / 000010, 0000011 /
//   0000010 (the change a1 is b1, b1 + 1 / b1 - 1, ... b1 +- 3; a0 moves to
//   a1 and the colour flips). A row ends when a0 reaches the row's end.
// - EOL is 000000000001; any number of 0 fill bits may precede it. Group 3
//   leads rows with EOLs (optional in PDF unless EndOfLine); with K > 0 each
//   row starts with a tag bit, 1 for a 1-D row and 0 for a 2-D row, after its
//   EOL when there is one. Group 3 ends with RTC (six EOLs, each followed by
//   a 1 tag bit with K > 0), Group 4 (2-D rows only, no EOLs) with EOFB (two
//   EOLs).
// - EncodedByteAlign: each row starts on a byte boundary. With EOLs the fill
//   goes before the EOL, which either ends on the boundary (so a 1-D row
//   starts on it) or starts on it; nothing is skipped after an EOL.
//
// Algorithm: a 64-bit bit buffer, refilled from eight-byte loads; each code
// is one probe of constexpr tables built at compile time from the code lists
// (a run table per colour indexed by the next 12 / 13 bits, a mode table by
// the next 7). Rows are kept as arrays of changing elements, strictly
// increasing, ended by sentinels equal to the row width; the index of b1 in
// the reference row has the parity of the current colour (even entries are
// changes to black), so finding b1 is a short forward walk. A change at the
// place of the previous one cancels it (a zero-length run), so a row's array
// is exactly the changes of its pixels, as an encoder sees the reference row.
// Pixels are written from the array once the row is done.
//
// Format corners relied on:
// - No code starts with more than 7 zero bits, so 11 zeros and a 1 at a row
//   start (or after its padding with EncodedByteAlign) is an EOL.
//   EncodedByteAlign without EndOfLine: the padding plus a row's first code
//   may look like the end of an EOL, so EOLs are looked for before the
//   padding only when EndOfLine is set or the data starts with one.
// - Two EOLs in a row (with or without a tag bit between) end the data: RTC
//   or EOFB, whatever EndOfBlock says, as they cannot be read as a row.
// - Lenient places: a run or vertical change past the row's end ends the
//   row there; a make-up code total above the row width counts as the width.
//   Refused (damage): codes no table holds, an EOL inside a row, extension
//   codes (uncompressed mode), a vertical change left of a0.
// - Past the end of the input the buffer is fed zero bytes; a code that uses
//   any of their bits is damage (the data ended mid-row). A row start with
//   only zero bits left is the end of the data.
// - DamagedRowsBeforeError applies with EndOfLine and K >= 0 (where each
//   row's EOL is a place to resume): that many damaged rows are skipped over
//   to the next EOL; the one after them ends decoding.
#include "codec/ccitt.h"

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int k_white_bits = 12;    // longest white code
constexpr int k_black_bits = 13;    // longest black code
constexpr int k_mode_bits = 7;      // longest mode code
constexpr int k_refill_below = 16;  // refill when fewer bits remain: any code fits
constexpr int k_eol_zeros = 11;     // zero bits before the 1 of an EOL
constexpr int k_sentinels = 3;      // entries after a row's changes: b1 and b2 past the end

// One code: its bits (right-aligned), their count, and its run length.
struct ccitt_code {
  uint16_t bits;
  uint8_t len;
  uint16_t run;
};

// White runs: terminating codes 0..63, make-up codes 64..1728.
constexpr ccitt_code k_white_codes[] = {
    {0b00110101, 8, 0},     {0b000111, 6, 1},       {0b0111, 4, 2},         {0b1000, 4, 3},
    {0b1011, 4, 4},         {0b1100, 4, 5},         {0b1110, 4, 6},         {0b1111, 4, 7},
    {0b10011, 5, 8},        {0b10100, 5, 9},        {0b00111, 5, 10},       {0b01000, 5, 11},
    {0b001000, 6, 12},      {0b000011, 6, 13},      {0b110100, 6, 14},      {0b110101, 6, 15},
    {0b101010, 6, 16},      {0b101011, 6, 17},      {0b0100111, 7, 18},     {0b0001100, 7, 19},
    {0b0001000, 7, 20},     {0b0010111, 7, 21},     {0b0000011, 7, 22},     {0b0000100, 7, 23},
    {0b0101000, 7, 24},     {0b0101011, 7, 25},     {0b0010011, 7, 26},     {0b0100100, 7, 27},
    {0b0011000, 7, 28},     {0b00000010, 8, 29},    {0b00000011, 8, 30},    {0b00011010, 8, 31},
    {0b00011011, 8, 32},    {0b00010010, 8, 33},    {0b00010011, 8, 34},    {0b00010100, 8, 35},
    {0b00010101, 8, 36},    {0b00010110, 8, 37},    {0b00010111, 8, 38},    {0b00101000, 8, 39},
    {0b00101001, 8, 40},    {0b00101010, 8, 41},    {0b00101011, 8, 42},    {0b00101100, 8, 43},
    {0b00101101, 8, 44},    {0b00000100, 8, 45},    {0b00000101, 8, 46},    {0b00001010, 8, 47},
    {0b00001011, 8, 48},    {0b01010010, 8, 49},    {0b01010011, 8, 50},    {0b01010100, 8, 51},
    {0b01010101, 8, 52},    {0b00100100, 8, 53},    {0b00100101, 8, 54},    {0b01011000, 8, 55},
    {0b01011001, 8, 56},    {0b01011010, 8, 57},    {0b01011011, 8, 58},    {0b01001010, 8, 59},
    {0b01001011, 8, 60},    {0b00110010, 8, 61},    {0b00110011, 8, 62},    {0b00110100, 8, 63},
    {0b11011, 5, 64},       {0b10010, 5, 128},      {0b010111, 6, 192},     {0b0110111, 7, 256},
    {0b00110110, 8, 320},   {0b00110111, 8, 384},   {0b01100100, 8, 448},   {0b01100101, 8, 512},
    {0b01101000, 8, 576},   {0b01100111, 8, 640},   {0b011001100, 9, 704},  {0b011001101, 9, 768},
    {0b011010010, 9, 832},  {0b011010011, 9, 896},  {0b011010100, 9, 960},  {0b011010101, 9, 1024},
    {0b011010110, 9, 1088}, {0b011010111, 9, 1152}, {0b011011000, 9, 1216}, {0b011011001, 9, 1280},
    {0b011011010, 9, 1344}, {0b011011011, 9, 1408}, {0b010011000, 9, 1472}, {0b010011001, 9, 1536},
    {0b010011010, 9, 1600}, {0b011000, 6, 1664},    {0b010011011, 9, 1728},
};

// Black runs: terminating codes 0..63, make-up codes 64..1728.
constexpr ccitt_code k_black_codes[] = {
    {0b0000110111, 10, 0},
    {0b010, 3, 1},
    {0b11, 2, 2},
    {0b10, 2, 3},
    {0b011, 3, 4},
    {0b0011, 4, 5},
    {0b0010, 4, 6},
    {0b00011, 5, 7},
    {0b000101, 6, 8},
    {0b000100, 6, 9},
    {0b0000100, 7, 10},
    {0b0000101, 7, 11},
    {0b0000111, 7, 12},
    {0b00000100, 8, 13},
    {0b00000111, 8, 14},
    {0b000011000, 9, 15},
    {0b0000010111, 10, 16},
    {0b0000011000, 10, 17},
    {0b0000001000, 10, 18},
    {0b00001100111, 11, 19},
    {0b00001101000, 11, 20},
    {0b00001101100, 11, 21},
    {0b00000110111, 11, 22},
    {0b00000101000, 11, 23},
    {0b00000010111, 11, 24},
    {0b00000011000, 11, 25},
    {0b000011001010, 12, 26},
    {0b000011001011, 12, 27},
    {0b000011001100, 12, 28},
    {0b000011001101, 12, 29},
    {0b000001101000, 12, 30},
    {0b000001101001, 12, 31},
    {0b000001101010, 12, 32},
    {0b000001101011, 12, 33},
    {0b000011010010, 12, 34},
    {0b000011010011, 12, 35},
    {0b000011010100, 12, 36},
    {0b000011010101, 12, 37},
    {0b000011010110, 12, 38},
    {0b000011010111, 12, 39},
    {0b000001101100, 12, 40},
    {0b000001101101, 12, 41},
    {0b000011011010, 12, 42},
    {0b000011011011, 12, 43},
    {0b000001010100, 12, 44},
    {0b000001010101, 12, 45},
    {0b000001010110, 12, 46},
    {0b000001010111, 12, 47},
    {0b000001100100, 12, 48},
    {0b000001100101, 12, 49},
    {0b000001010010, 12, 50},
    {0b000001010011, 12, 51},
    {0b000000100100, 12, 52},
    {0b000000110111, 12, 53},
    {0b000000111000, 12, 54},
    {0b000000100111, 12, 55},
    {0b000000101000, 12, 56},
    {0b000001011000, 12, 57},
    {0b000001011001, 12, 58},
    {0b000000101011, 12, 59},
    {0b000000101100, 12, 60},
    {0b000001011010, 12, 61},
    {0b000001100110, 12, 62},
    {0b000001100111, 12, 63},
    {0b0000001111, 10, 64},
    {0b000011001000, 12, 128},
    {0b000011001001, 12, 192},
    {0b000001011011, 12, 256},
    {0b000000110011, 12, 320},
    {0b000000110100, 12, 384},
    {0b000000110101, 12, 448},
    {0b0000001101100, 13, 512},
    {0b0000001101101, 13, 576},
    {0b0000001001010, 13, 640},
    {0b0000001001011, 13, 704},
    {0b0000001001100, 13, 768},
    {0b0000001001101, 13, 832},
    {0b0000001110010, 13, 896},
    {0b0000001110011, 13, 960},
    {0b0000001110100, 13, 1024},
    {0b0000001110101, 13, 1088},
    {0b0000001110110, 13, 1152},
    {0b0000001110111, 13, 1216},
    {0b0000001010010, 13, 1280},
    {0b0000001010011, 13, 1344},
    {0b0000001010100, 13, 1408},
    {0b0000001010101, 13, 1472},
    {0b0000001011010, 13, 1536},
    {0b0000001011011, 13, 1600},
    {0b0000001100100, 13, 1664},
    {0b0000001100101, 13, 1728},
};

// Make-up codes shared by both colours (1792..2560).
constexpr ccitt_code k_shared_codes[] = {
    {0b00000001000, 11, 1792},  {0b00000001100, 11, 1856},  {0b00000001101, 11, 1920},
    {0b000000010010, 12, 1984}, {0b000000010011, 12, 2048}, {0b000000010100, 12, 2112},
    {0b000000010101, 12, 2176}, {0b000000010110, 12, 2240}, {0b000000010111, 12, 2304},
    {0b000000011100, 12, 2368}, {0b000000011101, 12, 2432}, {0b000000011110, 12, 2496},
    {0b000000011111, 12, 2560},
};

// Mode kinds, in the high nibble of a mode table entry (the low nibble is
// the code length). Vertical kinds are k_mode_v0 + (a1 - b1).
constexpr uint8_t k_mode_bad = 0;  // EOL, extension or no code
constexpr uint8_t k_mode_pass = 1;
constexpr uint8_t k_mode_horizontal = 2;
constexpr uint8_t k_mode_v0 = 6;  // kinds 3..9: vertical -3..+3

struct ccitt_mode_code {
  uint8_t bits;
  uint8_t len;
  uint8_t kind;
};

constexpr ccitt_mode_code k_mode_codes[] = {
    {0b0001, 4, k_mode_pass},  {0b001, 3, k_mode_horizontal}, {0b1, 1, k_mode_v0},
    {0b011, 3, k_mode_v0 + 1}, {0b000011, 6, k_mode_v0 + 2},  {0b0000011, 7, k_mode_v0 + 3},
    {0b010, 3, k_mode_v0 - 1}, {0b000010, 6, k_mode_v0 - 2},  {0b0000010, 7, k_mode_v0 - 3},
};

// Run table entry: code length << 12 | run length; 0 where no code matches
// (the EOL included: inside a row it is damage like any stray bits).
template <int W, size_t N1, size_t N2>
constexpr std::array<uint16_t, size_t(1) << W> ccitt_run_table(const ccitt_code (&own)[N1],
                                                               const ccitt_code (&shared)[N2]) {
  std::array<uint16_t, size_t(1) << W> t{};
  for (size_t pass = 0; pass < 2; pass++) {
    const size_t n = pass == 0 ? N1 : N2;
    for (size_t i = 0; i < n; i++) {
      const ccitt_code c = pass == 0 ? own[i] : shared[i];
      const size_t first = size_t(c.bits) << (W - c.len);
      for (size_t j = 0; j < (size_t(1) << (W - c.len)); j++)
        t[first + j] = uint16_t(c.len << 12 | c.run);
    }
  }
  return t;
}

// True when no code of the two lists is a prefix of another (or equal).
template <size_t N1, size_t N2>
constexpr bool ccitt_prefix_free(const ccitt_code (&own)[N1], const ccitt_code (&shared)[N2]) {
  for (size_t i = 0; i < N1 + N2; i++) {
    for (size_t j = 0; j < N1 + N2; j++) {
      const ccitt_code a = i < N1 ? own[i] : shared[i - N1];
      const ccitt_code b = j < N1 ? own[j] : shared[j - N1];
      if (i == j || a.len > b.len) continue;
      if ((b.bits >> (b.len - a.len)) == a.bits) return false;
    }
  }
  return true;
}
static_assert(ccitt_prefix_free(k_white_codes, k_shared_codes), "white codes are a prefix code");
static_assert(ccitt_prefix_free(k_black_codes, k_shared_codes), "black codes are a prefix code");

// Mode table entry: kind << 4 | code length; 0 where no mode code matches.
constexpr std::array<uint8_t, 1 << k_mode_bits> ccitt_mode_table() {
  std::array<uint8_t, 1 << k_mode_bits> t{};
  for (const ccitt_mode_code &c : k_mode_codes) {
    const size_t first = size_t(c.bits) << (k_mode_bits - c.len);
    for (size_t j = 0; j < (size_t(1) << (k_mode_bits - c.len)); j++)
      t[first + j] = uint8_t(c.kind << 4 | c.len);
  }
  return t;
}

// Indexed by the next 12 bits (0..4095).
constexpr std::array<uint16_t, 1 << k_white_bits> k_white_table =
    ccitt_run_table<k_white_bits>(k_white_codes, k_shared_codes);
// Indexed by the next 13 bits (0..8191).
constexpr std::array<uint16_t, 1 << k_black_bits> k_black_table =
    ccitt_run_table<k_black_bits>(k_black_codes, k_shared_codes);
// Indexed by the next 7 bits (0..127).
constexpr std::array<uint8_t, 1 << k_mode_bits> k_mode_table = ccitt_mode_table();

static_assert(k_white_table[0x001] == 0 && k_black_table[0x002] == 0, "EOL is no run");
static_assert(k_mode_table[1] == 0 && k_mode_table[0] == 0, "EOL and extension are no mode");

// Bits of the input, most significant first. buf holds cnt bits from its top
// bit down; the bits below them are either 0 or the input's next bits.
struct ccitt_reader {
  const uint8_t *src;
  uint64_t len;
  uint64_t next;  // next byte of src to load
  uint64_t buf;
  int cnt;         // 0..63
  uint64_t ghost;  // zero bytes loaded past the end of src
};

// Enough bits for any code: cnt ends in 56..63.
inline void ccitt_refill(ccitt_reader &r) {
  if (r.len - r.next >= 8) {  // next <= len always
    const uint8_t *s = r.src + r.next;
    const uint64_t w = uint64_t(s[0]) << 56 | uint64_t(s[1]) << 48 | uint64_t(s[2]) << 40 |
                       uint64_t(s[3]) << 32 | uint64_t(s[4]) << 24 | uint64_t(s[5]) << 16 |
                       uint64_t(s[6]) << 8 | uint64_t(s[7]);
    r.buf |= w >> r.cnt;
    r.next += uint64_t(63 - r.cnt) >> 3;
    r.cnt |= 56;
    return;
  }
  while (r.cnt <= 55) {
    uint64_t b = 0;
    if (r.next < r.len) {
      b = r.src[r.next++];
    } else {
      r.ghost++;
    }
    r.buf |= b << (56 - r.cnt);
    r.cnt += 8;
  }
}

inline void ccitt_drop(ccitt_reader &r, int n) {
  r.buf <<= n;
  r.cnt -= n;
}

// True once a bit past the end of the input has been consumed.
inline bool ccitt_past_end(const ccitt_reader &r) { return r.ghost * 8 > uint64_t(r.cnt); }

// Bit position of the reader in the input.
inline uint64_t ccitt_pos(const ccitt_reader &r) {
  return (r.next + r.ghost) * 8 - uint64_t(r.cnt);
}

// Input bits not yet consumed.
inline uint64_t ccitt_left(const ccitt_reader &r) {
  const uint64_t end = r.len * 8, pos = ccitt_pos(r);
  return pos < end ? end - pos : 0;
}

inline void ccitt_align(ccitt_reader &r) { ccitt_drop(r, r.cnt & 7); }

// Consumes the zero bits at the reader into *zeros. Returns true when a 1
// bit follows them (left unconsumed), false when the input ends first.
bool ccitt_skip_zeros(ccitt_reader &r, uint64_t *zeros) {
  *zeros = 0;
  for (;;) {
    ccitt_refill(r);
    const uint64_t left = ccitt_left(r);
    if (left == 0) return false;
    const int real = left < uint64_t(r.cnt) ? int(left) : r.cnt;  // 1..63
    const uint64_t top = r.buf & ~(~uint64_t(0) >> real);
    if (top == 0) {
      *zeros += uint64_t(real);
      ccitt_drop(r, real);
      continue;
    }
    const int z = __builtin_clzll(top);
    *zeros += uint64_t(z);
    ccitt_drop(r, z);
    return true;
  }
}

// Consumes an EOL (fill bits included) at the reader, or leaves it untouched.
bool ccitt_take_eol(ccitt_reader &r) {
  if (r.cnt < k_eol_zeros) ccitt_refill(r);
  if (r.buf >> (64 - k_eol_zeros)) return false;  // a 1 among the next 11 bits
  ccitt_reader s = r;
  uint64_t zeros;
  if (!ccitt_skip_zeros(s, &zeros) || zeros < k_eol_zeros) return false;
  ccitt_drop(s, 1);
  r = s;
  return true;
}

// After an EOL: true when a second one follows, directly or after a tag bit.
bool ccitt_second_eol(const ccitt_reader &r, bool tagged) {
  ccitt_reader s = r;
  if (ccitt_take_eol(s)) return true;
  if (!tagged || ccitt_left(r) == 0) return false;
  s = r;
  ccitt_refill(s);
  ccitt_drop(s, 1);
  return ccitt_take_eol(s);
}

// Moves past the next EOL anywhere ahead; false (reader at the end) if none.
bool ccitt_seek_eol(ccitt_reader &r) {
  for (;;) {
    uint64_t zeros;
    if (!ccitt_skip_zeros(r, &zeros)) return false;
    ccitt_drop(r, 1);  // the 1 bit: skipped over either way
    if (zeros >= k_eol_zeros) return true;
  }
}

// True when only zero bits are left (none at all included).
bool ccitt_only_zeros_left(const ccitt_reader &r) {
  ccitt_reader s = r;
  uint64_t zeros;
  return !ccitt_skip_zeros(s, &zeros);
}

// What a row start holds.
enum { k_start_end, k_start_1d, k_start_2d };

// Settings of one call.
struct ccitt_setup {
  int32_t k;
  bool byte_align;
  bool eol_mode;  // rows are led by EOLs: look for them before the padding
};

// Reads what leads a row: padding, EOL, tag bit. eol_taken: the EOL was
// already consumed (after a skip to the next EOL).
int ccitt_row_start(ccitt_reader &r, ccitt_setup &c, bool first, bool eol_taken) {
  bool eol = eol_taken;
  if (!eol) {
    if (c.byte_align && !c.eol_mode) {
      // EOFB or RTC straight after the row, not on the boundary.
      ccitt_reader s = r;
      if (!first && ccitt_take_eol(s) && ccitt_second_eol(s, c.k > 0)) return k_start_end;
      ccitt_align(r);
      eol = ccitt_take_eol(r);
      if (first && eol) c.eol_mode = true;
    } else {
      eol = ccitt_take_eol(r);
      if (!eol && c.byte_align) ccitt_align(r);
    }
  }
  if (eol && ccitt_second_eol(r, c.k > 0)) return k_start_end;
  if (ccitt_left(r) == 0) return k_start_end;
  if (c.k > 0) {
    ccitt_refill(r);
    const bool one_d = (r.buf >> 63) != 0;
    ccitt_drop(r, 1);
    return one_d ? k_start_1d : k_start_2d;
  }
  return c.k == 0 ? k_start_1d : k_start_2d;
}

// A row being decoded: its changes so far and the current place a0 (-1
// before the first pixel of a 2-D row).
struct ccitt_row {
  int32_t *c;
  uint32_t n;
  int32_t a0;
};

// Appends a change at x (< columns), or cancels the previous one at x. The
// entry before the first change is a guard of -1.
inline void ccitt_push(ccitt_row &row, int32_t x, int32_t columns) {
  if (x >= columns) return;
  if (row.c[int64_t(row.n) - 1] == x) {
    row.n--;
  } else {
    row.c[row.n++] = x;
  }
}

// Decodes one run of the colour (0 white, 1 black) into *run (at most
// columns + 63). False on a code no table holds, an EOL, or the end of the
// data.
template <int colour>
inline bool ccitt_run(ccitt_reader &r, int32_t columns, int32_t *run) {
  const uint16_t *t = colour ? k_black_table.data() : k_white_table.data();
  constexpr int shift = colour ? 64 - k_black_bits : 64 - k_white_bits;
  int32_t total = 0;
  for (;;) {
    if (r.cnt < k_refill_below) ccitt_refill(r);
    const uint16_t e = t[r.buf >> shift];
    const int len = e >> 12;
    const int32_t v = e & 0xFFF;
    if (len == 0) return false;
    ccitt_drop(r, len);
    if (r.ghost && ccitt_past_end(r)) return false;
    total += v;
    if (v < 64) break;
    if (total > columns) total = columns;  // make-up codes without end: no overflow
  }
  *run = total;
  return true;
}

// One-dimensional row. False on damage, with row.a0 where it stopped.
bool ccitt_row_1d(ccitt_reader &r, int32_t columns, ccitt_row &row) {
  int32_t a0 = 0, run;
  bool ok = true;
  for (;;) {
    if (!(ok = ccitt_run<0>(r, columns, &run))) break;
    a0 += run;
    ccitt_push(row, a0, columns);
    if (a0 >= columns) break;
    if (!(ok = ccitt_run<1>(r, columns, &run))) break;
    a0 += run;
    ccitt_push(row, a0, columns);
    if (a0 >= columns) break;
  }
  row.a0 = a0;
  return ok;
}

// Two-dimensional row against ref (changes and sentinels). The index bi of
// the b1 candidate keeps the parity of the current colour. False on damage.
bool ccitt_row_2d(ccitt_reader &r, int32_t columns, const int32_t *ref, ccitt_row &row) {
  int32_t a0 = -1;
  uint32_t bi = 0;
  bool ok = true;
  while (a0 < columns) {
    if (r.cnt < k_refill_below) ccitt_refill(r);
    const uint8_t e = k_mode_table[r.buf >> (64 - k_mode_bits)];
    const int kind = e >> 4;
    if (kind == k_mode_bad) {
      ok = false;
      break;
    }
    ccitt_drop(r, e & 15);
    if (r.ghost && ccitt_past_end(r)) {
      ok = false;
      break;
    }
    if (kind > k_mode_horizontal) {  // vertical
      while (ref[bi] <= a0) bi += 2;
      int32_t a1 = ref[bi] + (kind - k_mode_v0);
      if (a1 < a0 || a1 < 0) {
        ok = false;
        break;
      }
      ccitt_push(row, a1, columns);  // past the end: not kept, and the row ends
      a0 = a1;
      bi = bi ? bi - 1 : 1;  // the colour flips: the other parity, from b1 - 1
    } else if (kind == k_mode_pass) {
      while (ref[bi] <= a0) bi += 2;
      a0 = ref[bi + 1];
      bi += 2;
    } else {
      int32_t r1, r2;
      if (bi & 1) {  // black, then white
        ok = ccitt_run<1>(r, columns, &r1) && ccitt_run<0>(r, columns, &r2);
      } else {
        ok = ccitt_run<0>(r, columns, &r1) && ccitt_run<1>(r, columns, &r2);
      }
      if (!ok) break;
      int32_t a1 = (a0 < 0 ? 0 : a0) + r1;
      if (a1 > columns) a1 = columns;
      ccitt_push(row, a1, columns);
      int32_t a2 = a1 + r2;
      if (a2 > columns) a2 = columns;
      ccitt_push(row, a2, columns);
      a0 = a2;
    }
  }
  row.a0 = a0;
  return ok;
}

// Writes a row's pixels from its changes (ended by a sentinel).
void ccitt_render(uint8_t *dst, uint64_t row_bytes, const int32_t *c, uint32_t n, int32_t columns,
                  bool black_is_1) {
  const uint8_t white = black_is_1 ? 0x00 : 0xFF;
  const uint8_t black = uint8_t(~white);
  std::memset(dst, white, row_bytes);
  for (uint32_t i = 0; i < n; i += 2) {
    const uint32_t x0 = uint32_t(c[i]), x1 = uint32_t(c[i + 1]);  // x0 < x1 <= columns
    const uint32_t b0 = x0 >> 3, b1 = (x1 - 1) >> 3;
    const uint8_t m0 = uint8_t(0xFF >> (x0 & 7));
    const uint8_t m1 = uint8_t(0xFF << (7 - ((x1 - 1) & 7)));
    if (b0 == b1) {
      dst[b0] ^= uint8_t(m0 & m1);
    } else {
      dst[b0] ^= m0;
      for (uint32_t b = b0 + 1; b < b1; b++) dst[b] = black;
      dst[b1] ^= m1;
    }
  }
  if (columns & 7) dst[row_bytes - 1] &= uint8_t(0xFF << (8 - (columns & 7)));
}

}  // namespace

int codec_ccitt_decode_used(const uint8_t *src, uint64_t src_len, const codec_ccitt_params *p,
                            uint8_t *out, uint64_t cap, int32_t *rows_out, uint64_t *used) {
  if (!p || (!src && src_len)) return -1;
  const int32_t columns = p->columns, rows = p->rows;
  if (columns < 1 || columns > k_ccitt_max_columns || rows < 0 || rows > k_ccitt_max_rows)
    return -1;
  const uint64_t row_bytes = (uint64_t(columns) + 7) / 8;
  const bool counting = out == nullptr;
  // At most 2^24 rows of 2^17 bytes: no overflow.
  if (!counting && rows > 0 && uint64_t(rows) * row_bytes > cap) return -1;

  // Two rows of changes: a guard, at most one change per column, the
  // sentinels. At most 2^20 + 4 entries: no overflow.
  const uint64_t line = 1 + uint64_t(columns) + k_sentinels;
  int32_t *lines = static_cast<int32_t *>(std::malloc(2 * line * sizeof(int32_t)));
  if (!lines) return -1;
  lines[0] = lines[line] = -1;
  int32_t *ref = lines + 1, *cur = lines + line + 1;
  for (int i = 0; i < k_sentinels; i++) ref[i] = columns;  // the white row above the first

  ccitt_reader r = {src, src_len, 0, 0, 0, 0};
  ccitt_setup c = {p->k, p->encoded_byte_align != 0, p->end_of_line != 0};
  // Damaged rows skipped over before one ends decoding.
  const int32_t tolerated = p->end_of_line && p->k >= 0 && p->damaged_rows_before_error > 0
                                ? p->damaged_rows_before_error
                                : 0;
  const bool black_is_1 = p->black_is_1 != 0;
  int32_t done = 0, damaged = 0;
  int status = 0;
  bool eol_taken = false;
  while ((rows == 0 || done < rows) && done < k_ccitt_max_rows) {
    const int kind = ccitt_row_start(r, c, done == 0, eol_taken);
    eol_taken = false;
    if (kind == k_start_end) break;
    const uint64_t start = ccitt_pos(r);
    ccitt_row row = {cur, 0, 0};
    bool ok =
        kind == k_start_1d ? ccitt_row_1d(r, columns, row) : ccitt_row_2d(r, columns, ref, row);
    if (!ok) {
      if (ccitt_pos(r) == start && ccitt_only_zeros_left(r)) break;  // padding after the last row
      // The pixels up to a0 stay; white from there.
      if (row.n & 1) ccitt_push(row, row.a0 < 0 ? 0 : row.a0, columns);
      status = 1;
      damaged++;
    }
    for (int i = 0; i < k_sentinels; i++) cur[row.n + uint32_t(i)] = columns;
    if (!counting) {
      const uint64_t off = uint64_t(done) * row_bytes;
      if (row_bytes > cap - off) {  // off <= cap: the rows before fitted
        std::free(lines);
        return -1;
      }
      ccitt_render(out + off, row_bytes, cur, row.n, columns, black_is_1);
    }
    done++;
    int32_t *t = ref;
    ref = cur;
    cur = t;
    if (!ok) {
      if (damaged > tolerated || !ccitt_seek_eol(r)) break;
      eol_taken = true;
    }
  }
  std::free(lines);
  if (used) {
    // An EOFB after the last row belongs to the data.
    ccitt_refill(r);
    if (p->k < 0 && (r.buf >> 40) == 0x001001) ccitt_drop(r, 24);
    const uint64_t bytes = (ccitt_pos(r) + 7) / 8;
    *used = bytes < src_len ? bytes : src_len;
  }

  if (rows > 0) {
    if (done < rows) {
      status = 1;
      if (!counting) {
        const uint8_t white = black_is_1 ? 0x00 : 0xFF;
        for (int32_t y = done; y < rows; y++) {
          uint8_t *dst = out + uint64_t(y) * row_bytes;
          std::memset(dst, white, row_bytes);
          if (columns & 7) dst[row_bytes - 1] &= uint8_t(0xFF << (8 - (columns & 7)));
        }
      }
    }
    done = rows;
  }
  if (rows_out) *rows_out = done;
  return status;
}

int codec_ccitt_decode(const uint8_t *src, uint64_t src_len, const codec_ccitt_params *p,
                       uint8_t *out, uint64_t cap, int32_t *rows_out) {
  return codec_ccitt_decode_used(src, src_len, p, out, cap, rows_out, nullptr);
}
