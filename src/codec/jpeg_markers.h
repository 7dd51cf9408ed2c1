// jpeg_markers: the JPEG decoder's state and the reading of its marker
// segments (frame, tables, restart interval, scan headers, JFIF and Adobe
// application segments, DNL), shared by the decoder's other files.
#ifndef QUARROW_CODEC_JPEG_MARKERS_H
#define QUARROW_CODEC_JPEG_MARKERS_H

#include <cstddef>
#include <cstdint>

#include "codec/jpeg_idct.h"

constexpr int k_jpeg_max_components = 4;         // components of a frame and of a scan
constexpr int32_t k_jpeg_max_dimension = 65500;  // widest and tallest image
constexpr int k_jpeg_max_blocks_in_mcu = 10;     // blocks of an interleaved MCU
constexpr int k_jpeg_fast_bits = 9;              // Huffman codes up to this long found in one look
// Scans decoded at most: a progressive file has ten or so, and each scan
// visits all its blocks, so a few bytes a scan could otherwise make a small
// file take hours. Scans past it are not read (the data count as damaged).
constexpr int k_jpeg_max_scans = 1000;
// Terms whose progression block smoothing follows: DC and the first nine
// AC terms in zigzag order.
constexpr int k_jpeg_smooth_terms = 10;

// Marker codes (the byte after FF).
enum : int {
  k_jpeg_sof0 = 0xC0,
  k_jpeg_sof1 = 0xC1,
  k_jpeg_sof2 = 0xC2,
  k_jpeg_dht = 0xC4,
  k_jpeg_rst0 = 0xD0,
  k_jpeg_soi = 0xD8,
  k_jpeg_eoi = 0xD9,
  k_jpeg_sos = 0xDA,
  k_jpeg_dqt = 0xDB,
  k_jpeg_dnl = 0xDC,
  k_jpeg_dri = 0xDD,
  k_jpeg_app0 = 0xE0,
  k_jpeg_app14 = 0xEE,
};

// A Huffman table as DHT gives it: code counts by length and the symbols.
struct jpeg_huff_def {
  uint8_t bits[17];     // [length 1..16]: codes of that length; [0] unused
  uint8_t values[256];  // symbols in code order, zero past the count
  int defined;          // 1 once a DHT (or the standard table) has set it
};

// The same table ready for decoding (Figure F.16 with a lookahead table).
struct jpeg_huff {
  uint16_t fast[1 << k_jpeg_fast_bits];  // [next bits]: length << 8 | symbol; 0 for longer codes
  int32_t maxcode[18];    // [length 1..17]: largest code, -1 when none; [17] sentinel
  int32_t valoffset[18];  // [length]: index of a code's symbol minus the code
  uint8_t values[256];
  // [next bits] of an AC table: a run/size code and its extra bits that fit
  // the lookahead together, as value << 8 | run << 4 | bits used; 0 when
  // they do not (the value fits 8 signed bits). Value 0: a code of size 0,
  // the end of the block (run below 15) or 16 zeros (run 15).
  int16_t fast_ac[1 << k_jpeg_fast_bits];
};

struct jpeg_component {
  int id;                    // component identifier of the frame header
  int h, v;                  // sampling factors 1..4
  int tq;                    // quantisation table named by the frame
  int latched;               // 1 once the table has been copied for this component
  uint16_t quant[64];        // the table in natural order, copied at the component's first scan
  int32_t wblocks, hblocks;  // blocks holding image samples (a lone scan's block count)
  int32_t bw, bh;            // blocks stored: whole MCUs
  int32_t dw, dh;            // samples of the downsampled component
  int16_t *coef;             // bw x bh blocks of 64 coefficients, when scans are buffered
  uint8_t *plane;            // bw*8 x ring samples after the inverse DCT
  int32_t ring;              // rows the plane holds: row r of the component at row r % ring
  int32_t dc_pred;           // DC prediction of the scan in progress
};

struct jpeg_out;  // the output stage (jpeg_color.h)

struct jpeg_scan {
  int n;               // components in the scan, 1..4
  int comp[4];         // their indices in the frame
  int td[4], ta[4];    // DC and AC table of each
  int ss, se, ah, al;  // spectral selection and successive approximation
};

struct jpeg_state {
  const uint8_t *data;
  size_t len;
  size_t pos;  // next byte to read
  int32_t width, height;
  int ncomp;
  int progressive;  // SOF2
  int frame_seen;
  int max_h, max_v;
  int32_t mcux, mcuy;  // MCUs of an interleaved scan, across and down
  jpeg_component comp[k_jpeg_max_components];
  uint16_t qt[4][64];  // [table]: quantisation values in natural order
  int qt_defined[4];
  jpeg_huff_def hdef[2][4];  // [0 DC, 1 AC][table]
  int32_t restart_interval;
  int jfif;             // a JFIF APP0 segment was seen
  int adobe;            // an Adobe APP14 segment was seen
  int adobe_transform;  // its transform byte
  int buffered;         // coefficients kept for several scans
  int damaged;          // data that libjpeg warns of were met
  int cut_short;        // a segment runs past the end of the data
  jpeg_idct_fn idct;    // the inverse DCT in use
  jpeg_out *out;        // unbuffered: the rows made after each iMCU row
  int avx2;             // the colour conversion may use AVX2
  int unread_marker;    // marker met by the entropy decoder, not yet read; 0 for none
  int next_restart;     // RSTn expected next, 0..7
  // Progression status for block smoothing: [component][zigzag term] the
  // Al of the last scan that sent the term, -1 before any did; prev_bits
  // the same before the component's latest scan (0 after the first scan).
  int coef_bits[k_jpeg_max_components][k_jpeg_smooth_terms];
  int prev_bits[k_jpeg_max_components][k_jpeg_smooth_terms];
  int scans;              // scan headers read
  int32_t last_good_row;  // last iMCU row the latest scan decoded from real bits
  const char *error;      // why decoding failed
  int unsupported;        // the failure is a feature not decoded (not damage)
};

// The natural position of each zigzag index 0..63, then 16 entries of 63
// that catch the runs of damaged data past the block's end.
inline constexpr uint8_t jpeg_natural_order[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Reads the next marker from s->pos as libjpeg does (skipping bytes before
// an FF, fill FFs and FF 00 pairs): its code, or k_jpeg_eoi at the end of
// the data (noted as damage).
int jpeg_next_marker(jpeg_state *s);
// Reads the segment of marker code (s->pos just after it). Frame, table,
// restart-interval and application segments update s; other segments are
// skipped; markers libjpeg does not know fail. Returns 0, or -1 with
// s->error set (and s->cut_short when the segment runs past the end).
int jpeg_read_segment(jpeg_state *s, int code);
// Reads a scan header into sc and latches the quantisation tables of its
// components. Returns 0, or -1 with s->error set.
int jpeg_read_sos(jpeg_state *s, jpeg_scan *sc);
// Builds the decoding table of s->hdef[ac][index], the standard table of
// Annex K when none was defined (as libjpeg-turbo does for Motion-JPEG).
// Returns 0, or -1 with s->error set for a table that is missing or
// whose codes overflow, or a DC table with a symbol above 15.
int jpeg_build_huff(jpeg_state *s, int ac, int index, jpeg_huff *out);

#endif
