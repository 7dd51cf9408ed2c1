/* A C99 caller built against shorter and longer copies of the records, as a
 * program built with an older or a newer header would be:
 *   api_records PDF-FILE OUTPUT-DIR
 * The library must fill or read only the fields within each record's size
 * (quarrow_image_info, quarrow_pixels_info, quarrow_options):
 * the bytes after a short record stay as they were, a long record's unknown
 * tail reads as zeros, and a short options record's missing fields take
 * their defaults whatever lies after it. Exit 0 when all hold. */
#include <quarrow.h>
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define CHECK(cond)                                        \
  do {                                                     \
    if (!(cond)) {                                         \
      fprintf(stderr, "api_records: failed: %s\n", #cond); \
      return 1;                                            \
    }                                                      \
  } while (0)

enum { k_guard = 256 };

/* The head of quarrow_image_info as an older header had it. */
struct old_info {
  size_t size;
  int index;
  int page;
  long long object;
  int width, height;
};

/* quarrow_pixels_info before channels. */
struct old_pixels {
  size_t size;
  int width, height;
};

/* quarrow_options before prefix and what follows it. */
struct old_options {
  size_t size;
  int threads;
  int first_page, last_page;
};

int main(int argc, char **argv) {
  quarrow_doc *doc;
  quarrow_image_info full;
  struct {
    struct old_info r;
    unsigned char guard[k_guard];
  } shorter;
  struct {
    quarrow_image_info r;
    unsigned char tail[k_guard];
  } longer;
  struct {
    struct old_options r;
    unsigned char junk[k_guard]; /* where a newer caller's fields would be */
  } opts;
  size_t i;
  int n;
  char name[4096];
  FILE *f;
  if (argc != 3) return 2;
  doc = quarrow_open(argv[1], NULL);
  CHECK(doc != NULL);
  CHECK(quarrow_image_count(doc) >= 2);

  memset(&full, 0, sizeof full);
  full.size = sizeof full;
  CHECK(quarrow_image_get(doc, 1, &full) == 0);

  memset(&shorter, 0xA5, sizeof shorter);
  shorter.r.size = sizeof shorter.r;
  CHECK(quarrow_image_get(doc, 1, (quarrow_image_info *)(void *)&shorter.r) == 0);
  CHECK(shorter.r.size == sizeof shorter.r);
  CHECK(shorter.r.index == full.index && shorter.r.page == full.page);
  CHECK(shorter.r.object == full.object);
  CHECK(shorter.r.width == full.width && shorter.r.height == full.height);
  for (i = 0; i < k_guard; i++) CHECK(shorter.guard[i] == 0xA5);

  memset(&longer, 0xA5, sizeof longer);
  longer.r.size = sizeof longer;
  CHECK(quarrow_image_get(doc, 1, &longer.r) == 0);
  CHECK(longer.r.size == sizeof longer);
  longer.r.size = full.size;
  CHECK(memcmp(&longer.r, &full, sizeof full) == 0);
  for (i = 0; i < k_guard; i++) CHECK(longer.tail[i] == 0);

  {
    struct {
      struct old_pixels r;
      unsigned char guard[k_guard];
    } px;
    memset(&px, 0xA5, sizeof px);
    px.r.size = sizeof px.r;
    CHECK(quarrow_image_pixels(doc, 1, QUARROW_PIXELS_RGBA8, NULL, 0,
                               (quarrow_pixels_info *)(void *)&px.r) == 0);
    CHECK(px.r.width == full.width && px.r.height == full.height);
    for (i = 0; i < k_guard; i++) CHECK(px.guard[i] == 0xA5);
  }

  /* Too small to hold even the size. */
  shorter.r.size = sizeof(size_t) - 1;
  CHECK(quarrow_image_get(doc, 0, (quarrow_image_info *)(void *)&shorter.r) == -1);
  CHECK(quarrow_last_error_code() == QUARROW_ERR_BAD_ARGUMENT);

  /* The junk would be a wild prefix pointer and callback if it were read:
   * the defaults ("image_", no progress) must be used instead. */
  memset(&opts, 0xFF, sizeof opts);
  memset(&opts.r, 0, sizeof opts.r);
  opts.r.size = sizeof opts.r;
  opts.r.threads = 1;
  opts.r.first_page = opts.r.last_page = 2;
  n = quarrow_extract(doc, argv[2], (const quarrow_options *)(const void *)&opts.r);
  CHECK(n == 1);
  snprintf(name, sizeof name, "%s/image_001.png", argv[2]);
  f = fopen(name, "rb");
  CHECK(f != NULL);
  fclose(f);
  for (i = 0; i < k_guard; i++) CHECK(opts.junk[i] == 0xFF);

  /* A size of 0 (a record never set up) or one that ends inside a field. */
  opts.r.size = 0;
  CHECK(quarrow_extract(doc, argv[2], (const quarrow_options *)(const void *)&opts.r) == -1);
  CHECK(quarrow_last_error_code() == QUARROW_ERR_BAD_ARGUMENT);
  opts.r.size = sizeof(size_t) + 4;
  CHECK(quarrow_extract(doc, argv[2], (const quarrow_options *)(const void *)&opts.r) == -1);
  CHECK(quarrow_last_error_code() == QUARROW_ERR_BAD_ARGUMENT);
  quarrow_close(doc);
  printf("records of %u, %u and %u bytes: fine\n", (unsigned)sizeof shorter.r,
         (unsigned)sizeof full, (unsigned)sizeof longer);
  return 0;
}
