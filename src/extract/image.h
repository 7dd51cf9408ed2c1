// image: one image XObject through the whole pipeline, to a record holding
// its JPEG or PNG file.
#ifndef QUARROW_EXTRACT_IMAGE_H
#define QUARROW_EXTRACT_IMAGE_H

#include <cstdint>

#include "extract/image_list.h"
#include "pdf/pdfcore.h"

// Largest image converted: 2^28 pixels (1 GiB of RGBA, 16384 x 16384).
constexpr uint64_t k_ex_max_image_pixels = 1ull << 28;

// Turns image XObject obj_num into *rec (zeroed by the caller), page being
// its 1-based page: 1 filled, 0 left out (no stream, undecodable filters,
// no size, too large, corrupt data, no memory).
int ex_extract_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, extracted_image *rec);

#endif
