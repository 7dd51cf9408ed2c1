// extract: the extraction layer's umbrella for the API: image records and
// lists, and the discovery that fills them.
//   image_list.h  records, lists and sinks
//   discover.h    pages, XObjects and Forms walked for their images
//   image.h       one image through the pipeline
//   params.h      the image dictionary read once
//   filters.h     filter chain and predictors
//   colorspace.h  colour spaces and palettes
//   pixels.h      samples to grey or RGBA, soft masks
//   jpeg.h        JPEG pass-through and the JPEG modes
// Nothing here holds writable static state: calls on several threads may
// run at once.
#ifndef QUARROW_EXTRACT_H
#define QUARROW_EXTRACT_H

#include "extract/collect.h"
#include "extract/discover.h"
#include "extract/image.h"
#include "extract/image_list.h"

#endif
