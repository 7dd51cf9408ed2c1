// Hostile documents: small files that declare far more work than their
// bytes hold (padded pixels, long tint transforms, shared masks, many Forms,
// many images), written by the tests and by the benchmark script alike.
#ifndef QUARROW_TEST_HOSTILE_H
#define QUARROW_TEST_HOSTILE_H

#include <string>
#include <vector>

namespace hostile {

struct file {
  std::string name;  // also the file name's stem in make_hostile
  std::string pdf;
  int written;  // images a call writes, whatever its thread count
  int over;     // images the listing leaves out as "work budget exceeded"
};

// The names of the hostile documents, and each document by its name (a few
// KB each; tens of KB for the long programs and the page trees).
std::vector<std::string> names();
file make(const std::string &name);

}  // namespace hostile

#endif
