// Arbitrary bytes through the PNG decoder and the raw-DEFLATE inflater.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "flate.h"
#include "png.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out(size * 4 + 1024);
  qk_inflate(data, size, out.data(), out.size());
  int w = 0, h = 0;
  uint8_t *px = qk_png_decode(data, size, &w, &h);
  std::free(px);
  return 0;
}
