// The native PNG mode over every (colour space family x depth x mask kind):
// the form the listing says is the form written, libpng's expansion of the
// file is the RGBA mode's pixels, a colour key of single values (and any
// key on palette indices) is a tRNS chunk, and 16-bit samples keep their
// low bytes. Both modes' files are read back with libpng.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <quarrow.h>

#include "pdfwriter.h"
#include "pngread.h"

namespace {

constexpr int k_w = 5, k_h = 3;  // odd width: rows of sub-byte samples end mid-byte

enum mask_kind { m_none, m_key_single, m_key_range, m_soft, m_stencil };
const char *mask_names[] = {"opaque", "key_single", "key_range", "soft_mask", "stencil"};

// A colour space family: its /ColorSpace value, components, extra objects
// (from 7 on), and the form the native mode writes for it.
enum form_rule {
  f_grey,       // grey of the sample depth (grey+alpha of 8 or 16 bits)
  f_rgb,        // RGB of 8 or 16 bits (RGBA)
  f_palette,    // palette of the index depth (RGBA of 8 with a soft or stencil mask)
  f_conv_grey,  // grey of 8 bits through the conversion (grey+alpha)
  f_conv_rgb,   // RGB of 8 bits through the conversion (RGBA)
};

struct family {
  const char *name;
  std::string space;
  int n;
  std::string objects;
  form_rule rule;
};

const std::string sep_grey_fn = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
const std::string sep_rgb_fn = "<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [1 0 0.5] /N 1 >>";
const std::string spot_cmyk_fn =
    "<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 1 0.2] /N 1 >>";

std::vector<family> families() {
  pdfw::Pdf icc1, icc3;
  icc1.stream(7, "/N 1", "not a profile");
  icc3.stream(7, "/N 3", "not a profile");
  return {
      {"DeviceGray", "/DeviceGray", 1, "", f_grey},
      {"CalGray", "[/CalGray << /WhitePoint [0.9505 1 1.089] >>]", 1, "", f_grey},
      {"ICC1", "[/ICCBased 7 0 R]", 1, icc1.bytes, f_grey},
      {"DeviceRGB", "/DeviceRGB", 3, "", f_rgb},
      {"CalRGB", "[/CalRGB << /WhitePoint [0.9505 1 1.089] >>]", 3, "", f_rgb},
      {"ICC3", "[/ICCBased 7 0 R]", 3, icc3.bytes, f_rgb},
      {"DeviceCMYK", "/DeviceCMYK", 4, "", f_conv_rgb},
      {"Lab", "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]", 3, "",
       f_conv_rgb},
      {"IndexedRGB", "[/Indexed /DeviceRGB 3 <ff000000ff000000ff808080>]", 1, "", f_palette},
      {"IndexedGrey", "[/Indexed /DeviceGray 2 <00 80 ff>]", 1, "", f_palette},
      {"SeparationGrey", "[/Separation /Spot /DeviceGray " + sep_grey_fn + "]", 1, "", f_conv_grey},
      {"SeparationRGB", "[/Separation /Spot /DeviceRGB " + sep_rgb_fn + "]", 1, "", f_conv_rgb},
      {"DeviceNCMYK", "[/DeviceN [/Spot] /DeviceCMYK " + spot_cmyk_fn + "]", 1, "", f_conv_rgb},
  };
}

struct native_case {
  family fam;
  int bpc;
  mask_kind mask;
  std::string name;
};

// Depths each family takes: PDF allows 1..16 for all but Lab and CMYK
// here kept at 8 and 16, palettes at most 8.
std::vector<native_case> cases() {
  std::vector<native_case> out;
  for (const family &f : families()) {
    for (int bpc : {1, 2, 4, 8, 16}) {
      if (f.rule == f_palette && bpc == 16) continue;
      if ((f.rule == f_conv_rgb && f.n > 1) && bpc < 8) continue;
      for (int m = m_none; m <= m_stencil; m++)
        out.push_back({f, bpc, mask_kind(m),
                       std::string(f.name) + "_" + std::to_string(bpc) + "_" + mask_names[m]});
    }
  }
  return out;
}

// The form the native mode writes: (colour type, depth).
std::pair<int, int> want_form(const native_case &c) {
  const bool alpha = c.mask != m_none;
  const bool trns = c.mask == m_key_single;
  const int d16 = c.bpc == 16 ? 16 : 8;
  switch (c.fam.rule) {
    case f_grey:
      return !alpha || trns ? std::make_pair(0, c.bpc) : std::make_pair(4, d16);
    case f_rgb:  // a key on sub-byte samples: as alpha (those go through the conversion)
      return !alpha || (trns && c.bpc >= 8) ? std::make_pair(2, d16) : std::make_pair(6, d16);
    case f_palette:
      return c.mask == m_soft || c.mask == m_stencil ? std::make_pair(6, 8)
                                                     : std::make_pair(3, c.bpc);
    case f_conv_grey:
      return {alpha ? 4 : 0, 8};
    default:
      return {alpha ? 6 : 2, 8};
  }
}

// Random samples of the case; indices stay within the palette.
std::string samples(const native_case &c, std::mt19937 &rng) {
  const size_t row = (size_t(c.fam.n) * k_w * size_t(c.bpc) + 7) / 8;
  std::string d(row * k_h, '\0');
  for (auto &ch : d) ch = char(rng());
  if (c.fam.rule == f_palette) {  // index 0..2 at any depth: bits of 01 and 10 patterns
    const int per = 8 / c.bpc;
    for (size_t y = 0; y < k_h; y++)
      for (size_t x = 0; x < k_w; x++) {
        const size_t bit = x * size_t(c.bpc);
        const unsigned idx = unsigned(rng() % (c.bpc == 1 ? 2 : 3));
        char &b = d[y * row + bit / 8];
        const int shift = 8 - c.bpc - int(bit % 8);
        b = char((uint8_t(b) & ~(((1u << c.bpc) - 1) << shift)) | idx << shift);
        (void)per;
      }
  }
  return d;
}

// The /Mask key pair of component values for a key of single values: the
// first pixel's own samples, so that some pixel is keyed.
std::string key_of(const native_case &c, const std::string &d) {
  std::string k = "[";
  for (int i = 0; i < c.fam.n; i++) {
    unsigned v = 0;
    if (c.bpc == 16) {
      v = unsigned(uint8_t(d[size_t(2 * i)])) << 8 | uint8_t(d[size_t(2 * i + 1)]);
    } else {
      const size_t bit = size_t(i) * size_t(c.bpc);
      v = (uint8_t(d[bit / 8]) >> (8 - c.bpc - int(bit % 8))) & ((1u << c.bpc) - 1);
    }
    if (c.mask == m_key_range)
      k += " 0 " + std::to_string(c.bpc == 1 ? 1 : ((1u << c.bpc) - 1) / 2);
    else
      k += " " + std::to_string(v) + " " + std::to_string(v);
  }
  return k + " ]";
}

class Native : public ::testing::TestWithParam<native_case> {};
[[maybe_unused]] void PrintTo(const native_case &c, std::ostream *os) { *os << c.name; }

TEST_P(Native, ListedFormWrittenAndRgbaPixelsKept) {
  const native_case &c = GetParam();
  std::mt19937 rng(uint32_t(c.bpc * 131 + c.fam.n * 7 + int(c.mask)));
  const std::string d = samples(c, rng);
  std::string entries = "/Width " + std::to_string(k_w) + " /Height " + std::to_string(k_h) +
                        " /BitsPerComponent " + std::to_string(c.bpc) + " /ColorSpace " +
                        c.fam.space;
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  if (c.mask == m_key_single || c.mask == m_key_range) entries += " /Mask " + key_of(c, d);
  if (c.mask == m_soft) entries += " /SMask 5 0 R";
  if (c.mask == m_stencil) entries += " /Mask 6 0 R";
  pdf.stream(4, "/Type /XObject /Subtype /Image " + entries, d);
  std::string alpha(k_w * k_h, '\0');
  for (auto &a : alpha) a = char(rng());
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 5 /Height 3 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray",
             alpha);
  pdf.stream(6, "/Type /XObject /Subtype /Image /Width 5 /Height 3 /ImageMask true",
             pdfw::bytes({0xA8, 0x50, 0xF0}));
  pdf.raw(c.fam.objects);
  pdfw::finish(pdf);

  quarrow_doc *doc = quarrow_open_memory(pdf.bytes.data(), pdf.bytes.size(), nullptr);
  ASSERT_NE(doc, nullptr) << quarrow_last_error();
  quarrow_image_info info;
  memset(&info, 0, sizeof info);
  info.size = sizeof info;
  ASSERT_EQ(quarrow_image_get(doc, 0, &info), 0);
  ASSERT_STREQ(info.type, "png") << info.skipped;
  const std::pair<int, int> form = want_form(c);
  EXPECT_EQ(info.native_color_type, form.first);
  EXPECT_EQ(info.native_bit_depth, form.second);

  unsigned char *p = nullptr;
  size_t n = 0;
  ASSERT_EQ(quarrow_image_encode(doc, 0, &p, &n), 0) << quarrow_last_error();
  const std::string rgba_file((const char *)p, n);
  quarrow_free(p);
  quarrow_options o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.png_mode = QUARROW_PNG_NATIVE;
  ASSERT_EQ(quarrow_image_encode_with(doc, 0, &o, &p, &n), 0) << quarrow_last_error();
  const std::string native_file((const char *)p, n);
  quarrow_free(p);
  // The native pixel layout: the file's samples, one to an element.
  quarrow_pixels_info pi;
  memset(&pi, 0, sizeof pi);
  pi.size = sizeof pi;
  ASSERT_EQ(quarrow_image_pixels(doc, 0, QUARROW_PIXELS_NATIVE, nullptr, 0, &pi), 0);
  std::vector<uint8_t> samples_out(pi.bytes);
  ASSERT_EQ(quarrow_image_pixels(doc, 0, QUARROW_PIXELS_NATIVE, samples_out.data(),
                                 samples_out.size(), &pi),
            0)
      << quarrow_last_error();
  quarrow_close(doc);

  const pngr::raw_png raw = pngr::read_raw(native_file);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.colour, form.first);
  EXPECT_EQ(raw.depth, form.second);
  const bool samples_kept = c.fam.rule == f_grey || (c.fam.rule == f_rgb && c.bpc >= 8);
  EXPECT_EQ(raw.has_trns,
            (c.mask == m_key_single && samples_kept) ||
                (c.fam.rule == f_palette && (c.mask == m_key_single || c.mask == m_key_range)))
      << "tRNS";
  EXPECT_EQ(pngr::native_mismatch(rgba_file, native_file), "");
  const int ch = raw.colour == 2 ? 3 : raw.colour == 4 ? 2 : raw.colour == 6 ? 4 : 1;
  ASSERT_EQ(pi.channels, ch);
  ASSERT_EQ(pi.depth, raw.depth == 16 ? 16 : raw.depth == 1 ? 1 : 8);
  ASSERT_EQ(pi.bytes, size_t(k_w * k_h * ch) * (raw.depth == 16 ? 2 : 1));
  for (int y = 0; y < k_h; y++)
    for (int i = 0; i < k_w * ch; i++) {
      const uint8_t *row = (const uint8_t *)raw.rows.data() + size_t(y) * raw.row_bytes;
      unsigned want, got;
      if (raw.depth == 16) {
        want = unsigned(row[2 * i]) << 8 | row[2 * i + 1];
        uint16_t v;
        memcpy(&v, &samples_out[(size_t(y) * k_w * ch + size_t(i)) * 2], 2);
        got = v;
      } else {
        const int bit = i * raw.depth;
        want = (row[bit / 8] >> (8 - raw.depth - bit % 8)) & ((1u << raw.depth) - 1);
        got = samples_out[size_t(y) * k_w * ch + size_t(i)];
      }
      ASSERT_EQ(got, want) << "row " << y << " sample " << i;
    }
  // 16-bit samples written as they are: every byte of the PDF's, the low
  // ones included, where the native form holds them whole.
  if (c.bpc == 16 && (c.fam.rule == f_grey || c.fam.rule == f_rgb)) {
    const size_t spp = size_t(c.fam.n), px = size_t(raw.colour == 4 || raw.colour == 6 ? 1 : 0);
    for (size_t i = 0; i < size_t(k_w * k_h); i++)
      for (size_t s = 0; s < spp; s++)
        for (size_t b = 0; b < 2; b++)
          ASSERT_EQ(uint8_t(raw.rows[(i * (spp + px) + s) * 2 + b]),
                    uint8_t(d[(i * spp + s) * 2 + b]))
              << "pixel " << i << " sample " << s << " byte " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, Native, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<native_case> &i) {
                           return i.param.name;
                         });

// An image mask: 1-bit grey, 0 where it paints (its 0 samples, or its 1
// samples under /Decode [1 0]), whatever its stated depth.
TEST(NativeImageMask, OneBitGreyZeroWherePainted) {
  for (const char *decode : {"", " /Decode [1 0]"}) {
    pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
    pdf.stream(
        4,
        std::string("/Type /XObject /Subtype /Image /Width 5 /Height 3 /ImageMask true") + decode,
        pdfw::bytes({0xA8, 0x50, 0xF0}));
    pdfw::finish(pdf);
    quarrow_doc *doc = quarrow_open_memory(pdf.bytes.data(), pdf.bytes.size(), nullptr);
    ASSERT_NE(doc, nullptr);
    quarrow_options o;
    memset(&o, 0, sizeof o);
    o.size = sizeof o;
    o.size = sizeof o;
    o.png_mode = QUARROW_PNG_NATIVE;
    unsigned char *p = nullptr;
    size_t n = 0;
    ASSERT_EQ(quarrow_image_encode_with(doc, 0, &o, &p, &n), 0);
    const pngr::raw_png raw = pngr::read_raw(std::string((const char *)p, n));
    quarrow_free(p);
    quarrow_close(doc);
    ASSERT_TRUE(raw.ok);
    EXPECT_EQ(raw.colour, 0);
    EXPECT_EQ(raw.depth, 1);
    const bool inverted = *decode != 0;
    const uint8_t want[3] = {uint8_t(inverted ? 0x50 : 0xA8), uint8_t(inverted ? 0xA8 : 0x50),
                             uint8_t(inverted ? 0x08 : 0xF0)};
    for (int y = 0; y < 3; y++) EXPECT_EQ(uint8_t(raw.rows[size_t(y)]), want[y]) << decode;
  }
}

}  // namespace

namespace {

// Every byte of a small document of native forms flipped, zeroed, and the
// file cut after it: each image encodes in the native mode or fails with a
// reason, never crashes; a file made is read by libpng, has the form the
// listing gives, and holds the RGBA mode's pixels when that mode makes one.
TEST(NativeMutation, EveryVariantEncodesOrGivesAReason) {
  pdfw::Pdf pdf = pdfw::one_page("<< /XObject << /A 4 0 R /B 5 0 R /C 6 0 R >> >>");
  pdf.stream(4,
             "/Type /XObject /Subtype /Image /Width 5 /Height 2 /BitsPerComponent 2 "
             "/ColorSpace [/Indexed /DeviceRGB 2 <ff000000ff000000ff>] /Mask [1 1]",
             pdfw::bytes({0x1B, 0x40, 0x6C, 0x80}));
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 16 "
             "/ColorSpace /DeviceGray /SMask 7 0 R",
             pdfw::bytes({0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x00, 0x00, 0x01}));
  pdf.stream(6,
             "/Type /XObject /Subtype /Image /Width 3 /Height 1 /BitsPerComponent 8 "
             "/ColorSpace /DeviceRGB /Mask [1 1 2 2 3 3]",
             pdfw::bytes({1, 2, 3, 9, 9, 9, 1, 2, 3}));
  pdf.stream(7,
             "/Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 "
             "/ColorSpace /DeviceGray",
             pdfw::bytes({0, 85, 170, 255}));
  pdfw::finish(pdf);
  const std::string good = pdf.bytes;
  int made = 0, refused = 0;
  for (size_t at = 0; at < good.size(); at++) {
    for (int how = 0; how < 3; how++) {
      std::string v = good;
      if (how == 0) v[at] = char(v[at] ^ 0x5A);
      if (how == 1) v[at] = 0;
      if (how == 2) v.resize(at);
      quarrow_doc *doc = quarrow_open_memory(v.data(), v.size(), nullptr);
      if (!doc) continue;
      const int n = quarrow_image_count(doc);
      for (int i = 0; i < n; i++) {
        quarrow_image_info info;
        memset(&info, 0, sizeof info);
        info.size = sizeof info;
        ASSERT_EQ(quarrow_image_get(doc, i, &info), 0);
        quarrow_options o;
        memset(&o, 0, sizeof o);
        o.size = sizeof o;
        o.png_mode = QUARROW_PNG_NATIVE;
        o.threads = 1;
        unsigned char *p = nullptr;
        size_t len = 0;
        if (quarrow_image_encode_with(doc, i, &o, &p, &len) != 0) {
          ASSERT_NE(quarrow_last_error()[0], 0) << "byte " << at << " how " << how;
          refused++;
          continue;
        }
        const std::string native((const char *)p, len);
        quarrow_free(p);
        if (strcmp(info.type, "png") != 0) continue;  // a JPEG, as stored
        made++;
        const pngr::raw_png raw = pngr::read_raw(native);
        ASSERT_TRUE(raw.ok) << "byte " << at << " how " << how << " image " << i;
        EXPECT_EQ(raw.colour, info.native_color_type) << "byte " << at << " how " << how;
        EXPECT_EQ(raw.depth, info.native_bit_depth) << "byte " << at << " how " << how;
        if (quarrow_image_encode(doc, i, &p, &len) == 0) {
          EXPECT_EQ(pngr::native_mismatch(std::string((const char *)p, len), native), "")
              << "byte " << at << " how " << how << " image " << i;
          quarrow_free(p);
        }
      }
      quarrow_close(doc);
    }
  }
  EXPECT_GT(made, 1000);
  EXPECT_GT(refused, 0);
}

}  // namespace
