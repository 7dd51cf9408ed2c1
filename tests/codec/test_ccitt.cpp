// CCITT fax decoder: libtiff encodes images of many shapes in every form it
// writes (Group 4, Group 3 1-D and 2-D, EOLs with and without fill, byte-
// aligned rows, RTC) and the decoded rows must be the original pixels; every
// run length of both colours; hand-built bit streams for the format's
// corners and each parameter; damaged data (cut, flipped, random) checked
// against a plain decoder that reads bit by bit, looks codes up in text
// tables and works on pixels, never on changing elements.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <ostream>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "codec/ccitt.h"
#include "fax.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Code tables, as text, in run-length order ----

const char *const kWhiteTerm[64] = {
    "00110101", "000111",   "0111",     "1000",     "1011",     "1100",     "1110",     "1111",
    "10011",    "10100",    "00111",    "01000",    "001000",   "000011",   "110100",   "110101",
    "101010",   "101011",   "0100111",  "0001100",  "0001000",  "0010111",  "0000011",  "0000100",
    "0101000",  "0101011",  "0010011",  "0100100",  "0011000",  "00000010", "00000011", "00011010",
    "00011011", "00010010", "00010011", "00010100", "00010101", "00010110", "00010111", "00101000",
    "00101001", "00101010", "00101011", "00101100", "00101101", "00000100", "00000101", "00001010",
    "00001011", "01010010", "01010011", "01010100", "01010101", "00100100", "00100101", "01011000",
    "01011001", "01011010", "01011011", "01001010", "01001011", "00110010", "00110011", "00110100"};
// Make-up codes 64, 128, ..., 1728.
const char *const kWhiteMakeup[27] = {
    "11011",     "10010",     "010111",    "0110111",   "00110110",  "00110111",  "01100100",
    "01100101",  "01101000",  "01100111",  "011001100", "011001101", "011010010", "011010011",
    "011010100", "011010101", "011010110", "011010111", "011011000", "011011001", "011011010",
    "011011011", "010011000", "010011001", "010011010", "011000",    "010011011"};
const char *const kBlackTerm[64] = {
    "0000110111",   "010",          "11",           "10",           "011",          "0011",
    "0010",         "00011",        "000101",       "000100",       "0000100",      "0000101",
    "0000111",      "00000100",     "00000111",     "000011000",    "0000010111",   "0000011000",
    "0000001000",   "00001100111",  "00001101000",  "00001101100",  "00000110111",  "00000101000",
    "00000010111",  "00000011000",  "000011001010", "000011001011", "000011001100", "000011001101",
    "000001101000", "000001101001", "000001101010", "000001101011", "000011010010", "000011010011",
    "000011010100", "000011010101", "000011010110", "000011010111", "000001101100", "000001101101",
    "000011011010", "000011011011", "000001010100", "000001010101", "000001010110", "000001010111",
    "000001100100", "000001100101", "000001010010", "000001010011", "000000100100", "000000110111",
    "000000111000", "000000100111", "000000101000", "000001011000", "000001011001", "000000101011",
    "000000101100", "000001011010", "000001100110", "000001100111"};
const char *const kBlackMakeup[27] = {
    "0000001111",    "000011001000",  "000011001001",  "000001011011",  "000000110011",
    "000000110100",  "000000110101",  "0000001101100", "0000001101101", "0000001001010",
    "0000001001011", "0000001001100", "0000001001101", "0000001110010", "0000001110011",
    "0000001110100", "0000001110101", "0000001110110", "0000001110111", "0000001010010",
    "0000001010011", "0000001010100", "0000001010101", "0000001011010", "0000001011011",
    "0000001100100", "0000001100101"};
// Make-up codes 1792, 1856, ..., 2560 of both colours.
const char *const kSharedMakeup[13] = {
    "00000001000",  "00000001100",  "00000001101",  "000000010010", "000000010011",
    "000000010100", "000000010101", "000000010110", "000000010111", "000000011100",
    "000000011101", "000000011110", "000000011111"};

const std::string EOL = "000000000001";
const std::string P = "0001", H = "001", V0 = "1", VR1 = "011", VR2 = "000011", VR3 = "0000011",
                  VL1 = "010", VL2 = "000010", VL3 = "0000010";
const std::string EOFB = EOL + EOL;

// The codes of a run of n of the colour (0 white): make-ups, then a
// terminating code.
std::string run_code(int colour, int n) {
  std::string s;
  while (n >= 2560 + 64) {
    s += kSharedMakeup[12];
    n -= 2560;
  }
  if (n >= 1792) {
    s += kSharedMakeup[(n - 1792) / 64];
    n %= 64;
  } else if (n >= 64) {
    const int i = n / 64 - 1;  // 0..26
    s += colour ? kBlackMakeup[i] : kWhiteMakeup[i];
    n %= 64;
  }
  return s + (colour ? kBlackTerm[n] : kWhiteTerm[n]);
}
std::string W(int n) { return run_code(0, n); }
std::string B(int n) { return run_code(1, n); }

// Bits as text ('0' and '1'; anything else is skipped), zero-padded bytes.
Bytes pack(const std::string &bits) {
  Bytes b;
  size_t n = 0;
  for (char c : bits) {
    if (c != '0' && c != '1') continue;
    if (n % 8 == 0) b.push_back(0);
    if (c == '1') b.back() |= uint8_t(0x80 >> (n % 8));
    n++;
  }
  return b;
}

// ---- Parameters and results ----

struct Parms {
  int32_t k = 0;
  int32_t columns = 8;
  int32_t rows = 0;
  int align = 0, eol = 0, eob = 1, black_is_1 = 0;
  int32_t damaged = 0;
  codec_ccitt_params get() const {
    return {k, columns, rows, align, eol, eob, black_is_1, damaged};
  }
};

struct Result {
  int rc = -1;
  int32_t rows = -7;
  Bytes out;  // rows * row bytes
  bool operator==(const Result &o) const { return rc == o.rc && rows == o.rows && out == o.out; }
};

uint64_t row_bytes(int32_t columns) { return (uint64_t(columns) + 7) / 8; }

// Our decoder, with a guard byte after the capacity, checked against the
// counting mode.
Result decode(const Bytes &src, const Parms &pr, uint64_t cap = UINT64_MAX) {
  const codec_ccitt_params p = pr.get();
  int32_t counted = -7;
  const int crc = codec_ccitt_decode(src.data(), src.size(), &p, nullptr, 0, &counted);
  if (cap == UINT64_MAX) cap = (counted > 0 ? uint64_t(counted) : 0) * row_bytes(pr.columns);
  Bytes out(cap + 1, 0xA5);
  Result r;
  r.rc = codec_ccitt_decode(src.data(), src.size(), &p, out.data(), cap, &r.rows);
  EXPECT_EQ(out[cap], 0xA5) << "wrote past the capacity";
  if (r.rc < 0) {
    EXPECT_EQ(r.rows, -7) << "row count stored on failure";
    return r;
  }
  EXPECT_EQ(crc, r.rc) << "counting mode disagrees";
  EXPECT_EQ(counted, r.rows) << "counting mode disagrees";
  out.resize(uint64_t(r.rows) * row_bytes(pr.columns));
  r.out = out;
  return r;
}

// Rows as text, 'X' black and '.' white, from output bits.
std::vector<std::string> rows_text(const Result &r, const Parms &pr) {
  std::vector<std::string> t;
  const uint64_t rb = row_bytes(pr.columns);
  for (int32_t y = 0; y < r.rows; y++) {
    std::string s;
    for (int32_t x = 0; x < pr.columns; x++) {
      const int bit = (r.out[uint64_t(y) * rb + uint64_t(x / 8)] >> (7 - x % 8)) & 1;
      s += (bit != 0) == (pr.black_is_1 != 0) ? 'X' : '.';
    }
    t.push_back(s);
  }
  return t;
}

// ---- Plain decoder ----

// The same rules as the module, written from the pixels: b1 is searched
// for on the reference row's pixels, codes are read one bit at a time and
// looked up by their text.
class Plain {
 public:
  Plain(const Bytes &src, const codec_ccitt_params &p) : src_(src), nbits_(src.size() * 8), p_(p) {
    for (int n = 0; n < 64; n++) {
      white_[kWhiteTerm[n]] = n;
      black_[kBlackTerm[n]] = n;
    }
    for (int i = 0; i < 27; i++) {
      white_[kWhiteMakeup[i]] = 64 * (i + 1);
      black_[kBlackMakeup[i]] = 64 * (i + 1);
    }
    for (int i = 0; i < 13; i++) {
      white_[kSharedMakeup[i]] = 1792 + 64 * i;
      black_[kSharedMakeup[i]] = 1792 + 64 * i;
    }
    const std::pair<std::string, int> modes[] = {{P, 100}, {H, 101},  {V0, 0},   {VR1, 1}, {VR2, 2},
                                                 {VR3, 3}, {VL1, -1}, {VL2, -2}, {VL3, -3}};
    for (const auto &m : modes) modes_[m.first] = m.second;
  }

  // Bit positions where the rows decoded whole ended.
  const std::vector<uint64_t> &ends() const { return ends_; }

  Result run() {
    Result res;
    const int32_t cols = p_.columns, rows = p_.rows;
    if (cols < 1 || cols > k_ccitt_max_columns || rows < 0 || rows > k_ccitt_max_rows) return res;
    const int32_t tolerated = p_.end_of_line && p_.k >= 0 && p_.damaged_rows_before_error > 0
                                  ? p_.damaged_rows_before_error
                                  : 0;
    std::vector<uint8_t> ref(size_t(cols), 0);  // 1 black
    bool eol_mode = p_.end_of_line != 0, eol_taken = false;
    int32_t done = 0, damaged = 0;
    res.rc = 0;
    while ((rows == 0 || done < rows) && done < k_ccitt_max_rows) {
      // Row start.
      bool eol = eol_taken, end = false;
      eol_taken = false;
      uint64_t t;
      if (!eol) {
        if (p_.encoded_byte_align && !eol_mode) {
          if (done > 0 && eol_at(q_, &t) && second_eol(t)) {
            end = true;
          } else {
            q_ = (q_ + 7) / 8 * 8;
            eol = eol_at(q_, &t);
            if (eol) q_ = t;
            if (done == 0 && eol) eol_mode = true;
          }
        } else {
          eol = eol_at(q_, &t);
          if (eol) {
            q_ = t;
          } else if (p_.encoded_byte_align) {
            q_ = (q_ + 7) / 8 * 8;
          }
        }
      }
      if (!end && eol && second_eol(q_)) end = true;
      if (!end && q_ >= nbits_) end = true;
      if (end) break;
      bool two_d = p_.k < 0;
      if (p_.k > 0) two_d = !bit(q_++);
      // The row.
      const uint64_t start = q_;
      std::vector<uint8_t> cur(size_t(cols), 0);
      const bool ok = two_d ? row_2d(ref, cur) : row_1d(cur);
      if (!ok) {
        bool one;
        zeros(q_, &one);
        if (q_ == start && !one) break;  // only zero bits left
        res.rc = 1;
        damaged++;
      }
      const uint64_t rb = row_bytes(cols);
      res.out.resize(res.out.size() + rb, 0);
      uint8_t *dst = res.out.data() + res.out.size() - rb;
      for (int32_t x = 0; x < cols; x++)
        if ((cur[size_t(x)] != 0) == (p_.black_is_1 != 0)) dst[x / 8] |= uint8_t(0x80 >> (x % 8));
      ref = cur;
      done++;
      if (ok) ends_.push_back(q_);
      if (!ok) {
        if (damaged > tolerated) break;
        bool found = false;  // skip past the next EOL
        for (;;) {
          bool one;
          const uint64_t z = zeros(q_, &one);
          if (!one) break;
          q_ += z + 1;
          if (z >= 11) {
            found = true;
            break;
          }
        }
        if (!found) break;
        eol_taken = true;
      }
    }
    if (rows > 0) {
      if (done < rows) res.rc = 1;
      while (done < rows) {
        const uint64_t rb = row_bytes(cols);
        for (uint64_t i = 0; i < rb; i++) {
          uint8_t v = p_.black_is_1 ? 0 : 0xFF;
          if (i == rb - 1 && cols % 8) v &= uint8_t(0xFF << (8 - cols % 8));
          res.out.push_back(v);
        }
        done++;
      }
    }
    res.rows = done;
    return res;
  }

 private:
  int bit(uint64_t i) const { return (src_[i / 8] >> (7 - i % 8)) & 1; }

  uint64_t zeros(uint64_t i, bool *one) const {
    uint64_t z = 0;
    while (i + z < nbits_ && !bit(i + z)) z++;
    *one = i + z < nbits_;
    return z;
  }

  bool eol_at(uint64_t i, uint64_t *after) const {
    bool one;
    const uint64_t z = zeros(i, &one);
    if (!one || z < 11) return false;
    *after = i + z + 1;
    return true;
  }

  bool second_eol(uint64_t i) const {
    uint64_t t;
    if (eol_at(i, &t)) return true;
    return p_.k > 0 && i < nbits_ && eol_at(i + 1, &t);
  }

  // A code of the table, at most maxlen bits; false (q_ kept) if none.
  bool code(const std::map<std::string, int> &table, int maxlen, int *value) {
    std::string s;
    for (int i = 0; i < maxlen; i++) {
      if (q_ + uint64_t(i) >= nbits_) return false;
      s += bit(q_ + uint64_t(i)) ? '1' : '0';
      auto it = table.find(s);
      if (it != table.end()) {
        q_ += uint64_t(i) + 1;
        *value = it->second;
        return true;
      }
    }
    return false;
  }

  bool run_of(int colour, int32_t *run) {
    int32_t total = 0;
    for (;;) {
      int v;
      if (!code(colour ? black_ : white_, colour ? 13 : 12, &v)) return false;
      total = std::min(total + v, p_.columns);
      if (v < 64) break;
    }
    *run = total;
    return true;
  }

  static void fill(std::vector<uint8_t> &row, int32_t from, int32_t to, int colour) {
    for (int32_t x = std::max(from, 0); x < to; x++) row[size_t(x)] = uint8_t(colour);
  }

  bool row_1d(std::vector<uint8_t> &cur) {
    int32_t a0 = 0;
    int colour = 0;
    while (a0 < p_.columns) {
      int32_t run;
      if (!run_of(colour, &run)) return false;
      const int32_t a1 = std::min(a0 + run, p_.columns);
      fill(cur, a0, a1, colour);
      a0 = a1;
      colour ^= 1;
    }
    return true;
  }

  // A changing element of the reference row at x: its colour differs from
  // the pixel before (white before the row).
  static bool changes(const std::vector<uint8_t> &ref, int32_t x) {
    return ref[size_t(x)] != (x ? ref[size_t(x) - 1] : 0);
  }

  bool row_2d(const std::vector<uint8_t> &ref, std::vector<uint8_t> &cur) {
    const int32_t cols = p_.columns;
    int32_t a0 = -1;
    int colour = 0;
    while (a0 < cols) {
      int m;
      if (!code(modes_, 7, &m)) return false;
      int32_t b1 = a0 + 1;
      while (b1 < cols && !(changes(ref, b1) && ref[size_t(b1)] != colour)) b1++;
      int32_t b2 = std::min(b1 + 1, cols);
      while (b2 < cols && !changes(ref, b2)) b2++;
      if (m == 100) {  // pass
        fill(cur, a0, b2, colour);
        a0 = b2;
      } else if (m == 101) {  // horizontal
        int32_t r1, r2;
        if (!run_of(colour, &r1) || !run_of(colour ^ 1, &r2)) return false;
        const int32_t a1 = std::min(std::max(a0, 0) + r1, cols);
        const int32_t a2 = std::min(a1 + r2, cols);
        fill(cur, a0, a1, colour);
        fill(cur, a1, a2, colour ^ 1);
        a0 = a2;
      } else {
        int32_t a1 = b1 + m;
        if (a1 < a0 || a1 < 0) return false;
        a1 = std::min(a1, cols);
        fill(cur, a0, a1, colour);
        a0 = a1;
        colour ^= 1;
      }
    }
    return true;
  }

  const Bytes &src_;
  const uint64_t nbits_;
  const codec_ccitt_params p_;
  uint64_t q_ = 0;
  std::vector<uint64_t> ends_;
  std::map<std::string, int> white_, black_, modes_;
};

Result plain_decode(const Bytes &src, const Parms &pr) { return Plain(src, pr.get()).run(); }

// ---- Images and libtiff ----

// A bilevel image as libtiff packs it with min-is-white: 1 bits black, rows
// of (w + 7) / 8 bytes, padding bits 0.
struct Image {
  int w = 0, h = 0;
  Bytes bits;
  Image(int width, int height) : w(width), h(height), bits(row_bytes(width) * size_t(height), 0) {}
  void set(int x, int y) {
    if (x >= 0 && x < w && y >= 0 && y < h)
      bits[row_bytes(w) * size_t(y) + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
  }
  void rect(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) set(x, y);
  }
  // The rows as the decoder writes them.
  Bytes pdf(bool black_is_1) const {
    Bytes b = bits;
    if (!black_is_1) {
      for (uint8_t &v : b) v = uint8_t(~v);
      if (w % 8)
        for (int y = 0; y < h; y++)
          b[row_bytes(w) * size_t(y + 1) - 1] &= uint8_t(0xFF << (8 - w % 8));
    }
    return b;
  }
};

Image noise(int w, int h, unsigned per_mille, uint32_t seed) {
  std::mt19937 rng(seed);
  Image im(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      if (rng() % 1000 < per_mille) im.set(x, y);
  return im;
}

// Lines of glyph-like blocks: stems, bars and dots 3 pixels thick.
Image text(int w, int h, uint32_t seed) {
  std::mt19937 rng(seed);
  Image im(w, h);
  for (int y = 4; y + 30 < h; y += 36) {
    for (int x = 10 + int(rng() % 20); x + 24 < w - 10;) {
      const int gw = 12 + int(rng() % 10);
      for (int s = 0; s < 3; s++) {
        switch (rng() % 3) {
          case 0: {
            const int sx = x + int(rng() % unsigned(gw - 3));
            im.rect(sx, y + int(rng() % 8), sx + 3, y + 26);
            break;
          }
          case 1: {
            const int sy = y + 8 + int(rng() % 16);
            im.rect(x, sy, x + gw, sy + 3);
            break;
          }
          default:
            for (int a = 0; a < 20; a++)
              im.rect(x + a * gw / 20, y + 8 + a, x + a * gw / 20 + 3, y + 11 + a);
        }
      }
      x += gw + 2 + (rng() % 5 == 0 ? 14 : 0);
    }
  }
  return im;
}

// Table rules, boxes and a frame.
Image lines(int w, int h) {
  Image im(w, h);
  for (int y = 0; y < h; y += 17) im.rect(0, y, w, y + 2);
  for (int x = 5; x < w; x += 61) im.rect(x, 0, x + 1, h);
  im.rect(w / 4, h / 4, w / 2, h / 2);
  return im;
}

// A 45-degree clustered-dot screen of a gradient: many short runs.
Image halftone(int w, int h) {
  Image im(w, h);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const int cx = (x + y) % 6, cy = (x - y + 6000) % 6;
      const int d = std::abs(cx - 3) + std::abs(cy - 3);
      if (d * w < 6 * (x + 1)) im.set(x, y);
    }
  return im;
}

Image checker(int w, int h) {
  Image im(w, h);
  for (int y = 0; y < h; y++)
    for (int x = y % 2; x < w; x += 2) im.set(x, y);
  return im;
}

Image filled(int w, int h, bool black) {
  Image im(w, h);
  if (black) im.rect(0, 0, w, h);
  return im;
}

// A form of libtiff's output and the parameters that describe it.
struct Form {
  const char *name;
  int compression;
  uint32_t g3_options;  // GROUP3OPT_*
  int fax_mode;         // FAXMODE_*, or -1 for libtiff's default
  int32_t k;
  int align, eol;
};

// The strip libtiff writes for the image.
Bytes tiff_encode(const Image &im, const Form &f) {
  const std::string raw = pdfw::tiff_fax_strip(std::string(im.bits.begin(), im.bits.end()), im.w,
                                               im.h, f.compression, f.g3_options, f.fax_mode);
  EXPECT_FALSE(raw.empty());
  return Bytes(raw.begin(), raw.end());
}

constexpr int NORTC = FAXMODE_NORTC, CLASSIC = FAXMODE_CLASSIC;

const Form kForms[] = {
    {"g4", COMPRESSION_CCITTFAX4, 0, -1, -1, 0, 0},
    {"g4_then_rtc", COMPRESSION_CCITTFAX4, 0, CLASSIC, -1, 0, 0},
    {"g3_1d", COMPRESSION_CCITTFAX3, 0, -1, 0, 0, 0},
    {"g3_1d_end_of_line", COMPRESSION_CCITTFAX3, 0, -1, 0, 0, 1},
    {"g3_1d_rtc", COMPRESSION_CCITTFAX3, 0, CLASSIC, 0, 0, 0},
    {"g3_1d_fill_aligned", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1, 0, 1, 1},
    {"g3_1d_fill_aligned_no_eol_flag", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1, 0, 1, 0},
    {"g3_1d_fill_not_aligned", COMPRESSION_CCITTFAX3, GROUP3OPT_FILLBITS, -1, 0, 0, 0},
    {"g3_1d_no_eol", COMPRESSION_CCITTFAX3, 0, NORTC | FAXMODE_NOEOL, 0, 0, 0},
    {"g3_1d_no_eol_then_rtc", COMPRESSION_CCITTFAX3, 0, FAXMODE_NOEOL, 0, 0, 0},
    {"mh_byte_aligned", COMPRESSION_CCITTRLE, 0, -1, 0, 1, 0},
    {"g3_2d", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1, 4, 0, 0},
    {"g3_2d_end_of_line", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, -1, 2, 0, 1},
    {"g3_2d_rtc", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, CLASSIC, 1, 0, 0},
    {"g3_2d_fill_aligned", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, -1, 1,
     1, 1},
    {"g3_2d_fill_aligned_no_eol_flag", COMPRESSION_CCITTFAX3,
     GROUP3OPT_2DENCODING | GROUP3OPT_FILLBITS, -1, 1, 1, 0},
};

// The form of that name.
const Form &form(const std::string &name) {
  for (const Form &f : kForms)
    if (name == f.name) return f;
  ADD_FAILURE() << "no form " << name;
  return kForms[0];
}

struct Picture {
  const char *name;
  Image (*make)();
};

// Short parameter text in test listings: the names.
[[maybe_unused]] static void PrintTo(const Form &f, std::ostream *os) { *os << f.name; }
[[maybe_unused]] static void PrintTo(const Picture &p, std::ostream *os) { *os << p.name; }

const Picture kPictures[] = {
    {"noise_w1", [] { return noise(1, 60, 500, 1); }},
    {"noise_w7", [] { return noise(7, 40, 500, 2); }},
    {"noise_w8", [] { return noise(8, 40, 500, 3); }},
    {"noise_w9", [] { return noise(9, 40, 500, 4); }},
    {"noise_w13_dense", [] { return noise(13, 40, 900, 5); }},
    {"sparse_w100", [] { return noise(100, 50, 20, 6); }},
    {"noise_w257", [] { return noise(257, 30, 300, 7); }},
    {"checker_w9", [] { return checker(9, 20); }},
    {"checker_w1728", [] { return checker(1728, 12); }},
    {"text_w1728", [] { return text(1728, 120, 8); }},
    {"text_w2480", [] { return text(2480, 100, 9); }},
    {"text_w1001", [] { return text(1001, 80, 10); }},
    {"lines_w1728", [] { return lines(1728, 60); }},
    {"lines_w2479", [] { return lines(2479, 40); }},
    {"halftone_w300", [] { return halftone(300, 60); }},
    {"halftone_w2480", [] { return halftone(2480, 24); }},
    {"white_w2480", [] { return filled(2480, 6, false); }},
    {"black_w2480", [] { return filled(2480, 6, true); }},
    {"white_w5000", [] { return filled(5000, 3, false); }},
    {"black_w5121", [] { return filled(5121, 3, true); }},
    {"black_w1", [] { return filled(1, 5, true); }},
};

using FormPicture = std::tuple<Form, Picture>;

class CcittLibtiff : public ::testing::TestWithParam<FormPicture> {};

// Each image in each form: the rows are the image's pixels with Rows given,
// with Rows unknown, in both polarities; the plain decoder agrees.
TEST_P(CcittLibtiff, DecodesToOriginal) {
  const Form &f = std::get<0>(GetParam());
  const Image im = std::get<1>(GetParam()).make();
  const Bytes strip = tiff_encode(im, f);
  ASSERT_FALSE(strip.empty());
  for (int32_t rows : {im.h, 0}) {
    for (int b1 : {0, 1}) {
      Parms pr;
      pr.k = f.k;
      pr.columns = im.w;
      pr.rows = rows;
      pr.align = f.align;
      pr.eol = f.eol;
      pr.black_is_1 = b1;
      const Result r = decode(strip, pr);
      EXPECT_EQ(r.rc, 0) << "rows " << rows << " black_is_1 " << b1;
      EXPECT_EQ(r.rows, im.h);
      EXPECT_TRUE(r.out == im.pdf(b1 != 0)) << "rows " << rows << " black_is_1 " << b1;
      if (rows == 0 && b1 == 0) {
        EXPECT_TRUE(plain_decode(strip, pr) == r) << "plain decoder";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ccitt, CcittLibtiff,
                         ::testing::Combine(::testing::ValuesIn(kForms),
                                            ::testing::ValuesIn(kPictures)),
                         [](const ::testing::TestParamInfo<FormPicture> &i) {
                           return std::string(std::get<0>(i.param).name) + "_" +
                                  std::get<1>(i.param).name;
                         });

// Every run length from 0 to 2600 of both colours, and some above 2560 + 64
// (two make-up codes), in rows of 6000 pixels; the rows shuffled so that
// two-dimensional coding uses horizontal mode for them.
TEST(Ccitt, EveryRunLength) {
  std::vector<std::pair<int, int>> runs;  // colour, length
  for (int colour : {0, 1}) {
    for (int n = 0; n <= 2600; n++) runs.push_back({colour, n});
    for (int n : {2623, 2624, 3000, 4351, 4352, 5119, 5120, 5121, 5998})
      runs.push_back({colour, n});
  }
  std::shuffle(runs.begin(), runs.end(), std::mt19937(11));
  const int w = 6000;
  Image im(w, int(runs.size()));
  for (size_t y = 0; y < runs.size(); y++) {
    const int n = runs[y].second;
    if (runs[y].first == 0) {  // white n, black 1, white rest
      im.set(n, int(y));
    } else {  // white 1, black n
      im.rect(1, int(y), 1 + n, int(y) + 1);
    }
  }
  for (const char *name : {"g4", "g3_1d", "g3_2d"}) {
    const Form &f = form(name);
    const Bytes strip = tiff_encode(im, f);
    Parms pr;
    pr.k = f.k;
    pr.columns = w;
    pr.rows = im.h;
    const Result r = decode(strip, pr);
    EXPECT_EQ(r.rc, 0) << f.name;
    EXPECT_TRUE(r.out == im.pdf(false)) << f.name;
  }
}

// ---- Hand-built streams ----

struct BitCase {
  const char *name;
  Parms parms;
  std::string bits;
  int rc;
  std::vector<std::string> rows;  // expected rows, 'X' black
};

const Parms G4 = {-1, 8};
const Parms G4_16 = {-1, 16};
const Parms G3 = {0, 8};
const Parms G3_EOL = {0, 8, 0, 0, 1};
const Parms G3_ALIGN = {0, 8, 0, 1};
const Parms G32D = {1, 8};
const Parms G32D_ALIGN = {1, 8, 0, 1};

Parms with_rows(Parms p, int32_t rows) {
  p.rows = rows;
  return p;
}

const std::string ALL_W = "........", ALL_B = "XXXXXXXX";

const BitCase kBitCases[] = {
    // Group 4.
    {"g4_white_rows", G4, V0 + V0, 0, {ALL_W, ALL_W}},
    {"g4_horizontal_black_first", G4, H + W(0) + B(8), 0, {ALL_B}},
    // "XX......" twice: the second row follows the first with V0s.
    {"g4_vertical_follows_above",
     G4,
     H + W(0) + B(2) + V0 + V0 + V0 + V0,
     0,
     {"XX......", "XX......"}},
    // Below "..XX....": pass to 4, then V0 to the end: white.
    {"g4_pass", G4, H + W(2) + B(2) + V0 + P + V0, 0, {"..XX....", ALL_W}},
    {"g4_vr_and_vl",
     G4,
     H + W(3) + B(2) + V0 + VR1 + V0 + V0 + VL1 + VR1 + V0,
     0,
     {"...XX...", "....X...", "...XXX.."}},
    {"g4_vr3_vl3", G4, VL3 + VR3, 0, {".....XXX"}},
    // A change past the row's end is cut there.
    {"g4_vr3_past_end", G4, VR3 + V0, 0, {ALL_W, ALL_W}},
    // White 3, black 0: the two changes cancel, so the row below sees a
    // white row (V0 ends it); kept changes at 3 would make V0 end at 3.
    {"g4_zero_run_cancels", G4, H + W(3) + B(0) + V0 + V0, 0, {ALL_W, ALL_W}},
    {"g4_zero_white_then_black",
     G4,
     H + W(0) + B(3) + H + W(0) + B(0) + V0 + V0 + V0 + V0,
     0,
     {"XXX.....", "XXX....."}},
    // Below a black row, VL1 would put a1 left of the row.
    // Below "..XXXX..": VR3 puts a1 at 5, then VL3 (b1 6) at 3, left of a0.
    {"g4_vl_left_of_a0",
     with_rows(G4, 2),
     H + W(2) + B(4) + V0 + VR3 + VL3,
     1,
     {"..XXXX..", ALL_W}},
    {"g4_vl_left_of_row", with_rows(G4, 2), H + W(0) + B(8) + VL1, 1, {ALL_B, ALL_W}},
    // Below "..XX..XX........": V0 (black from 2), pass to 6 (black kept),
    // then damage: black up to a0, white after.
    {"g4_damage_keeps_black_to_a0",
     with_rows(G4_16, 2),
     H + W(2) + B(2) + H + W(2) + B(2) + V0 + V0 + P + "0000001",
     1,
     {"..XX..XX........", "..XXXX.........."}},
    {"g4_partial_row_kept", G4, H + W(3) + B(1) + "0000000", 1, {"...X...."}},
    {"g4_extension_code", with_rows(G4, 2), V0 + "0000001111" + V0, 1, {ALL_W, ALL_W}},
    {"g4_eol_inside_row", with_rows(G4, 1), H + W(2) + B(1) + EOL, 1, {"..X....."}},
    {"g4_eofb_ends", G4, V0 + V0 + EOFB + "11111111", 0, {ALL_W, ALL_W}},
    {"g4_eofb_ends_rows_given", with_rows(G4, 3), V0 + V0 + EOFB + V0, 1, {ALL_W, ALL_W, ALL_W}},
    {"g4_end_of_block_false_rows_stop",
     {-1, 8, 2, 0, 0, 0},
     V0 + V0 + "11111111",
     0,
     {ALL_W, ALL_W}},
    {"g4_single_eol_skipped", G4, V0 + EOL + H + W(0) + B(8), 0, {ALL_W, ALL_B}},
    {"g4_rows_fewer_than_data", with_rows(G4, 1), V0 + H + W(0) + B(8), 0, {ALL_W}},
    // The data ends inside the black run: the horizontal code is dropped.
    {"g4_cut_in_horizontal", with_rows(G4, 2), V0 + H + W(2), 1, {ALL_W, ALL_W}},
    // VL1 (010) needs one bit more than the data holds.
    {"g4_code_cut_by_end", G4, "11111101", 1, {ALL_W, ALL_W, ALL_W, ALL_W, ALL_W, ALL_W, ALL_W}},
    {"g4_trailing_zero_bytes", G4, V0 + "00000000 00000000 00000000", 0, {ALL_W}},
    {"g4_trailing_garbage", G4, V0 + "0000001", 1, {ALL_W, ALL_W}},
    {"g4_empty", G4, "", 0, {}},
    {"g4_empty_rows_given", with_rows(G4, 2), "", 1, {ALL_W, ALL_W}},
    {"g4_width_1", {-1, 1}, H + W(0) + B(1) + V0 + V0 + P, 0, {"X", "X", "."}},
    // Rows on byte boundaries; the EOFB after the padding or straight after
    // the row.
    {"g4_aligned",
     {-1, 8, 0, 1},
     V0 + "0000000" + H + W(0) + B(8) + "0000000" + EOFB,
     0,
     {ALL_W, ALL_B}},
    {"g4_aligned_eofb_unaligned",
     {-1, 8, 0, 1},
     V0 + "0000000" + H + W(0) + B(8) + EOFB,
     0,
     {ALL_W, ALL_B}},
    // Group 3, one-dimensional.
    {"g3_no_eols", G3, W(8) + W(0) + B(8) + W(1) + B(1) + W(6), 0, {ALL_W, ALL_B, ".X......"}},
    {"g3_eols", G3, EOL + W(8) + EOL + W(0) + B(8), 0, {ALL_W, ALL_B}},
    {"g3_fill_before_eol",
     G3,
     "0000000" + EOL + W(8) + "000" + EOL + W(0) + B(8),
     0,
     {ALL_W, ALL_B}},
    // EndOfLine, yet a row without one: read all the same.
    {"g3_end_of_line_missing", G3_EOL, EOL + W(8) + W(0) + B(8), 0, {ALL_W, ALL_B}},
    {"g3_rtc_ends",
     G3,
     EOL + W(8) + EOL + W(8) + EOL + EOL + EOL + EOL + EOL + EOL + "1111",
     0,
     {ALL_W, ALL_W}},
    // 64 white in a row of 8: the make-up total is cut at the row's end.
    {"g3_run_past_end", G3, W(64) + W(8), 0, {ALL_W, ALL_W}},
    {"g3_makeup_without_terminator", with_rows(G3, 1), "11011" + EOL, 1, {ALL_W}},
    {"g3_eol_inside_row_stops",
     with_rows(G3, 2),
     EOL + W(2) + B(1) + EOL + W(8),
     1,
     {"..X.....", ALL_W}},
    {"g3_no_white_code", with_rows(G3, 1), "000000001", 1, {ALL_W}},
    {"g3_cut_mid_row", G3, W(8) + W(2) + B(3), 1, {ALL_W, "..XXX..."}},
    // Rows on byte boundaries, no EOLs.
    {"g3_aligned",
     G3_ALIGN,
     W(8) + "000" + W(0) + B(8) + "00" + W(1) + B(1) + W(6),
     0,
     {ALL_W, ALL_B, ".X......"}},
    // Padding bits need not be 0.
    {"g3_aligned_padding_ones", G3_ALIGN, W(8) + "111" + W(0) + B(8) + "11", 0, {ALL_W, ALL_B}},
    // EOLs starting on the boundary; the row right after each EOL.
    {"g3_aligned_eol_on_boundary",
     G3_ALIGN,
     EOL + W(8) + "0000000" + EOL + W(0) + B(8),
     0,
     {ALL_W, ALL_B}},
    // EOLs ending on the boundary (fill before them).
    {"g3_aligned_eol_filled",
     G3_ALIGN,
     "0000" + EOL + W(8) + "0000000" + EOL + W(0) + B(8),
     0,
     {ALL_W, ALL_B}},
    // White rows of 2480 start with 00000001 (make-up 2432); after 4 or more
    // padding bits that must not pass for the end of an EOL.
    {"g3_aligned_wide_white_rows",
     {0, 2480, 0, 1},
     W(2480) + "0000" + W(2480) + "0000" + W(2480),
     0,
     {std::string(2480, '.'), std::string(2480, '.'), std::string(2480, '.')}},
    {"g3_aligned_rtc_not_aligned", G3_ALIGN, W(8) + EOL + EOL + EOL + EOL + EOL + EOL, 0, {ALL_W}},
    // Group 3, two-dimensional: tag bits.
    {"g32d_tags_with_eols",
     G32D,
     EOL + "1" + W(0) + B(8) + EOL + "0" + V0 + V0 + EOL + "1" + W(8),
     0,
     {ALL_B, ALL_B, ALL_W}},
    {"g32d_tags_without_eols",
     G32D,
     "1" + W(2) + B(6) + "0" + VR1 + V0 + "0" + V0 + V0,
     0,
     {"..XXXXXX", "...XXXXX", "...XXXXX"}},
    {"g32d_first_row_2d", G32D, "0" + V0 + "1" + W(8), 0, {ALL_W, ALL_W}},
    {"g32d_rtc_tagged",
     G32D,
     EOL + "1" + W(8) + EOL + "1" + EOL + "1" + EOL + "1" + "1111",
     0,
     {ALL_W}},
    {"g32d_rtc_untagged", G32D, EOL + "1" + W(8) + EOL + EOL + EOL + "1111", 0, {ALL_W}},
    {"g32d_aligned_tag_after_padding",
     G32D_ALIGN,
     "1" + W(8) + "00" + "0" + V0 + "000000" + "1" + W(0) + B(8),
     0,
     {ALL_W, ALL_W, ALL_B}},
};

class CcittBits : public ::testing::TestWithParam<BitCase> {};
// Short parameter text in test listings: the case name.
[[maybe_unused]] static void PrintTo(const BitCase &c, std::ostream *os) { *os << c.name; }

TEST_P(CcittBits, Decodes) {
  const BitCase &c = GetParam();
  const Bytes src = pack(c.bits);
  const Result r = decode(src, c.parms);
  ASSERT_EQ(r.rc, c.rc);
  EXPECT_EQ(rows_text(r, c.parms), c.rows);
  EXPECT_TRUE(plain_decode(src, c.parms) == r) << "plain decoder";
}

INSTANTIATE_TEST_SUITE_P(Ccitt, CcittBits, ::testing::ValuesIn(kBitCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Parameters the call refuses ----

struct RefuseCase {
  const char *name;
  Parms parms;
  uint64_t cap;  // UINT64_MAX: room for the rows
};

const RefuseCase kRefuseCases[] = {
    {"columns_0", {-1, 0, 1}, 16},
    {"columns_negative", {-1, -8, 1}, 16},
    {"columns_above_limit", {-1, k_ccitt_max_columns + 1, 1}, UINT64_MAX},
    {"rows_negative", {-1, 8, -1}, 16},
    {"rows_above_limit", {-1, 8, k_ccitt_max_rows + 1}, UINT64_MAX},
    {"rows_given_do_not_fit", {-1, 8, 3}, 2},
    {"rows_given_wide_do_not_fit", {-1, 9, 2}, 3},
    {"rows_found_do_not_fit", {-1, 8, 0}, 2},
};

class CcittRefuses : public ::testing::TestWithParam<RefuseCase> {};
[[maybe_unused]] static void PrintTo(const RefuseCase &c, std::ostream *os) { *os << c.name; }

TEST_P(CcittRefuses, ReturnsMinusOne) {
  const RefuseCase &c = GetParam();
  const Bytes src = pack(V0 + V0 + V0);  // three white rows
  const codec_ccitt_params p = c.parms.get();
  const uint64_t cap = c.cap == UINT64_MAX ? uint64_t(1) << 22 : c.cap;
  Bytes out(cap + 1, 0xA5);
  int32_t rows = -7;
  EXPECT_EQ(codec_ccitt_decode(src.data(), src.size(), &p, out.data(), cap, &rows), -1);
  EXPECT_EQ(rows, -7);
  EXPECT_EQ(out[cap], 0xA5);
}

INSTANTIATE_TEST_SUITE_P(Ccitt, CcittRefuses, ::testing::ValuesIn(kRefuseCases),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Ccitt, NullArguments) {
  const codec_ccitt_params p = Parms{-1, 8, 1}.get();
  uint8_t out[1];
  int32_t rows = -7;
  EXPECT_EQ(codec_ccitt_decode(nullptr, 1, &p, out, 1, &rows), -1);
  EXPECT_EQ(codec_ccitt_decode(out, 1, nullptr, out, 1, &rows), -1);
  EXPECT_EQ(rows, -7);
  // No data at all: a white row; the count pointer may be null.
  out[0] = 0;
  EXPECT_EQ(codec_ccitt_decode(nullptr, 0, &p, out, 1, nullptr), 1);
  EXPECT_EQ(out[0], 0xFF);
}

// With Rows unknown and too little room, the rows that fit are written.
TEST(Ccitt, RowsFoundTooManyKeepsThoseThatFit) {
  const Bytes src = pack(H + W(0) + B(8) + V0 + V0 + V0);
  const codec_ccitt_params p = Parms{-1, 8, 0}.get();
  uint8_t out[3] = {0xA5, 0xA5, 0xA5};
  EXPECT_EQ(codec_ccitt_decode(src.data(), src.size(), &p, out, 2, nullptr), -1);
  EXPECT_EQ(out[0], 0x00);
  EXPECT_EQ(out[1], 0x00);
  EXPECT_EQ(out[2], 0xA5);
}

// The widest row: one V0 code, 2^17 white bytes.
TEST(Ccitt, WidestRow) {
  const Parms pr = {-1, k_ccitt_max_columns, 1};
  const Result r = decode(pack(V0), pr);
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.out, Bytes(size_t(k_ccitt_max_columns) / 8, 0xFF));
}

// ---- Rows, EndOfBlock and DamagedRowsBeforeError on libtiff data ----

// Rows given fewer than the data: the first rows; more: white after the
// data, reported as fill. EndOfBlock false with the EOFB removed (its bits
// cleared to padding): the same rows.
TEST(Ccitt, RowsAndEndOfBlock) {
  const Image im = text(300, 90, 21);
  const Bytes strip = tiff_encode(im, kForms[0]);
  const Bytes want = im.pdf(false);
  const uint64_t rb = row_bytes(im.w);
  Parms pr = {-1, im.w};
  for (int32_t rows : {1, 45, 89, 90, 91, 200}) {
    pr.rows = rows;
    const Result r = decode(strip, pr);
    EXPECT_EQ(r.rc, rows > im.h ? 1 : 0) << rows;
    ASSERT_EQ(r.rows, rows);
    const uint64_t n = uint64_t(std::min(rows, im.h)) * rb;
    EXPECT_TRUE(Bytes(r.out.begin(), r.out.begin() + long(n)) ==
                Bytes(want.begin(), want.begin() + long(n)));
    for (uint64_t i = n; i < r.out.size(); i++)
      ASSERT_EQ(r.out[i], (i % rb == rb - 1) ? uint8_t(0xFF << (8 - im.w % 8)) : 0xFF) << i;
  }
  // The EOFB is the last 24 bits up to the last 1 bit.
  Bytes cut = strip;
  uint64_t last = cut.size() * 8 - 1;
  while (!((cut[last / 8] >> (7 - last % 8)) & 1)) last--;
  for (uint64_t i = last - 23; i <= last; i++) cut[i / 8] &= uint8_t(~(0x80 >> (i % 8)));
  for (int eob : {0, 1}) {
    for (int32_t rows : {0, im.h}) {
      pr.rows = rows;
      pr.eob = eob;
      const Result r = decode(cut, pr);
      EXPECT_EQ(r.rc, 0);
      EXPECT_EQ(r.rows, im.h);
      EXPECT_TRUE(r.out == want);
    }
  }
}

struct DamageCase {
  const char *name;
  int32_t k;
  int eol;
  int32_t damaged;
  std::vector<int> white;  // rows expected white: damaged, or after decoding stopped
};

// Twelve rows of white 1, black 63 (coded 1-D; with K < 0 2-D), each after
// fill and an EOL ending on a byte boundary (and a 1-D tag with K > 0); rows
// 3 and 7 damaged: 8 zeros (no code, no EOL) and 8 ones.
const DamageCase kDamageCases[] = {
    {"stops_at_first", 0, 1, 0, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"one_tolerated", 0, 1, 1, {3, 7, 8, 9, 10, 11}},
    {"two_tolerated", 0, 1, 2, {3, 7}},
    {"many_tolerated", 0, 1, 100, {3, 7}},
    {"negative_counts_as_zero", 0, 1, -5, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"needs_end_of_line", 0, 0, 2, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"needs_k_not_negative", -1, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10, 11}},
    {"two_dimensional_one_tolerated", 1, 1, 1, {3, 7, 8, 9, 10, 11}},
    {"two_dimensional_two_tolerated", 1, 1, 2, {3, 7}},
};

class CcittDamagedRows : public ::testing::TestWithParam<DamageCase> {};
[[maybe_unused]] static void PrintTo(const DamageCase &c, std::ostream *os) { *os << c.name; }

TEST_P(CcittDamagedRows, ResumesAtEol) {
  const DamageCase &c = GetParam();
  std::string bits;
  for (int y = 0; y < 12; y++) {
    while ((bits.size() + 12) % 8) bits += '0';
    bits += EOL;
    if (c.k > 0) bits += '1';
    if (c.k < 0) {  // Group 4 rows: the same pixels, below a white row or its copy
      bits += y == 3 || y == 7             ? "0000000011111111"
              : y == 0 || y == 4 || y == 8 ? H + W(1) + B(63)
                                           : V0 + V0;
    } else {
      bits += y == 3 || y == 7 ? "0000000011111111" : W(1) + B(63);
    }
  }
  Parms pr = {c.k, 64, 12, 1, c.eol};
  pr.damaged = c.damaged;
  const Bytes src = pack(bits);
  const Result r = decode(src, pr);
  EXPECT_EQ(r.rc, 1);
  ASSERT_EQ(r.rows, 12);
  for (int y = 0; y < 12; y++) {
    const bool white = std::count(c.white.begin(), c.white.end(), y) > 0;
    const Bytes got(r.out.begin() + y * 8, r.out.begin() + y * 8 + 8);
    Bytes want(8, 0x00);
    want[0] = 0x80;
    EXPECT_EQ(got, white ? Bytes(8, 0xFF) : want) << "row " << y;
  }
  EXPECT_TRUE(plain_decode(src, pr) == r) << "plain decoder";
}

INSTANTIATE_TEST_SUITE_P(Ccitt, CcittDamagedRows, ::testing::ValuesIn(kDamageCases),
                         [](const auto &i) { return std::string(i.param.name); });

// ---- Damaged data ----

struct SweepCase {
  const char *name;  // of the form
  int w, h;
};

const SweepCase kSweepCases[] = {
    {"g4", 61, 14},
    {"g3_1d", 61, 14},
    {"g3_1d_end_of_line", 40, 10},
    {"g3_1d_fill_aligned", 40, 10},
    {"mh_byte_aligned", 40, 10},
    {"g3_2d", 61, 14},
    {"g3_2d_fill_aligned", 40, 10},
};

class CcittSweep : public ::testing::TestWithParam<SweepCase> {};
[[maybe_unused]] static void PrintTo(const SweepCase &c, std::ostream *os) { *os << c.name; }

// Every cut of a good stream: the rows before the cut's row are exact, that
// row is exact up to some place and white after it, the rows after it white;
// more data never gives fewer exact rows. Every byte flipped, zeroed or set:
// the rows wholly before that byte are exact. Always the plain decoder's
// result, with DamagedRowsBeforeError 0 and 3.
TEST_P(CcittSweep, CutAndFlipped) {
  const SweepCase &c = GetParam();
  const Form &f = form(c.name);
  Image im = text(c.w, c.h, 31);
  for (int y = 0; y < c.h; y += 3) im.rect(0, y, c.w / 3, y + 1);
  const Bytes strip = tiff_encode(im, f);
  const Bytes want = im.pdf(false);
  const uint64_t rb = row_bytes(c.w);
  for (int32_t tolerated : {0, 3}) {
    Parms pr = {f.k, c.w, c.h, f.align, f.eol};
    pr.damaged = tolerated;
    std::vector<int> exact_rows(strip.size() + 1);  // by cut length
    for (size_t len = 0; len <= strip.size(); len++) {
      const Bytes cut(strip.begin(), strip.begin() + long(len));
      const Result r = decode(cut, pr);
      ASSERT_EQ(r.rows, c.h);
      ASSERT_TRUE(plain_decode(cut, pr) == r) << "cut at " << len;
      int y = 0;
      while (y < c.h && std::equal(r.out.begin() + long(y * rb), r.out.begin() + long((y + 1) * rb),
                                   want.begin() + long(y * rb)))
        y++;
      exact_rows[len] = y;
      if (y < c.h) {
        EXPECT_EQ(r.rc, 1) << "cut at " << len;
      }
      if (len == strip.size()) {
        EXPECT_EQ(r.rc, 0);
      }
      if (len > 0) {
        EXPECT_GE(y, exact_rows[len - 1]) << "cut at " << len;
      }
      if (y == c.h || tolerated) continue;
      // Row y: the original up to x, then white.
      int x = 0;
      auto px = [&](const Bytes &b, int yy, int xx) {
        return (b[yy * rb + xx / 8] >> (7 - xx % 8)) & 1;
      };
      while (x < c.w && px(r.out, y, x) == px(want, y, x)) x++;
      for (int xx = x; xx < c.w; xx++)
        ASSERT_EQ(px(r.out, y, xx), 1) << "cut " << len << " row " << y;
      for (int yy = y + 1; yy < c.h; yy++)
        for (uint64_t i = 0; i < rb; i++)
          ASSERT_EQ(r.out[yy * rb + i],
                    i == rb - 1 && c.w % 8 ? uint8_t(0xFF << (8 - c.w % 8)) : 0xFF);
    }
    EXPECT_EQ(exact_rows[strip.size()], c.h);
    Plain whole(strip, pr.get());
    whole.run();
    const std::vector<uint64_t> &ends = whole.ends();
    ASSERT_EQ(ends.size(), size_t(c.h));
    for (size_t i = 0; i < strip.size(); i++) {
      for (int m = 0; m < 3; m++) {
        Bytes bad = strip;
        bad[i] = m == 0 ? uint8_t(~bad[i]) : m == 1 ? 0x00 : 0xFF;
        const Result r = decode(bad, pr);
        ASSERT_EQ(r.rows, c.h);
        ASSERT_TRUE(plain_decode(bad, pr) == r) << "byte " << i << " changed " << m;
        // Rows that end within the first i bytes stay exact.
        const long keep =
            std::upper_bound(ends.begin(), ends.end(), uint64_t(i) * 8) - ends.begin();
        EXPECT_TRUE(std::equal(r.out.begin(), r.out.begin() + long(keep * rb), want.begin()))
            << "byte " << i << " changed " << m;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ccitt, CcittSweep, ::testing::ValuesIn(kSweepCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Random parameters on random bits (plain, biased towards zeros so that
// EOLs and long codes turn up, and made of valid codes): our decoder and the
// plain one agree exactly.
TEST(Ccitt, RandomDataMatchesPlainDecoder) {
  std::mt19937 rng(41);
  const std::string codes[] = {P, H, V0, V0, V0, VR1, VL1, VR2, VL2, VR3, VL3, EOL, "1", "0"};
  for (int iter = 0; iter < 3000; iter++) {
    Parms pr;
    pr.k = int32_t(rng() % 3) - 1;
    pr.columns = 1 + int32_t(rng() % (rng() % 4 == 0 ? 3000 : 40));
    pr.rows = rng() % 2 ? 0 : int32_t(rng() % 30);
    pr.align = int(rng() % 2);
    pr.eol = int(rng() % 2);
    pr.eob = int(rng() % 2);
    pr.black_is_1 = int(rng() % 2);
    pr.damaged = int32_t(rng() % 4);
    std::string bits;
    const int kind = int(rng() % 3);
    const size_t n = rng() % 2000;
    while (bits.size() < n) {
      if (kind == 0) {
        bits += rng() % 2 ? '1' : '0';
      } else if (kind == 1) {
        bits += rng() % 5 == 0 ? '1' : '0';
      } else if (rng() % 3 == 0) {
        bits += run_code(int(rng() % 2), int(rng() % (rng() % 8 == 0 ? 3000 : 70)));
      } else {
        bits += codes[rng() % (sizeof codes / sizeof codes[0])];
      }
    }
    const Bytes src = pack(bits);
    const Result r = decode(src, pr);
    ASSERT_GE(r.rc, 0);
    ASSERT_TRUE(plain_decode(src, pr) == r) << "iteration " << iter;
  }
}

}  // namespace
