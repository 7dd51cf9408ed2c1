// Arbitrary bytes as a PDF file through loading, image discovery, decoding
// and PNG encoding: every input must give a count or -1 with a message.
#include <quarrow.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static std::string path;
  if (path.empty()) {
    const char *dir = std::getenv("TMPDIR");
    path = std::string(dir && *dir ? dir : "/tmp") + "/quarrow-fuzz-" + std::to_string(getpid()) +
           ".pdf";
  }
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return 0;
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  int n = quarrow_count(path.c_str());
  if (n < 0 && quarrow_last_error()[0] == '\0') std::abort();  // a failure must say why
  if (n >= 0 && quarrow_last_error()[0] != '\0') std::abort();
  return 0;
}
