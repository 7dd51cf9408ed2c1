// inflate: the DEFLATE decoder, for PDF streams (zlib framing) and for the
// PNG decoder (raw DEFLATE), and the PNG predictor reversal that follows it
// in PDF streams. No call uses writable static storage: calls may run on
// several threads at once.
#ifndef QUARROW_CODEC_INFLATE_H
#define QUARROW_CODEC_INFLATE_H

#include <cstddef>
#include <cstdint>

// Destination pointer that selects counting mode: nothing is written and the
// capacity is not enforced; only the decoded length is computed.
#define INFLATE_COUNT_ONLY ((uint8_t *)UINTPTR_MAX)

// Largest output capacity accepted (1 GiB).
constexpr uint64_t k_inflate_max_cap = uint64_t(1) << 30;

// Decodes the zlib stream src[0..src_len) (two header bytes, then DEFLATE
// data) into out[0..cap). *out_len is set to 0 on entry. Returns 0 once the
// final block is decoded, with *out_len the decoded length; returns -1 on any
// failure (corrupt or truncated data, cap above k_inflate_max_cap, output that
// does not fit), with *out_len 0. The header check value and the Adler-32
// trailer are not examined; bytes after the final block are ignored. Bytes of
// out between the decoded length and cap may be overwritten, and after a
// failure out holds unusable partial output. Uses no heap memory
// and no writable static storage.
int inflate_decompress(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                       uint64_t *out_len);

// What a watched inflate_decompress tells as its output grows: grown(ctx,
// out, n, cap) on the decoding thread, each time about step more bytes are
// decoded (and at the ends of blocks), with out[0..n) final and out[0..cap)
// the buffer. The decoder reads back at most k_deflate_window bytes, so
// out[0..n - 32768) may be rewritten by grown; the bytes at n and after it
// belong to the decoder. No call after the last block: the call's return
// gives the end.
struct inflate_watch {
  void (*grown)(void *ctx, uint8_t *out, uint64_t n, uint64_t cap);
  void *ctx;
  uint64_t step;  // bytes between two reports, above 0
};

// inflate_decompress with a watch (null, or a step of 0: none), which
// counting mode does not take. The same result and bytes.
int inflate_decompress_watched(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                               const inflate_watch *watch, uint64_t *out_len);

// Decodes raw DEFLATE data in[0..in_len) (no zlib header) into
// out[0..out_cap). Returns the number of bytes decoded once the final block
// is decoded, or -1 on any failure (corrupt or truncated data, output that
// does not fit, in null with in_len above 0). Bytes after the final block
// are ignored. Unlike inflate_decompress, a stored block's NLEN must be the
// ones' complement of its LEN, and codes with unused code space are
// accepted (a bit sequence matching no code fails when it is read). Bytes
// of out past the decoded length may be overwritten; after a failure out
// holds unusable partial output. Uses no heap memory.
int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap);

// Reverses PNG row filters in place. buf holds rows of one filter-type byte
// (0 None, 1 Sub, 2 Up, 3 Average, 4 Paeth; one-byte pixels) and row_len data
// bytes; the len / (row_len + 1) whole rows are reconstructed and packed at
// the start of buf, a trailing partial row is not treated as a row. Returns
// 0, or -1 when row_len is not positive (buf untouched) or a row has a filter
// type above 4 (the rows before it reconstructed and packed, the rest of buf
// moved towards the front by the number of rows done).
int inflate_png_unfilter(uint8_t *buf, uint64_t len, int row_len);

#endif
