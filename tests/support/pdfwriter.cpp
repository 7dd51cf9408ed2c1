/*
 * Builds PDF text in memory by appending to one string, and holds the fixture helpers around it:
 * encoders, a minimal JPEG, temporary files, PNG reading and shell commands. Each object writer
 * notes the offset where its object begins, and the cross-reference writers turn those notes into
 * a table or stream, so they come after the objects they are to list. Closing a section clears the
 * pending list and keeps its offset, which is how a later section gets its /Prev. Temporary files
 * share one root per process, made on first use.
 */
#include "pdfwriter.h"

#include <png.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pdfw {

Pdf &Pdf::header(const std::string &version) {
  bytes += "%PDF-" + version + "\n%\xE2\xE3\xCF\xD3\n";
  return *this;
}

Pdf &Pdf::raw(const std::string &text) {
  bytes += text;
  return *this;
}

Pdf &Pdf::obj(long num, const std::string &body, long gen) {
  // The offset is taken before anything is appended, so it points at the object's header. Writing
  // the same number again replaces the offset, which lets a later section point at the newer copy.
  offs[num] = size();
  section.push_back(num);
  bytes += std::to_string(num) + " " + std::to_string(gen) + " obj\n" + body + "\nendobj\n";
  return *this;
}

Pdf &Pdf::stream(long num, const std::string &entries, const std::string &data) {
  std::string dict = "<<" + entries + " /Length " + std::to_string(data.size()) + ">>";
  return stream_raw(num, dict, data);
}

Pdf &Pdf::stream_raw(long num, const std::string &dict, const std::string &data,
                     const std::string &eol, const std::string &after_dict,
                     const std::string &before_end) {
  offs[num] = size();
  section.push_back(num);
  bytes += std::to_string(num) + " 0 obj\n" + dict + after_dict + "stream" + eol + data +
           before_end + "endstream\nendobj\n";
  return *this;
}

static std::string entry(long off, long gen, char type) {
  // An entry is exactly 20 bytes: 10 digits, a space, 5 digits, a space, the type letter and a
  // two-byte line end. Readers find entries by multiplying, so the width must not change.
  char line[32];
  std::snprintf(line, sizeof line, "%010ld %05ld %c\r\n", off, gen, type);
  return line;
}

Pdf &Pdf::xref_table(const std::string &trailer_entries) {
  std::map<long, long> nums;
  long max_num = 0;
  // The map sorts the numbers and merges an object written twice in this section into one entry
  // with its latest offset.
  for (long n : section) nums[n] = offs[n];
  // The maximum runs over all objects recorded so far, not just this section's, so that /Size also
  // covers those listed by earlier sections.
  for (auto &kv : offs) max_num = kv.first > max_num ? kv.first : max_num;
  long xref_off = size();
  bytes += "xref\n";
  bool first = last_xref < 0;
  // The -1 is never printed: the entry for object 0 is picked by its number below. Only the first
  // section gets it.
  if (first) nums[0] = -1;
  // One subsection per run of consecutive object numbers.
  auto it = nums.begin();
  while (it != nums.end()) {
    auto run_end = it;
    long count = 0;
    // Extends the run while numbers stay consecutive. Objects 1, 2, 3 and 7 in a first section
    // give the subsections "0 4" and "7 1".
    while (run_end != nums.end() && run_end->first == it->first + count) {
      ++run_end;
      ++count;
    }
    bytes += std::to_string(it->first) + " " + std::to_string(count) + "\n";
    for (auto e = it; e != run_end; ++e)
      bytes += e->first == 0 ? entry(0, 65535, 'f') : entry(e->second, 0, 'n');
    it = run_end;
  }
  bytes += "trailer\n<<" + trailer_entries + " /Size " + std::to_string(max_num + 1);
  if (last_xref >= 0) bytes += " /Prev " + std::to_string(last_xref);
  bytes += ">>\nstartxref\n" + std::to_string(xref_off) + "\n%%EOF\n";
  last_xref = xref_off;
  section.clear();
  return *this;
}

// Appends the low n bytes of v, most significant first; higher bits are dropped.
static void be(std::string &out, unsigned long v, int n) {
  for (int i = n - 1; i >= 0; i--) out += (char)((v >> (8 * i)) & 0xFF);
}

Pdf &Pdf::xref_stream(long num, const std::string &entries,
                      const std::vector<std::pair<long, std::pair<long, long>>> &members) {
  long xref_off = size();
  // Recorded before the rows are built, so the stream lists itself.
  offs[num] = xref_off;
  std::map<long, std::pair<int, std::pair<long, long>>> rows;
  for (auto &kv : offs) rows[kv.first] = {1, {kv.second, 0}};
  // Runs after the plain objects, so a member replaces a type 1 row of the same number. Its pair
  // fills the two remaining fields as given: for type 2, the object stream's number and the index
  // within it.
  for (auto &m : members) rows[m.first] = {2, m.second};
  long max_num = rows.empty() ? 0 : rows.rbegin()->first;
  std::string data;
  // Without an /Index the rows must cover each number from 0 up, so gaps are filled with type 0
  // rows. With a highest number of 5 that is 6 rows of 7 bytes, 42 in all.
  for (long n = 0; n <= max_num; n++) {
    auto r = rows.find(n);
    if (r == rows.end()) {
      be(data, 0, 1), be(data, 0, 4), be(data, n == 0 ? 65535 : 0, 2);
    } else {
      be(data, r->second.first, 1), be(data, r->second.second.first, 4),
          be(data, r->second.second.second, 2);
    }
  }
  std::string dict = "<</Type /XRef /W [1 4 2] /Size " + std::to_string(max_num + 1) + entries;
  if (last_xref >= 0) dict += " /Prev " + std::to_string(last_xref);
  dict += " /Length " + std::to_string(data.size()) + ">>";
  bytes += std::to_string(num) + " 0 obj\n" + dict + "\nstream\n" + data + "\nendstream\nendobj\n";
  bytes += "startxref\n" + std::to_string(xref_off) + "\n%%EOF\n";
  last_xref = xref_off;
  section.clear();
  return *this;
}

Pdf &Pdf::objstm(long num, const std::vector<std::pair<long, std::string>> &members, bool flate,
                 const std::string &extra_entries) {
  std::string head, body;
  for (auto &m : members) {
    // The body's size before the append is the member's offset relative to /First. Members 4
    // "<<>>" and 5 "null" give the head "4 0 5 5 " and a /First of 8. Members are not entered in
    // offs; the caller hands them to xref_stream.
    head += std::to_string(m.first) + " " + std::to_string(body.size()) + " ";
    body += m.second + "\n";
  }
  std::string data = head + body;
  std::string entries = "/Type /ObjStm /N " + std::to_string(members.size()) + " /First " +
                        std::to_string(head.size()) + extra_entries;
  if (flate) {
    entries += " /Filter /FlateDecode";
    data = zlib_compress(data);
  }
  return stream(num, entries, data);
}

Pdf &Pdf::startxref(long off) {
  bytes += "startxref\n" + std::to_string(off) + "\n%%EOF\n";
  return *this;
}

long Pdf::offset_of(long num) const {
  auto it = offs.find(num);
  return it == offs.end() ? -1 : it->second;
}

std::string Pdf::save(const std::string &path) const {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

std::string zlib_compress(const std::string &data, int level) {
  uLongf cap = compressBound((uLong)data.size());
  std::string out(cap, '\0');
  // On entry cap is the room available, on return the compressed length, so the resize below trims
  // the unused tail.
  compress2((Bytef *)&out[0], &cap, (const Bytef *)data.data(), (uLong)data.size(), level);
  out.resize(cap);
  return out;
}

static void segment(std::string &out, unsigned char marker, const std::string &payload) {
  out += '\xFF';
  out += (char)marker;
  // A JPEG segment's length counts its own two bytes but not the marker: a 14-byte payload is
  // stored as 16.
  be(out, payload.size() + 2, 2);
  out += payload;
}

std::string tiny_jpeg(int width, int height) {
  std::string j = "\xFF\xD8";
  // The explicit length keeps the zero bytes, at the first of which a plain literal would end.
  segment(j, 0xE0, std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
  std::string dqt(1, '\0');
  for (int i = 0; i < 64; i++) dqt += (char)1;
  segment(j, 0xDB, dqt);
  std::string sof = "\x08";
  // SOF stores height before width.
  be(sof, (unsigned long)height, 2);
  be(sof, (unsigned long)width, 2);
  sof += std::string("\x01\x01\x11\x00", 4);
  segment(j, 0xC0, sof);
  // One DC and one AC table with a single 1-bit code each.
  std::string dht = std::string("\x00\x01", 2) + std::string(15, '\0') + std::string(1, '\0');
  // The high half of the first byte selects the AC class. Sixteen counts follow, one per code
  // length, then the single symbol 0.
  dht += std::string("\x10\x01", 2) + std::string(15, '\0') + std::string(1, '\0');
  segment(j, 0xC4, dht);
  segment(j, 0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6));
  j += std::string("\x00\x00\x00\x00", 4);
  j += "\xFF\xD9";
  return j;
}

std::string hex(const std::string &data) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : data) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string a85(const std::string &data) {
  std::string out;
  size_t i = 0;
  for (; i + 4 <= data.size(); i += 4) {
    uint32_t v = (uint32_t)(unsigned char)data[i] << 24 |
                 (uint32_t)(unsigned char)data[i + 1] << 16 |
                 (uint32_t)(unsigned char)data[i + 2] << 8 | (unsigned char)data[i + 3];
    // The short form is for full groups only; a final partial group of zeros is spelled out below.
    if (v == 0) {
      out += 'z';
      continue;
    }
    char g[5];
    for (int k = 4; k >= 0; k--) g[k] = (char)('!' + v % 85), v /= 85;
    out.append(g, 5);
  }
  size_t rest = data.size() - i;
  if (rest) {
    uint32_t v = 0;
    // A partial group is padded with zero bytes, and only rest + 1 of its five digits are kept.
    // The single byte 'a' becomes "@/".
    for (size_t k = 0; k < 4; k++) v = v << 8 | (k < rest ? (unsigned char)data[i + k] : 0);
    char g[5];
    for (int k = 4; k >= 0; k--) g[k] = (char)('!' + v % 85), v /= 85;
    out.append(g, rest + 1);
  }
  return out + "~>";
}

Pdf one_page(const std::string &resources) {
  Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources " + resources + " >>");
  return pdf;
}

Pdf &finish(Pdf &pdf) { return pdf.xref_table("/Root 1 0 R"); }

// Removes everything below the process's temp root when the test program
// ends, so that runs leave nothing behind. With QUARROW_TEST_KEEP set to a
// folder, the root is made there instead and kept, so that the documents the
// tests write can be run through other builds (scripts/compare_builds.py).
static int remove_entry(const char *path, const struct stat *, int, struct FTW *) {
  // std::remove deletes files and empty directories alike; a nonzero result stops the walk.
  return std::remove(path);
}

static std::string g_temp_root;

static void remove_temp_root() {
  // FTW_DEPTH visits a directory after its contents, so it is empty when its turn comes. FTW_PHYS
  // keeps the walk from following symbolic links out of the root.
  if (!g_temp_root.empty()) nftw(g_temp_root.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
}

static std::string temp_root() {
  static std::once_flag once;
  std::call_once(once, [] {
    const char *keep = std::getenv("QUARROW_TEST_KEEP");
    bool kept = keep && *keep;
    if (kept) mkdir(keep, 0755);
    const char *base = kept ? keep : std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/quarrow-test-XXXXXX";
    // mkdtemp replaces the X's in place, hence the writable buffer.
    if (char *made = mkdtemp(&tmpl[0])) {
      g_temp_root = made;
      if (!kept) std::atexit(remove_temp_root);
    } else {
      // The fallback registers no cleanup, because the exit handler would otherwise empty the
      // shared /tmp.
      g_temp_root = "/tmp";
    }
  });
  return g_temp_root;
}

static std::string unique(const std::string &name) {
  // The counter keeps paths apart when tests reuse a name: "a.pdf" twice gives "1-a.pdf" and
  // "2-a.pdf". Being atomic, it also holds across threads.
  static std::atomic<int> counter{0};
  return temp_root() + "/" + std::to_string(++counter) + "-" + name;
}

std::string temp_file(const std::string &name, const std::string &data) {
  std::string path = unique(name);
  Pdf p;
  p.bytes = data;
  return p.save(path);
}

std::string temp_dir(const std::string &name) {
  std::string path = unique(name);
  mkdir(path.c_str(), 0755);
  return path;
}

std::string read_file(const std::string &path) {
  std::string out;
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, n);
  std::fclose(f);
  return out;
}

std::string bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s += (char)b;
  return s;
}

rgba_png read_png(const void *data, size_t len) {
  rgba_png out;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, data, len)) return out;
  // Set between the two read calls, this makes libpng convert whatever the file holds to four
  // 8-bit channels, and the buffer size below depends on it.
  img.format = PNG_FORMAT_RGBA;
  out.px.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, &out.px[0], 0, nullptr)) return out;
  out.ok = true;
  out.w = (int)img.width;
  out.h = (int)img.height;
  return out;
}

std::string run_command(const std::string &cmd, int *status) {
  std::string out;
  FILE *p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The output has been read to its end by now, so the child cannot be stuck on a full pipe while
  // pclose waits. The result is a wait status, in which 0 means a clean exit with code 0.
  int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

bool have_qpdf() {
  // run_command leaves the status alone when popen fails, so it starts out as a failure.
  int rc = -1;
  run_command("qpdf --version", &rc);
  return rc == 0;
}

std::string shell_quoted(const std::string &s) { return "'" + s + "'"; }

}  // namespace pdfw
