// quarrow: the library's job from the command line, on the public API only.
//
//   quarrow [-p PAGE] PDF-FILE OUTPUT-DIR   write the images (all, or one page's)
//   quarrow -list PDF-FILE                  print the JSON listing
//   quarrow -count PDF-FILE                 print the number of images
//
// Exit status: 0 success, 1 the operation failed (reason on stderr), 2 usage.
#include <quarrow.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

static const char kUsage[] =
    "Usage: quarrow [-p PAGE] PDF-FILE OUTPUT-DIR\n"
    "       quarrow -list PDF-FILE\n"
    "       quarrow -count PDF-FILE\n"
    "\n"
    "Writes the raster images of PDF-FILE into OUTPUT-DIR (created if needed) as\n"
    "image_001.jpg, image_002.png, ...: JPEG images byte for byte, every other\n"
    "image decoded and written as PNG.\n"
    "\n"
    "Options:\n"
    "  -p, --page PAGE  only the images of page PAGE (1-based)\n"
    "  -list, --list    print the images as JSON (page, width, height, type, size)\n"
    "  -count, --count  print the number of images\n"
    "  -h, --help       print this help and exit\n"
    "  -v, --version    print the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when the operation fails, 2 on a usage error.\n";

enum Mode { EXTRACT, LIST, COUNT };

static int usage_error(const char *what, const char *arg) {
  if (what) std::fprintf(stderr, "quarrow: %s%s%s\n", what, arg ? ": " : "", arg ? arg : "");
  std::fputs(kUsage, stderr);
  return 2;
}

static int failed() {
  std::fprintf(stderr, "quarrow: %s\n", quarrow_last_error());
  return 1;
}

static bool is(const char *arg, const char *shrt, const char *lng) {
  return (shrt && std::strcmp(arg, shrt) == 0) || (lng && std::strcmp(arg, lng) == 0);
}

// The library frees each image's buffers before the next image of about
// the same size is made. glibc would hand that memory back to the kernel
// every time and fault it in again; this program keeps it for reuse.
static void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

int main(int argc, char **argv) {
  keep_freed_memory();
  // Past a file-size limit a write then fails with EFBIG and the call says
  // so, instead of the signal killing the program over a truncated file.
  std::signal(SIGXFSZ, SIG_IGN);
  Mode mode = EXTRACT;
  long page = 0;
  const char *operands[2] = {nullptr, nullptr};
  int n_operands = 0;
  bool options_done = false;

  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (!options_done && arg[0] == '-' && arg[1] != '\0') {
      if (is(arg, "--", nullptr)) {
        options_done = true;
      } else if (is(arg, "-h", "--help") || is(arg, "-help", nullptr)) {
        std::fputs(kUsage, stdout);
        return 0;
      } else if (is(arg, "-v", "--version") || is(arg, "-version", nullptr)) {
        std::printf("quarrow %s\n", QUARROW_VERSION_STRING);
        return 0;
      } else if (is(arg, "-list", "--list")) {
        mode = LIST;
      } else if (is(arg, "-count", "--count")) {
        mode = COUNT;
      } else if (is(arg, "-p", "--page") || is(arg, "-f", nullptr)) {
        if (i + 1 >= argc) return usage_error("missing page number after", arg);
        char *end = nullptr;
        errno = 0;
        page = std::strtol(argv[++i], &end, 10);
        if (errno || end == argv[i] || *end != '\0' || page < 1 || page > INT_MAX)
          return usage_error("not a page number", argv[i]);
      } else {
        return usage_error("unknown option", arg);
      }
      continue;
    }
    if (n_operands == 2) return usage_error("too many arguments", arg);
    operands[n_operands++] = arg;
  }

  if (mode != EXTRACT) {
    if (n_operands != 1)
      return usage_error(n_operands ? "too many arguments" : "missing PDF-FILE", nullptr);
    if (page) return usage_error("-p applies to extraction only", nullptr);
    if (mode == COUNT) {
      int n = quarrow_count(operands[0]);
      if (n < 0) return failed();
      std::printf("%d\n", n);
    } else {
      const char *json = quarrow_info(operands[0]);
      if (!json) return failed();
      std::printf("%s\n", json);
    }
    quarrow_cleanup();
    return 0;
  }

  if (n_operands != 2)
    return usage_error(n_operands ? "missing OUTPUT-DIR" : "missing PDF-FILE and OUTPUT-DIR",
                       nullptr);
  int n = page ? quarrow_page(operands[0], (int)page, operands[1])
               : quarrow_all(operands[0], operands[1]);
  if (n < 0) return failed();
  std::printf("%d image%s written to %s\n", n, n == 1 ? "" : "s", operands[1]);
  return 0;
}
