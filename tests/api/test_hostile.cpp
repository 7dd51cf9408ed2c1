// Hostile documents (tests/support/hostile.cpp): small files that declare
// far more work than their bytes hold. Each is bounded (10 s, 2 GiB of peak
// memory at the default thread count; the bounds are not checked under the
// sanitizers, which slow and swell everything), the images written are the
// same for one thread and for all, and the listing leaves out, as "work
// budget exceeded", exactly the images extraction does not write.
#include <gtest/gtest.h>

#include <quarrow.h>

#include <dirent.h>
#include <sys/resource.h>

#include <chrono>
#include <map>
#include <string>

#include "hostile.h"
#include "jpeg_oracle.h"
#include "pdfwriter.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool k_sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool k_sanitized = true;
#else
constexpr bool k_sanitized = false;
#endif
#else
constexpr bool k_sanitized = false;
#endif

constexpr double k_seconds_max = 10;
constexpr long k_peak_kib_max = 2L << 20;  // 2 GiB

std::map<std::string, std::string> files_in(const std::string &dir) {
  std::map<std::string, std::string> out;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (e->d_name[0] != '.') out[e->d_name] = pdfw::read_file(dir + "/" + e->d_name);
    closedir(d);
  }
  return out;
}

class Hostile : public ::testing::TestWithParam<std::string> {};

TEST_P(Hostile, BoundedAndAlikeForEveryThreadCount) {
  const hostile::file f = hostile::make(GetParam());
  ASSERT_FALSE(f.pdf.empty());
  quarrow_doc *doc = quarrow_open_memory(f.pdf.data(), f.pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  int typed = 0, over = 0;
  for (int i = 0; i < quarrow_image_count(doc); i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(doc, i, &m), 0);
    typed += m.type[0] != 0;
    if (m.skip_code == QUARROW_SKIP_WORK) {
      over++;
      EXPECT_STREQ(m.skipped, "work budget exceeded");
    }
  }
  EXPECT_EQ(typed, f.written);
  EXPECT_EQ(over, f.over);
  std::map<std::string, std::string> got[2];
  const int threads[2] = {1, 0};
  for (int k = 0; k < 2; k++) {
    std::string dir = pdfw::temp_dir(f.name + "-" + std::to_string(threads[k]));
    quarrow_options o = {};
    o.size = sizeof o;
    o.threads = threads[k];
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), f.written) << quarrow_last_error();
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!k_sanitized) {
      EXPECT_LE(s, k_seconds_max) << threads[k] << " threads";
    }
    got[k] = files_in(dir);
  }
  EXPECT_EQ(got[0].size(), (size_t)f.written);
  EXPECT_TRUE(got[0] == got[1]) << "one thread and all threads wrote different files";
  quarrow_close(doc);
  rusage ru;
  getrusage(RUSAGE_SELF, &ru);
  if (!k_sanitized) {
    EXPECT_LE(ru.ru_maxrss, k_peak_kib_max) << "peak KiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(hostile::names()),
                         [](const ::testing::TestParamInfo<std::string> &i) { return i.param; });

// The JPEG modes decode the soft masks of JPEG images, which the default
// leaves alone: the call's budget counts their pixels as it counts other
// masks', and leaves out the images past it with the usual reason, told
// by the left-out callback and the manifest, for one thread and for all.
struct left_out_seen {
  int work = 0, other = 0;
};

void note_left_out(void *user, int, int code) {
  left_out_seen *s = (left_out_seen *)user;
  (code == QUARROW_SKIP_WORK ? s->work : s->other)++;
}

TEST(HostileJpeg, SoftMasksPastTheBudgetAreLeftOut) {
  const hostile::file f = hostile::make("jpeg_soft_masks_40");
  quarrow_doc *doc = quarrow_open_memory(f.pdf.data(), f.pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  // Each mask's frame: 2^24 pixels, all but 158 x 1024 of them padding;
  // 2^28 of padding lets 16 in (of the 32 that 2^29 mask pixels would).
  const int in_budget = 16;
  int over = 0;
  for (int i = 0; i < quarrow_image_count(doc); i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(doc, i, &m), 0);
    EXPECT_STREQ(m.type, "jpeg");
    over += m.jpeg_work_over;
  }
  EXPECT_EQ(over, f.written - in_budget);
  for (const int mode : {QUARROW_JPEG_MASKED, QUARROW_JPEG_PNG}) {
    std::map<std::string, std::string> got[2];
    const int threads[2] = {1, 0};
    for (int k = 0; k < 2; k++) {
      const std::string name = f.name + "-" + std::to_string(mode) + "-" + std::to_string(k);
      const std::string dir = pdfw::temp_dir(name);
      const std::string manifest = dir + ".json";
      left_out_seen seen;
      quarrow_options o = {};
      o.size = sizeof o;
      o.threads = threads[k];
      o.jpeg = mode;
      o.manifest = manifest.c_str();
      o.left_out = note_left_out;
      o.user = &seen;
      EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), in_budget) << quarrow_last_error();
      EXPECT_EQ(seen.work, f.written - in_budget);
      EXPECT_EQ(seen.other, 0);
      const std::string json = pdfw::read_file(manifest);
      size_t count = 0;
      const std::string entry = "\"code\":11,\"reason\":\"work budget exceeded\"";
      for (size_t at = json.find(entry); at != std::string::npos; at = json.find(entry, at + 1))
        count++;
      EXPECT_EQ(count, (size_t)(f.written - in_budget)) << json.substr(0, 400);
      got[k] = files_in(dir);
      for (const auto &file : got[k]) EXPECT_NE(file.first.find(".png"), std::string::npos);
    }
    EXPECT_TRUE(got[0] == got[1]) << "one thread and all threads wrote different files";
  }
  quarrow_close(doc);
}

// The JPEG modes decode a JPEG image's whole frame, whatever its data
// hold: the frame's pixels past what its file's bytes can code are
// padding, charged to the call's budget, and the images past it are left
// out as "work budget exceeded" (the listing's jpeg_work_over, the
// left-out callback and the manifest alike). Frames past any image's
// pixels are written as stored; real files, flat or not, come out whole.
struct frame_case {
  const char *name;
  std::string pdf;
  int images;  // all written as stored by default
  int png;     // written as PNG by both JPEG modes
  int over;    // left out by them, "work budget exceeded"
};

std::string jpeg_pdf(const std::vector<std::string> &jpegs, const std::string &entries) {
  std::string xo;
  for (size_t i = 0; i < jpegs.size(); i++)
    xo += "/I" + std::to_string(i) + " " + std::to_string(10 + i) + " 0 R ";
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << " + xo + ">> >>");
  for (size_t i = 0; i < jpegs.size(); i++)
    pdf.stream((long)(10 + i),
               "/Type /XObject /Subtype /Image /Width 8 /Height 8 /BitsPerComponent 8 "
               "/Filter /DCTDecode " +
                   entries,
               jpegs[i]);
  return pdfw::finish(pdf).bytes;
}

std::string libjpeg_file(int w, int h, bool flat) {
  jpego::Params p;
  p.width = w;
  p.height = h;
  std::vector<uint8_t> j;
  if (flat) {  // the densest real coding: grey, progressive, optimised tables
    p.model = jpego::kGrey;
    p.progressive = p.optimize = true;
    j = jpego::encode_samples(p, std::vector<uint8_t>((size_t)w * h, 200));
  } else {
    p.h[0] = p.v[0] = 2;  // 4:2:0
    j = jpego::encode(p);
  }
  return std::string(j.begin(), j.end());
}

std::vector<frame_case> frame_cases() {
  const hostile::file frames = hostile::make("jpeg_frames_3"),
                      huge = hostile::make("jpeg_sof_65535");
  return {
      {"HostileFrames", frames.pdf, 3, 1, 2},
      {"HostileSofPastAnyImage", huge.pdf, 2, 0, 0},
      {"FlatOfOrdinarySize",
       jpeg_pdf({libjpeg_file(3000, 2000, true), libjpeg_file(2000, 3000, true)},
                "/ColorSpace /DeviceGray /Decode [1 0]"),
       2, 2, 0},
      {"Photo",
       jpeg_pdf({libjpeg_file(1600, 1200, false)}, "/ColorSpace /DeviceRGB /Decode [1 0 1 0 1 0]"),
       1, 1, 0},
  };
}

class JpegFrames : public ::testing::TestWithParam<frame_case> {};
[[maybe_unused]] void PrintTo(const frame_case &c, std::ostream *os) { *os << c.name; }

TEST_P(JpegFrames, PaddingPastTheBudgetIsLeftOut) {
  const frame_case &c = GetParam();
  quarrow_doc *doc = quarrow_open_memory(c.pdf.data(), c.pdf.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  int over = 0, decoded = 0;
  for (int i = 0; i < quarrow_image_count(doc); i++) {
    quarrow_image_info m = {};
    m.size = sizeof m;
    ASSERT_EQ(quarrow_image_get(doc, i, &m), 0);
    EXPECT_STREQ(m.type, "jpeg");
    EXPECT_EQ(m.skip_code, QUARROW_SKIP_NONE);  // the default writes it as stored
    over += m.jpeg_work_over;
    decoded += m.jpeg_decode == QUARROW_JPEG_MASKED;
  }
  EXPECT_EQ(over, c.over);
  EXPECT_EQ(decoded, c.png + c.over);
  for (const int mode : {QUARROW_JPEG_KEEP, QUARROW_JPEG_MASKED, QUARROW_JPEG_PNG}) {
    std::map<std::string, std::string> got[2];
    const int threads[2] = {1, 4};
    for (int k = 0; k < 2; k++) {
      const std::string dir = pdfw::temp_dir(std::string("frames-") + c.name + "-" +
                                             std::to_string(mode) + "-" + std::to_string(k));
      const std::string manifest = dir + ".json";
      left_out_seen seen;
      quarrow_options o = {};
      o.size = sizeof o;
      o.threads = threads[k];
      o.jpeg = mode;
      o.manifest = manifest.c_str();
      o.left_out = note_left_out;
      o.user = &seen;
      const int over_here = mode == QUARROW_JPEG_KEEP ? 0 : c.over;
      EXPECT_EQ(quarrow_extract(doc, dir.c_str(), &o), c.images - over_here)
          << quarrow_last_error();
      EXPECT_EQ(seen.work, over_here);
      EXPECT_EQ(seen.other, 0);
      const std::string json = pdfw::read_file(manifest);
      size_t count = 0;
      const std::string entry = "\"code\":11,\"reason\":\"work budget exceeded\"";
      for (size_t at = json.find(entry); at != std::string::npos; at = json.find(entry, at + 1))
        count++;
      EXPECT_EQ(count, (size_t)over_here) << json.substr(0, 400);
      got[k] = files_in(dir);
      int png = 0;
      for (const auto &file : got[k]) png += file.first.find(".png") != std::string::npos;
      EXPECT_EQ(png, mode == QUARROW_JPEG_KEEP ? 0 : c.png);
    }
    EXPECT_TRUE(got[0] == got[1]) << "one thread and four wrote different files";
  }
  quarrow_close(doc);
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegFrames, ::testing::ValuesIn(frame_cases()),
                         [](const ::testing::TestParamInfo<frame_case> &i) {
                           return std::string(i.param.name);
                         });

}  // namespace
