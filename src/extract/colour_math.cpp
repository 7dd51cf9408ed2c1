// colour_math: colour formulas shared by the pixel conversion.
//
// Lab: the CIE L*a*b* inverse (L*, a*, b* against the space's white point to
// XYZ, with Y scaled so that the white's Y is 1), a Bradford adaptation from
// that white onto D65 (XYZ to the Bradford cone responses, each scaled by
// the ratio of the two whites' responses, and back), the sRGB matrix, and
// the sRGB transfer curve. The adaptation is what ICC colour management does
// between its D50 connection space and sRGB, so D50 Lab values written by
// colour-managed software come out as that software shows them (the published
// D50 Lab values of the sRGB primaries give the primaries); scaling X, Y and
// Z directly by the white's ratio would move them by up to tens of levels.
//
// CMYK: the naive complement with black multiplied in, in double precision
// and truncated, as the pipeline has always converted CMYK images.
//
// Decode: the linear map of an image's /Decode pair, from the sample's range
// 0..2^bpc-1 onto [dmin, dmax].
#include "extract/colour_math.h"

#include <cmath>

namespace {

constexpr double k_d50[3] = {0.9642, 1.0, 0.8249};  // X, Y, Z: a /WhitePoint's stand-in
constexpr double k_d65[3] = {0.9505, 1.0, 1.089};   // X, Y, Z: the white of sRGB

// index: [row R G B][column X Y Z]: XYZ (D65) to linear sRGB.
constexpr double k_xyz_to_srgb[3][3] = {
    {3.2406, -1.5372, -0.4986},
    {-0.9689, 1.8758, 0.0415},
    {0.0557, -0.2040, 1.0570},
};

struct mat3 {
  double m[3][3];  // index: [row][column]
};

// index: [row: cone response rho, gamma, beta][column X Y Z]: the Bradford
// transform.
constexpr mat3 k_bradford = {{
    {0.8951, 0.2664, -0.1614},
    {-0.7502, 1.7135, 0.0367},
    {0.0389, -0.0685, 1.0296},
}};

constexpr mat3 invert(const mat3 &a) {
  const double(&m)[3][3] = a.m;
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  mat3 r = {};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      // Cofactor of m[j][i] (the transpose), by the cyclic rule.
      const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
      r.m[i][j] = (m[r0][c0] * m[r1][c1] - m[r0][c1] * m[r1][c0]) / det;
    }
  }
  return r;
}

constexpr mat3 k_bradford_inv = invert(k_bradford);

constexpr double k_lab_delta = 6.0 / 29.0;  // where the cube gives way to the line

// 1 - x / 255 for each 8-bit value x.
struct inv255_table {
  double v[256];  // index: an 8-bit component value
  constexpr inv255_table() : v() {
    for (int i = 0; i < 256; i++) v[i] = 1.0 - i / 255.0;
  }
};
constexpr inv255_table k_inv255{};

}  // namespace

// The inverse of the Lab companding function f.
static double lab_g(double t) {
  if (t >= k_lab_delta) return t * t * t;
  return 3 * k_lab_delta * k_lab_delta * (t - 4.0 / 29.0);
}

// Linear sRGB component to 8 bits through the transfer curve.
static uint8_t srgb_encode(double v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint8_t(int(s * 255 + 0.5));
}

static void mul3(const double (&m)[3][3], const double v[3], double out[3]) {
  for (int r = 0; r < 3; r++) out[r] = m[r][0] * v[0] + m[r][1] * v[1] + m[r][2] * v[2];
}

void cm_lab_to_srgb(float L, float a, float b, const float white[3], uint8_t rgb[3]) {
  double w[3] = {k_d50[0], k_d50[1], k_d50[2]};
  if (white && std::isfinite(white[0]) && std::isfinite(white[1]) && std::isfinite(white[2]) &&
      white[0] > 0 && white[1] > 0 && white[2] > 0) {
    w[0] = double(white[0]) / white[1];
    w[1] = 1;
    w[2] = double(white[2]) / white[1];
  }
  double l = L;
  if (!(l >= 0)) l = 0;  // NaN too
  if (l > 100) l = 100;
  const double fy = (l + 16) / 116;
  const double fx = fy + double(a) / 500;
  const double fz = fy - double(b) / 200;
  const double xyz[3] = {w[0] * lab_g(fx), lab_g(fy), w[2] * lab_g(fz)};
  // Bradford: the cone responses scaled from the white's onto D65's.
  double cone[3], src[3], dst[3], xyz65[3], lin[3];
  mul3(k_bradford.m, xyz, cone);
  mul3(k_bradford.m, w, src);
  mul3(k_bradford.m, k_d65, dst);
  for (int i = 0; i < 3; i++) cone[i] *= dst[i] / src[i];
  mul3(k_bradford_inv.m, cone, xyz65);
  mul3(k_xyz_to_srgb, xyz65, lin);
  for (int i = 0; i < 3; i++) rgb[i] = srgb_encode(lin[i]);
}

void cm_lab_decode_defaults(const float *range, float decode[6]) {
  decode[0] = 0;
  decode[1] = 100;
  for (int i = 0; i < 4; i++) decode[2 + i] = range ? range[i] : (i % 2 ? 100.0f : -100.0f);
}

static float clip_f(float v, float lo, float hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

void cm_lab_clip(float lab[3], const float *range) {
  float d[6];
  cm_lab_decode_defaults(range, d);
  for (int i = 0; i < 3; i++) lab[i] = clip_f(lab[i], d[2 * i], d[2 * i + 1]);
}

void cm_cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t rgb[3]) {
  const double kk = k_inv255.v[k];
  rgb[0] = uint8_t(int((k_inv255.v[c] * kk) * 255.0));
  rgb[1] = uint8_t(int((k_inv255.v[m] * kk) * 255.0));
  rgb[2] = uint8_t(int((k_inv255.v[y] * kk) * 255.0));
}

float cm_decode_value(unsigned raw, int bpc, float dmin, float dmax) {
  if (bpc < 1 || bpc > cm_max_decode_bits) return dmin;
  const unsigned max = (1u << bpc) - 1;
  if (raw > max) raw = max;
  return float(double(dmin) + double(raw) * (double(dmax) - dmin) / max);
}

uint8_t cm_unit_to_u8(float v) {
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return uint8_t(int(double(v) * 255 + 0.5));
}

uint8_t cm_decode_u8(unsigned raw, int bpc, float dmin, float dmax) {
  return cm_unit_to_u8(cm_decode_value(raw, bpc, dmin, dmax));
}

int cm_decode_lut(int bpc, float dmin, float dmax, uint8_t *lut) {
  if (bpc < 1 || bpc > cm_max_decode_bits || !lut) return -1;
  const unsigned count = 1u << bpc;
  for (unsigned raw = 0; raw < count; raw++) lut[raw] = cm_decode_u8(raw, bpc, dmin, dmax);
  return 0;
}
