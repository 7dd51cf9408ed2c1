// quarrow: the library's job from the command line, on the public API only.
//
//   quarrow [OPTIONS] PDF-FILE OUTPUT-DIR    write the images (all, or a page range)
//   quarrow [OPTIONS] PDF-FILE... -o DIR     each document into DIR/<name>/
//   quarrow --list [--json] PDF-FILE         the rich listing, nothing encoded
//   quarrow -list PDF-FILE                   the JSON listing of the classic operation
//   quarrow -count PDF-FILE                  the number of images
//
// Exit status: 0 success, 1 an operation failed (reason on stderr), 2 usage.
#include <quarrow.h>

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

static const char k_usage[] =
    "Usage: quarrow [OPTIONS] PDF-FILE OUTPUT-DIR\n"
    "       quarrow [OPTIONS] PDF-FILE... -o OUTPUT-DIR\n"
    "       quarrow --list [--json] PDF-FILE\n"
    "       quarrow -list PDF-FILE\n"
    "       quarrow -count PDF-FILE\n"
    "\n"
    "Writes the raster images of PDF-FILE into OUTPUT-DIR (created if needed) as\n"
    "image_001.jpg, image_002.png, ...: JPEG and JPEG 2000 images byte for byte,\n"
    "every other image decoded and written as PNG. With -o, each PDF-FILE goes\n"
    "into OUTPUT-DIR/<its name without .pdf>/.\n"
    "\n"
    "Options:\n"
    "  -p, --page N        only the images of page N (1-based)\n"
    "  -f FIRST, -l LAST   only the images of pages FIRST to LAST\n"
    "  -j N                threads: 0 (the default) for one per core, or 1 to 256\n"
    "  --prefix NAME       file names NAME001.jpg, ... (default image_)\n"
    "  --page-names        file names NAME-PPP-NNN.jpg: PPP the page (default\n"
    "                      NAME image)\n"
    "  --annotations       also the images of annotation appearances\n"
    "  --manifest FILE     write a JSON record of the files and left-out images\n"
    "                      (with -o: FILE inside each document's folder)\n"
    "  --jpeg MODE         JPEG images: keep (the default: as stored), masked\n"
    "                      (decoded to PNG when the page gives them a mask or a\n"
    "                      /Decode map), png (every one decoded to PNG)\n"
    "  --png MODE          rgba (the default): 8-bit RGBA or grey PNGs; native:\n"
    "                      each image in its own colours and depth (grey of 1 to\n"
    "                      16 bits, RGB of 8 or 16, palettes), filtered, smaller;\n"
    "                      with --list, the colour type and depth native writes\n"
    "  --password PW       the document's password, for every form (else\n"
    "                      QUARROW_PASSWORD)\n"
    "  -o DIR              output directory for one or more PDF files\n"
    "  -q                  no progress bar\n"
    "  --progress          the progress bar even when stderr is not a terminal\n"
    "  --list              list every placement of every image (page, object,\n"
    "                      type, colour space, filters, x-ppi, y-ppi, size, ...)\n"
    "                      without encoding; --json for one JSON document\n"
    "  -list               print the images as one JSON array (page, width,\n"
    "                      height, type, size)\n"
    "  -count, --count     print the number of images\n"
    "  -h, --help          print this help and exit\n"
    "  -v, --version       print the version and exit\n"
    "\n"
    "Exit status: 0 on success, 1 when an operation fails, 2 on a usage error.\n";

enum mode { k_extract, k_classic_list, k_rich_list, k_count };

// Everything the command line says.
struct cli_args {
  mode what = k_extract;
  long page = 0, first = 0, last = 0;
  long threads = 0;
  const char *prefix = nullptr;
  int jpeg = -1;  // --jpeg: a quarrow_jpeg_mode, -1 when not given
  const char *password = nullptr;
  const char *out_dir = nullptr;  // -o
  bool quiet = false;
  bool progress = false;  // --progress: the bar off a terminal too, from the start
  bool json = false;
  bool page_names = false;
  bool annotations = false;
  const char *manifest = nullptr;
  int png_mode = QUARROW_PNG_RGBA;  // --png
  bool png_given = false;
  std::vector<const char *> operands;
};

// Returns the usage status, so a caller can report and leave in one statement.
static int usage_error(const std::string &what) {
  std::fprintf(stderr, "quarrow: %s; see quarrow --help\n", what.c_str());
  return 2;
}

// Either form may be null, which means the option has no such spelling. Only a whole match counts.
static bool is(const char *arg, const char *shrt, const char *lng) {
  return (shrt && std::strcmp(arg, shrt) == 0) || (lng && std::strcmp(arg, lng) == 0);
}

// The library frees each image's buffers before the next image of about
// the same size is made. glibc would hand that memory back to the kernel
// every time and fault it in again; this program keeps it for reuse.
static void keep_freed_memory() {
#if defined(__GLIBC__)
  // Blocks below 32 MiB now come from the heap instead of a mapping of their own, which free would
  // unmap at once.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  // The free top of the heap goes back to the kernel only once it exceeds 256 MiB.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

// The library maps its input files. Another process cutting one shorter
// while it is read makes the next touch of a page past the new end raise
// SIGBUS (BUS_ADRERR); the program says so and fails instead of dying
// without a word. Any other SIGBUS keeps its default action.
static void input_cut_short(int sig, siginfo_t *info, void *) {
  if (info && info->si_code == BUS_ADRERR) {
    static const char k_text[] =
        "quarrow: an input file was truncated while it was being read; output is incomplete\n";
    ssize_t w = write(2, k_text, sizeof k_text - 1);
    (void)w;
    _exit(1);
  }
  signal(sig, SIG_DFL);  // returning faults again, with the default action
}

static void report_truncated_input() {
  struct sigaction sa = {};
  sa.sa_sigaction = input_cut_short;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
}

// Reads a whole decimal number from lo to INT_MAX. The upper limit makes the later casts from long
// to int lossless. On failure *out keeps its old value.
static bool parse_number(const char *s, long lo, long *out) {
  if (!s || !*s) return false;
  char *end = nullptr;
  // strtol reports overflow through errno and never clears it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  long v = std::strtol(s, &end, 10);
  // The test on *end refuses trailing text: "12x" stops at the x and fails.
  if (errno || end == s || *end != '\0' || v < lo || v > INT_MAX) return false;
  *out = v;
  return true;
}

// An option that takes a value: "-p 3", "-p3", "--page 3", "--page=3".
// Returns 1 when arg is this option (value in *value, or null when missing),
// 0 when it is not.
static int option_value(int argc, char **argv, int *i, const char *shrt, const char *lng,
                        const char **value) {
  const char *arg = argv[*i];
  size_t ls = shrt ? std::strlen(shrt) : 0, ll = lng ? std::strlen(lng) : 0;
  // The separate form takes the next argument whatever it looks like, and moves the caller's index
  // so that the parse loop does not read the value again.
  if ((shrt && std::strcmp(arg, shrt) == 0) || (lng && std::strcmp(arg, lng) == 0)) {
    *value = *i + 1 < argc ? argv[++*i] : nullptr;
    return 1;
  }
  // For "--page=3" ll is 6 and arg[6] is '='. Requiring that sign keeps a longer name such as
  // "--pages" from matching. "--prefix=" gives an empty value, not a missing one.
  if (lng && std::strncmp(arg, lng, ll) == 0 && arg[ll] == '=') {
    *value = arg + ll + 1;
    return 1;
  }
  // The attached form: "-p3" gives "3". A '-' in third place is refused, so "-p-3" does not match
  // here and ends up as an unknown option.
  if (shrt && ls == 2 && std::strncmp(arg, shrt, 2) == 0 && arg[2] != '\0' && arg[2] != '-') {
    *value = arg + 2;
    return 1;
  }
  return 0;
}

// Fills a from argv; returns -1 to go on, else the exit status.
static int parse_args(int argc, char **argv, cli_args *a) {
  bool options_done = false;
  for (int i = 1; i < argc; i++) {
    const char *arg = argv[i];
    if (options_done || arg[0] != '-' || arg[1] == '\0') {
      a->operands.push_back(arg);
      continue;
    }
    const char *v = nullptr;
    if (is(arg, "--", nullptr)) {
      options_done = true;
    } else if (is(arg, "-h", "--help") || is(arg, "-help", nullptr)) {
      std::fputs(k_usage, stdout);
      return 0;
    } else if (is(arg, "-v", "--version") || is(arg, "-version", nullptr)) {
      std::printf("quarrow %s\n", QUARROW_VERSION_STRING);
      return 0;
    } else if (is(arg, "-list", nullptr)) {
      a->what = k_classic_list;
    } else if (is(arg, "--list", nullptr)) {
      a->what = k_rich_list;
    } else if (is(arg, "--json", nullptr)) {
      a->json = true;
    } else if (is(arg, "-count", "--count")) {
      a->what = k_count;
    } else if (is(arg, "-q", "--quiet")) {
      a->quiet = true;
    } else if (is(arg, "--progress", nullptr)) {
      a->progress = true;
    } else if (is(arg, "--page-names", nullptr)) {
      a->page_names = true;
    } else if (is(arg, "--annotations", nullptr)) {
      a->annotations = true;
    } else if (option_value(argc, argv, &i, nullptr, "--manifest", &v)) {
      if (!v || !*v) return usage_error("--manifest needs a file name");
      a->manifest = v;
    } else if (option_value(argc, argv, &i, "-p", "--page", &v)) {
      if (!v) return usage_error(std::string(arg) + " needs a page number");
      if (!parse_number(v, 1, &a->page)) return usage_error(std::string("not a page number: ") + v);
    } else if (option_value(argc, argv, &i, "-f", "--first", &v)) {
      if (!v) return usage_error(std::string(arg) + " needs a page number");
      if (!parse_number(v, 1, &a->first))
        return usage_error(std::string("not a page number: ") + v);
    } else if (option_value(argc, argv, &i, "-l", "--last", &v)) {
      if (!v) return usage_error(std::string(arg) + " needs a page number");
      if (!parse_number(v, 1, &a->last)) return usage_error(std::string("not a page number: ") + v);
    } else if (option_value(argc, argv, &i, "-j", "--threads", &v)) {
      if (!v) return usage_error(std::string(arg) + " needs a number of threads");
      if (!parse_number(v, 0, &a->threads))
        return usage_error(std::string("not a number of threads: ") + v);
      if (quarrow_threads((int)a->threads) < 0)
        return usage_error(std::string("-j takes 0 (one per core) or 1 to ") +
                           std::to_string(QUARROW_THREADS_MAX) + " threads, not " + v);
    } else if (option_value(argc, argv, &i, nullptr, "--prefix", &v)) {
      if (!v) return usage_error("--prefix needs a name");
      a->prefix = v;
    } else if (option_value(argc, argv, &i, nullptr, "--jpeg", &v)) {
      if (!v) return usage_error("--jpeg needs keep, masked or png");
      if (!std::strcmp(v, "keep"))
        a->jpeg = QUARROW_JPEG_KEEP;
      else if (!std::strcmp(v, "masked"))
        a->jpeg = QUARROW_JPEG_MASKED;
      else if (!std::strcmp(v, "png"))
        a->jpeg = QUARROW_JPEG_PNG;
      else
        return usage_error(std::string("--jpeg takes keep, masked or png, not ") + v);
    } else if (option_value(argc, argv, &i, nullptr, "--png", &v)) {
      if (!v) return usage_error("--png needs a mode: native or rgba");
      if (std::strcmp(v, "native") == 0)
        a->png_mode = QUARROW_PNG_NATIVE;
      else if (std::strcmp(v, "rgba") == 0)
        a->png_mode = QUARROW_PNG_RGBA;
      else
        return usage_error(std::string("--png takes native or rgba, not ") + v);
      a->png_given = true;
    } else if (option_value(argc, argv, &i, nullptr, "--password", &v)) {
      if (!v) return usage_error("--password needs a password");
      a->password = v;
    } else if (option_value(argc, argv, &i, "-o", "--output", &v)) {
      if (!v) return usage_error(std::string(arg) + " needs a directory");
      a->out_dir = v;
    } else {
      return usage_error(std::string("unknown option ") + arg);
    }
  }
  if (a->page && (a->first || a->last)) return usage_error("-p cannot be combined with -f or -l");
  if (a->page) a->first = a->last = a->page;
  if (a->first && a->last && a->first > a->last)
    return usage_error("the first page comes after the last");
  if (a->json && a->what != k_rich_list) return usage_error("--json applies to --list only");
  if (a->png_given && (a->what == k_classic_list || a->what == k_count))
    return usage_error("--png applies to extraction and --list only");
  if (a->quiet && a->progress) return usage_error("-q and --progress contradict each other");
  if (!a->password) a->password = std::getenv("QUARROW_PASSWORD");
  return -1;
}

// ---- listing ------------------------------------------------------------------

static void json_string(std::string *out, const char *s) {
  *out += '"';
  for (; *s; s++) {
    // Without the unsigned cast, bytes from 0x80 up could be negative and fall into the
    // control-character branch. As it is, they are copied through unchanged.
    unsigned char c = (unsigned char)*s;
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += (char)c;
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      *out += esc;
    } else {
      *out += (char)c;
    }
  }
  *out += '"';
}

// A number with prec digits after the point, as printf's %.*f writes it
// (to_chars with a precision is defined so), and then unit.
static std::string fixed_text(double v, int prec, char unit) {
  char s[400];
  const std::to_chars_result r =
      std::to_chars(s, s + sizeof s - 1, v, std::chars_format::fixed, prec);
  *r.ptr = unit;
  return std::string(s, r.ptr + 1);
}

static std::string human_size(unsigned long long n) {
  if (n < 1024) return std::to_string(n) + "B";
  if (n < 1024ull * 1024) return fixed_text(n / 1024.0, 1, 'K');
  return fixed_text(n / (1024.0 * 1024), 1, 'M');
}

// What the native mode writes for an image of the type shown: gray1,
// rgb16, palette4, graya8, rgba8; "-" for no PNG.
static std::string native_form(const quarrow_image_info &m) {
  static const char *const names[7] = {"gray", "", "rgb", "palette", "graya", "", "rgba"};
  if (std::strcmp(m.type, "png") != 0 || m.native_color_type < 0 || m.native_color_type > 6 ||
      !*names[m.native_color_type])
    return "-";
  return names[m.native_color_type] + std::to_string(m.native_bit_depth);
}

// The stored bytes against the raw samples, as pdfimages -list shows it.
static std::string ratio_text(const quarrow_image_info &m) {
  if (m.width <= 0 || m.height <= 0 || m.bits_per_component <= 0) return "-";
  const int comps = m.components > 0 ? m.components : 1;
  const double raw = (double)m.width * m.height * comps * m.bits_per_component / 8;
  const double pct = m.stored_size * 100.0 / raw;
  return fixed_text(pct, pct > 9.9 ? 0 : 1, '%');
}

// A number as JSON: ten significant digits, integers without a point, as
// the manifest writes them (%.10g); to_chars, since a listing holds many,
// and an integer of at most ten digits (what %.10g writes whole, most of a
// listing's numbers) by the integer to_chars.
static void put_number(std::string *o, double v) {
  char s[40];
  if (v == 0) {
    *o += '0';
    return;
  }
  std::to_chars_result r;
  if (v > -1e10 && v < 1e10 && v == (double)(long long)v)
    r = std::to_chars(s, s + sizeof s, (long long)v);
  else
    r = std::to_chars(s, s + sizeof s, v, std::chars_format::general, 10);
  o->append(s, r.ptr);
}

static std::string number(double v) {
  std::string s;
  put_number(&s, v);
  return s;
}

// The placements of image index, or an empty list when there are none.
static std::vector<quarrow_placement> placements_of(quarrow_doc *doc, int index) {
  int n = quarrow_image_placements(doc, index, nullptr, 0);
  std::vector<quarrow_placement> v(n > 0 ? (size_t)n : 1);
  v[0].size = sizeof(quarrow_placement);
  if (n <= 0 || quarrow_image_placements(doc, index, v.data(), n) != n) return {};
  return v;
}

static void put_placement_json(std::string *j, const quarrow_placement &p) {
  *j += "{\"page\":";
  *j += std::to_string(p.page);
  *j += ",\"matrix\":[";
  for (int k = 0; k < 6; k++) {
    if (k) *j += ',';
    put_number(j, p.matrix[k]);
  }
  *j += "],\"bbox\":[";
  for (int k = 0; k < 4; k++) {
    if (k) *j += ',';
    put_number(j, p.bbox[k]);
  }
  *j += "],\"x_ppi\":";
  *j += std::to_string(p.x_ppi);
  *j += ",\"y_ppi\":";
  *j += std::to_string(p.y_ppi);
  *j += ",\"annotation\":";
  *j += p.annotation ? "true}" : "false}";
}

// native: with the colour type and depth the native mode writes (of the
// type shown: a JPEG kept as stored has none).
// One number field: ,"name":value.
static void put_field(std::string *j, const char *name, long long v) {
  *j += ",\"";
  *j += name;
  *j += "\":";
  *j += std::to_string(v);
}

static void put_flag(std::string *j, const char *name, bool v) {
  *j += ",\"";
  *j += name;
  *j += v ? "\":true" : "\":false";
}

static void put_text_field(std::string *j, const char *name, const char *v) {
  *j += ",\"";
  *j += name;
  *j += "\":";
  json_string(j, v);
}

// The image's object, appended to j. native: with the colour type and
// depth the native mode writes (of the type shown: a JPEG kept as stored
// has none).
static void put_image_json(std::string *j, const quarrow_image_info &m,
                           const std::vector<quarrow_placement> &places, bool native) {
  *j += "{\"index\":";
  *j += std::to_string(m.index);
  put_field(j, "page", m.page);
  put_field(j, "object", m.object);
  put_field(j, "width", m.width);
  put_field(j, "height", m.height);
  put_field(j, "bits_per_component", m.bits_per_component);
  put_field(j, "components", m.components);
  put_text_field(j, "colorspace", m.colorspace);
  put_text_field(j, "filters", m.filters);
  put_text_field(j, "type", m.type);
  put_text_field(j, "skipped", m.skipped);
  put_field(j, "skip_code", m.skip_code);
  put_flag(j, "has_alpha", m.has_alpha);
  put_flag(j, "is_inline", m.is_inline);
  put_flag(j, "annotation", m.annotation);
  *j += ",\"stored_size\":";
  *j += std::to_string(m.stored_size);
  if (native) {
    const bool png = std::strcmp(m.type, "png") == 0;
    put_field(j, "native_color_type", png ? m.native_color_type : -1);
    put_field(j, "native_bit_depth", png ? m.native_bit_depth : 0);
  }
  *j += ",\"placements\":[";
  for (size_t k = 0; k < places.size(); k++) {
    if (k) *j += ',';
    put_placement_json(j, places[k]);
  }
  *j += "]}";
}

// Text appended as printf's %*s (left: %-*s) writes it: padded to width,
// never cut. The table's rows are many (one a placement): made by hand.
static void put_padded(std::string *o, const char *s, size_t n, int width, bool left) {
  const size_t pad = n < (size_t)width ? (size_t)width - n : 0;
  if (!left) o->append(pad, ' ');
  o->append(s, n);
  if (left) o->append(pad, ' ');
}

static void put_str(std::string *o, const char *s, int width, bool left = false) {
  put_padded(o, s, std::strlen(s), width, left);
}

// As %*d and %*lld.
static void put_int(std::string *o, long long v, int width) {
  char b[24];
  const std::to_chars_result r = std::to_chars(b, b + sizeof b, v);
  put_padded(o, b, (size_t)(r.ptr - b), width, false);
}

// A resolution as pdfimages -list shows it, in 5 columns: three decimals
// below 1, else the whole number; "-" when not known.
static void put_ppi(std::string *o, int rounded, double exact) {
  if (rounded < 0) {
    put_str(o, "-", 5);
  } else if (exact >= 0 && exact < 1) {
    char b[16];
    std::snprintf(b, sizeof b, "%.3f", exact);
    put_str(o, b, 5);
  } else {
    put_int(o, rounded, 5);
  }
}

static constexpr size_t k_list_flush = 1 << 16;  // bytes of rows written at a time

static int rich_list(const cli_args &a, const char *path) {
  quarrow_doc *doc = quarrow_open(path, a.password);
  if (!doc) {
    std::fprintf(stderr, "quarrow: %s\n", quarrow_last_error());
    return 1;
  }
  bool table = !a.json;
  const bool native = a.png_mode == QUARROW_PNG_NATIVE;
  if (table && native)
    std::printf("%5s %5s %7s %-5s %6s %6s %-11s %4s %3s %-22s %5s %5s %8s %5s %5s %-7s  %s\n",
                "page", "index", "object", "type", "width", "height", "color", "comp", "bpc",
                "filters", "x-ppi", "y-ppi", "size", "ratio", "alpha", "native", "left out");
  else if (table)
    std::printf("%5s %5s %7s %-5s %6s %6s %-11s %4s %3s %-22s %5s %5s %8s %5s %5s  %s\n", "page",
                "index", "object", "type", "width", "height", "color", "comp", "bpc", "filters",
                "x-ppi", "y-ppi", "size", "ratio", "alpha", "left out");
  int n = quarrow_image_count(doc);
  if (!table) {
    const int pages = quarrow_page_count(doc);
    std::string j = "{\"schema\":1,\"document\":{\"path\":";
    json_string(&j, path);
    j += ",\"pages\":" + std::to_string(pages) + ",\"page_boxes\":[";
    for (int p = 1; p <= pages; p++) {
      double box[4];
      int rotate = 0;
      if (quarrow_page_box(doc, p, box, &rotate) != 0) break;
      j += std::string(p > 1 ? "," : "") + "{\"page\":" + std::to_string(p) + ",\"box\":[" +
           number(box[0]) + "," + number(box[1]) + "," + number(box[2]) + "," + number(box[3]) +
           "],\"rotate\":" + std::to_string(rotate) + "}";
    }
    std::printf("%s]},\"images\":[", j.c_str());
  }
  bool first_row = true;
  std::string mid, tail, out;  // an image's columns; the rows waiting to be written
  for (int i = 0; i < n; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    if (quarrow_image_get(doc, i, &m) != 0) continue;
    auto in_range = [&](int page) {
      return (!a.first || page >= a.first) && (!a.last || page <= a.last);
    };
    // A row's page is its placement's: the table keeps the rows of the
    // pages asked for, the JSON the images first used on them.
    if (!table && !in_range(m.page)) continue;
    if (a.jpeg > 0 && m.jpeg_decode && m.jpeg_decode <= a.jpeg) {  // what this mode writes
      std::snprintf(m.type, sizeof m.type, "png");
      m.has_alpha = m.jpeg_has_alpha;
    }
    if (a.jpeg > 0 && m.jpeg_work_over) {  // past this mode's work budget
      m.type[0] = 0;
      std::snprintf(m.skipped, sizeof m.skipped, "work budget exceeded");
      m.skip_code = QUARROW_SKIP_WORK;
      m.has_alpha = 0;
    }
    const std::vector<quarrow_placement> places = placements_of(doc, i);
    if (!table) {
      out += first_row ? "\n" : ",\n";
      put_image_json(&out, m, places, native);
      first_row = false;
      if (out.size() >= k_list_flush) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
      continue;
    }
    // The columns but page and resolution are the image's: made once.
    mid.clear();
    put_int(&mid, m.index, 5);
    mid += ' ';
    put_int(&mid, m.object, 7);
    mid += ' ';
    put_str(&mid, m.type[0] ? m.type : "-", 5, true);
    mid += ' ';
    put_int(&mid, m.width, 6);
    mid += ' ';
    put_int(&mid, m.height, 6);
    mid += ' ';
    put_str(&mid, m.colorspace, 11, true);
    mid += ' ';
    put_int(&mid, m.components, 4);
    mid += ' ';
    put_int(&mid, m.bits_per_component, 3);
    mid += ' ';
    put_str(&mid, m.filters[0] ? m.filters : "-", 22, true);
    tail.clear();
    put_str(&tail, human_size(m.stored_size).c_str(), 8);
    tail += ' ';
    put_str(&tail, ratio_text(m).c_str(), 5);
    tail += ' ';
    put_str(&tail, m.has_alpha ? "yes" : "no", 5);
    if (native) {
      tail += ' ';
      put_str(&tail, native_form(m).c_str(), 7, true);
    }
    tail += "  ";
    tail += m.skipped;
    const size_t rows = places.empty() ? 1 : places.size();
    for (size_t r = 0; r < rows; r++) {
      const quarrow_placement *p = places.empty() ? nullptr : &places[r];
      if (!in_range(p ? p->page : m.page)) continue;
      put_int(&out, p ? p->page : m.page, 5);
      out += ' ';
      out += mid;
      out += ' ';
      put_ppi(&out, p ? p->x_ppi : -1, p ? p->x_ppi_exact : -1);
      out += ' ';
      put_ppi(&out, p ? p->y_ppi : -1, p ? p->y_ppi_exact : -1);
      out += ' ';
      out += tail;
      out += '\n';
      if (out.size() >= k_list_flush) {
        std::fwrite(out.data(), 1, out.size(), stdout);
        out.clear();
      }
    }
  }
  std::fwrite(out.data(), 1, out.size(), stdout);
  if (!table) std::printf("\n]}\n");
  quarrow_close(doc);
  return 0;
}

// ---- extraction ------------------------------------------------------------------

// The progress bar of one extraction: drawn on stderr once the run has
// taken about a second, and only when stderr is a terminal (--progress:
// from the first image, wherever stderr goes).
struct progress_bar {
  std::chrono::steady_clock::time_point start;
  std::vector<unsigned long long> stored;  // stored bytes of the images in order
  bool now = false;                        // --progress: no waiting
  bool drawn = false;
};

static void draw_progress(void *user, int done, int total) {
  progress_bar *pb = (progress_bar *)user;
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - pb->start).count();
  if ((secs < 1.0 && !pb->now) || total <= 0) return;
  unsigned long long bytes = 0;
  for (int i = 0; i < done && i < (int)pb->stored.size(); i++) bytes += pb->stored[i];
  double mbs = bytes / (1024.0 * 1024) / secs;
  double left = done > 0 ? secs * (total - done) / done : 0;
  constexpr int k_width = 30;
  int fill = (int)((long long)k_width * done / total);
  std::fprintf(stderr, "\r[%.*s%*s] %d/%d images  %.1f MB/s  %d:%02d left ", fill,
               "==============================", k_width - fill, "", done, total, mbs,
               (int)left / 60, (int)left % 60);
  pb->drawn = true;
}

// The one bar of -o: every document's images and the documents done, drawn
// by whichever worker thread has news, under the lock.
struct overall_bar {
  std::mutex mu;
  std::chrono::steady_clock::time_point start;
  bool now = false;
  bool drawn = false;
  size_t docs = 0, docs_done = 0;
  long long images = 0, images_done = 0;  // of the documents begun
};

// One document's share of the overall bar.
struct overall_part {
  overall_bar *all;
  int total = 0, done = 0;
};

static void draw_overall_locked(overall_bar *b) {
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - b->start).count();
  if ((secs < 1.0 && !b->now) || b->images <= 0) return;
  constexpr int k_width = 30;
  int fill = (int)((long long)k_width * b->images_done / b->images);
  std::fprintf(stderr, "\r[%.*s%*s] %lld/%lld images  %zu/%zu documents ", fill,
               "==============================", k_width - fill, "", b->images_done, b->images,
               b->docs_done, b->docs);
  b->drawn = true;
}

static void draw_part(void *user, int done, int total) {
  overall_part *p = (overall_part *)user;
  std::lock_guard<std::mutex> hold(p->all->mu);
  if (p->total != total) {  // the first news of this document
    p->all->images += total - p->total;
    p->total = total;
  }
  p->all->images_done += done - p->done;
  p->done = done;
  draw_overall_locked(p->all);
}

// The outcome of one document.
struct doc_result {
  // Negative means failure. It starts at -1, so a document that never opened already counts as
  // failed, and callers test this before using the other fields.
  int written = -1;
  std::string error;
  std::string left_out;  // one line per left-out image, for stderr
  std::string summary;   // "N images written to DIR (...)"
};

// Two "JBIG2" and one "undecodable" give " (3 left out: 2 JBIG2, 1 undecodable)". The leading
// blank lets the caller append it directly; with nothing left out the result is empty.
static std::string left_out_summary(const std::map<std::string, int> &why) {
  std::string s;
  int total = 0;
  for (const auto &w : why) {
    s += (s.empty() ? "" : ", ") + std::to_string(w.second) + " " + w.first;
    total += w.second;
  }
  return total ? " (" + std::to_string(total) + " left out: " + s + ")" : "";
}

// The summary's name for each kind of reason (index: quarrow_skip_code):
// the first word of its text, as the summary has always counted them, and
// "undecodable" for data that give no file; null: the first word of the
// image's own reason, a filter's name.
static const char *const k_reason_kinds[] = {
    "",             // QUARROW_SKIP_NONE
    "JBIG2",        // QUARROW_SKIP_JBIG2
    nullptr,        // QUARROW_SKIP_FILTER: "Crypt", ...
    "unreadable",   // QUARROW_SKIP_BAD_FILTER
    "undecodable",  // QUARROW_SKIP_FILTER_ORDER
    "no",           // QUARROW_SKIP_NO_SIZE
    "more",         // QUARROW_SKIP_TOO_LARGE
    "no",           // QUARROW_SKIP_NO_STREAM
    "undecodable",  // QUARROW_SKIP_NOT_JPEG
    "undecodable",  // QUARROW_SKIP_UNDECODABLE
    "undecodable",  // QUARROW_SKIP_BUDGET
    "work budget",  // QUARROW_SKIP_WORK
};

// A short name for a reason, as the summary counts it.
static std::string reason_kind(int code, const char *skipped) {
  constexpr int kinds = (int)(sizeof k_reason_kinds / sizeof *k_reason_kinds);
  if (code > 0 && code < kinds && k_reason_kinds[code]) return k_reason_kinds[code];
  std::string s = skipped;
  size_t sp = s.find(' ');
  return sp == std::string::npos ? s : s.substr(0, sp);
}

// What extract_doc learns of a document's images while it is extracted.
struct doc_run {
  progress_bar bar;
  overall_part *part = nullptr;  // under -o
  // List indices of images extraction left out that the list gives a type,
  // with why: data that did not decode, or a JPEG mode's work budget.
  std::vector<std::pair<int, int>> unwritten;
};

static void run_progress(void *user, int done, int total) {
  doc_run *run = (doc_run *)user;
  if (run->part)
    draw_part(run->part, done, total);
  else
    draw_progress(&run->bar, done, total);
}

static void run_left_out(void *user, int index, int code) {
  ((doc_run *)user)->unwritten.push_back({index, code});
}

static std::string left_out_line(const char *path, const quarrow_image_info &m, const char *why) {
  char line[512];
  std::snprintf(line, sizeof line, "quarrow: %s: left out: page %d, object %lld: %s\n", path,
                m.page, m.object, why);
  return line;
}

// bar: the document's own progress bar; part: its share of -o's bar instead.
static doc_result extract_doc(const cli_args &a, const char *path, const char *dir, int threads,
                              bool bar, overall_part *part, const char *manifest) {
  doc_result r;
  quarrow_doc *doc = quarrow_open(path, a.password);
  if (!doc) {
    r.error = quarrow_last_error();
    return r;
  }
  doc_run run;
  run.bar.start = std::chrono::steady_clock::now();
  run.bar.now = a.progress;
  run.part = part;
  std::map<std::string, int> why;
  std::map<int, std::string> lines;  // by list index, so that they come in list order
  int n = quarrow_image_count(doc);
  for (int i = 0; i < n; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    if (quarrow_image_get(doc, i, &m) != 0) continue;
    bool in_range = (!a.first || m.page >= a.first) && (!a.last || m.page <= a.last);
    if (!in_range || (m.annotation && !a.annotations)) continue;
    run.bar.stored.push_back(m.stored_size);
    if (!m.type[0]) {
      why[reason_kind(m.skip_code, m.skipped)]++;
      lines[i] = left_out_line(path, m, m.skipped);
    }
  }
  quarrow_options opts = {};
  opts.size = sizeof opts;
  opts.threads = threads;
  opts.first_page = (int)a.first;
  opts.last_page = (int)a.last;
  opts.prefix = a.prefix;
  opts.jpeg = a.jpeg > 0 ? a.jpeg : QUARROW_JPEG_KEEP;
  opts.annotations = a.annotations;
  opts.page_names = a.page_names;
  opts.manifest = manifest;
  opts.png_mode = a.png_mode;
  opts.user = &run;
  opts.left_out = run_left_out;
  if (bar || part) opts.progress = run_progress;
  r.written = quarrow_extract(doc, dir, &opts);
  if (run.bar.drawn) std::fputs("\r\033[K", stderr);
  if (r.written < 0) {
    r.error = quarrow_last_error();
  } else {
    // Images whose data could not be decoded, or that a JPEG mode's work
    // budget left out: known only once extracted.
    for (const auto &u : run.unwritten) {
      quarrow_image_info m = {};
      m.size = sizeof m;
      if (quarrow_image_get(doc, u.first, &m) != 0) continue;
      const bool work = u.second == QUARROW_SKIP_WORK;
      why[reason_kind(work ? QUARROW_SKIP_WORK : QUARROW_SKIP_UNDECODABLE, "")]++;
      lines[u.first] = left_out_line(path, m, work ? "work budget exceeded" : "undecodable data");
    }
    for (const auto &l : lines) r.left_out += l.second;
  }
  r.summary = std::to_string(r.written) + " image" + (r.written == 1 ? "" : "s") + " written to " +
              dir + left_out_summary(why) + "\n";
  quarrow_close(doc);
  return r;
}

// The folder name of a document under -o: its file name without ".pdf";
// empty when that would not name a folder of its own.
static std::string doc_stem(const char *path) {
  std::string s = path;
  size_t slash = s.find_last_of('/');
  if (slash != std::string::npos) s = s.substr(slash + 1);
  // The case of the suffix does not matter: "a/Report.PDF" gives "Report". A file called just
  // ".pdf" keeps its name, since removing the suffix would leave nothing.
  if (s.size() > 4 && strcasecmp(s.c_str() + s.size() - 4, ".pdf") == 0) s.resize(s.size() - 4);
  // A path ending in a slash leaves an empty name, and the dot names would lead to the output
  // directory itself or its parent.
  if (s.empty() || s == "." || s == "..") return "";
  return s;
}

static int extract_many(const cli_args &a, int threads) {
  size_t n = a.operands.size();
  std::vector<std::string> dirs(n), manifests(n);
  std::map<std::string, const char *> used;
  for (size_t i = 0; i < n; i++) {
    std::string stem = doc_stem(a.operands[i]);
    if (stem.empty())
      return usage_error(std::string("no folder name can be made of ") + a.operands[i]);
    if (used.count(stem))
      return usage_error(std::string(used[stem]) + " and " + a.operands[i] +
                         " would share the folder " + stem);
    used[stem] = a.operands[i];
    dirs[i] = std::string(a.out_dir) + "/" + stem;
    if (a.manifest) manifests[i] = dirs[i] + "/" + a.manifest;
  }
  if (a.manifest && std::strchr(a.manifest, '/'))
    return usage_error("with -o, --manifest names a file inside each document's folder");
  // Documents in parallel, each with a share of the threads.
  size_t workers = std::min<size_t>(n, (size_t)threads);
  int per_doc = std::max(1, threads / (int)std::max<size_t>(workers, 1));
  std::vector<doc_result> results(n);
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  overall_bar bar;
  bar.start = std::chrono::steady_clock::now();
  bar.now = a.progress;
  bar.docs = n;
  bool drawing = !a.quiet && (a.progress || isatty(2));
  for (size_t w = 0; w < workers; w++)
    pool.emplace_back([&] {
      for (size_t i; (i = next.fetch_add(1)) < n;) {
        overall_part part{&bar};
        results[i] =
            extract_doc(a, a.operands[i], dirs[i].c_str(), per_doc, false,
                        drawing ? &part : nullptr, a.manifest ? manifests[i].c_str() : nullptr);
        if (drawing) {
          std::lock_guard<std::mutex> hold(bar.mu);
          bar.docs_done++;
          draw_overall_locked(&bar);
        }
      }
    });
  for (std::thread &t : pool) t.join();
  if (bar.drawn) std::fputs("\r\033[K", stderr);
  int status = 0, total = 0;
  for (size_t i = 0; i < n; i++) {
    if (results[i].written < 0) {
      std::fprintf(stderr, "quarrow: %s: %s\n", a.operands[i], results[i].error.c_str());
      status = 1;
      continue;
    }
    total += results[i].written;
    std::fputs(results[i].left_out.c_str(), stderr);
    std::printf("%s: %s", a.operands[i], results[i].summary.c_str());
  }
  if (!a.quiet && n > 1)
    std::printf("%d image%s written from %zu documents\n", total, total == 1 ? "" : "s", n);
  return status;
}

int main(int argc, char **argv) {
  keep_freed_memory();
  report_truncated_input();
  // Past a file-size limit a write then fails with EFBIG and the call says
  // so, instead of the signal killing the program over a truncated file.
  std::signal(SIGXFSZ, SIG_IGN);
  cli_args a;
  int rc = parse_args(argc, argv, &a);
  if (rc >= 0) return rc;
  // The library's rule: 0 is one per core, as many as it would use.
  int threads = quarrow_threads((int)a.threads);

  if (a.what != k_extract) {
    if (a.operands.size() != 1)
      return usage_error(a.operands.empty() ? "missing PDF-FILE" : "too many arguments");
    if (a.out_dir) return usage_error("-o applies to extraction only");
    if (a.manifest || a.page_names || a.annotations)
      return usage_error("--manifest, --page-names and --annotations apply to extraction only");
    const char *path = a.operands[0];
    if (a.what == k_rich_list) return rich_list(a, path);
    if (a.first || a.last) return usage_error("-p, -f and -l apply to extraction and --list only");
    if (a.jpeg >= 0) return usage_error("--jpeg applies to extraction and --list only");
    // Through a handle, so that the password opens the file for these too.
    quarrow_doc *doc = quarrow_open(path, a.password);
    int n = -1;
    const char *json = nullptr;
    if (doc && a.what == k_count) n = quarrow_doc_count(doc);
    if (doc && a.what != k_count) json = quarrow_doc_info(doc);
    if (n < 0 && !json) {
      std::fprintf(stderr, "quarrow: %s\n", quarrow_last_error());
      quarrow_close(doc);
      return 1;
    }
    if (a.what == k_count)
      std::printf("%d\n", n);
    else
      std::printf("%s\n", json);
    quarrow_close(doc);
    quarrow_cleanup();
    return 0;
  }

  if (a.out_dir) {
    if (a.operands.empty()) return usage_error("missing PDF-FILE");
    return extract_many(a, threads);
  }
  if (a.operands.size() != 2)
    return usage_error(a.operands.empty()       ? "missing PDF-FILE and OUTPUT-DIR"
                       : a.operands.size() == 1 ? "missing OUTPUT-DIR"
                                                : "too many arguments (several PDF files need -o)");
  bool bar = !a.quiet && (a.progress || isatty(2));
  doc_result r =
      extract_doc(a, a.operands[0], a.operands[1], (int)a.threads, bar, nullptr, a.manifest);
  if (r.written < 0) {
    std::fprintf(stderr, "quarrow: %s\n", r.error.c_str());
    return 1;
  }
  // The left-out lines go to stderr; the summary line is the program's output.
  std::fputs(r.left_out.c_str(), stderr);
  std::fputs(r.summary.c_str(), stdout);
  return 0;
}
