// image: the per-image pipeline.
//
// Algorithm: the image dictionary is read once; data ending in DCTDecode
// or JPXDecode are passed through as a JPEG or JPEG 2000 file (after the
// filters before it); other
// data run through the filter chain, the predictor, the conversion to grey
// or RGBA (with the soft mask's alpha) and the PNG encoder. Nothing is
// decoded for an image that cannot be made: no size, more than 2^28 pixels
// (a few bytes of a file can declare any size, and missing samples are
// filled in, so an unbounded size would let a tiny file exhaust the
// memory), or a filter the library does not decode.
//
// Format corners relied on: a soft mask does not apply to a JPEG or JPEG
// 2000 image (there is no decoder to combine them); an image whose sample
// data fall short is completed with zero samples; CCITT fax data are 1-bit
// samples.
#include "extract/image.h"

#include <cstdlib>
#include <cstring>

#include "pdf/filters.h"
#include "extract/jpeg.h"
#include "extract/mask.h"
#include "extract/params.h"
#include "extract/pixels.h"
#include "png/png_encode.h"

static constexpr uint64_t k_pad_budget_min = 1ull << 28;  // pixels
static constexpr uint64_t k_pad_budget_factor = 64;       // pixels per byte of file

uint64_t ex_pad_budget(const pdfcore_doc *doc) {
  uint64_t scaled = (uint64_t)doc->size * k_pad_budget_factor;
  return scaled > k_pad_budget_min ? scaled : k_pad_budget_min;
}

int ex_extract_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, extracted_image *rec,
                     int encode_threads, uint64_t pad_limit) {
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, obj_num);
  if (!o || o->has_stream != 1) return 0;
  pdf_text dict;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &dict)) return 0;
  const uint8_t *src;
  uint64_t len;
  if (!pdf_stream_bytes(doc->data, doc->size, o, &src, &len)) return 0;
  return ex_extract_data(doc, dict, src, len, true, obj_num, page, rec, encode_threads, pad_limit);
}

int ex_extract_data(const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src, uint64_t len,
                    bool borrowed, int64_t obj_num, int32_t page, extracted_image *rec,
                    int encode_threads, uint64_t pad_limit) {
  ex_image_params ip;
  ex_read_image_params(doc, dict, ex_params_image, &ip);
  if (ip.filters.bad) {
    ex_image_params_free(&ip);  // undecodable filters are left out
    return 0;
  }

  const pdf_filters &fc = ip.filters;
  int last = fc.count > 0 ? fc.f[fc.count - 1] : -1;
  if (last == pdf_filter_dct || last == pdf_filter_jpx) {
    // JPEG and JPEG 2000 pass-through, also with a soft mask (there is no
    // decoder for either). Bytes that do not outlive the call are copied.
    ex_image_params_free(&ip);
    uint8_t *own = nullptr;
    uint64_t n = len;
    if (fc.count > 1) {
      bool dct;
      own = pdf_filters_run(fc, src, len, {ip.width, ip.height, ip.bpc, 0, 0}, &n, &dct);
      if (!own) return 0;
    } else if (!borrowed) {
      own = (uint8_t *)malloc(len ? len : 1);
      if (!own) return 0;
      memcpy(own, src, len);
    }
    const uint8_t *d = own ? own : src;
    if (last == pdf_filter_jpx)
      return ex_jpx_record(d, n, own, ip.width, ip.height, obj_num, page, rec);
    return ex_jpeg_record(d, n, own, ip.width, ip.height, obj_num, page, rec);
  }
  if (last == pdf_filter_ccitt) ip.bpc = 1;  // fax rows are 1-bit samples whatever is declared

  // No pixels to make: rejected before any decoding (also a colour space
  // that cannot be read, such as a hostile tint transform).
  if (ip.cs.bad || ip.width <= 0 || ip.height <= 0 ||
      (uint64_t)ip.width * (uint64_t)ip.height > k_ex_max_image_pixels) {
    ex_image_params_free(&ip);
    return 0;
  }
  uint64_t dlen = 0;
  bool dct;
  uint8_t *samples =
      pdf_filters_run(fc, src, len, {ip.width, ip.height, ip.bpc, 0, 0}, &dlen, &dct);
  if (!samples) {
    ex_image_params_free(&ip);
    return 0;
  }
  int n = ex_component_count(ip, dlen);
  dlen = ex_undo_image_predictor(ip, n, samples, dlen);
  // Rows the samples do not reach are filled in; their pixels count
  // against the call's budget.
  uint64_t row = ex_packed_row((uint64_t)n, ip.width, ex_layout_bpc(ip.bpc));
  uint64_t rows_there = row ? dlen / row : 0;
  uint64_t padded = rows_there >= (uint64_t)ip.height
                        ? 0
                        : ((uint64_t)ip.height - rows_there) * (uint64_t)ip.width;
  if (padded > pad_limit) {
    free(samples);
    ex_image_params_free(&ip);
    return 0;
  }
  ex_image_params mask;
  uint8_t *alpha = ex_image_alpha(doc, ip, n, samples, dlen, &mask);
  ex_unblend_matte(ip, mask, n, samples, dlen, alpha);
  int channels = 0;
  uint8_t *px = ex_convert_pixels(ip, n, samples, dlen, alpha, &channels);
  free(samples);
  ex_image_params_free(&ip);
  free(alpha);
  if (!px) return 0;
  size_t png_len = 0;
  uint8_t *png;
  if (encode_threads > 1)
    png = channels == 1
              ? qk_png_encode_gray_threads(ip.width, ip.height, px, encode_threads, &png_len)
              : qk_png_encode_threads(ip.width, ip.height, px, encode_threads, &png_len);
  else
    png = channels == 1 ? qk_png_encode_gray(ip.width, ip.height, px, &png_len)
                        : qk_png_encode(ip.width, ip.height, px, &png_len);
  free(px);
  if (!png) return 0;
  rec->padded = padded;
  ex_record_set(rec, "png", obj_num, page, ip.width, ip.height, png, png_len, png);
  return 1;
}
