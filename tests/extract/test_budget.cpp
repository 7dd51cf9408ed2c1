// The work budget's admission of one image: the costs it charges, from the
// dictionary alone, and how the images sharing a mask reach it.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "extract/budget.h"
#include "extract/jpeg.h"
#include "extract/plan.h"
#include "jpeg_oracle.h"
#include "pdfwriter.h"

using pdfw::Pdf;

namespace {

struct loaded {
  std::string bytes;  // borrowed by doc
  pdfcore_doc doc;
  bool ok;
  explicit loaded(std::string b) : bytes(std::move(b)) {
    memset(&doc, 0, sizeof doc);
    ok = pdfcore_load_memory((const uint8_t *)bytes.data(), (int64_t)bytes.size(), &doc) == 1;
  }
  ~loaded() { pdfcore_doc_free(&doc); }
};

// A document of image objects 4, 5, ... (entries and data each) and the
// extra objects, as written.
std::string images_doc(const std::vector<std::pair<std::string, std::string>> &images,
                       const std::string &extra = "") {
  Pdf pdf = pdfw::one_page("<< >>");
  long num = 4;
  for (const auto &im : images)
    pdf.stream(num++, "/Type /XObject /Subtype /Image " + im.first, im.second);
  pdf.raw(extra);
  return pdfw::finish(pdf).bytes;
}

std::string stream_obj(long num, const std::string &entries, const std::string &data) {
  Pdf p;
  p.stream(num, entries, data);
  return p.bytes;
}

}  // namespace

// What one image costs: the work taken from a fresh budget, kind by kind.
struct cost_case {
  const char *name;
  std::string entries, data, extra;
  uint64_t pad, fn, mask;
  int jpeg_mode = ex_jpeg_keep;  // the call's
};

class Cost : public ::testing::TestWithParam<cost_case> {};
[[maybe_unused]] static void PrintTo(const cost_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Cost, ChargedFromTheDictionary) {
  const cost_case &c = GetParam();
  loaded l(images_doc({{c.entries, c.data}}, c.extra));
  ASSERT_TRUE(l.ok);
  ex_budget b;
  ex_budget_init(&b, &l.doc, c.jpeg_mode);
  uint64_t before[ex_work_kinds];
  memcpy(before, b.left, sizeof before);
  ex_admission adm;
  EXPECT_EQ(ex_budget_admit_object(&b, &l.doc, 4, &adm), 1);
  EXPECT_EQ(before[ex_work_pad] - b.left[ex_work_pad], c.pad);
  EXPECT_EQ(before[ex_work_fn] - b.left[ex_work_fn], c.fn);
  EXPECT_EQ(before[ex_work_mask] - b.left[ex_work_mask], c.mask);
  EXPECT_EQ(adm.pad_allow, before[ex_work_pad]);
  ex_budget_free(&b);
}

static const std::string k_gray = "/ColorSpace /DeviceGray /BitsPerComponent 8 ";
static const std::string k_jpeg_image =
    "/Width 10 /Height 10 /Filter /DCTDecode /SMask 9 0 R " + k_gray;
static const std::string k_jpeg_plain = "/Width 10 /Height 10 /Filter /DCTDecode " + k_gray;
static const std::string k_jpeg_decode_map = k_jpeg_plain + "/Decode [1 0] ";

// A frame of 2^28 pixels coded by a hundred bytes (the data cut short):
// all but what the bytes can code is padding.
static const std::string k_tiny_frame = pdfw::tiny_jpeg(16384, 16384);
static const uint64_t k_tiny_frame_pad =
    k_ex_max_image_pixels - k_tiny_frame.size() * k_ex_jpeg_px_per_byte;

// Real files by libjpeg: the densest, a flat grey picture, progressive
// with optimised tables; a photo (4:2:0).
static std::string flat_jpeg(int w, int h) {
  jpego::Params p;
  p.width = w;
  p.height = h;
  p.model = jpego::kGrey;
  p.progressive = true;
  p.optimize = true;
  const std::vector<uint8_t> j = jpego::encode_samples(p, std::vector<uint8_t>((size_t)w * h, 90));
  return std::string(j.begin(), j.end());
}
static std::string photo_jpeg(int w, int h) {
  jpego::Params p;
  p.width = w;
  p.height = h;
  p.h[0] = p.v[0] = 2;
  const std::vector<uint8_t> j = jpego::encode(p);
  return std::string(j.begin(), j.end());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Cost,
    ::testing::Values(
        // 100 x 100 grey of 1,000 bytes: rows 10 to 99 cannot be there.
        cost_case{"UnfilteredShortData", "/Width 100 /Height 100 " + k_gray, std::string(1000, 'a'),
                  "", 9000, 0, 0},
        // Flate makes at most 1032 x 12 + 1032 bytes: rows past 134 of 100
        // pixels cannot be there.
        cost_case{"FlateAtItsDensest", "/Width 100 /Height 1000 /Filter /FlateDecode " + k_gray,
                  std::string(12, 'x'), "", (1000 - (1032 * 12 + 1032) / 100) * 100, 0, 0},
        // CCITT rows are laid out to the height: nothing padded.
        cost_case{"CcittPadsNothing",
                  "/Width 100 /Height 1000 /ImageMask true /Filter /CCITTFaxDecode "
                  "/DecodeParms << /K -1 /Columns 100 >>",
                  "ab", "", 0, 0, 0},
        // A one-input 8-bit tint: 256 evaluations of 4 operations + 1.
        cost_case{"Separation8",
                  "/Width 64 /Height 64 /BitsPerComponent 8 " +
                      std::string("/ColorSpace [/Separation /S /DeviceRGB 9 0 R]"),
                  std::string(4096, 'a'),
                  stream_obj(9, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                             "{ 0.5 mul dup dup }"),
                  0, 256 * 5, 0},
        // 16 bits: one evaluation a pixel up to 2^16; a copy costs a full
        // stack (1 + 100) beside the push and the dup, and the call one.
        cost_case{
            "Separation16",
            "/Width 300 /Height 1 /BitsPerComponent 16 " +
                std::string("/ColorSpace [/Separation /S /DeviceRGB 9 0 R]"),
            std::string(600, 'a'),
            stream_obj(9, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]", "{ 1 copy dup }"),
            0, 300 * (1 + 101 + 1 + 1), 0},
        // Two 16-bit inputs: more colours than the cache keeps, one a pixel.
        cost_case{"DeviceN16",
                  "/Width 70000 /Height 2 /BitsPerComponent 16 " +
                      std::string("/ColorSpace [/DeviceN [/A /B] /DeviceRGB 9 0 R]"),
                  std::string(560000, 'a'),
                  stream_obj(9, "/FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1]",
                             "{ add dup dup }"),
                  0, 140000ull * 4, 0},
        // A palette of 100 entries over a tint space: made through the
        // function once an entry, whatever the image's size.
        cost_case{"IndexedOverSeparation",
                  "/Width 1000 /Height 1000 /BitsPerComponent 8 /ColorSpace [/Indexed "
                  "[/Separation /S /DeviceRGB 9 0 R] 99 <00>]",
                  std::string(1000000, '\0'),
                  stream_obj(9, "/FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1]",
                             "{ 0.5 mul dup dup }"),
                  0, 100 * 5, 0},
        // A soft mask of 50 x 40 the first time: its pixels.
        cost_case{"SoftMask", "/Width 10 /Height 10 /SMask 9 0 R " + k_gray, std::string(100, 'a'),
                  stream_obj(9, "/Width 50 /Height 40 " + k_gray, std::string(2000, 'b')), 0, 0,
                  2000},
        // A JPEG image is written as stored by default: nothing decoded.
        cost_case{"JpegKept", k_jpeg_image, pdfw::tiny_jpeg(10, 10),
                  stream_obj(9, "/Width 50 /Height 40 " + k_gray, std::string(2000, 'b')), 0, 0, 0},
        // A JPEG mode decodes it with its mask: the mask's pixels.
        cost_case{"JpegsMaskInAJpegMode", k_jpeg_image, pdfw::tiny_jpeg(10, 10),
                  stream_obj(9, "/Width 50 /Height 40 " + k_gray, std::string(2000, 'b')), 0, 0,
                  2000, ex_jpeg_masked},
        // A soft mask that is a JPEG too: the pixels of its file's frame,
        // whatever its dictionary says.
        cost_case{"JpegSoftMaskByItsFrame", k_jpeg_image, pdfw::tiny_jpeg(10, 10),
                  stream_obj(9, "/Width 5 /Height 4 /Filter /DCTDecode " + k_gray,
                             pdfw::tiny_jpeg(300, 200)),
                  0, 0, 60000, ex_jpeg_png},
        // A JPEG soft mask's frame past what its bytes code: padding too.
        cost_case{"JpegSoftMaskFramePadded", k_jpeg_image, pdfw::tiny_jpeg(10, 10),
                  stream_obj(9, "/Width 5 /Height 4 /Filter /DCTDecode " + k_gray, k_tiny_frame),
                  k_tiny_frame_pad, 0, k_ex_max_image_pixels, ex_jpeg_masked},
        // ... which the default leaves alone, for a Flate image too.
        cost_case{"JpegSoftMaskOfAFlateImage", "/Width 10 /Height 10 /SMask 9 0 R " + k_gray,
                  std::string(100, 'a'),
                  stream_obj(9, "/Width 5 /Height 4 /Filter /DCTDecode " + k_gray,
                             pdfw::tiny_jpeg(300, 200)),
                  0, 0, 0, ex_jpeg_png},
        // The png mode decodes every JPEG image: its frame past what its
        // bytes can code is padding; kept as stored, or in the masked mode
        // without a mask or decode map, it costs nothing.
        cost_case{"JpegFramePaddedInPngMode", k_jpeg_plain, k_tiny_frame, "", k_tiny_frame_pad, 0,
                  0, ex_jpeg_png},
        cost_case{"JpegFrameKept", k_jpeg_plain, k_tiny_frame, "", 0, 0, 0, ex_jpeg_keep},
        cost_case{"JpegFrameNotDecodedInMaskedMode", k_jpeg_plain, k_tiny_frame, "", 0, 0, 0,
                  ex_jpeg_masked},
        cost_case{"JpegFrameWithADecodeMapInMaskedMode", k_jpeg_decode_map, k_tiny_frame, "",
                  k_tiny_frame_pad, 0, 0, ex_jpeg_masked},
        // A frame past the pixels any image may have is written as stored.
        cost_case{"JpegFrameOfAnyModeTooLarge", k_jpeg_plain, pdfw::tiny_jpeg(65000, 65000), "", 0,
                  0, 0, ex_jpeg_png},
        // Behind a Flate stage, the inflated file's bytes code the frame.
        cost_case{"JpegFrameBehindFlate",
                  "/Width 10 /Height 10 /Filter [/FlateDecode /DCTDecode] " + k_gray,
                  pdfw::zlib_compress(k_tiny_frame), "", k_tiny_frame_pad, 0, 0, ex_jpeg_png},
        // Real files are coded within the bound: nothing charged.
        cost_case{"FlatJpegOfOrdinarySize", k_jpeg_plain, flat_jpeg(4000, 3000), "", 0, 0, 0,
                  ex_jpeg_png},
        cost_case{"PhotoJpeg", k_jpeg_decode_map, photo_jpeg(1600, 1200), "", 0, 0, 0,
                  ex_jpeg_masked}),
    [](const ::testing::TestParamInfo<cost_case> &i) { return std::string(i.param.name); });

// Images sharing one soft mask: the first decodes it for itself, the second
// decodes and keeps it, the rest take it kept and are not charged.
TEST(MaskWays, DecodedThenKeptThenTaken) {
  std::vector<std::pair<std::string, std::string>> images(
      4, {"/Width 2 /Height 2 /SMask 20 0 R " + k_gray, "abcd"});
  loaded l(images_doc(images,
                      stream_obj(20, "/Width 300 /Height 200 " + k_gray, std::string(60000, 'm'))));
  ASSERT_TRUE(l.ok);
  ex_budget b;
  ex_budget_init(&b, &l.doc);
  const uint64_t start = b.left[ex_work_mask];
  const int want[4] = {ex_mask_decode, ex_mask_keep, ex_mask_kept, ex_mask_kept};
  const uint64_t spent[4] = {60000, 120000, 120000, 120000};
  for (int i = 0; i < 4; i++) {
    ex_admission adm;
    ASSERT_EQ(ex_budget_admit_object(&b, &l.doc, 4 + i, &adm), 1);
    EXPECT_EQ(adm.mask_way, want[i]) << i;
    EXPECT_EQ(start - b.left[ex_work_mask], spent[i]) << i;
  }
  ex_budget_free(&b);
}

// An image whose padding does not fit what is left is refused and charges
// nothing; the next that fits is admitted.
TEST(Admission, AllOrNothing) {
  const std::string big = "/Width 16384 /Height 16384 " + k_gray;
  loaded l(images_doc({{big, "a"}, {big, "a"}, {"/Width 4 /Height 4 " + k_gray, "a"}}));
  ASSERT_TRUE(l.ok);
  ex_budget b;
  ex_budget_init(&b, &l.doc);
  ex_admission adm;
  EXPECT_EQ(ex_budget_admit_object(&b, &l.doc, 4, &adm), 1);  // 2^28 - 0: the floor's all
  const uint64_t left = b.left[ex_work_pad];
  EXPECT_EQ(ex_budget_admit_object(&b, &l.doc, 5, &adm), 0);
  EXPECT_EQ(b.left[ex_work_pad], left);
  EXPECT_EQ(ex_budget_admit_object(&b, &l.doc, 6, &adm), left >= 12 ? 1 : 0);
  ex_budget_free(&b);
}
