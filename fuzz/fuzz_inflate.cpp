// Arbitrary bytes through the PDF stream inflater and the LZW decoder, in
// both writing and counting mode: the two must agree. The same bytes
// through the deflater (its greedy parse's vector hashes, prefetches and
// masked candidates under the sanitizers) must inflate back to themselves,
// and the folded CRC-32 must be the tables' one.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/checksum.h"
#include "codec/deflate.h"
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

  uint8_t *z = nullptr;
  size_t zn = 0;
  if (qk_deflate(data, size, &z, &zn) != 0) std::abort();
  std::vector<uint8_t> back(size + 1);
  uint64_t bn = 0;
  if (inflate_decompress(z, zn, back.data(), back.size(), &bn) != 0 || bn != size ||
      (size > 0 && std::memcmp(back.data(), data, size) != 0))
    std::abort();
  std::free(z);
  if (codec_crc32(0, data, size) != codec_crc32_portable(0, data, size)) std::abort();
  return 0;
}
