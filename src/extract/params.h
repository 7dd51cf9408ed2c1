// params: an image's dictionary, read once into the values the pipeline
// uses; a soft mask is read by the same reader.
#ifndef QUARROW_EXTRACT_PARAMS_H
#define QUARROW_EXTRACT_PARAMS_H

#include <cstdint>

#include "extract/colorspace.h"
#include "pdf/filters.h"
#include "pdf/pdfcore.h"

constexpr int k_ex_max_decode = 2 * k_ex_cs_max_comps;  // /Decode and colour-key /Mask numbers

struct ex_image_params {
  int32_t width, height;  // -1 when missing or unreadable
  int32_t bpc;            // as read; 1 for image masks
  int image_mask;
  ex_colorspace cs;
  int invert;                     // /Decode [1 0]; on an image mask, its absence
  int64_t smask;                  // object number, or -1
  pdf_filters filters;            // the chain, with the predictor of /DecodeParms
  int decode_count;               // numbers in /Decode (0: none, or not an array of numbers)
  float decode[k_ex_max_decode];  // /Decode pairs
  int64_t mask;                   // /Mask as a reference to a stencil mask, or -1
  int key_count;                  // numbers of a colour-key /Mask array, 0 when none
  int32_t key[k_ex_max_decode];   // [min0 max0 min1 max1 ...], raw sample values
  int matte_count;                // a soft mask's /Matte numbers (0: none)
  float matte[k_ex_cs_max_comps];
};

// What a dictionary is read for.
enum ex_params_use {
  ex_params_image,      // everything
  ex_params_soft_mask,  // size, depth, predictor, filters, /Decode and /Matte: no colour
  ex_params_describe,   // everything but the colour space: no palette or function is read
};

// Reads *ip (cleared first) from the image dictionary text d (its "<<" at
// d.pos): every key at the dictionary's own level. res is the /Resources
// dictionary named colour spaces are looked up in (res.p null: none). The
// caller releases *ip with ex_image_params_free.
void ex_read_image_params_in(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                             pdf_text res, ex_image_params *ip);
// The same without resources.
void ex_read_image_params(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                          ex_image_params *ip);
void ex_image_params_free(ex_image_params *ip);

#endif
