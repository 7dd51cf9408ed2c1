// plan: whether an image can be made and how, judged once for extraction,
// the listing and the masks: a JPEG or JPEG 2000 file written as stored, a
// PNG, or left out with a reason (a code and its text).
#ifndef QUARROW_EXTRACT_PLAN_H
#define QUARROW_EXTRACT_PLAN_H

#include <cstdint>

#include "extract/params.h"

// Largest image converted: 2^28 pixels (1 GiB of RGBA, 16384 x 16384).
constexpr uint64_t k_ex_max_image_pixels = 1ull << 28;
constexpr int k_ex_reason_max = 64;  // bytes of a reason's text, NUL included

// Why an image is left out; the values are quarrow.h's QUARROW_SKIP_*.
enum ex_skip : int32_t {
  ex_skip_none = 0,
  ex_skip_jbig2,         // "JBIG2Decode is not supported"
  ex_skip_filter,        // another filter not decoded: "Crypt is not supported"
  ex_skip_bad_filter,    // "unreadable /Filter"
  ex_skip_filter_order,  // DCT, JPX or CCITT data filtered further: "DCTDecode is not the last
                         // filter"
  ex_skip_no_size,       // "no image size"
  ex_skip_too_large,     // "more than 2^28 pixels"
  ex_skip_no_stream,     // "no image stream"
  ex_skip_not_jpeg,      // "no JPEG data", "no JPEG 2000 data"
  ex_skip_undecodable,   // data or a colour space that cannot be decoded
  ex_skip_budget,        // the call's pixels from missing samples used up
  ex_skip_work,          // "work budget exceeded": the call's work, judged before any is done
};

// The one error record of an image: what the listing shows, and what a
// failed extraction hands its caller, whose text the API layer makes the
// thread's.
struct ex_reason {
  int32_t code;                // ex_skip
  char text[k_ex_reason_max];  // "" for ex_skip_none
};

// Sets *r to code and the formatted text (cut to fit).
void ex_reason_set(ex_reason *r, int32_t code, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));

enum ex_plan_kind { ex_plan_skip, ex_plan_jpeg, ex_plan_jpx, ex_plan_png };

struct ex_plan {
  int kind;       // ex_plan_kind
  ex_reason why;  // code ex_skip_none unless kind is ex_plan_skip
  int32_t bpc;    // the depth the samples are read at: 1 for CCITT fax data
  // ex_plan_jpeg and ex_plan_jpx from ex_plan_image: the file's bytes, in
  // the stored data or in owned (the filters before DCT or JPX undone).
  const uint8_t *file;
  uint64_t file_len;
  uint8_t *owned;  // null, or the heap block behind file; ex_plan_free releases it
};

// The judgement from the dictionary alone, in this order: a /Filter chain
// with a filter the library does not decode or that cannot be read; a DCT
// or JPX stage before another, or a CCITT stage before one that is not
// DCT or JPX; a final DCTDecode gives a JPEG, a final JPXDecode a JPEG 2000
// file (whatever the size); else no size, more than 2^28 pixels, or a
// colour space that cannot be read (ip read for ex_params_image) leave it
// out, and the rest is a PNG.
ex_plan ex_plan_dict(const ex_image_params &ip);
// The judgement of an image with its stored bytes src[0..len): as
// ex_plan_dict, and a JPEG or JPEG 2000 file is looked at through the
// filters before its own: left out when they fail, when JPEG data hold no
// start of image (ex_jpeg_start), or JPEG 2000 data are empty. Nothing is
// decoded for a PNG. The caller releases the plan with ex_plan_free.
ex_plan ex_plan_image(const ex_image_params &ip, const uint8_t *src, uint64_t len);
void ex_plan_free(ex_plan *p);

// The dictionary text and stored bytes of image object num; false, with
// *why (when given) "no image stream", when it is missing, has no stream or
// its stream holds no bytes (*dict is then still filled when the stream's
// dictionary can be read, else dict->p is null).
bool ex_image_stream(const pdfcore_doc *doc, int64_t num, pdf_text *dict, const uint8_t **src,
                     uint64_t *len, ex_reason *why = nullptr);

#endif
