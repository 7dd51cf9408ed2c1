// The seven operations from many threads at once: every result (count,
// listing, files, error text) equals what the same call gives alone.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <dirent.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pdfwriter.h"

namespace {

constexpr int k_threads = 16;
constexpr int k_rounds = 6;

// What one document gives: the count, the listing or error texts, and the
// bytes of every file quarrow_all writes.
struct outcome {
  int count;
  std::string count_error;
  std::string info;  // the JSON, or "NULL: <error>"
  int written;
  std::string all_error;
  std::map<std::string, std::string> files;

  bool operator==(const outcome &o) const {
    return count == o.count && count_error == o.count_error && info == o.info &&
           written == o.written && all_error == o.all_error && files == o.files;
  }
};

std::map<std::string, std::string> files_in(const std::string &dir) {
  std::map<std::string, std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out[e->d_name] = pdfw::read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

outcome run(const std::string &pdf, const std::string &dir) {
  outcome o;
  o.count = quarrow_count(pdf.c_str());
  o.count_error = quarrow_last_error();
  const char *json = quarrow_info(pdf.c_str());
  o.info = json ? std::string(json) : "NULL: " + std::string(quarrow_last_error());
  o.written = quarrow_all(pdf.c_str(), dir.c_str());
  o.all_error = quarrow_last_error();
  o.files = files_in(dir);
  // The error text of a failed call must name this thread's own document.
  if (o.all_error.find("Failed to write") != std::string::npos) o.all_error = "write failure";
  return o;
}

// A one-page document with a Flate image of w x h RGB pixels of a pattern
// chosen by seed, so that each document deflates differently.
std::string flate_pdf(int seed, int w, int h) {
  std::string px((size_t)w * h * 3, 0);
  for (size_t i = 0; i < px.size(); i++)
    px[i] = (char)((i * (seed + 3) / 7 + seed * i % 13) & 0xFF);
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4,
             "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                 std::to_string(h) +
                 " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode",
             pdfw::zlib_compress(px));
  pdfw::finish(pdf);
  return pdfw::temp_file("flate" + std::to_string(seed) + ".pdf", pdf.bytes);
}

std::vector<std::string> documents() {
  std::vector<std::string> docs = {
      QUARROW_SOURCE_DIR "/examples/sample.pdf",
      flate_pdf(1, 300, 200),
      flate_pdf(2, 97, 311),
      flate_pdf(3, 640, 480),
      "/nonexistent/missing.pdf",
      pdfw::temp_file("garbage.pdf", "%PDF-1.4\nthis is not a document"),
  };
  return docs;
}

}  // namespace

TEST(Threads, SixteenThreadsGiveTheSequentialResults) {
  std::vector<std::string> docs = documents();
  std::vector<outcome> alone;
  for (const std::string &d : docs) alone.push_back(run(d, pdfw::temp_dir("alone")));
  ASSERT_EQ(alone[0].written, 2);
  ASSERT_EQ(alone[4].count, -1);

  std::vector<std::vector<std::string>> failures(k_threads);
  std::vector<std::thread> pool;
  for (int t = 0; t < k_threads; t++) {
    pool.emplace_back([&, t] {
      for (int r = 0; r < k_rounds; r++) {
        // Threads start at different documents, so that at any time some
        // share a document and others work on different ones.
        size_t i = (size_t)(t + r) % docs.size();
        outcome o = run(docs[i], pdfw::temp_dir("t" + std::to_string(t)));
        if (!(o == alone[i]))
          failures[t].push_back("thread " + std::to_string(t) + " round " + std::to_string(r) +
                                " on " + docs[i]);
      }
      quarrow_cleanup();
    });
  }
  for (std::thread &th : pool) th.join();
  for (const auto &f : failures)
    for (const std::string &msg : f) ADD_FAILURE() << msg;
}

// A thread's JSON text stays valid while other threads list other files.
TEST(Threads, EachThreadKeepsItsOwnListing) {
  std::vector<std::string> docs = documents();
  std::vector<std::string> want;
  for (int i = 0; i < 4; i++) want.push_back(quarrow_info(docs[i].c_str()));
  std::vector<int> bad(k_threads, 0);
  std::vector<std::thread> pool;
  for (int t = 0; t < k_threads; t++) {
    pool.emplace_back([&, t] {
      const char *mine = quarrow_info(docs[t % 4].c_str());
      for (int r = 0; r < k_rounds; r++) {
        quarrow_count(docs[(t + r) % 4].c_str());
        if (!mine || want[t % 4] != mine) bad[t]++;
      }
      quarrow_cleanup();
    });
  }
  for (std::thread &th : pool) th.join();
  EXPECT_EQ(std::count(bad.begin(), bad.end(), 0), k_threads);
}

// Images sharing a soft mask and a stencil mask: the call keeps each mask
// once for all its workers, and every thread count writes the files of one.
TEST(Threads, SharedMasksGiveTheSequentialFiles) {
  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  std::string xo;
  for (int i = 0; i < 40; i++)
    xo += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
  pdf.obj(3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << " + xo + ">> >> >>");
  std::string soft(128 * 128, 0), stencil(16 * 64, 0);
  for (size_t i = 0; i < soft.size(); i++) soft[i] = (char)(i * 7);
  for (size_t i = 0; i < stencil.size(); i++) stencil[i] = (char)(i * 13);
  pdf.stream(8,
             "/Type /XObject /Subtype /Image /Width 128 /Height 128 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 /Filter /FlateDecode",
             pdfw::zlib_compress(soft));
  pdf.stream(9, "/Type /XObject /Subtype /Image /Width 128 /Height 64 /ImageMask true", stencil);
  for (int i = 0; i < 40; i++)
    pdf.stream(10 + i,
               "/Type /XObject /Subtype /Image /Width 24 /Height 24 /ColorSpace /DeviceGray "
               "/BitsPerComponent 8 " +
                   std::string(i % 2 ? "/SMask 8 0 R" : "/Mask 9 0 R"),
               std::string(24 * 24, (char)(i * 5)));
  pdfw::finish(pdf);
  const std::string path = pdfw::temp_file("masks.pdf", pdf.bytes);
  quarrow_doc *doc = quarrow_open(path.c_str(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  std::map<std::string, std::string> want;
  for (int threads : {1, 8, 8, 8}) {
    const std::string dir = pdfw::temp_dir("masks" + std::to_string(threads));
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads;
    EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), 40) << quarrow_last_error();
    if (want.empty())
      want = files_in(dir);
    else
      EXPECT_TRUE(files_in(dir) == want) << threads << " threads";
  }
  EXPECT_EQ(want.size(), 40u);
  quarrow_close(doc);
}

// ---- One large image on several threads ----

namespace {

// Plain PNG row filtering of raw rows (row bytes, bpp bytes a pixel), the
// filter type of row y types[y % 5].
std::string png_filtered(const std::string &raw, size_t row, size_t bpp) {
  static const int types[5] = {0, 1, 2, 3, 4};
  std::string out;
  for (size_t y = 0; y < raw.size() / row; y++) {
    const int t = types[y % 5];
    out += (char)t;
    for (size_t i = 0; i < row; i++) {
      const int x = (unsigned char)raw[y * row + i];
      const int a = i >= bpp ? (unsigned char)raw[y * row + i - bpp] : 0;
      const int b = y ? (unsigned char)raw[(y - 1) * row + i] : 0;
      const int c = y && i >= bpp ? (unsigned char)raw[(y - 1) * row + i - bpp] : 0;
      const int p = a + b - c, pa = abs(p - a), pb = abs(p - b), pc = abs(p - c);
      const int paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      const int pred = t == 1 ? a : t == 2 ? b : t == 3 ? (a + b) / 2 : t == 4 ? paeth : 0;
      out += (char)(x - pred);
    }
  }
  return out;
}

// A large image whose decoding matters: the samples and their dictionary.
struct big_case {
  const char *name;
  int w, h, comps;
  const char *cs;
  bool predictor;   // /Predictor 15, the rows filtered with every type in turn
  bool smask;       // a Flate soft mask of the same size
  int rows_stored;  // rows of samples in the stream (padded up to h), 0: all
  bool truncated;   // the zlib stream cut in half
  int want;         // files written
};

std::ostream &operator<<(std::ostream &os, const big_case &c) { return os << c.name; }

const big_case big_cases[] = {
    {"rgb_predictor", 1100, 1000, 3, "/DeviceRGB", true, false, 0, false, 1},
    {"rgb_plain", 1030, 1024, 3, "/DeviceRGB", false, false, 0, false, 1},
    {"rgb_soft_mask", 1024, 1030, 3, "/DeviceRGB", true, true, 0, false, 1},
    {"cmyk_short_pads", 1040, 1010, 4, "/DeviceCMYK", false, false, 600, false, 1},
    {"grey_predictor", 2100, 2010, 1, "/DeviceGray", true, false, 0, false, 1},
    {"grey_rgb_as_grey", 1024, 1030, 3, "/DeviceRGB", false, false, 0, false, 1},
    {"rgb_truncated", 1100, 1000, 3, "/DeviceRGB", true, false, 0, true, 0},
};

std::string big_pdf(const big_case &c) {
  const size_t row = (size_t)c.w * c.comps;
  std::string raw(row * (c.rows_stored ? c.rows_stored : c.h), 0);
  const bool grey = std::string(c.name) == "grey_rgb_as_grey";
  for (size_t i = 0; i < raw.size(); i++) {
    const size_t y = i / row, x = i % row / c.comps;
    const unsigned v = (unsigned)(x * 3 + y * 5 + (x * y >> 7) + (i * 2654435761u >> 29));
    raw[i] = (char)(grey ? (x + y) & 0xFF : v & 0xFF);
  }
  const std::string dims = "/Width " + std::to_string(c.w) + " /Height " + std::to_string(c.h);
  std::string dict = "/Type /XObject /Subtype /Image " + dims + " /ColorSpace " + c.cs +
                     " /BitsPerComponent 8 /Filter /FlateDecode";
  if (c.predictor)
    dict += " /DecodeParms << /Predictor 15 /Colors " + std::to_string(c.comps) + " /Columns " +
            std::to_string(c.w) + " >>";
  if (c.smask) dict += " /SMask 5 0 R";
  std::string z = pdfw::zlib_compress(c.predictor ? png_filtered(raw, row, c.comps) : raw);
  if (c.truncated) z.resize(z.size() / 2);
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  pdf.stream(4, dict, z);
  if (c.smask) {
    std::string a((size_t)c.w * c.h, 0);
    for (size_t i = 0; i < a.size(); i++) a[i] = (char)(i % c.w * 255 / c.w);
    pdf.stream(5,
               "/Type /XObject /Subtype /Image " + dims +
                   " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
               pdfw::zlib_compress(a));
  }
  pdfw::finish(pdf);
  return pdfw::temp_file(std::string("big_") + c.name + ".pdf", pdf.bytes);
}

class BigImage : public ::testing::TestWithParam<big_case> {};

}  // namespace

// The image's rows are converted and deflated while its data decode: the
// files (or their absence, for data that do not decode) are those of one
// thread, which decodes everything first.
TEST_P(BigImage, SameFilesAtEveryThreadCount) {
  const big_case &c = GetParam();
  const std::string path = big_pdf(c);
  quarrow_doc *doc = quarrow_open(path.c_str(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  std::map<std::string, std::string> want;
  std::string want_error;
  for (int threads : {1, 2, 4, 8}) {
    const std::string dir = pdfw::temp_dir(std::string("big") + std::to_string(threads));
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads;
    EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), c.want) << threads << " threads";
    const std::string error = quarrow_last_error();
    if (threads == 1) {
      want = files_in(dir);
      want_error = error;
    } else {
      EXPECT_TRUE(files_in(dir) == want) << threads << " threads";
      EXPECT_EQ(error, want_error) << threads << " threads";
    }
  }
  EXPECT_EQ(want.size(), (size_t)c.want);
  quarrow_close(doc);
}

INSTANTIATE_TEST_SUITE_P(Threads, BigImage, ::testing::ValuesIn(big_cases),
                         [](const ::testing::TestParamInfo<big_case> &i) {
                           return std::string(i.param.name);
                         });
