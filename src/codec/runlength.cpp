// runlength: decodes PDF RunLengthDecode data (the PackBits scheme).
//
// Format: a sequence of runs, each led by a length byte n:
// - n 0..127: a literal run, the next n + 1 bytes as they are (1..128);
// - n 129..255: a repeat run, the next byte 257 - n times (2..128);
// - n 128: end of data.
//
// Format corners relied on:
// - Nothing after the end-of-data byte is read; data without one ends with
//   the input.
// - A literal run cut by the end of the input gives the bytes present; a
//   repeat run whose byte is missing gives nothing. Both end the data.
// - Runs are written whole or not at all: when one does not fit in the
//   output, the call fails before writing it.
#include "codec/runlength.h"

#include <cstring>

namespace {

constexpr uint8_t k_rle_eod = 128;
constexpr uint64_t k_rle_max_run = 128;

// Walks the runs; writes them to out unless out is null. Returns -1 when a
// run does not fit in cap (never when counting).
int rle_walk(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap, uint64_t *total) {
  uint64_t in = 0, n = 0;
  while (in < src_len) {
    const uint8_t len = src[in++];
    if (len == k_rle_eod) break;
    uint64_t run;
    if (len < k_rle_eod) {
      run = uint64_t(len) + 1;
      if (run > src_len - in) run = src_len - in;  // cut short: what is there
    } else {
      if (in == src_len) break;  // the byte to repeat is missing
      run = 257 - uint64_t(len);
    }
    if (out) {
      if (run > cap - n) return -1;
      if (len < k_rle_eod) {
        std::memcpy(out + n, src + in, run);
      } else {
        std::memset(out + n, src[in], run);
      }
    } else if (n > UINT64_MAX - k_rle_max_run) {
      *total = UINT64_MAX;
      return 0;
    }
    in += len < k_rle_eod ? run : 1;
    n += run;
  }
  *total = n;
  return 0;
}

}  // namespace

int codec_rle_decode(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                     uint64_t *out_len) {
  if (src_len && (!src || !out)) return -1;
  uint64_t n;
  if (rle_walk(src, src_len, out, cap, &n) != 0) return -1;
  if (out_len) *out_len = n;
  return 0;
}

uint64_t codec_rle_decoded_size(const uint8_t *src, uint64_t src_len) {
  if (!src) return 0;
  uint64_t n;
  rle_walk(src, src_len, nullptr, 0, &n);
  return n;
}
