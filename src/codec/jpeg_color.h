// jpeg_color: the JPEG decoder's last stage, from the components' planes
// to interleaved pixels: upsampling as libjpeg does it by default, then
// the colour transform.
#ifndef QUARROW_CODEC_JPEG_COLOR_H
#define QUARROW_CODEC_JPEG_COLOR_H

#include "codec/jpeg_markers.h"

// Colour transforms.
enum : int {
  k_jpeg_none = 0,  // samples as stored: grey, RGB, CMYK, or any other components
  k_jpeg_ycc = 1,   // YCbCr to RGB
  k_jpeg_ycck = 2,  // YCCK to CMYK (CMYK as Adobe stores it: 0 is full ink)
};

// 1 when libjpeg upsamples every component of s (each factor divides the
// largest), else 0.
int jpeg_color_supported(const jpeg_state *s);
// Output of the s->width x s->height pixels of s->ncomp samples each to
// out (rows s->width * s->ncomp bytes apart), through transform, as the
// planes fill: null when memory runs out. The planes and s must stay.
jpeg_out *jpeg_out_new(const jpeg_state *s, int transform, uint8_t *out);
// Writes the rows that the planes can give once iMCU row my (0-based) is
// in them (the rows below it included when my is the last).
void jpeg_out_rows(jpeg_out *o, const jpeg_state *s, int32_t my);
void jpeg_out_free(jpeg_out *o);

#endif
