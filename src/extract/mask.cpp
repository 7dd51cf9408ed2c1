// mask: /SMask and /Mask to alpha.
//
// Algorithm: a stencil mask is decoded as any image (its own filter chain
// and predictor), read one bit a sample, and sampled at the nearest pixel
// of the image's grid; a colour key compares the raw samples with the
// ranges. The soft mask's own reader lives with the pixel conversion.
//
// Format corners relied on: a stencil mask is 1 bit deep whatever it
// declares; its /Decode [1 0] swaps which samples mask; with the default
// [0 1] a sample 1 masks the image out. A colour key's ranges hold raw
// sample values, so /Decode does not move them.
#include "extract/mask.h"

#include <cstdlib>

#include "extract/image.h"
#include "extract/pixels.h"

uint8_t *ex_stencil_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h) {
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, num);
  const uint8_t *src;
  uint64_t len;
  pdf_text dt;
  if (w <= 0 || h <= 0 || !pdf_stream_bytes(doc->data, doc->size, o, &src, &len) ||
      !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &dt))
    return nullptr;
  ex_image_params mp;
  ex_read_image_params(doc, dt, ex_params_image, &mp);
  const int32_t mw = mp.width, mh = mp.height;
  // A sample 1 masks out, or 0 under /Decode [1 0].
  const unsigned out = mp.decode_count >= 2 && mp.decode[0] > mp.decode[1] ? 0 : 1;
  ex_image_params_free(&mp);
  if (mw <= 0 || mh <= 0 || (uint64_t)mw * (uint64_t)mh > k_ex_max_image_pixels) return nullptr;
  mp.bpc = 1;
  uint64_t n = 0;
  bool dct = false;
  uint8_t *m = ex_filters_run(mp.filters, src, len, mw, mh, 1, &n, &dct);
  if (!m) return nullptr;
  if (dct) {
    free(m);
    return nullptr;
  }
  n = ex_undo_image_predictor(mp, 1, m, n);
  uint8_t *a = (uint8_t *)malloc((uint64_t)w * (uint64_t)h);
  if (a) {
    const uint64_t row = ex_packed_row(1, mw, 1);
    for (uint64_t y = 0, i = 0; y < (uint64_t)h; y++) {
      const uint64_t my = y * (uint64_t)mh / (uint64_t)h;
      for (uint64_t x = 0; x < (uint64_t)w; x++, i++) {
        const uint64_t mx = x * (uint64_t)mw / (uint64_t)w;
        a[i] = ex_sample_value(m, n, my * row, mx, 1) == out ? 0 : 255;
      }
    }
  }
  free(m);
  return a;
}

uint8_t *ex_colour_key_alpha(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len) {
  if (n < 1 || ip.key_count < 2 * n || ip.width <= 0 || ip.height <= 0) return nullptr;
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const int lb = ex_layout_bpc(ip.bpc);
  const uint64_t row = ex_packed_row((uint64_t)n, ip.width, lb);
  uint8_t *a = (uint8_t *)malloc(w * h);
  if (!a) return nullptr;
  for (uint64_t y = 0, i = 0; y < h; y++) {
    for (uint64_t x = 0; x < w; x++, i++) {
      bool in = true;
      for (int c = 0; in && c < n; c++) {
        const int64_t v = ex_sample_value(d, len, y * row, x * (uint64_t)n + (uint64_t)c, lb);
        in = v >= ip.key[2 * c] && v <= ip.key[2 * c + 1];
      }
      a[i] = in ? 0 : 255;
    }
  }
  return a;
}

uint8_t *ex_image_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n, const uint8_t *d,
                        uint64_t len) {
  if (ip.smask > 0) return ex_soft_mask_alpha(doc, ip.smask, ip.width, ip.height);
  if (ip.image_mask) return nullptr;
  if (ip.mask > 0) return ex_stencil_alpha(doc, ip.mask, ip.width, ip.height);
  if (ip.key_count > 0) return ex_colour_key_alpha(ip, n, d, len);
  return nullptr;
}
