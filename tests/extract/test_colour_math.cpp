// Colour formulas: Lab to sRGB against known sRGB colours and against the
// formulas written out here, the CMYK rule against the pipeline's own
// expression for every input, and the /Decode map and its tables.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/colour_math.h"

namespace {

// White points as XYZ with Y at 1. kD50 is also the white that the fallback tests expect when the
// one passed in is unusable.
const float kD50[3] = {0.9642f, 1.0f, 0.8249f};
const float kD65[3] = {0.9505f, 1.0f, 1.089f};
const float kIllumA[3] = {1.0985f, 1.0f, 0.3558f};

// ---- Lab ------------------------------------------------------------------

// The conversion written out plainly: Lab against the white to XYZ, the
// Bradford adaptation onto D65 with the transform and its inverse as
// published, the sRGB matrix, the sRGB curve.
void ref_lab(double L, double a, double b, const float *white, double rgb[3]) {
  // Clipped before anything else, so L 130 and L 100 give the same colour.
  L = std::min(100.0, std::max(0.0, L));
  // L 100 with a and b 0 makes all three values 1, so XYZ comes out as the white itself. L 0 makes
  // them 16/116 = 4/29, where g is exactly 0.
  const double fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
  const double d = 6.0 / 29;
  // A cube from 6/29 up and a straight line below, which meet at 6/29 (about 0.00886 on both
  // sides). On the neutral axis that is L 8: (8 + 16) / 116 = 6/29.
  auto g = [d](double t) { return t >= d ? t * t * t : 3 * d * d * (t - 4.0 / 29); };
  // Dividing by the white's Y makes only its proportions count: (1.9284, 2, 1.6498) acts as kD50
  // does.
  const double wx = white[0] / white[1], wz = white[2] / white[1];
  const double X = wx * g(fx), Y = g(fy), Z = wz * g(fz);
  const double B[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  const double Binv[3][3] = {{0.9869929, -0.1470543, 0.1599627},
                             {0.4323053, 0.5183603, 0.0492912},
                             {-0.0085287, 0.0400428, 0.9684867}};
  double cone[3], ws[3], wd[3];
  const double d65[3] = {0.9505, 1, 1.089}, w[3] = {wx, 1, wz};
  for (int i = 0; i < 3; i++) {
    cone[i] = B[i][0] * X + B[i][1] * Y + B[i][2] * Z;
    ws[i] = B[i][0] * w[0] + B[i][1] * w[1] + B[i][2] * w[2];
    wd[i] = B[i][0] * d65[0] + B[i][1] * d65[1] + B[i][2] * d65[2];
    // Each cone response is scaled by the ratio of D65 to the source white. For the white itself
    // cone[i] equals ws[i], so it lands on D65 whatever white was given.
    cone[i] *= wd[i] / ws[i];
  }
  double x65[3];
  for (int i = 0; i < 3; i++)
    x65[i] = Binv[i][0] * cone[0] + Binv[i][1] * cone[1] + Binv[i][2] * cone[2];
  const double lin[3] = {3.2406 * x65[0] - 1.5372 * x65[1] - 0.4986 * x65[2],
                         -0.9689 * x65[0] + 1.8758 * x65[1] + 0.0415 * x65[2],
                         0.0557 * x65[0] - 0.2040 * x65[1] + 1.0570 * x65[2]};
  for (int i = 0; i < 3; i++) {
    // Colours outside sRGB are cut to 0..1 per channel. This has to come before the curve, since
    // pow of a negative base with this exponent is NaN.
    const double v = std::min(1.0, std::max(0.0, lin[i]));
    const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
    // Left as an unrounded double, so the grid test can see how close the value is to a rounding
    // edge.
    rgb[i] = s * 255;
  }
}

// One Lab colour and the sRGB bytes it should give. A null white stands for no white point given,
// which must act as D50.
struct LabKnown {
  const char *name;
  float L, a, b;
  const float *white;
  int r, g, bl;  // within 1
};

// sRGB primaries and greys by their published Lab values against D65, and
// against D50 (Bradford-adapted, as colour-managed software writes them).
const LabKnown kLabKnown[] = {
    {"white_d65", 100, 0, 0, kD65, 255, 255, 255},
    {"white_d50", 100, 0, 0, kD50, 255, 255, 255},
    {"white_illuminant_a", 100, 0, 0, kIllumA, 255, 255, 255},
    {"black_d65", 0, 0, 0, kD65, 0, 0, 0},
    {"black_d50", 0, 0, 0, kD50, 0, 0, 0},
    {"red", 53.24f, 80.09f, 67.20f, kD65, 255, 0, 0},
    {"green", 87.73f, -86.18f, 83.18f, kD65, 0, 255, 0},
    {"blue", 32.30f, 79.19f, -107.86f, kD65, 0, 0, 255},
    {"yellow", 97.14f, -21.55f, 94.48f, kD65, 255, 255, 0},
    {"cyan", 91.11f, -48.09f, -14.13f, kD65, 0, 255, 255},
    {"magenta", 60.32f, 98.23f, -60.82f, kD65, 255, 0, 255},
    {"grey_119", 50.03f, 0, 0, kD65, 119, 119, 119},
    {"red_d50", 54.29f, 80.81f, 69.89f, kD50, 255, 0, 0},
    {"green_d50", 87.82f, -79.27f, 80.99f, kD50, 0, 255, 0},
    {"blue_d50", 29.57f, 68.30f, -112.03f, kD50, 0, 0, 255},
    {"grey_119_d50", 50.03f, 0, 0, kD50, 119, 119, 119},
    {"L_above_100_clipped", 130, 0, 0, kD50, 255, 255, 255},
    {"L_below_0_clipped", -20, 0, 0, kD50, 0, 0, 0},
    {"no_white_is_d50", 54.29f, 80.81f, 69.89f, nullptr, 255, 0, 0},
};

class LabKnownColours : public ::testing::TestWithParam<LabKnown> {};

TEST_P(LabKnownColours, ComeOut) {
  const LabKnown &c = GetParam();
  // Start values that match no row, so a call that writes nothing fails: even for black, the 2 is
  // more than 1 away from 0.
  uint8_t rgb[3] = {1, 2, 3};
  cm_lab_to_srgb(c.L, c.a, c.b, c.white, rgb);
  EXPECT_NEAR(rgb[0], c.r, 1);
  EXPECT_NEAR(rgb[1], c.g, 1);
  EXPECT_NEAR(rgb[2], c.bl, 1);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(ColourMath, LabKnownColours, ::testing::ValuesIn(kLabKnown),
                         [](const auto &i) { return std::string(i.param.name); });

// Stricter than the table above: 255 and 0 exactly, with no tolerance. The odd white has Y 2, so
// it counts as (0.25, 1, 1.5), far from any real light.
TEST(Lab, WhiteIsExactUnderEveryWhitePoint) {
  const float odd[3] = {0.5f, 2.0f, 3.0f};
  for (const float *w : {kD50, kD65, kIllumA, odd}) {
    uint8_t rgb[3];
    cm_lab_to_srgb(100, 0, 0, w, rgb);
    EXPECT_EQ(rgb[0], 255);
    EXPECT_EQ(rgb[1], 255);
    EXPECT_EQ(rgb[2], 255);
    cm_lab_to_srgb(0, 0, 0, w, rgb);
    EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  }
}

// One white with X 0, one with a NaN, one with a negative Y. A colour away from the grey axis is
// used because white and black come out alike under every white point and would not show which one
// was taken.
TEST(Lab, InvalidWhitePointsFallBackToD50) {
  const float zero[3] = {0, 1, 0}, nan[3] = {NAN, 1, 1}, neg[3] = {0.9f, -1, 0.8f};
  for (const float *w : {zero, nan, neg}) {
    uint8_t got[3], want[3];
    cm_lab_to_srgb(40, 30, -20, w, got);
    cm_lab_to_srgb(40, 30, -20, kD50, want);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
  }
}

TEST(Lab, MatchesTheFormulasOnAGrid) {
  const float scaled_d50[3] = {0.9642f * 2, 2, 0.8249f * 2};  // Yw not 1
  for (const float *w : {kD50, kD65, kIllumA, scaled_d50}) {
    // The steps are exact in float and reach both ends: 17 values of L and 18 each of a and b, so
    // 5508 colours per white point.
    for (float L = 0; L <= 100; L += 6.25f) {
      for (float a = -128; a <= 127; a += 15) {
        for (float b = -128; b <= 127; b += 15) {
          uint8_t rgb[3];
          cm_lab_to_srgb(L, a, b, w, rgb);
          double want[3];
          ref_lab(L, a, b, w, want);
          for (int i = 0; i < 3; i++) {
            // Exact except where the reference lies on a rounding edge.
            const double frac = want[i] - std::floor(want[i]);
            // At 99.5004, say, a tiny difference in arithmetic decides between 99 and 100, so such
            // channels are not compared. The others must match exactly, with 99.7 giving 100.
            if (std::fabs(frac - 0.5) < 1e-3) continue;
            ASSERT_EQ(rgb[i], int(std::floor(want[i] + 0.5)))
                << "L " << L << " a " << a << " b " << b << " channel " << i;
          }
        }
      }
    }
  }
}

TEST(Lab, GreysStayNeutral) {
  for (float L = 0; L <= 100; L += 0.5f) {
    uint8_t rgb[3];
    cm_lab_to_srgb(L, 0, 0, kD50, rgb);
    EXPECT_LE(std::abs(rgb[0] - rgb[1]), 1) << L;
    EXPECT_LE(std::abs(rgb[2] - rgb[1]), 1) << L;
  }
}

// The array starts at 9 so that the zeros must have been written by the call.
TEST(Lab, NaNGivesZeroNotAFault) {
  uint8_t rgb[3] = {9, 9, 9};
  cm_lab_to_srgb(NAN, NAN, NAN, kD50, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
}

// The range holds only the a and b limits. The L pair is 0 to 100 with or without it, and a null
// range means -100 to 100 for both a and b.
TEST(Lab, DecodeDefaultsFollowTheRange) {
  float d[6];
  cm_lab_decode_defaults(nullptr, d);
  const float def[6] = {0, 100, -100, 100, -100, 100};
  for (int i = 0; i < 6; i++) EXPECT_EQ(d[i], def[i]) << i;
  const float range[4] = {-128, 127, -50, 60};
  cm_lab_decode_defaults(range, d);
  const float custom[6] = {0, 100, -128, 127, -50, 60};
  for (int i = 0; i < 6; i++) EXPECT_EQ(d[i], custom[i]) << i;
}

// L is held to 0..100 whatever the range says. A NaN component ends at its lower limit, here -100
// from the default range.
TEST(Lab, ClipToTheRange) {
  const float range[4] = {-128, 127, -50, 60};
  float lab[3] = {120, -200, 61};
  cm_lab_clip(lab, range);
  EXPECT_EQ(lab[0], 100);
  EXPECT_EQ(lab[1], -128);
  EXPECT_EQ(lab[2], 60);
  float lab2[3] = {-1, 150, NAN};
  cm_lab_clip(lab2, nullptr);
  EXPECT_EQ(lab2[0], 0);
  EXPECT_EQ(lab2[1], 100);
  EXPECT_EQ(lab2[2], -100);
}

TEST(Lab, EightBitSamplesThroughTheDefaultDecode) {
  // A Lab sample (255, 128, 128) with the default Decode is L 100, a and b
  // just above 0: white.
  float d[6];
  // With these defaults 128 decodes to -100 + 128 x 200 / 255 = 0.392, which is 100 / 255: no
  // 8-bit sample lands on exactly 0.
  cm_lab_decode_defaults(nullptr, d);
  const float L = cm_decode_value(255, 8, d[0], d[1]);
  const float a = cm_decode_value(128, 8, d[2], d[3]);
  const float b = cm_decode_value(128, 8, d[4], d[5]);
  EXPECT_EQ(L, 100);
  EXPECT_NEAR(a, 100.0 / 255, 1e-5);
  uint8_t rgb[3];
  cm_lab_to_srgb(L, a, b, kD50, rgb);
  // One below 255 is allowed because a and b are about 0.39 here, a very faint tint.
  EXPECT_GE(rgb[0], 254);
  EXPECT_GE(rgb[1], 254);
  EXPECT_GE(rgb[2], 254);
}

// ---- CMYK -----------------------------------------------------------------

// The pipeline's expression, copied: (1 - c/255)(1 - k/255) x 255 truncated.
uint8_t pipeline_rule(uint8_t c, uint8_t k) {
  // The result is truncated, not rounded: c 100 and k 50 give 155 x 205 / 255 = 124.6, so 124.
  // Keep the double arithmetic in this order, since a product a hair under a whole number drops to
  // the one below.
  const double kk = 1.0 - k / 255.0;
  return uint8_t(int(((1.0 - c / 255.0) * kk) * 255.0));
}

TEST(Cmyk, EqualsThePipelineRuleForEveryInput) {
  for (int c = 0; c < 256; c++) {
    for (int k = 0; k < 256; k++) {
      uint8_t rgb[3];
      // Each channel gets its own ink level, so mixed-up channels show. Red and green each go
      // through all 65536 pairs with k.
      cm_cmyk_to_rgb(uint8_t(c), uint8_t(255 - c), uint8_t(c / 2), uint8_t(k), rgb);
      ASSERT_EQ(rgb[0], pipeline_rule(uint8_t(c), uint8_t(k))) << c << " " << k;
      ASSERT_EQ(rgb[1], pipeline_rule(uint8_t(255 - c), uint8_t(k))) << c << " " << k;
      ASSERT_EQ(rgb[2], pipeline_rule(uint8_t(c / 2), uint8_t(k))) << c << " " << k;
    }
  }
}

TEST(Cmyk, CornersOfTheCube) {
  uint8_t rgb[3];
  cm_cmyk_to_rgb(0, 0, 0, 0, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 3 * 255);
  cm_cmyk_to_rgb(0, 0, 0, 255, rgb);
  EXPECT_EQ(rgb[0] + rgb[1] + rgb[2], 0);
  // Full cyan and yellow without magenta remove red and blue and leave pure green.
  cm_cmyk_to_rgb(255, 0, 255, 0, rgb);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[1], 255);
  EXPECT_EQ(rgb[2], 0);
}

// ---- Decode ---------------------------------------------------------------

struct DecodeCase {
  // dmin above dmax inverts the samples, and limits outside 0..1 are valid input.
  const char *name;
  int bpc;
  float dmin, dmax;
};

const DecodeCase kDecodeCases[] = {
    {"bits1", 1, 0, 1},
    {"bits1_inverted", 1, 1, 0},
    {"bits2", 2, 0, 1},
    {"bits4_inverted", 4, 1, 0},
    {"bits8", 8, 0, 1},
    {"bits8_inverted", 8, 1, 0},
    {"bits8_partial", 8, 0.2f, 0.8f},
    {"bits8_beyond_one", 8, 0, 2},
    {"bits8_below_zero", 8, -1, 1},
    {"bits12", 12, 0, 1},
    {"bits16", 16, 0, 1},
    {"bits16_partial", 16, 0.75f, 0.25f},
};

class Decode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, IsTheLinearMapRounded) {
  const DecodeCase &c = GetParam();
  const unsigned count = 1u << c.bpc;
  // One guard entry past the table, checked after the call.
  std::vector<uint8_t> lut(count + 1, 0xA5);
  ASSERT_EQ(cm_decode_lut(c.bpc, c.dmin, c.dmax, lut.data()), 0);
  EXPECT_EQ(lut[count], 0xA5) << "wrote past 2^bpc entries";
  for (unsigned raw = 0; raw < count; raw++) {
    // Raw 0 gives dmin and the highest raw gives dmax, hence count - 1: 2-bit samples over 0..1
    // give 0, 1/3, 2/3 and 1.
    const double v = c.dmin + raw * (double(c.dmax) - c.dmin) / (count - 1);
    ASSERT_NEAR(cm_decode_value(raw, c.bpc, c.dmin, c.dmax), v, 1e-6) << raw;
    // Only the byte is clipped; cm_decode_value must return the raw map. With limits 0 and 2, raw
    // 200 decodes to 1.569 and its byte is 255.
    const double clipped = std::min(1.0, std::max(0.0, v));
    const double scaled = clipped * 255;
    // Exact halves are pinned by bits8_half_range in the known values below.
    if (std::fabs(scaled - std::floor(scaled) - 0.5) < 1e-4) continue;  // a rounding edge
    const int want = int(std::floor(scaled + 0.5));
    ASSERT_EQ(cm_decode_u8(raw, c.bpc, c.dmin, c.dmax), want) << raw;
    ASSERT_EQ(lut[raw], want) << raw;
  }
}

INSTANTIATE_TEST_SUITE_P(ColourMath, Decode, ::testing::ValuesIn(kDecodeCases),
                         [](const auto &i) { return std::string(i.param.name); });

// Bytes worked out by hand. The list may stop short of 2^bpc entries, and only the raws it covers
// are checked.
struct KnownDecode {
  const char *name;
  int bpc;
  float dmin, dmax;
  std::vector<int> want;  // for raw = 0, 1, 2, ...
};

const KnownDecode kKnownDecode[] = {
    {"bits1", 1, 0, 1, {0, 255}},
    {"bits1_inverted", 1, 1, 0, {255, 0}},
    {"bits2", 2, 0, 1, {0, 85, 170, 255}},
    {"bits4_start", 4, 0, 1, {0, 17, 34, 51}},
    {"bits8_inverted", 8, 1, 0, {255, 254, 253}},
    {"bits8_half_range", 8, 0, 0.5f, {0, 1, 1, 2}},  // 0.5, 1.0, 1.5 rounded half up
};

class DecodeKnown : public ::testing::TestWithParam<KnownDecode> {};

TEST_P(DecodeKnown, GivesTheValues) {
  const KnownDecode &c = GetParam();
  for (size_t raw = 0; raw < c.want.size(); raw++)
    EXPECT_EQ(cm_decode_u8(unsigned(raw), c.bpc, c.dmin, c.dmax), c.want[raw]) << raw;
}

INSTANTIATE_TEST_SUITE_P(ColourMath, DecodeKnown, ::testing::ValuesIn(kKnownDecode),
                         [](const auto &i) { return std::string(i.param.name); });

TEST(Decode, SixteenBitsRoundRatherThanTakeTheHighByte) {
  EXPECT_EQ(cm_decode_u8(0x10A0, 16, 0, 1), 17);  // 4256 / 257 = 16.56: 17, not 0x10
  EXPECT_EQ(cm_decode_u8(0x1090, 16, 0, 1), 16);  // 4240 / 257 = 16.498
  EXPECT_EQ(cm_decode_u8(0xFFFF, 16, 0, 1), 255);
}

// Depths outside 1..16 and a null table are refused, and the table keeps its old contents.
TEST(Decode, OutOfRangeArguments) {
  uint8_t lut[4] = {7, 7, 7, 7};
  EXPECT_EQ(cm_decode_lut(0, 0, 1, lut), -1);
  EXPECT_EQ(cm_decode_lut(17, 0, 1, lut), -1);
  EXPECT_EQ(cm_decode_lut(2, 0, 1, nullptr), -1);
  EXPECT_EQ(lut[0], 7);
  // Zero bits would make the divisor 2^0 - 1 = 0; the result is dmin instead.
  EXPECT_EQ(cm_decode_value(5, 0, 0.25f, 1), 0.25f);
  EXPECT_EQ(cm_decode_value(9, 3, 0, 1), 1.0f);  // raw above 7 taken as 7
  EXPECT_EQ(cm_unit_to_u8(NAN), 0);
  EXPECT_EQ(cm_unit_to_u8(-3), 0);
  EXPECT_EQ(cm_unit_to_u8(3), 255);
}

}  // namespace
