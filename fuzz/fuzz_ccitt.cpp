// Arbitrary bytes through the CCITT fax decoder, in counting and in writing
// mode (the two must agree, and one byte less room must fail), and through
// the RunLength decoder (its size function must give what it writes).
//
// Input: a 4-byte header, then the data.
// - byte 0: bits 0-1 K (-1, 0, 1, 4); bit 2 EncodedByteAlign; bit 3
//   EndOfLine; bit 4 EndOfBlock; bit 5 BlackIs1; bits 6-7
//   DamagedRowsBeforeError (0..3)
// - bytes 1-2: Columns - 1, little-endian, modulo 4000
// - byte 3: Rows (0: unknown)
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/ccitt.h"
#include "codec/runlength.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size >= 4) {
    constexpr int32_t ks[4] = {-1, 0, 1, 4};
    codec_ccitt_params p = k_ccitt_defaults;
    p.k = ks[data[0] & 3];
    p.encoded_byte_align = (data[0] >> 2) & 1;
    p.end_of_line = (data[0] >> 3) & 1;
    p.end_of_block = (data[0] >> 4) & 1;
    p.black_is_1 = (data[0] >> 5) & 1;
    p.damaged_rows_before_error = data[0] >> 6;
    p.columns = 1 + int32_t((data[1] | data[2] << 8) % 4000);
    p.rows = data[3];
    const uint8_t *src = data + 4;
    const uint64_t len = size - 4;
    int32_t counted = -1;
    const int crc = codec_ccitt_decode(src, len, &p, nullptr, 0, &counted);
    if (crc < 0 || counted < 0 || (p.rows > 0 && counted != p.rows)) std::abort();
    const uint64_t need = uint64_t(counted) * ((uint64_t(p.columns) + 7) / 8);
    std::vector<uint8_t> out(need + 1);
    int32_t rows = -1;
    if (codec_ccitt_decode(src, len, &p, out.data(), need, &rows) != crc || rows != counted)
      std::abort();
    if (need > 0 && codec_ccitt_decode(src, len, &p, out.data(), need - 1, &rows) != -1)
      std::abort();
  }
  const uint64_t n = codec_rle_decoded_size(data, size);
  std::vector<uint8_t> out(n + 1);
  uint64_t m = 0;
  if (codec_rle_decode(data, size, out.data(), n, &m) != 0 || m != n) std::abort();
  if (n > 0 && codec_rle_decode(data, size, out.data(), n - 1, &m) != -1) std::abort();
  return 0;
}
