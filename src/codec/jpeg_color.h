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
// Writes the s->width x s->height pixels of s->ncomp samples each to out
// (rows s->width * s->ncomp bytes apart), through transform. Returns 0, or
// -1 when a row buffer cannot be allocated.
int jpeg_color_output(const jpeg_state *s, int transform, uint8_t *out);

#endif
