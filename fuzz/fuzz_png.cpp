// Arbitrary bytes through the raw-DEFLATE inflater and, as a file, through
// the PNG decoder: every input gives pixels or a "png: " message.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "codec/inflate.h"
#include "png/png_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> out(size * 4 + 1024);
  qk_inflate(data, size, out.data(), out.size());

  static std::string path;
  if (path.empty()) {
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/quarrow-fuzz-" + std::to_string(getpid()) +
           ".png";
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int32_t w = 0, h = 0;
  const char *err = nullptr;
  uint8_t *px = qk_png_decode(path.c_str(), &w, &h, &err);
  if (!err || (!px && std::strncmp(err, "png: ", 5) != 0)) std::abort();
  std::free(px);
  return 0;
}
