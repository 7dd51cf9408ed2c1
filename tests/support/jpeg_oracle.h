// Test-side JPEG files and their reference pixels, both by libjpeg: files
// of any colour model, sampling factors, quality, progression and restart
// interval, and libjpeg's default decompression of any bytes (damaged
// included), for the decoder's results to be compared with.
#ifndef QUARROW_TEST_JPEG_ORACLE_H
#define QUARROW_TEST_JPEG_ORACLE_H

#include <cstdint>
#include <string>
#include <vector>

namespace jpego {

enum Model { kGrey, kYcc, kRgb, kCmyk, kYcck };

struct Params {
  int width = 16, height = 16;
  Model model = kYcc;
  int h[4] = {1, 1, 1, 1}, v[4] = {1, 1, 1, 1};  // sampling factors of each component
  int quality = 75;
  bool progressive = false;
  bool separate_scans = false;  // sequential, one scan a component
  int restart_rows = 0;         // restart interval in MCU rows (0: none)
  int restart_mcus = 0;         // restart interval in MCUs (0: none)
  bool optimize = false;        // optimised Huffman tables
  uint32_t seed = 1;            // of the picture: gradients, edges and noise
  // Progressive scans other than libjpeg's simple progression (complete
  // files whose first terms stay inexact): kDcOnly, one DC scan of all
  // components; kNoRefine, DC and AC 1..63 at Al 1, never refined; kLowBand,
  // DC and AC 1..5 at Al 0, the rest never sent; kDcApart, each component's
  // DC in a scan of its own (Al 1), then its AC 1..63 at Al 1, then all
  // refined, component by component.
  enum Script { kSimple, kDcOnly, kNoRefine, kLowBand, kDcApart } script = kSimple;
};

// The picture Params describe, width x height x components samples.
std::vector<uint8_t> picture(const Params &p);
// The picture compressed by libjpeg.
std::vector<uint8_t> encode(const Params &p);
// Samples given, compressed by libjpeg.
std::vector<uint8_t> encode_samples(const Params &p, const std::vector<uint8_t> &samples);

struct Decoded {
  bool ok = false;  // libjpeg gave every row (a fatal error may have come after them)
  int width = 0, height = 0, components = 0;
  int rows = 0;  // rows read
  int warnings = 0;
  std::string error;
  std::vector<uint8_t> pixels;
};
// libjpeg's default decompression (out colour space by default: RGB for
// YCbCr, CMYK for YCCK, else as stored).
Decoded decode(const std::vector<uint8_t> &jpeg);

}  // namespace jpego

#endif
