/*
 * Passes its one argument to quarrow_info and exits 0 if the listing has a jpeg entry, 1 if not, 2
 * on misuse.
 */
#include <quarrow.h>

#include <cstdio>
#include <string>

int main(int argc, char **argv) {
  if (argc != 2) return 2;
  const char *json = quarrow_info(argv[1]);
  if (!json || std::string(json).find("\"type\":\"jpeg\"") == std::string::npos) {
    std::fprintf(stderr, "unexpected listing: %s\n", json ? json : quarrow_last_error());
    return 1;
  }
  std::printf("C++ consumer: %s\n", json);
  quarrow_cleanup();
  return 0;
}
