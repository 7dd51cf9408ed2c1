// native: an image's samples laid out as the native PNG mode writes them:
// its own colour type and depth, a palette, tRNS or an alpha channel.
#ifndef QUARROW_EXTRACT_NATIVE_H
#define QUARROW_EXTRACT_NATIVE_H

#include <cstdint>

#include "extract/params.h"
#include "png/png_encode.h"

// The PNG modes; the values are quarrow.h's QUARROW_PNG_*.
enum ex_png_mode { ex_png_rgba = 0, ex_png_native = 1 };

// What the native mode writes for an image: a PNG colour type and depth.
struct ex_native_form {
  int colour;  // qk_png_colour
  int depth;   // 1, 2, 4, 8 or 16
};

// The form of the image whose dictionary is ip (read for ex_params_image;
// bpc as planned), n components a sample, from the dictionary alone; alpha
// says the image has an alpha from a soft mask, stencil mask or colour key
// (ex_image_alpha gives one, or ex_image_has_alpha says it would). The
// rules, in this order:
// - an image mask: 1-bit grey, 0 where it paints;
// - Indexed with a palette, 1 to 8 bits, no /Decode of its own, no soft or
//   stencil mask: a palette at the index depth (a colour key as tRNS);
// - grey (one component of a grey or unknown space, no /Decode but [1 0]):
//   grey at the sample depth, a colour key of single values as tRNS; with
//   any other alpha grey+alpha, 16 bits for 16-bit samples, else 8;
// - RGB (three components of an RGB or unknown space, no /Decode): RGB of 16
//   bits for 16-bit samples, else 8 (RGBA with an alpha), a colour key of
//   single values on 8 or 16-bit samples as tRNS;
// - every other image through the RGBA mode's conversion, 8 bits: grey
//   (grey+alpha) where the conversion gives grey (a grey space under a
//   /Decode, Separation and DeviceN into grey, Indexed without a palette),
//   else RGB (RGBA).
ex_native_form ex_native_form_of(const ex_image_params &ip, int n, bool alpha);

// A native image made: the PNG encoder's record over buffers it owns.
struct ex_native_image {
  qk_png_image png;
  uint8_t *rows;         // malloc'd
  uint8_t palette[768];  // up to 256 RGB entries
  uint8_t trns[256];     // palette alphas, or the key's 2 or 6 bytes
};

// Makes the native image of the samples d[0..len) (n components, the
// predictor undone, missing samples read as 0) with the alpha bytes (w * h,
// or null) as ex_convert_pixels takes them: the form ex_native_form_of
// gives for alpha != null. Expanded by a PNG reader to 8-bit RGBA (palette
// and grey to RGB, tRNS to alpha, sub-byte grey scaled, 16-bit samples by
// their high byte) its pixels are the RGBA mode's, except an image mask's,
// which is grey 0 where the RGBA mode's alpha is 255. False when memory
// runs out or a tint transform fails; out->rows is then null. Release with
// ex_native_free.
bool ex_native_make(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                    const uint8_t *alpha, ex_native_image *out);
void ex_native_free(ex_native_image *im);

// The samples of a made native image one to an element, in a new malloc'd
// buffer: width x height x channels of the colour type (a palette image's
// indices, one channel), a sample of up to 8 bits one byte holding its
// value as stored (0 or 1 for 1-bit samples), a 16-bit one two bytes in the
// host's order; no palette or tRNS applied. *channels and *bytes get the
// layout. Null when memory runs out.
uint8_t *ex_native_unpack(const ex_native_image &im, int *channels, uint64_t *bytes);

#endif
