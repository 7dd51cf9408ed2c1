// stream: stream data and the decoding of one Flate or LZW stage.
//
// Algorithm: one buffer of a first capacity is allocated and the stage
// decodes into it; the unused rest is given back. The first capacity comes
// from the stored length (Flate: 16 x (len + 256); LZW: 8 x len + 4096),
// raised to what the caller says it needs (an image's samples). Untouched
// pages of a large first capacity cost nothing but address space. A caller
// that accepts more than that (object streams, the decoded-stream service)
// gives a limit: data that overflow the first capacity are then sized
// exactly and decoded once more, so that no buffer of a failed attempt is
// held.
//
// Format corners relied on: a Flate stream is zlib-framed (two header
// bytes, DEFLATE data, Adler-32 not checked); LZW uses early change 1.
#include "pdf/stream.h"

#include <cstddef>
#include <cstdlib>

#include "codec/inflate.h"
#include "codec/lzw.h"
#include "pdf/lexer.h"

static constexpr uint64_t k_flate_growth = 16, k_flate_slack = 256;  // (len + 256) x 16
static constexpr uint64_t k_lzw_growth = 8, k_lzw_slack = 4096;      // len x 8 + 4096

bool pdf_stream_bytes(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t **src,
                      uint64_t *len) {
  if (!o || o->has_stream != 1 || o->data_off < 0 || o->data_end > size ||
      o->data_end <= o->data_off)
    return false;
  *src = data + o->data_off;
  *len = (uint64_t)(o->data_end - o->data_off);
  return true;
}

// The first capacity from the stored length alone; UINT64_MAX on overflow.
static uint64_t first_capacity(pdf_codec codec, uint64_t len) {
  if (codec == pdf_codec_flate) {
    if (len > UINT64_MAX / k_flate_growth - k_flate_slack) return UINT64_MAX;
    return (len + k_flate_slack) * k_flate_growth;
  }
  if (len > (UINT64_MAX - k_lzw_slack) / k_lzw_growth) return UINT64_MAX;
  return len * k_lzw_growth + k_lzw_slack;
}

static int run(pdf_codec codec, const uint8_t *src, uint64_t len, uint8_t *out, uint64_t cap,
               uint64_t *n, const inflate_watch *watch = nullptr) {
  return codec == pdf_codec_flate ? inflate_decompress_watched(src, len, out, cap, watch, n)
                                  : lzw_decompress(src, len, out, cap, n);
}

uint8_t *pdf_decode(pdf_codec codec, const uint8_t *src, uint64_t len, const pdf_decode_size &sz,
                    uint64_t *out_len) {
  return pdf_decode_watched(codec, src, len, sz, nullptr, out_len);
}

uint8_t *pdf_decode_watched(pdf_codec codec, const uint8_t *src, uint64_t len,
                            const pdf_decode_size &sz, const inflate_watch *watch,
                            uint64_t *out_len) {
  uint64_t cap = first_capacity(codec, len);
  if (cap != UINT64_MAX && sz.expect > cap) cap = sz.expect;
  if (sz.limit && cap > sz.limit) cap = sz.limit;
  // The inflater refuses any capacity above 1 GiB; asking for less keeps
  // large streams decodable when their output fits.
  if (codec == pdf_codec_flate && cap > k_inflate_max_cap) cap = k_inflate_max_cap;
  if (cap == UINT64_MAX || cap >= (uint64_t)PTRDIFF_MAX) return nullptr;
  uint8_t *out = (uint8_t *)malloc((size_t)cap + 1);
  if (!out) return nullptr;
  uint64_t n = 0;
  // Watched only where no second attempt can follow: the watcher reads the
  // one buffer, which is not given back in part either.
  if (sz.limit > cap) watch = nullptr;
  int rc = run(codec, src, len, out, cap, &n, watch);
  if (rc != 0 && sz.limit > cap) {
    // Perhaps only too large for the first capacity: size it exactly.
    uint64_t need = sz.limit;
    if (codec == pdf_codec_flate &&
        (inflate_decompress(src, len, INFLATE_COUNT_ONLY, 0, &need) != 0 || need > sz.limit)) {
      free(out);
      return nullptr;
    }
    free(out);
    if (need >= (uint64_t)PTRDIFF_MAX) return nullptr;
    out = (uint8_t *)malloc((size_t)need + 1);
    if (!out) return nullptr;
    cap = need;
    rc = run(codec, src, len, out, cap, &n);
  }
  if (rc != 0) {
    if (watch) watch->grown(watch->ctx, nullptr, 0, 0);  // the buffer it was told of goes
    free(out);
    return nullptr;
  }
  if (n < cap && !watch) {  // give back the untouched reserve
    uint8_t *p = (uint8_t *)realloc(out, (size_t)n + 1);
    if (p) out = p;
  }
  out[n] = 0;
  *out_len = n;
  return out;
}
