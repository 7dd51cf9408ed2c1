// Writes the hostile documents (tests/support/hostile.cpp) into a folder,
// for bench/hostile.sh:  make_hostile DIR
#include <cstdio>
#include <string>

#include "hostile.h"
#include "pdfwriter.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_hostile DIR\n");
    return 2;
  }
  for (const std::string &name : hostile::names()) {
    const hostile::file f = hostile::make(name);
    std::string path = std::string(argv[1]) + "/" + f.name + ".pdf";
    FILE *out = std::fopen(path.c_str(), "wb");
    // A short write or a failing fclose counts as failure too, since stdio may hold bytes back
    // until the close. The first failure ends the run with status 1 and leaves the documents
    // already written in place.
    if (!out || std::fwrite(f.pdf.data(), 1, f.pdf.size(), out) != f.pdf.size() ||
        std::fclose(out) != 0) {
      std::perror(path.c_str());
      return 1;
    }
    std::printf("%s %zu\n", path.c_str(), f.pdf.size());
  }
  return 0;
}
