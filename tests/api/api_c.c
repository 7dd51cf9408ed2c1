/* The public header from plain C99: compiled with warnings as errors and run
 * against the shared library. */
#include <quarrow.h>
#include <stdio.h>
#include <string.h>

int main(int argc, char **argv) {
  const char *json;
  int n;
  if (argc != 2) return 2;
  if (quarrow_init() != 1) return 1;
  n = quarrow_count(argv[1]);
  json = quarrow_info(argv[1]);
  if (n < 0 || json == NULL || json[0] != '[') {
    fprintf(stderr, "quarrow: %s\n", quarrow_last_error());
    return 1;
  }
  if (strcmp(quarrow_last_error(), "") != 0) return 1;
  printf("%d images: %s\n", n, json);
  quarrow_cleanup();
  return 0;
}
