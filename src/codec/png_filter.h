// png_filter: the reconstruction of one PNG-filtered row, shared by the PDF
// predictor reversal, the PNG decoder and the image pipeline.
#ifndef QUARROW_CODEC_PNG_FILTER_H
#define QUARROW_CODEC_PNG_FILTER_H

#include <cstdint>

// Reconstructs one row of row_len bytes filtered with filter type `type`
// (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth) from in[0..row_len) into
// out[0..row_len). prev_or_null is the previous reconstructed row (row_len
// bytes, not overlapping out), or null for the first row, which then counts
// as a row of zeros. The left neighbour of a byte is bpp bytes back (bpp is
// max(1, bits per pixel / 8); values below 1 count as 1); the first bpp
// bytes have none (zero). Any type above 4 copies the row as None does;
// callers with their own rule for those check the type first. out may equal
// in (in place) or start before it with the two overlapping (rows packed
// towards the front of one buffer): every byte of in is read before out
// overwrites it.
void codec_png_unfilter_row(int type, const uint8_t *in, uint8_t *out, const uint8_t *prev_or_null,
                            uint64_t row_len, int bpp);

// Filters bytes from..to-1 of row (row_len bytes) with filter type `type`
// (0..4, as above) into out[0..to - from): the byte minus its prediction,
// modulo 256, the prediction taken from the unfiltered row and the one
// above (prev_or_null; null for the first row), with the same neighbours
// and bpp rule as the reconstruction. A span may start and end anywhere
// in the row, so a row can be written piece by piece.
void codec_png_filter_span(int type, const uint8_t *row, const uint8_t *prev_or_null, uint64_t from,
                           uint64_t to, int bpp, uint8_t *out);

// The filter type (0..4) whose filtered row has the least sum of
// magnitudes, each byte read as a signed value (the usual choice of PNG
// writers); the lowest type on a tie. Arguments as codec_png_filter_span's.
int codec_png_pick_filter(const uint8_t *row, const uint8_t *prev_or_null, uint64_t row_len,
                          int bpp);

#endif
