// colour_math: the small colour formulas that the pixel conversion shares:
// CIE L*a*b* to sRGB, CMYK to RGB, and the /Decode map of image samples.
// Pure functions of their arguments: no state, safe on any thread.
#ifndef QUARROW_COLOUR_MATH_H
#define QUARROW_COLOUR_MATH_H

#include <cstdint>

// ---- limits ---------------------------------------------------------------

constexpr int cm_max_decode_bits = 16;  // samples of 1..16 bits go through /Decode

// ---- Lab ------------------------------------------------------------------

// One L*a*b* colour to 8-bit sRGB. white is the space's /WhitePoint
// (Xw, Yw, Zw); one with a component that is not finite and above 0 (or a
// null one) is replaced by D50 (0.9642, 1, 0.8249). L is clipped to
// [0, 100]; a and b are taken as given (the caller clips them to the
// space's /Range, as cm_lab_clip does).
//   fy = (L + 16) / 116, fx = fy + a / 500, fz = fy - b / 200;
//   g(t) = t^3 if t >= 6/29, else 3 (6/29)^2 (t - 4/29);
//   X = Xw g(fx), Y = Yw g(fy), Z = Zw g(fz), all divided by Yw.
// XYZ is then adapted from the white point onto D65 (0.9505, 1, 1.089) by
// Bradford's transform (the identity for a D65 white point), so that
// L = 100, a = b = 0 gives 255 255 255 under any white point and D50 values
// come out as colour-managed software shows them. Linear sRGB is the
// standard matrix
//   R =  3.2406 X - 1.5372 Y - 0.4986 Z
//   G = -0.9689 X + 1.8758 Y + 0.0415 Z
//   B =  0.0557 X - 0.2040 Y + 1.0570 Z,
// each clipped to [0, 1] and encoded by the sRGB curve (12.92 v up to
// 0.0031308, else 1.055 v^(1/2.4) - 0.055), times 255 rounded half up. A NaN
// anywhere gives 0 for the components it reaches.
void cm_lab_to_srgb(float L, float a, float b, const float white[3], uint8_t rgb[3]);

// The /Decode of a Lab image when it has none: [0 100 amin amax bmin bmax]
// from the space's /Range (amin amax bmin bmax; null for the default
// [-100 100 -100 100]).
void cm_lab_decode_defaults(const float *range, float decode[6]);

// Clips lab[0] (L) to [0, 100] and lab[1], lab[2] (a, b) to range (as in
// cm_lab_decode_defaults; null for the default). NaN goes to the minimum.
void cm_lab_clip(float lab[3], const float *range);

// ---- CMYK -----------------------------------------------------------------

// The project's one CMYK rule, for images and palettes alike: each of R, G, B
// is (1 - c/255)(1 - k/255) x 255 (with m, y for G, B), computed in double
// and truncated.
void cm_cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t rgb[3]);

// ---- Decode ---------------------------------------------------------------

// The /Decode map of a sample of bpc bits (1..cm_max_decode_bits):
// dmin + raw (dmax - dmin) / (2^bpc - 1), computed in double. raw above
// 2^bpc - 1 is taken as 2^bpc - 1; a bpc out of range gives dmin.
float cm_decode_value(unsigned raw, int bpc, float dmin, float dmax);

// A value of 0..1 as 8 bits: clipped to [0, 1], times 255, rounded half up
// (NaN gives 0).
uint8_t cm_unit_to_u8(float v);

// cm_unit_to_u8(cm_decode_value(raw, bpc, dmin, dmax)): an 8-bit component
// of a grey, RGB or CMYK image after its /Decode.
uint8_t cm_decode_u8(unsigned raw, int bpc, float dmin, float dmax);

// Fills lut[0 .. 2^bpc) with cm_decode_u8(raw, bpc, dmin, dmax) for every
// raw: 256 entries for 8 bits, 65536 for 16. Returns 0, or -1 for a bpc out
// of 1..cm_max_decode_bits or a null lut (nothing written).
int cm_decode_lut(int bpc, float dmin, float dmax, uint8_t *lut);

#endif
