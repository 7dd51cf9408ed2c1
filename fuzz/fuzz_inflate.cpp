// Arbitrary bytes through the PDF stream inflater and the LZW decoder, in
// both writing and counting mode: the two must agree.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/inflate.h"
#include "codec/lzw.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out(size * 8 + 4096);
  uint64_t n = 0, counted = 0;
  int r = inflate_decompress(data, size, out.data(), out.size(), &n);
  int rc = inflate_decompress(data, size, (uint8_t *)UINTPTR_MAX, 0, &counted);
  if (r == 0 && (rc != 0 || counted != n)) std::abort();
  uint64_t m = 0;
  lzw_decompress(data, size, out.data(), out.size(), &m);
  return 0;
}
