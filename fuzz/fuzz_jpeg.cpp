// Arbitrary bytes through the JPEG decoder: a decoding gives its pixels
// or a failure with a reason, never a crash, and what the headers say
// agrees with what the decoding gives. The working memory is capped at
// 16 MiB, so that a few bytes declaring a huge frame fail fast.
//
// Input: a JPEG file (from its SOI). Byte 0 of the input, read before it
// is used as the file, picks the colour transform the container states
// (-1, 0 or 1: PDF's /ColorTransform).
#include <cstdint>
#include <cstdlib>

#include "codec/jpeg.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const int transform = size ? (int)(data[0] % 3) - 1 : -1;
  codec_jpeg_info head, info;
  const int hrc = codec_jpeg_read_info(data, size, transform, &head);
  uint8_t *px = nullptr;
  const int rc = codec_jpeg_decode(data, size, transform, uint64_t(16) << 20, &px, &info);
  if (rc == 0) {
    if (!px || hrc != 0) std::abort();
    if (info.width != head.width || info.height != head.height ||
        info.components != head.components || info.transform != head.transform)
      std::abort();
  } else {
    if (px || !info.error || !info.error[0]) std::abort();
  }
  std::free(px);
  return 0;
}
