// plan: the judgement of an image before any sample is decoded.
//
// Algorithm: the filter chain comes first, since nothing can be made of
// data the library cannot unpack; then the last filter says the kind (DCT
// and JPX data are files of their own, passed through whatever the
// dictionary's size); then a PNG needs a size within bounds and a colour
// space that can be read. With the stored bytes, a JPEG or JPEG 2000 file
// is looked at as extraction will write it, so that the listing says what
// extraction does; decoding a PNG's samples is left to extraction (a
// listing that decoded every image would cost what extraction does).
//
// Format corners relied on: DCT and JPX data end a chain (nothing decodes
// a JPEG further); CCITT fax and JBIG2 data are 1-bit samples whatever the
// dictionary declares, and only JPEG or JPEG 2000 data may follow them; a
// JPEG file starts at its first FF D8 (bytes before it are dropped).
#include "extract/plan.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "extract/jpeg.h"
#include "pdf/filters.h"

void ex_reason_set(ex_reason *r, int32_t code, const char *fmt, ...) {
  r->code = code;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(r->text, sizeof r->text, fmt, ap);
  va_end(ap);
}

static ex_plan skipped(ex_plan p) {
  ex_plan_free(&p);
  p.kind = ex_plan_skip;
  return p;
}

// The first stage that another stage follows although it must end the
// chain (DCT, JPX), or end the decoded part of it (CCITT); -1 when none.
static int misplaced_stage(const pdf_filters &fc) {
  const int last = pdf_filters_last(fc);
  const int decoded = last == pdf_filter_dct || last == pdf_filter_jpx ? fc.count - 1 : fc.count;
  for (int i = 0; i < decoded; i++)
    if (fc.f[i] == pdf_filter_dct || fc.f[i] == pdf_filter_jpx ||
        ((fc.f[i] == pdf_filter_ccitt || fc.f[i] == pdf_filter_jbig2) && i != decoded - 1))
      return i;
  return -1;
}

ex_plan ex_plan_dict(const ex_image_params &ip) {
  ex_plan p = {};
  p.bpc = ip.bpc;
  const pdf_filters &fc = ip.filters;
  if (fc.bad) {
    if (!fc.unsupported[0])
      ex_reason_set(&p.why, ex_skip_bad_filter, "unreadable /Filter");
    else
      ex_reason_set(&p.why,
                    fc.unsupported_kind == pdf_filter_jbig2 ? ex_skip_jbig2 : ex_skip_filter,
                    "%s is not supported", fc.unsupported);
    return skipped(p);
  }
  const int at = misplaced_stage(fc);
  if (at >= 0) {
    ex_reason_set(&p.why, ex_skip_filter_order, "%s is not the last filter",
                  k_pdf_filter_names[fc.f[at]].full);
    return skipped(p);
  }
  const int last = pdf_filters_last(fc);
  if (last == pdf_filter_dct || last == pdf_filter_jpx) {
    p.kind = last == pdf_filter_dct ? ex_plan_jpeg : ex_plan_jpx;
    return p;
  }
  if (ip.width <= 0 || ip.height <= 0) {
    ex_reason_set(&p.why, ex_skip_no_size, "no image size");
    return skipped(p);
  }
  if ((uint64_t)ip.width * (uint64_t)ip.height > k_ex_max_image_pixels) {
    ex_reason_set(&p.why, ex_skip_too_large, "more than 2^28 pixels");
    return skipped(p);
  }
  if (ip.cs.bad) {  // such as a hostile tint transform
    ex_reason_set(&p.why, ex_skip_undecodable, "unreadable /ColorSpace");
    return skipped(p);
  }
  if (last == pdf_filter_ccitt || last == pdf_filter_jbig2) p.bpc = 1;
  p.kind = ex_plan_png;
  return p;
}

ex_plan ex_plan_image(const ex_image_params &ip, const uint8_t *src, uint64_t len) {
  ex_plan p = ex_plan_dict(ip);
  if (p.kind != ex_plan_jpeg && p.kind != ex_plan_jpx) return p;
  p.file = src;
  p.file_len = len;
  if (ip.filters.count > 1) {
    bool dct;
    p.owned = pdf_filters_run(ip.filters, src, len, {ip.width, ip.height, ip.bpc, 0, 0, 0},
                              &p.file_len, &dct);
    if (!p.owned) {
      ex_reason_set(&p.why, ex_skip_undecodable, "undecodable data");
      return skipped(p);
    }
    p.file = p.owned;
  }
  const bool jpeg = p.kind == ex_plan_jpeg;
  if (jpeg ? ex_jpeg_start(p.file, p.file_len) < 0 : p.file_len == 0) {
    ex_reason_set(&p.why, ex_skip_not_jpeg, jpeg ? "no JPEG data" : "no JPEG 2000 data");
    return skipped(p);
  }
  return p;
}

void ex_plan_free(ex_plan *p) {
  free(p->owned);
  p->owned = nullptr;
  p->file = nullptr;
  p->file_len = 0;
}

bool ex_image_stream(const pdfcore_doc *doc, int64_t num, pdf_text *dict, const uint8_t **src,
                     uint64_t *len, ex_reason *why) {
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
  if (!o || o->has_stream != 1 || !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, dict))
    dict->p = nullptr;
  else if (pdf_stream_bytes(doc->data, doc->size, o, src, len))
    return true;
  if (why) ex_reason_set(why, ex_skip_no_stream, "no image stream");
  return false;
}
