/* A C99 program built against an installed quarrow through pkg-config. */
#include <quarrow.h>
#include <stdio.h>

int main(int argc, char **argv) {
  int n;
  if (argc != 2) return 2;
  n = quarrow_count(argv[1]);
  if (n != 2) {
    fprintf(stderr, "expected 2 images, got %d: %s\n", n, quarrow_last_error());
    return 1;
  }
  printf("C consumer: %d images\n", n);
  return 0;
}
