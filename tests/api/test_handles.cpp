// Document handles as a program uses them: the list made from dictionaries
// alone, each image's bytes in memory, extraction with page bounds, a
// prefix and threads, and every bad argument refused without a write.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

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
// one and a JBIG2 one (left out); 3 shows corrupt Flate data and, through a
// Form, another grey image.
std::string mixed_pdf() {
  // Built on the first call and then shared by the tests in this process, so a test must neither
  // change nor delete the file.
  static std::string path = [] {
    pdfw::Pdf pdf;
    pdf.header("1.5");
    pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
    // Closes the XObject, Resources and page dictionaries in turn. The pages have no /Contents, so
    // their images can be found only through the resources, not through drawing operators.
    auto page = [&](long n, const std::string &xo) {
      pdf.obj(n, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << /XObject << " +
                     xo + " >> >> >>");
    };
    // Objects 3, 4 and 5 are pages 1, 2 and 3. Object 11 is named on the first two, which is what
    // the tests of repeated images rest on.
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
    // The data need not be real JBIG2: the image is expected to be left out because of its filter,
    // before its bytes matter.
    pdf.raw(image(13, "/Width 8 /Height 8 /BitsPerComponent 1 /Filter /JBIG2Decode", "xxxx"));
    // A zlib stream must have 8 in the low four bits of its first byte; 'n' is 0x6E, so decoding
    // fails at the header. The dictionary is valid, so the failure cannot show in a listing.
    pdf.raw(image(
        14, "/Width 8 /Height 8 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
        "not deflate data"));
    // The form draws nothing, and object 16 is named only in its resources, so that image is found
    // only if the search goes into the form's own dictionary.
    pdf.raw(
        "15 0 obj\n<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << "
        "/I 16 0 R >> >> /Length 0 >>\nstream\n\nendstream\nendobj\n");
    pdf.raw(grey(16, 33, 17, 5));
    // Has to follow the last object, and the bytes are read only after it.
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
  // The pages name seven images, counting the one inside the form, but object 11 comes twice and
  // is listed once, under page 1, where it is first met.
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
      {2, 13, "", "JBIG2Decode is not supported", "", "JBIG2Decode", 8, 0},
      // Listing decodes nothing: corrupt data still read as a PNG to come.
      {3, 14, "png", "", "DeviceGray", "FlateDecode", 8, 1},
      {3, 16, "png", "", "DeviceGray", "FlateDecode", 33, 1},
  };
  for (int i = 0; i < 6; i++) {
    quarrow_image_info m;
    // An ASSERT, since m is not initialised and the checks below would read garbage if the call
    // failed.
    ASSERT_EQ(quarrow_image_get(h.d, i, &m), 0);
    EXPECT_EQ(m.index, i);
    EXPECT_EQ(m.page, wants[i].page) << i;
    EXPECT_EQ(m.object, wants[i].object) << i;
    EXPECT_STREQ(m.type, wants[i].type) << i;
    EXPECT_STREQ(m.skipped, wants[i].skipped) << i;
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
  // Four of the six listed images: the JBIG2 one is not supported and the corrupt one cannot be
  // decoded.
  ASSERT_EQ(quarrow_all(pdf.c_str(), all.c_str()), 4) << quarrow_last_error();
  files want = files_in(all);

  doc_closer h{quarrow_open(pdf.c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  std::string dir = pdfw::temp_dir("extract");
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), nullptr), 4);
  EXPECT_EQ(files_in(dir), want);

  // Each listed image that extraction writes, in order, is the next file.
  std::vector<std::string> encoded;
  // i counts listed images while file numbers count written ones, so indexes 0, 1, 2 and 5 match
  // files 001 to 004. Indexes 3 and 4 must fail and leave data null and size 0.
  for (int i = 0; i < quarrow_image_count(h.d); i++) {
    unsigned char *data = nullptr;
    size_t size = 0;
    if (quarrow_image_encode(h.d, i, &data, &size) != 0) {
      EXPECT_EQ(data, nullptr);
      EXPECT_EQ(size, 0u);
      continue;
    }
    // Copied with its explicit size, as the image holds zero bytes, and before quarrow_free
    // releases the buffer.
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
  // The two failures differ in kind: image 3 is already marked as left out in the listing, while
  // image 4 is listed as a PNG and fails only when its data are decoded.
  EXPECT_EQ(quarrow_image_encode(h.d, 3, &data, &size), -1);
  EXPECT_STREQ(quarrow_last_error(), "Image 3 is left out: JBIG2Decode is not supported");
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
    // Zeroed first so that fields the test does not set hold no garbage. Equal bounds select a
    // single page, which must then give the same files and numbers as quarrow_page.
    quarrow_options o = {};
    o.first_page = o.last_page = page;
    EXPECT_EQ(quarrow_extract(h.d, b.c_str(), &o), n) << page;
    EXPECT_EQ(files_in(b), files_in(a)) << page;
  }
  // Pages 2 to 3, numbered from 001, the grey image of page 2 once.
  std::string dir = pdfw::temp_dir("range");
  quarrow_options o = {};
  // Gives objects 11, 12 and 16. Object 11 is listed under page 1 but must still be written here,
  // because page 2 shows it too: repeats are dropped within the chosen range, not against pages
  // outside it.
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
  // The run with one thread is the reference for the others.
  quarrow_options o = {};
  o.threads = 1;
  ASSERT_EQ(quarrow_extract(h.d, one.c_str(), &o), 4);
  for (int threads : {2, 3, 0}) {
    std::string dir = pdfw::temp_dir("threads");
    o.threads = threads;
    // A new vector for each run, so o.user must be set again each time; the previous one no longer
    // exists.
    std::vector<int> seen;
    o.user = &seen;
    // A lambda without captures converts to a plain function pointer, so the vector has to travel
    // through user. push_back takes no lock, so the calls must not overlap.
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
    // A directory already holding the third file's name makes that write fail, even for a user
    // whom file permissions would not stop.
    ASSERT_EQ(mkdir((dir + "/image_003.png").c_str(), 0755), 0);
    quarrow_options o = {};
    o.threads = threads;
    EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
    std::string err = quarrow_last_error();
    EXPECT_EQ(err.find("Failed to write image file: " + dir), 0u) << err;
    // Each run has its own directory, so the texts can be compared only from the file name
    // onwards.
    errors.push_back(err.substr(err.find("image_003")));  // the text past the directory
    files f = files_in(dir);
    // The blocking directory is the test's own and not output. What remains must be the first two
    // images: with four threads the fourth may be ready early, yet its file must not be left
    // behind.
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

// Bad arguments: -1 or NULL with a reason, nothing written.
TEST(Handles, BadArgumentsAreRefused) {
  doc_closer h{quarrow_open(mixed_pdf().c_str(), nullptr)};
  ASSERT_NE(h.d, nullptr);
  quarrow_image_info m;
  unsigned char *data;
  size_t size;
  // Only the parent exists. The last component must still be absent at the end, which shows that
  // no refused call created its output directory.
  std::string dir = pdfw::temp_dir("bad") + "/never";
  // The calls run in order while this table is being built, so the loop below only looks at saved
  // results. Calls that return a pointer are turned into 0 or -1 to fit. Valid indexes are 0 to 5,
  // so 6 tests the first one past the end.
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
  // Both pages exist in this document of three, so the order is the only thing wrong.
  o.first_page = 3;
  o.last_page = 2;
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Invalid page bounds: first page 3 comes after last page 2");
  // Cleared before each new case, so that a refusal cannot come from a field left over from the
  // last one.
  o = {};
  // A slash in the prefix would make part of it a directory name.
  o.prefix = "a/b";
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Invalid file name prefix: a/b");
  o = {};
  // last_page stays 0 and must count as no bound; otherwise this would be reported as a first page
  // after the last.
  o.first_page = 4;
  EXPECT_EQ(quarrow_extract(h.d, dir.c_str(), &o), -1);
  EXPECT_STREQ(quarrow_last_error(), "Page 4 out of range (document has 3 pages)");
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0);  // nothing was made
  // Both must accept null and do nothing; doc_closer depends on the first when an open has failed.
  quarrow_close(nullptr);
  quarrow_free(nullptr);
}
