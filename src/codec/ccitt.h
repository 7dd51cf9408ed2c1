// ccitt: the decoder of PDF's CCITTFaxDecode filter: Group 3 one-dimensional,
// Group 3 two-dimensional and Group 4 fax data into packed 1-bit rows.
#ifndef QUARROW_CCITT_H
#define QUARROW_CCITT_H

#include <cstdint>

// Largest Columns and Rows accepted.
constexpr int32_t k_ccitt_max_columns = int32_t(1) << 20;
constexpr int32_t k_ccitt_max_rows = int32_t(1) << 24;

// The filter's parameters, one field per DecodeParms entry; the defaults are
// the filter's defaults (k_ccitt_defaults).
struct codec_ccitt_params {
  int32_t k;               // K: < 0 Group 4, 0 Group 3 1-D, > 0 Group 3 2-D (default 0)
  int32_t columns;         // Columns: pixels per row, 1..k_ccitt_max_columns (default 1728)
  int32_t rows;            // Rows: 0 when unknown, else 1..k_ccitt_max_rows (default 0)
  int encoded_byte_align;  // EncodedByteAlign: rows start on a byte boundary (default 0)
  int end_of_line;         // EndOfLine: every row is led by an EOL (default 0)
  int end_of_block;        // EndOfBlock: the data ends with EOFB or RTC (default 1)
  int black_is_1;          // BlackIs1: 1 bits are black in the output (default 0)
  int32_t damaged_rows_before_error;  // DamagedRowsBeforeError (default 0)
};

constexpr codec_ccitt_params k_ccitt_defaults = {0, 1728, 0, 0, 0, 1, 0, 0};

// Decodes the fax data src[0..src_len) into rows of (columns + 7) / 8 bytes
// at out[0..cap): one bit a pixel, most significant bit first, 0 for black
// and 1 for white (the reverse with black_is_1), so the rows are the samples
// of a 1-bit DeviceGray image with Decode [0 1]. Bits after the last column
// of a row are 0. With out null, nothing is written and cap is not looked at:
// the call only counts the rows.
//
// Rows end at the first of: p->rows rows, an EOFB or RTC, the end of the data
// (zero bits after the last row are padding), k_ccitt_max_rows rows. With
// p->rows given, exactly p->rows rows are written, whatever end_of_block
// says, and rows the data does not give are white; with p->rows 0, the rows
// are those decoded. EOFB and RTC end the rows with either end_of_block (no
// row can be read from them), so end_of_block changes nothing. EOLs are read
// wherever a row may start, with or without end_of_line; end_of_line makes
// them expected before a row's padding when encoded_byte_align is set, and
// lets decoding resume after damage. With k > 0 each row's tag bit says how
// it is coded; the value of k is not enforced.
//
// Damaged data never fails the call: the row in which a code is invalid or
// the data ends mid-row keeps the pixels decoded before that point and is
// white after it. Decoding then stops, except that with end_of_line and k >= 0
// it resumes after the next EOL until more than damaged_rows_before_error rows
// of the data have been damaged (a negative count counts as 0). Uncompressed
// mode (an extension code) counts as damage.
//
// Returns 0 when every row came whole from the data, 1 when some row or part
// of a row is white fill (damage, or fewer rows than p->rows), storing the
// number of rows in *rows_out unless rows_out is null. Returns -1, with
// *rows_out untouched, when p is null, a parameter is out of range, src is
// null with src_len above 0, the rows do not fit in cap (checked up front
// when p->rows is given, else before each row is written, out then holding
// the rows before it), or the two rows of changing elements (8 bytes per
// column) cannot be allocated. Uses no writable static storage.
int codec_ccitt_decode(const uint8_t *src, uint64_t src_len, const codec_ccitt_params *p,
                       uint8_t *out, uint64_t cap, int32_t *rows_out);

// codec_ccitt_decode, also storing in *used (unless null) the bytes of src
// the rows took, an EOFB after them included when k < 0: where data that
// follow the fax data start.
int codec_ccitt_decode_used(const uint8_t *src, uint64_t src_len, const codec_ccitt_params *p,
                            uint8_t *out, uint64_t cap, int32_t *rows_out, uint64_t *used);

#endif
