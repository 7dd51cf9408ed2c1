// stream: a stream entry's stored bytes, and the one routine that decodes a
// Flate or LZW stage for every caller (every filter chain's), with one rule sizing its output.
#ifndef QUARROW_PDF_STREAM_H
#define QUARROW_PDF_STREAM_H

#include <cstdint>

#include "pdf/objects.h"

struct inflate_watch;

enum pdf_codec { pdf_codec_flate, pdf_codec_lzw };

// What a caller knows of the decoded size.
struct pdf_decode_size {
  uint64_t expect;  // bytes the caller needs (an image's samples); 0 when unknown
  uint64_t limit;   // most bytes accepted; 0: no more than the first capacity
};

// The stored bytes of entry o (null allowed): false when it has no stream
// data inside the file.
bool pdf_stream_bytes(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t **src,
                      uint64_t *len);

// Decodes src[0..len) with codec into a new malloc'd block holding
// *out_len bytes and a NUL after them; null when the data are corrupt, do
// not fit the size rule, or memory runs out. The size rule: the first
// capacity is 16 x (len + 256) for Flate, 8 x len + 4096 for LZW, raised to
// sz.expect, lowered to sz.limit, and never above the inflater's 1 GiB for
// Flate. Output beyond it fails, unless sz.limit is larger: then the exact
// size is found (Flate counts it; LZW decodes into the limit) and accepted
// up to sz.limit.
uint8_t *pdf_decode(pdf_codec codec, const uint8_t *src, uint64_t len, const pdf_decode_size &sz,
                    uint64_t *out_len);

// pdf_decode with the Flate decoder watched as its output grows (see
// inflate_watch; null: none). A watched call keeps the buffer it told of:
// the untouched reserve is not given back, and the call is watched only
// when no second attempt at the exact size can follow (sz.limit at most
// the first capacity); LZW is not watched. When a watched call fails, the
// watch is told once more, with out null and n and cap 0, before the buffer is
// released: from then on no thread may read it.
uint8_t *pdf_decode_watched(pdf_codec codec, const uint8_t *src, uint64_t len,
                            const pdf_decode_size &sz, const inflate_watch *watch,
                            uint64_t *out_len);

#endif
