// Arbitrary bytes through the JBIG2 decoder: segments of a globals stream
// and of a page, into a page of a given size. Every input must give 0 or 1
// (damage never fails the call), and one byte less room must fail.
//
// Input: a 5-byte header, then the data.
// - bytes 0-1: width - 1, little-endian, modulo 1024
// - bytes 2-3: height - 1, little-endian, modulo 1024
// - byte 4: the length of the globals (cut to the bytes there are); they
//   come first, the page's segments after them
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/jbig2.h"

// Work allowed per input: a few passes over the page and a little more, so
// that an input runs in milliseconds.
static constexpr uint64_t k_work = uint64_t(1) << 22;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 5) return 0;
  const int32_t w = 1 + int32_t((data[0] | data[1] << 8) % 1024);
  const int32_t h = 1 + int32_t((data[2] | data[3] << 8) % 1024);
  const size_t rest = size - 5;
  const size_t glen = data[4] < rest ? data[4] : rest;
  const uint8_t *globals = data + 5, *src = data + 5 + glen;
  const uint64_t need = uint64_t((w + 7) / 8) * uint64_t(h);
  std::vector<uint8_t> out(need);
  const int r = codec_jbig2_decode(glen ? globals : nullptr, glen, src, rest - glen, w, h,
                                   out.data(), need, k_work);
  if (r != 0 && r != 1) std::abort();
  // Bits past the last column are 0.
  if (w & 7)
    for (int32_t y = 0; y < h; y++)
      if (out[uint64_t(y) * uint64_t((w + 7) / 8) + uint64_t((w + 7) / 8 - 1)] &
          uint8_t(0xFF >> (w & 7)))
        std::abort();
  if (codec_jbig2_decode(glen ? globals : nullptr, glen, src, rest - glen, w, h, out.data(),
                         need - 1, k_work) != -1)
    std::abort();
  return 0;
}
