// Document handles as a program uses them: the list made from dictionaries
// alone, each image's bytes in memory, extraction with page bounds, a
// prefix and threads, every bad argument refused without a write, and the
// list saying exactly which images extraction writes, with alpha, and why
// the others are left out.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "jbig2enc.h"
#include "pdfwriter.h"

namespace {

using files = std::map<std::string, std::string>;

// Maps each name to its contents, so comparing two maps checks names and bytes together, whatever
// order readdir gives. Names starting with a dot are skipped, which drops "." and "..". A
// directory that cannot be opened gives an empty map, the same as an empty one.
files files_in(const std::string &dir) {
  files out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out[e->d_name] = pdfw::read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

// Builds a complete object with generation 0. /Length is taken from data, so entries must not give
// one of its own, and data must already be encoded as its /Filter says.
std::string image(long num, const std::string &entries, const std::string &data) {
  return std::to_string(num) + " 0 obj\n<< /Type /XObject /Subtype /Image " + entries +
         " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream\nendobj\n";
}

// Pixel i is i * 7 + seed, cut to 8 bits: seed 1 starts 1, 8, 15. One byte for each pixel matches
// DeviceGray at 8 bits, so 40 x 30 makes 1200 bytes before compression.
std::string grey(long num, int w, int h, int seed) {
  std::string px((size_t)w * h, 0);
  for (size_t i = 0; i < px.size(); i++) px[i] = (char)(i * 7 + seed);
  return image(num,
               "/Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                   " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
               pdfw::zlib_compress(px));
}

// Pages: 1 shows a JPEG and a grey image; 2 shows the grey one again, an RGB
// one and one under a Crypt filter (left out); 3 shows corrupt Flate data and, through a
// Form, another grey image.
std::string mixed_pdf() {
  static std::string path = [] {
    pdfw::Pdf pdf;
    pdf.header("1.5");
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    auto page = [&](long n, const std::string &xo) {
      pdf.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << " +
                     xo + " >> >> >>");
    };
    page(3, "/J 10 0 R /G 11 0 R");
    page(4, "/G 11 0 R /R 12 0 R /B 13 0 R");
    page(5, "/X 14 0 R /F 15 0 R");
    std::string jpeg = pdfw::tiny_jpeg(16, 8);
    pdf.raw(image(
        10, "/Width 16 /Height 8 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode",
        jpeg));
    pdf.raw(grey(11, 40, 30, 1));
    std::string rgb(20 * 10 * 3, 0);
    for (size_t i = 0; i < rgb.size(); i++) rgb[i] = (char)(i * 13);
    pdf.raw(image(
        12, "/Width 20 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
        pdfw::zlib_compress(rgb)));
    pdf.raw(image(13, "/Width 8 /Height 8 /BitsPerComponent 1 /Filter /Crypt", "xxxx"));
    pdf.raw(image(
        14, "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        "not deflate data"));
    pdf.raw(
        "15 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
        "/I 16 0 R >> >> /Length 0 >>\nstream\n\nendstream\nendobj\n");
    pdf.raw(grey(16, 33, 17, 5));
    pdfw::finish(pdf);
    return pdfw::temp_file("mixed.pdf", pdf.bytes);
  }();
  return path;
}

// Closes the handle when the test leaves its scope, also when a failed ASSERT returns early. A
// copy would close the same handle twice, so keep it as one local variable. It may hold null after
// a failed open.
struct doc_closer {
  quarrow_doc *d;
  ~doc_closer() { quarrow_close(d); }
};

}  // namespace

TEST(Handles, ListingSaysWhatEachImageIs) {
  doc_closer h{quarrow_open(mixed_pdf().c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr) << quarrow_last_error();
  EXPECT_EQ(quarrow_page_count(h.d), 3);
  ASSERT_EQ(quarrow_image_count(h.d), 6);
  struct want {
    int page;
    long long object;
    const char *type, *skipped, *colorspace, *filters;
    int width, components;
  } wants[] = {
      {1, 10, "jpeg", "", "DeviceRGB", "DCTDecode", 16, 3},
      {1, 11, "png", "", "DeviceGray", "FlateDecode", 40, 1},
      {2, 12, "png", "", "DeviceRGB", "FlateDecode", 20, 3},
      {2, 13, "", "Crypt is not supported", "", "Crypt", 8, 0},
      // Listing decodes nothing: corrupt data still read as a PNG to come.
      {3, 14, "png", "", "DeviceGray", "FlateDecode", 8, 1},
      {3, 16, "png", "", "DeviceGray", "FlateDecode", 33, 1},
  };
  for (int i = 0; i < 6; i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(h.d, i, &m), 0);
    EXPECT_EQ(m.index, i);
    EXPECT_EQ(m.page, wants[i].page) << i;
    EXPECT_EQ(m.object, wants[i].object) << i;
    EXPECT_STREQ(m.type, wants[i].type) << i;
    EXPECT_STREQ(m.skipped, wants[i].skipped) << i;
    EXPECT_EQ(m.skip_code, wants[i].skipped[0] ? QUARROW_SKIP_FILTER : QUARROW_SKIP_NONE) << i;
    EXPECT_STREQ(m.colorspace, wants[i].colorspace) << i;
    EXPECT_STREQ(m.filters, wants[i].filters) << i;
    EXPECT_EQ(m.width, wants[i].width) << i;
    EXPECT_EQ(m.components, wants[i].components) << i;
    EXPECT_EQ(m.is_inline, 0);
    EXPECT_GT(m.stored_size, 0u);
  }
}

// Encode, extract and the seven operations give the same bytes.
TEST(Handles, EncodeAndExtractMatchTheOperations) {
  std::string pdf = mixed_pdf();
  std::string all = pdfw::temp_dir("all");
  ASSERT_EQ(quarrow_all(pdf.c_str(), all.c_str()), 4) << quarrow_last_error();
  files want = files_in(all);
  EXPECT_EQ(quarrow_count(pdf.c_str()), 4);  // the corrupt Flate data found out by decoding

  doc_closer h{quarrow_open(pdf.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::string dir = pdfw::temp_dir("extract");
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), nullptr), 4);
  EXPECT_EQ(files_in(dir), want);

  // Each listed image that extraction writes, in order, is the next file.
  std::vector<std::string> encoded;
  for (int i = 0; i < quarrow_image_count(h.d); i++) {
    unsigned char *data = nullptr;
    size_t size = 0;
    if (quarrow_image_encode(h.d, i, &data, &size) != 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    encoded.emplace_back((const char *)data, size);
    quarrow_free(data);
  }
  ASSERT_EQ(encoded.size(), 4u);
  EXPECT_EQ(encoded[0], want["image_001.jpg"]);
  EXPECT_EQ(encoded[1], want["image_002.png"]);
  EXPECT_EQ(encoded[2], want["image_003.png"]);
  EXPECT_EQ(encoded[3], want["image_004.png"]);

  unsigned char *data = nullptr;
  size_t size = 0;
  EXPECT_EQ(quarrow_image_encode(h.d, 3, &data, &size), -1);
  EXPECT_STREQ(quarrow_last_error(), "Image 3 is left out: Crypt is not supported");
  EXPECT_EQ(quarrow_image_encode(h.d, 4, &data, &size), -1);
  EXPECT_STREQ(quarrow_last_error(), "Image 4: undecodable data");
}

TEST(Handles, PageBoundsAndPrefix) {
  std::string pdf = mixed_pdf();
  doc_closer h{quarrow_open(pdf.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  for (int page = 1; page <= 3; page++) {
    std::string a = pdfw::temp_dir("page"), b = pdfw::temp_dir("bounds");
    int n = quarrow_page(pdf.c_str(), page, a.c_str());
    quarrow_options o = {};
    o.size = sizeof o;
    o.first_page = o.last_page = page;
    EXPECT_EQ(quarrow_extract(h.d, b.c_str(), &o), n) << page;
    EXPECT_EQ(files_in(b), files_in(a)) << page;
  }
  // Pages 2 to 3, numbered from 001, the grey image of page 2 once.
  std::string dir = pdfw::temp_dir("range");
  quarrow_options o = {};
  o.size = sizeof o;
  o.first_page = 2;
  o.last_page = 3;
  o.prefix = "scan-";
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), 3) << quarrow_last_error();
  files got = files_in(dir);
  EXPECT_EQ(got.size(), 3u);
  EXPECT_TRUE(got.count("scan-001.png") && got.count("scan-003.png"));
}

TEST(Handles, ThreadsWriteTheSameFiles) {
  std::string pdf = mixed_pdf();
  doc_closer h{quarrow_open(pdf.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::string one = pdfw::temp_dir("one");
  quarrow_options o = {};
  o.size = sizeof o;
  o.threads = 1;
  ASSERT_EQ(quarrow_extract(h.d, one.c_str(), &o), 4);
  for (int threads : {2, 3, 0}) {
    std::string dir = pdfw::temp_dir("threads");
    o.threads = threads;
    std::vector<int> seen;
    o.user = &seen;
    o.progress = [](void *user, int done, int) { ((std::vector<int> *)user)->push_back(done); };
    EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), 4) << threads;
    EXPECT_EQ(files_in(dir), files_in(one)) << threads;
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4})) << threads;  // in order, on this thread
  }
}

// A write that fails midway leaves the files one thread leaves.
TEST(Handles, FailureMidwayLeavesTheSameFiles) {
  std::string pdf = mixed_pdf();
  doc_closer h{quarrow_open(pdf.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::vector<files> left;
  std::vector<std::string> errors;
  for (int threads : {1, 4}) {
    std::string dir = pdfw::temp_dir("midway");
    ASSERT_EQ(mkdir((dir + "/image_003.png").c_str(), 0755), 0);
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads;
    EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
    std::string err = quarrow_last_error();
    EXPECT_EQ(err.find("Failed to write image file: " + dir), 0u) << err;
    errors.push_back(err.substr(err.find("image_003")));  // the text past the directory
    files f = files_in(dir);
    f.erase("image_003.png");
    left.push_back(f);
  }
  EXPECT_EQ(left[0].size(), 2u);
  EXPECT_EQ(left[0], left[1]);
  EXPECT_EQ(errors[0], errors[1]);
}

TEST(Handles, MemoryInputGivesTheFileInputsImages) {
  // Declared before the handle and so destroyed after it, which keeps the buffer valid for as long
  // as the document is open.
  std::string bytes = pdfw::read_file(mixed_pdf());
  doc_closer h{quarrow_open_memory(bytes.data(), bytes.size(), nullptr)};
  ASSERT_NE(h.d, nullptr) << quarrow_last_error();
  std::string a = pdfw::temp_dir("mem"), b = pdfw::temp_dir("file");
  EXPECT_EQ(quarrow_extract(h.d, a.c_str(), nullptr), 4);
  ASSERT_EQ(quarrow_all(mixed_pdf().c_str(), b.c_str()), 4);
  EXPECT_EQ(files_in(a), files_in(b));
  // 16 is the length of the text without its closing zero: 8 for the header, 1 for the newline and
  // 7 for the word.
  EXPECT_EQ(quarrow_open_memory("%PDF-1.4\nnothing", 16, nullptr), nullptr);
  EXPECT_STREQ(quarrow_last_error(),
               "no PDF objects found \xE2\x80\x94 not a PDF: (data in memory)");
}

// A file cut shorter by another process after it was opened: each
// operation that reads the file's bytes says so instead of touching pages
// past the file's new end (SIGBUS for a mapped file), and writes nothing.
struct truncated_case {
  const char *name;
  bool listed_before;  // the list is made while the file is whole
  int (*op)(quarrow_doc *doc, const char *dir);
};

class Truncated : public ::testing::TestWithParam<truncated_case> {};

TEST_P(Truncated, TheOperationFailsWithAMessage) {
  const truncated_case &c = GetParam();
  std::string bytes = pdfw::read_file(mixed_pdf());
  std::string path = pdfw::temp_file(std::string("cut-") + c.name + ".pdf", bytes);
  doc_closer h{quarrow_open(path.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr) << quarrow_last_error();
  if (c.listed_before) {
    ASSERT_EQ(quarrow_image_count(h.d), 6);
  }
  ASSERT_EQ(truncate(path.c_str(), (off_t)bytes.size() / 2), 0);
  std::string dir = pdfw::temp_dir(std::string("cut-") + c.name);
  EXPECT_EQ(c.op(h.d, dir.c_str()), -1);
  EXPECT_EQ(std::string(quarrow_last_error()),
            "input file truncated while open: it is shorter than its " +
                std::to_string(bytes.size()) + " bytes when opened");
  EXPECT_TRUE(files_in(dir).empty());
}

int extract_with(quarrow_doc *d, const char *dir, int threads) {
  quarrow_options o = {};
  o.size = sizeof o;
  o.threads = threads;
  return quarrow_extract(d, dir, &o);
}

INSTANTIATE_TEST_SUITE_P(
    Operations, Truncated,
    ::testing::Values(
        truncated_case{"List", false,
                       [](quarrow_doc *d, const char *) { return quarrow_image_count(d); }},
        truncated_case{"Extract", true,
                       [](quarrow_doc *d, const char *dir) { return extract_with(d, dir, 1); }},
        truncated_case{"ExtractThreads", false,
                       [](quarrow_doc *d, const char *dir) { return extract_with(d, dir, 4); }},
        truncated_case{"Encode", true,
                       [](quarrow_doc *d, const char *) {
                         unsigned char *data = nullptr;
                         size_t size = 0;
                         return quarrow_image_encode(d, 0, &data, &size);
                       }}),
    [](const ::testing::TestParamInfo<truncated_case> &i) { return std::string(i.param.name); });

// Bad arguments: -1 or NULL with a reason, nothing written.
TEST(Handles, BadArgumentsAreRefused) {
  doc_closer h{quarrow_open(mixed_pdf().c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  quarrow_image_info m = {};
  m.size = sizeof m;
  unsigned char *data;
  size_t size;
  std::string dir = pdfw::temp_dir("bad") + "/never";
  struct {
    const char *name;
    int rc;
    const char *message;
  } cases[] = {
      {"open null", quarrow_open(nullptr, nullptr) ? 0 : -1, "Invalid input path (NULL or empty)"},
      {"memory null", quarrow_open_memory(nullptr, 3, nullptr) ? 0 : -1,
       "Invalid input data (NULL)"},
      {"pages null", quarrow_page_count(nullptr), "Invalid document (NULL)"},
      {"count null", quarrow_image_count(nullptr), "Invalid document (NULL)"},
      {"get null", quarrow_image_get(nullptr, 0, &m), "Invalid document (NULL)"},
      {"get range", quarrow_image_get(h.d, 6, &m),
       "Image index 6 out of range (document has 6 images)"},
      {"get negative", quarrow_image_get(h.d, -1, &m),
       "Image index -1 out of range (document has 6 images)"},
      {"get no record", quarrow_image_get(h.d, 0, nullptr), "Invalid output record (NULL)"},
      {"encode range", quarrow_image_encode(h.d, 99, &data, &size),
       "Image index 99 out of range (document has 6 images)"},
      {"encode no out", quarrow_image_encode(h.d, 0, nullptr, &size),
       "Invalid output pointers (NULL)"},
      {"extract null", quarrow_extract(nullptr, dir.c_str(), nullptr), "Invalid document (NULL)"},
      {"extract no dir", quarrow_extract(h.d, nullptr, nullptr),
       "Invalid output directory (NULL or empty)"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(c.rc, -1) << c.name;
  }
  // The texts, call by call (each call replaces the previous text).
  EXPECT_EQ(quarrow_image_get(h.d, 6, &m), -1);
  EXPECT_STREQ(quarrow_last_error(), "Image index 6 out of range (document has 6 images)");
  quarrow_options o = {};
  o.size = sizeof o;
  o.first_page = 3;
  o.last_page = 2;
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Invalid page bounds: first page 3 comes after last page 2");
  o = {};
  o.size = sizeof o;
  o.prefix = "a/b";
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Invalid file name prefix: a/b");
  o = {};
  o.size = sizeof o;
  o.first_page = 4;
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Page 4 out of range (document has 3 pages)");
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0);  // nothing was made
  quarrow_close(nullptr);
  quarrow_free(nullptr);
}

// ---- the listing says what extraction does ----

namespace {

struct stream_spec {
  long num;
  std::string entries, data;
};

// A one-page document showing the image XObjects 10, 11, ... (entries and
// data given) and the content (its inline images); the other streams (the
// masks, an image the page does not show) are written as given.
std::string page_doc(const std::vector<std::pair<std::string, std::string>> &shown,
                     const std::string &content, const std::vector<stream_spec> &others = {}) {
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string xo;
  for (size_t i = 0; i < shown.size(); i++)
    xo += "/Im" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
  pdf.obj(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << " + xo +
                 ">> >> /Contents 4 0 R >>");
  pdf.stream(4, "", content);
  for (size_t i = 0; i < shown.size(); i++)
    pdf.stream(long(10 + i), "/Type /XObject /Subtype /Image " + shown[i].first, shown[i].second);
  for (const stream_spec &s : others) pdf.stream(s.num, s.entries, s.data);
  return pdfw::finish(pdf).bytes;
}

const std::string k_grey = "/Width 4 /Height 2 /ColorSpace /DeviceGray /BitsPerComponent 8";
const std::string k_grey_px = pdfw::bytes({0, 40, 80, 120, 160, 200, 240, 255});
const std::string k_jpeg = pdfw::tiny_jpeg(4, 2);
const std::string k_jp2 = std::string("\0\0\0\x0CjP  \r\n\x87\n", 12);

// A 4 x 2 JBIG2 page of black and white pixels: 1010 and 0101.
std::string jbig2_checks() {
  jbig2w::bitmap b(4, 2);
  for (int x = 0; x < 4; x++) b.set(x, x & 1, 1);
  static const int at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  return jbig2w::segment(0, 48, {}, 1, jbig2w::page_info(4, 2)) +
         jbig2w::segment(1, 38, {}, 1, jbig2w::generic_region(b, 0, 0, 0, 0, at, false));
}

// The masks of the alpha document: a soft mask with clear pixels (30), a
// DCT soft mask (31), a stencil mask (32), a JBIG2 stencil (33), a JBIG2
// soft mask (34), both JBIG2 masks with clear pixels.
std::vector<stream_spec> masks() {
  const std::string mask = "/Type /XObject /Subtype /Image /Width 4 /Height 2 ";
  return {
      {30, mask + "/ColorSpace /DeviceGray /BitsPerComponent 8",
       pdfw::bytes({0, 0, 255, 255, 9, 9, 9, 9})},
      {31, mask + "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode", k_jpeg},
      {32, mask + "/ImageMask true", pdfw::bytes({0xA0, 0x50})},
      {33, mask + "/ImageMask true /Filter /JBIG2Decode", jbig2_checks()},
      {34, mask + "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode",
       jbig2_checks()},
  };
}

}  // namespace

struct entry_want {
  int page;
  const char *type;  // "" left out
  int code;          // quarrow_skip_code
  int has_alpha;
};

struct agree_case {
  const char *name;
  std::string pdf;
  std::vector<entry_want> want;  // the list, in order
};

class Agreement : public ::testing::TestWithParam<agree_case> {};
[[maybe_unused]] static void PrintTo(const agree_case &c, std::ostream *os) { *os << c.name; }

// Every image the list gives a type is written, in list order, exactly as
// quarrow_image_encode() gives it, with alpha exactly when the list says
// so; every other one has a reason and a code, and no file. (Sample data
// that turn out corrupt are the one thing a listing cannot foresee: none
// here.)
TEST_P(Agreement, ListedTypesAreTheFilesWritten) {
  const agree_case &c = GetParam();
  doc_closer h{quarrow_open_memory(c.pdf.data(), c.pdf.size(), nullptr)};
  ASSERT_NE(h.d, nullptr) << quarrow_last_error();
  ASSERT_EQ(quarrow_image_count(h.d), (int)c.want.size());
  std::vector<std::pair<std::string, std::string>> typed;  // file name, bytes
  for (int i = 0; i < (int)c.want.size(); i++) {
    const entry_want &w = c.want[i];
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(h.d, i, &m), 0);
    EXPECT_EQ(m.page, w.page) << i;
    EXPECT_STREQ(m.type, w.type) << i << " " << m.skipped;
    EXPECT_EQ(m.skip_code, w.code) << i << " " << m.skipped;
    EXPECT_EQ(m.has_alpha, w.has_alpha) << i;
    EXPECT_EQ(m.skipped[0] != 0, m.type[0] == 0) << i;  // a reason exactly when left out
    EXPECT_EQ(m.skip_code != QUARROW_SKIP_NONE, m.type[0] == 0) << i;
    unsigned char *data = nullptr;
    size_t size = 0;
    int rc = quarrow_image_encode(h.d, i, &data, &size);
    if (!m.type[0]) {
      EXPECT_EQ(rc, -1) << i;
      EXPECT_EQ(quarrow_last_error(), "Image " + std::to_string(i) + " is left out: " + m.skipped);
      continue;
    }
    ASSERT_EQ(rc, 0) << i << " " << quarrow_last_error();
    std::string bytes((const char *)data, size);
    quarrow_free(data);
    if (!strcmp(m.type, "png")) {
      pdfw::rgba_png p = pdfw::read_png(bytes);
      ASSERT_TRUE(p.ok) << i;
      bool clear = false;
      for (size_t k = 3; k < p.px.size(); k += 4) clear |= (uint8_t)p.px[k] < 255;
      EXPECT_EQ(clear, m.has_alpha != 0) << i;
    }
    char name[32];
    snprintf(name, sizeof name, "image_%03d.%s", (int)typed.size() + 1,
             !strcmp(m.type, "jpeg")  ? "jpg"
             : !strcmp(m.type, "jpx") ? "jp2"
                                      : "png");
    typed.emplace_back(name, bytes);
  }
  files want(typed.begin(), typed.end());
  for (int threads : {1, 4}) {
    std::string dir = pdfw::temp_dir("agree");
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads;
    EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), (int)typed.size()) << threads;
    EXPECT_EQ(files_in(dir), want) << threads;
  }
  // Counting decodes what it must and encodes nothing: the same number.
  std::string path = pdfw::temp_file(std::string("agree-") + c.name + ".pdf", c.pdf);
  EXPECT_EQ(quarrow_count(path.c_str()), (int)typed.size()) << quarrow_last_error();
}

INSTANTIATE_TEST_SUITE_P(
    Documents, Agreement,
    ::testing::Values(
        agree_case{"LeftOut",
                   page_doc(
                       {
                           {k_grey, k_grey_px},
                           {"/Width 1 /Height 1 /Filter /DCTDecode", "\x01\x02\x03\x04\x05"},
                           {"/Width 1 /Height 1 /Filter [/FlateDecode /DCTDecode]",
                            pdfw::zlib_compress("no JPEG in here")},
                           {"/Width 1 /Height 1 /Filter [/FlateDecode /DCTDecode]", "not deflate"},
                           {"/Width 1 /Height 1 /Filter [/DCTDecode /FlateDecode]",
                            pdfw::zlib_compress(k_jpeg)},
                           {"/Width 8 /Height 8 /Filter [/JBIG2Decode /FlateDecode]", "xx"},
                           {"/Width 1 /Height 1 /Filter /Crypt", "x"},
                           {"/Width 1 /Height 1 /Filter 7", "x"},
                           {"/Height 1 /ColorSpace /DeviceGray", "x"},
                           {"/Width 16385 /Height 16384 /ColorSpace /DeviceGray", "x"},
                           {"/Width 1 /Height 1 /ColorSpace /DeviceGray", ""},
                       },
                       "BI /W 1 /H 1 /F /DCT ID \x01\x02\x03\x04\x05 EI\n"
                       "BI /W 2 /H 1 /CS /G /BPC 8 ID \x10\x20 EI\n"),
                   {{1, "png", QUARROW_SKIP_NONE, 0},
                    {1, "", QUARROW_SKIP_NOT_JPEG, 0},
                    {1, "", QUARROW_SKIP_NOT_JPEG, 0},
                    {1, "", QUARROW_SKIP_UNDECODABLE, 0},
                    {1, "", QUARROW_SKIP_FILTER_ORDER, 0},
                    {1, "", QUARROW_SKIP_FILTER_ORDER, 0},
                    {1, "", QUARROW_SKIP_FILTER, 0},
                    {1, "", QUARROW_SKIP_BAD_FILTER, 0},
                    {1, "", QUARROW_SKIP_NO_SIZE, 0},
                    {1, "", QUARROW_SKIP_TOO_LARGE, 0},
                    {1, "", QUARROW_SKIP_NO_STREAM, 0},
                    {1, "", QUARROW_SKIP_NOT_JPEG, 0},
                    {1, "png", QUARROW_SKIP_NONE, 0}}},
        agree_case{"Alpha",
                   page_doc(
                       {
                           {"/Width 4 /Height 2 /Filter /DCTDecode /SMask 30 0 R", k_jpeg},
                           {"/Width 4 /Height 2 /Filter /JPXDecode /SMask 30 0 R", k_jp2},
                           {k_grey + " /SMask 30 0 R", k_grey_px},
                           {k_grey + " /SMask 31 0 R", k_grey_px},  // a DCT mask is not decoded
                           {k_grey + " /SMask 99 0 R", k_grey_px},  // no such object
                           {k_grey + " /SMask 34 0 R", k_grey_px},  // a JBIG2 mask
                           {k_grey + " /Mask 32 0 R", k_grey_px},
                           {k_grey + " /Mask 33 0 R", k_grey_px},  // a JBIG2 stencil
                           {k_grey + " /Mask [0 0]", k_grey_px},
                           {"/Width 4 /Height 2 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                            "/Mask [0 0]",  // one pair for three components: no key
                            std::string(24, '\0')},
                           {"/Width 4 /Height 2 /ImageMask true", pdfw::bytes({0xA0, 0x50})},
                       },
                       "", masks()),
                   {{1, "jpeg", QUARROW_SKIP_NONE, 0},
                    {1, "jpx", QUARROW_SKIP_NONE, 0},
                    {1, "png", QUARROW_SKIP_NONE, 1},
                    {1, "png", QUARROW_SKIP_NONE, 0},
                    {1, "png", QUARROW_SKIP_NONE, 0},
                    {1, "png", QUARROW_SKIP_NONE, 1},
                    {1, "png", QUARROW_SKIP_NONE, 1},
                    {1, "png", QUARROW_SKIP_NONE, 1},
                    {1, "png", QUARROW_SKIP_NONE, 1},
                    {1, "png", QUARROW_SKIP_NONE, 0},
                    {1, "png", QUARROW_SKIP_NONE, 1}}},
        // The page's only image gives no file, so both fall back to every
        // image object of the file.
        agree_case{"FallbackPastANonJpeg",
                   page_doc({{"/Width 1 /Height 1 /Filter /DCTDecode", "\x01\x02\x03\x04\x05"}}, "",
                            {{20, "/Type /XObject /Subtype /Image " + k_grey, k_grey_px}}),
                   {{1, "", QUARROW_SKIP_NOT_JPEG, 0}, {0, "png", QUARROW_SKIP_NONE, 0}}}),
    [](const ::testing::TestParamInfo<agree_case> &i) { return std::string(i.param.name); });

// first_number continues a folder's numbering over several calls; its
// bounds are checked before anything is made.
TEST(Handles, FirstNumberNumbersOn) {
  doc_closer h{quarrow_open(QUARROW_SOURCE_DIR "/examples/sample.pdf", nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::string dir = pdfw::temp_dir("numbered");
  quarrow_options o = {};
  o.size = sizeof o;
  o.first_page = o.last_page = 2;
  o.first_number = 5;
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), 1);
  struct stat st;
  EXPECT_EQ(stat((dir + "/image_005.png").c_str(), &st), 0);
  o.first_number = -1;
  EXPECT_EQ(quarrow_extract(h.d, (dir + "/no").c_str(), &o), -1);
  EXPECT_EQ(quarrow_last_error_code(), QUARROW_ERR_BAD_ARGUMENT);
  EXPECT_NE(stat((dir + "/no").c_str(), &st), 0);
}

// The handle forms of the count and the listing give what the path forms
// give, and left_out names the image whose data do not decode, on every
// thread count.
TEST(Handles, CountListingAndLeftOutOfAnOpenDocument) {
  doc_closer h{quarrow_open(mixed_pdf().c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  EXPECT_EQ(quarrow_doc_count(h.d), quarrow_count(mixed_pdf().c_str()));
  std::string json = quarrow_info(mixed_pdf().c_str());
  EXPECT_EQ(std::string(quarrow_doc_info(h.d)), json);
  EXPECT_EQ(quarrow_doc_count(nullptr), -1);
  EXPECT_EQ(quarrow_last_error_code(), QUARROW_ERR_BAD_ARGUMENT);
  for (int threads : {1, 4}) {
    std::vector<int> reported;
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads;
    o.user = &reported;
    o.left_out = [](void *user, int index, int code) {
      EXPECT_EQ(code, QUARROW_SKIP_UNDECODABLE);
      ((std::vector<int> *)user)->push_back(index);
    };
    EXPECT_EQ(quarrow_extract(h.d, pdfw::temp_dir("left-out").c_str(), &o), quarrow_doc_count(h.d));
    ASSERT_EQ(reported.size(), 1u) << threads;
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(h.d, reported[0], &m), 0);
    EXPECT_EQ(m.object, 14);  // the Flate data that do not inflate
    EXPECT_STREQ(m.type, "png");
  }
}

// Of two inline images on a page, the one whose data do not inflate is the
// one named, whichever comes first.
TEST(Handles, LeftOutNamesTheInlineImageThatFailed) {
  for (int bad : {0, 1}) {
    const std::string good = "BI /W 2 /H 1 /BPC 8 /CS /G ID \x10\x20\nEI\n";
    const std::string broken = "BI /W 2 /H 1 /BPC 8 /CS /G /F /Fl /L 4 ID xxxx\nEI\n";
    pdfw::Pdf p = pdfw::one_page("<< >> /Contents 4 0 R");
    p.stream(4, "", bad == 0 ? broken + good : good + broken);
    std::string pdf = pdfw::finish(p).bytes;
    doc_closer h{quarrow_open_memory(pdf.data(), pdf.size(), nullptr)};
    ASSERT_EQ(quarrow_image_count(h.d), 2);
    std::vector<int> reported;
    quarrow_options o = {};
    o.size = sizeof o;
    o.user = &reported;
    o.left_out = [](void *user, int index, int) { ((std::vector<int> *)user)->push_back(index); };
    EXPECT_EQ(quarrow_extract(h.d, pdfw::temp_dir("inline").c_str(), &o), 1);
    ASSERT_EQ(reported.size(), 1u);
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(h.d, reported[0], &m), 0);
    EXPECT_EQ(m.is_inline, 1);
    EXPECT_EQ(m.index, bad) << "the broken image is inline image " << bad;
  }
}
