// params: an image's dictionary, read once into the values the pipeline
// uses; a soft mask is read by the same reader.
#ifndef QUARROW_EXTRACT_PARAMS_H
#define QUARROW_EXTRACT_PARAMS_H

#include <cstdint>

#include "extract/colorspace.h"
#include "extract/filters.h"
#include "pdf/pdfcore.h"

struct ex_image_params {
  int32_t width, height;  // -1 when missing or unreadable
  int32_t bpc;            // as read; 1 for image masks
  int image_mask;
  ex_colorspace cs;
  int predictor;  // 1 when none
  int invert;     // image mask, or /Decode [1 0]
  int64_t smask;  // object number, or -1
  ex_filters filters;
};

// What a dictionary is read for.
enum ex_params_use {
  ex_params_image,      // everything
  ex_params_soft_mask,  // size, depth, predictor and filters only: a mask has no colour
};

// Reads *ip (cleared first) from the image dictionary text d. The caller
// releases it with ex_image_params_free.
void ex_read_image_params(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                          ex_image_params *ip);
void ex_image_params_free(ex_image_params *ip);

#endif
