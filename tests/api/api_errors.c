/* A C99 caller of each failure: runs one operation and checks the code of
 * quarrow_last_error_code() against the one named, and that a text comes
 * with it (or, for QUARROW_OK, none).
 *   api_errors WANT OPERATION PATH [ARG]
 * WANT is a code's number; OPERATION one of open (ARG the password),
 * open_limited (open in an address space of 256 MiB; exit 77 when that
 * cannot be had, as under AddressSanitizer), count,
 * info, all (ARG the output directory), page (ARG "NUMBER:DIR"), encode
 * (ARG the image index), pixels (ARG the image index), extract (ARG the output directory), threads
 * (ARG the number of threads extract asks for). Exit 0 when the code is the one wanted. */
#include <quarrow.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

/* Under AddressSanitizer a failed allocation ends the program instead of
 * returning NULL, so the memory case cannot run there. */
#if defined(__SANITIZE_ADDRESS__)
#define QR_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QR_ASAN 1
#endif
#endif

enum { k_skip = 77, k_memory_limit = 256 << 20 };

static int run(const char *op, const char *path, const char *arg) {
  if (strcmp(op, "open_limited") == 0) { /* with the address space cut to 256 MiB */
#ifdef QR_ASAN
    exit(k_skip);
#else
    struct rlimit lim;
    quarrow_doc *d;
    lim.rlim_cur = lim.rlim_max = k_memory_limit;
    if (setrlimit(RLIMIT_AS, &lim) != 0) exit(k_skip);
    d = quarrow_open(path, NULL);
    quarrow_close(d);
    return d ? 0 : -1;
#endif
  }
  if (strcmp(op, "open") == 0) {
    quarrow_doc *d = quarrow_open(path, arg);
    quarrow_close(d);
    return d ? 0 : -1;
  }
  if (strcmp(op, "count") == 0) return quarrow_count(path);
  if (strcmp(op, "info") == 0) return quarrow_info(path) ? 0 : -1;
  if (strcmp(op, "all") == 0) return quarrow_all(path, arg);
  if (strcmp(op, "page") == 0) {
    const char *dir = strchr(arg, ':');
    return dir ? quarrow_page(path, atoi(arg), dir + 1) : -2;
  }
  {
    quarrow_doc *d = quarrow_open(path, NULL);
    int rc = -1;
    if (!d) return -2;
    if (strcmp(op, "encode") == 0) {
      unsigned char *data;
      size_t size;
      rc = quarrow_image_encode(d, atoi(arg), &data, &size);
      if (rc == 0) quarrow_free(data);
    } else if (strcmp(op, "pixels") == 0) {
      quarrow_pixels_info info;
      memset(&info, 0, sizeof info);
      info.size = sizeof info;
      rc = quarrow_image_pixels(d, atoi(arg), QUARROW_PIXELS_RGBA8, NULL, 0, &info);
      if (rc == 0) {
        void *px = malloc(info.bytes);
        rc = px ? quarrow_image_pixels(d, atoi(arg), QUARROW_PIXELS_RGBA8, px, info.bytes, &info)
                : -2;
        free(px);
      }
    } else if (strcmp(op, "extract") == 0 || strcmp(op, "threads") == 0) {
      quarrow_options o;
      memset(&o, 0, sizeof o);
      o.size = sizeof o;
      if (op[0] == 't') o.threads = atoi(arg);
      rc = quarrow_extract(d, op[0] == 't' ? "unused" : arg, &o);
    } else {
      rc = -2;
    }
    /* The code is the failing call's: quarrow_close() does not touch it. */
    quarrow_close(d);
    return rc;
  }
}

int main(int argc, char **argv) {
  int want, rc, code;
  const char *text;
  if (argc < 4 || argc > 5) return 2;
  want = atoi(argv[1]);
  rc = run(argv[2], argv[3], argc == 5 ? argv[4] : NULL);
  if (rc == -2) {
    fprintf(stderr, "api_errors: cannot run %s on %s\n", argv[2], argv[3]);
    return 2;
  }
  code = quarrow_last_error_code();
  text = quarrow_last_error();
  printf("rc %d code %d: %s\n", rc, code, text);
  if (code != want) return 1;
  if ((want == QUARROW_OK) != (rc >= 0)) return 1;
  if ((want == QUARROW_OK) != (text[0] == 0)) return 1;
  return 0;
}
