// image: one image (an XObject, or an inline image's dictionary and data)
// through the whole pipeline, to a record holding its JPEG, JPEG 2000 or
// PNG file.
#ifndef QUARROW_EXTRACT_IMAGE_H
#define QUARROW_EXTRACT_IMAGE_H

#include <cstdint>

#include "extract/budget.h"
#include "extract/image_list.h"
#include "extract/plan.h"
#include "pdf/pdfcore.h"

// Turns image XObject obj_num into *rec (zeroed by the caller), page being
// its 1-based page: 1 filled, 0 left out, *why (when given) saying why: no
// stream, what ex_plan_image leaves out, data that cannot be decoded (no
// memory included), or the pad limit.
// encode_threads above 1 lets the PNG encoder use that many threads for one
// large image (the same bytes); k_ex_encode_none makes a PNG's record
// without its file (data null, size 0): whether the image comes out is
// known once its pixels are made, and counting needs no more. adm is what
// the call's budget admitted the image with: an image that would make more
// than adm.pad_allow pixels from sample data that are not there is left out
// before its pixels are made, and its mask is had as adm says (the
// default: no limit, mask decoded).
constexpr int k_ex_encode_none = -1;  // encode_threads: judge and decode, encode nothing

// jpeg_mode (ex_jpeg_mode) says which JPEG images are decoded into a PNG
// (one whose data do not decode is written as stored). png_mode
// (ex_png_mode) says how a PNG is written: 8-bit grey or RGBA, or in the
// image's own form (native.h).
int ex_extract_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, extracted_image *rec,
                     int encode_threads = 1, const ex_admission &adm = {}, ex_reason *why = nullptr,
                     int jpeg_mode = 0, int png_mode = 0);
// The same pipeline on an image dictionary text and its stored data bytes
// (for an XObject its object; for an inline image the normalised dictionary
// and the data range): references inside dict are read in doc. borrowed
// says the bytes live as long as the document, so that a pass-through
// record may point into them; else they are copied. obj_num (0 for an
// inline image) and page go into the record.
int ex_extract_data(const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src, uint64_t len,
                    bool borrowed, int64_t obj_num, int32_t page, extracted_image *rec,
                    int encode_threads = 1, const ex_admission &adm = {}, ex_reason *why = nullptr,
                    int jpeg_mode = 0, int png_mode = 0);

#endif
