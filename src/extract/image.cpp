// image: the per-image pipeline.
//
// Algorithm: the image dictionary is read once and judged (ex_plan_image);
// DCT and JPX data are passed through as a JPEG or JPEG 2000 file (after
// the filters before them); other data run through the filter chain, the
// predictor, the conversion to grey or RGBA (with the soft mask's alpha)
// and the PNG encoder (or, when the caller wants them, the pixels as they
// are before it). Nothing is decoded for an image that cannot be
// made: see plan.h (a few bytes of a file can declare any size, and
// missing samples are filled in, so an unbounded size would let a tiny
// file exhaust the memory).
//
// One large Flate image is decoded while its PNG is deflated, on the
// encoder's threads (extract/overlap), to the same file.
//
// With the JPEG modes other than keep, a JPEG image they select is decoded
// (extract/jpeg) and its samples take the PNG path from the masks on.
//
// Format corners relied on: a soft mask does not apply to a JPEG image
// written as stored, nor to a JPEG 2000 image (there is no decoder for
// it); an image whose sample data fall short is completed with zero
// samples.
#include "extract/image.h"

#include <cstdlib>
#include <cstring>

#include "pdf/filters.h"
#include "extract/jpeg.h"
#include "extract/mask.h"
#include "extract/native.h"
#include "extract/overlap.h"
#include "extract/params.h"
#include "extract/pixels.h"
#include "png/png_encode.h"

int ex_extract_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, extracted_image *rec,
                     int encode_threads, const ex_admission &adm, ex_reason *why, int jpeg_mode,
                     int png_mode) {
  pdf_text dict;
  const uint8_t *src;
  uint64_t len;
  if (!ex_image_stream(doc, obj_num, &dict, &src, &len, why)) return 0;
  return ex_extract_data(doc, dict, src, len, true, obj_num, page, rec, encode_threads, adm, why,
                         jpeg_mode, png_mode);
}

// Data that give no file: 0, with the reason when one is wanted.
static int undecodable(ex_reason *why) {
  if (why) ex_reason_set(why, ex_skip_undecodable, "undecodable data");
  return 0;
}

// A JPEG or JPEG 2000 file as planned, also with a soft mask (there is no
// decoder for either). Bytes that do not outlive the call are copied.
static int pass_through(ex_plan *plan, const ex_image_params &ip, bool borrowed, int64_t obj_num,
                        int32_t page, extracted_image *rec, ex_reason *why) {
  uint8_t *own = plan->owned;
  plan->owned = nullptr;
  const uint64_t n = plan->file_len;
  if (!own && !borrowed) {
    own = (uint8_t *)malloc(n ? n : 1);
    if (!own) return undecodable(why);
    memcpy(own, plan->file, n);
  }
  const uint8_t *d = own ? own : plan->file;
  int made = plan->kind == ex_plan_jpx
                 ? ex_jpx_record(d, n, own, ip.width, ip.height, obj_num, page, rec)
                 : ex_jpeg_record(d, n, own, ip.width, ip.height, obj_num, page, rec);
  return made ? 1 : undecodable(why);  // not met: the plan looked at these bytes
}

// The native mode's PNG of the samples with their alpha (both taken, and
// ip): the form the listing gives, from the dictionaries, so a mask that
// turns out short or undecodable is an opaque alpha, not another form.
static int native_png(const pdfcore_doc *doc, ex_image_params &ip, int n, uint8_t *samples,
                      uint64_t dlen, uint8_t *alpha, uint64_t padded, int64_t obj_num, int32_t page,
                      extracted_image *rec, int encode_threads, ex_reason *why) {
  if (!alpha && !ip.image_mask && ex_image_has_alpha(doc, ip, n)) {
    const uint64_t count = (uint64_t)ip.width * (uint64_t)ip.height;
    alpha = (uint8_t *)malloc(count ? count : 1);
    if (alpha) memset(alpha, 255, count);
  }
  ex_native_image im;
  const bool made = ex_native_make(ip, n, samples, dlen, alpha, &im);
  free(samples);
  ex_image_params_free(&ip);
  free(alpha);
  if (made && rec->want_pixels) {  // the samples themselves, one to an element
    int channels = 0;
    uint64_t bytes = 0;
    uint8_t *px = ex_native_unpack(im, &channels, &bytes);
    ex_native_free(&im);
    if (!px) return undecodable(why);
    rec->padded = padded;
    rec->channels = channels;
    ex_record_set(rec, "pixels", obj_num, page, ip.width, ip.height, px, bytes, px);
    return 1;
  }
  size_t len = 0;
  uint8_t *file =
      made ? qk_png_encode_image(&im.png, encode_threads > 1 ? encode_threads : 1, &len) : nullptr;
  ex_native_free(&im);
  if (!file) return undecodable(why);
  rec->padded = padded;
  ex_record_set(rec, "png", obj_num, page, ip.width, ip.height, file, len, file);
  return 1;
}

// Samples of n components to the PNG record: the alpha of the image's
// masks (had as mu says), the soft mask's /Matte undone, the colour
// conversion with /Decode, the encoder. Takes samples and ip.
// The same with the alpha had already (taken) and the soft mask's dictionary.
static int alpha_to_png(const pdfcore_doc *doc, ex_image_params &ip, int n, uint8_t *samples,
                        uint64_t dlen, uint8_t *alpha, const ex_image_params &mask, uint64_t padded,
                        int64_t obj_num, int32_t page, extracted_image *rec, int encode_threads,
                        ex_reason *why, int png_mode) {
  ex_unblend_matte(ip, mask, n, samples, dlen, alpha);
  if (png_mode == ex_png_native)
    return native_png(doc, ip, n, samples, dlen, alpha, padded, obj_num, page, rec, encode_threads,
                      why);
  int channels = 0;
  uint8_t *px = ex_convert_pixels(ip, n, samples, dlen, alpha, &channels);
  free(samples);
  ex_image_params_free(&ip);
  free(alpha);
  if (!px) return undecodable(why);
  if (rec->want_pixels) {
    rec->padded = padded;
    rec->channels = channels;
    const uint64_t bytes = (uint64_t)ip.width * (uint64_t)ip.height * (uint64_t)channels;
    ex_record_set(rec, "pixels", obj_num, page, ip.width, ip.height, px, bytes, px);
    return 1;
  }
  if (encode_threads == k_ex_encode_none) {  // counted, not written
    free(px);
    rec->padded = padded;
    ex_record_set(rec, "png", obj_num, page, ip.width, ip.height, nullptr, 0, nullptr);
    return 1;
  }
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
  if (!png) return undecodable(why);
  rec->padded = padded;
  ex_record_set(rec, "png", obj_num, page, ip.width, ip.height, png, png_len, png);
  return 1;
}

static int samples_to_png(const pdfcore_doc *doc, ex_image_params &ip, int n, uint8_t *samples,
                          uint64_t dlen, uint64_t padded, int64_t obj_num, int32_t page,
                          extracted_image *rec, int encode_threads, ex_reason *why,
                          const ex_mask_use &mu, int png_mode) {
  ex_image_params mask;
  uint8_t *alpha = ex_image_alpha(doc, ip, n, samples, dlen, &mask, mu);
  return alpha_to_png(doc, ip, n, samples, dlen, alpha, mask, padded, obj_num, page, rec,
                      encode_threads, why, png_mode);
}

// The reason an image whose missing samples the budget does not allow is
// left out.
static int over_pad(ex_reason *why) {
  if (why) ex_reason_set(why, ex_skip_budget, "missing samples past the call's budget");
  return 0;
}

// A JPEG image the mode decodes, as a PNG with the page's transparency
// and decode map: 1 made, 0 left out (plan and ip released either way);
// -1, with nothing released, when the mode keeps it or its data do not
// decode (it is then written as stored).
static int jpeg_to_png(const pdfcore_doc *doc, ex_image_params &ip, ex_plan *plan, int jpeg_mode,
                       int64_t obj_num, int32_t page, extracted_image *rec, int encode_threads,
                       ex_reason *why, const ex_mask_use &mu, int png_mode) {
  const int least = ex_jpeg_decode_mode(ip, ip.cs.indexed != 0, plan->file, plan->file_len,
                                        k_ex_max_image_pixels);
  if (least == ex_jpeg_keep || least > jpeg_mode) return -1;
  int32_t w, h;
  int n;
  uint8_t *samples =
      ex_jpeg_samples(plan->file, plan->file_len, ip.filters.dct_color_transform, &w, &h, &n);
  if (!samples) return -1;
  ex_plan_free(plan);
  // The pixels are the file's: its size and 8-bit samples stand for the
  // dictionary's.
  ip.width = w;
  ip.height = h;
  ip.bpc = 8;
  // Its soft mask may be a JPEG too: decoded with it.
  ex_mask_use jmu = mu;
  jmu.jpeg = true;
  return samples_to_png(doc, ip, n, samples, (uint64_t)w * (uint64_t)h * (uint64_t)n, 0, obj_num,
                        page, rec, encode_threads, why, jmu, png_mode);
}

int ex_extract_data(const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src, uint64_t len,
                    bool borrowed, int64_t obj_num, int32_t page, extracted_image *rec,
                    int encode_threads, const ex_admission &adm, ex_reason *why, int jpeg_mode,
                    int png_mode) {
  if (why) *why = ex_reason{};
  ex_image_params ip;
  ex_read_image_params(doc, dict, ex_params_image, &ip);
  ex_plan plan = ex_plan_image(ip, src, len);
  if (plan.kind == ex_plan_jpeg && jpeg_mode != ex_jpeg_keep) {
    const int made = jpeg_to_png(doc, ip, &plan, jpeg_mode, obj_num, page, rec, encode_threads, why,
                                 {adm.masks, adm.mask_way}, png_mode);
    if (made >= 0) return made;
  }
  if (plan.kind != ex_plan_png) {
    ex_image_params_free(&ip);
    if (plan.kind == ex_plan_skip) {
      if (why) *why = plan.why;
      return 0;
    }
    int made = pass_through(&plan, ip, borrowed, obj_num, page, rec, why);
    ex_plan_free(&plan);
    return made;
  }
  ip.bpc = plan.bpc;
  const pdf_filters &fc = ip.filters;
  const ex_mask_use mu = {adm.masks, adm.mask_way};
  // One large image: decoded while its PNG is deflated (extract/overlap),
  // its alpha had first.
  uint8_t *alpha = nullptr;
  ex_image_params mask;
  bool had_alpha = false;
  const int n_dict = ex_component_count(ip, 0);
  if (png_mode != ex_png_native && !rec->want_pixels &&
      ex_overlap_fits(ip, n_dict, encode_threads)) {
    alpha = ex_image_alpha(doc, ip, n_dict, nullptr, 0, &mask, mu);
    had_alpha = true;
    uint8_t *png = nullptr;
    size_t png_len = 0;
    uint64_t padded = 0;
    const int r = ex_overlap_png(ip, n_dict, src, len, alpha, mask, encode_threads, adm.pad_allow,
                                 &png, &png_len, &padded);
    if (r != ex_overlap_declined) {
      free(alpha);
      ex_image_params_free(&ip);
      if (r == ex_overlap_over_pad) return over_pad(why);
      if (r != ex_overlap_made) return undecodable(why);
      rec->padded = padded;
      ex_record_set(rec, "png", obj_num, page, ip.width, ip.height, png, png_len, png);
      return 1;
    }
  }
  uint64_t dlen = 0;
  bool dct;
  uint8_t *samples = pdf_filters_run(fc, src, len, ex_image_chain_size(ip), &dlen, &dct);
  if (!samples) {
    free(alpha);
    ex_image_params_free(&ip);
    return undecodable(why);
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
  if (padded > adm.pad_allow) {
    free(samples);
    free(alpha);
    ex_image_params_free(&ip);
    return over_pad(why);
  }
  if (had_alpha)
    return alpha_to_png(doc, ip, n, samples, dlen, alpha, mask, padded, obj_num, page, rec,
                        encode_threads, why, png_mode);
  return samples_to_png(doc, ip, n, samples, dlen, padded, obj_num, page, rec, encode_threads, why,
                        mu, png_mode);
}
