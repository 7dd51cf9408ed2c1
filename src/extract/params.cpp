// params: the image dictionary read once.
//
// Every key is read at the image dictionary's own level, never inside a
// nested dictionary or array (a /BitsPerComponent in /DecodeParms is not
// the image's); a value that is no integer reads as -1 (so a /Width that is
// not a number leaves the image out).
//
// Format corners relied on: /ImageMask true makes the image one bit deep
// and inverted (a 0 sample paints); /Decode [1 0] inverts a grey or bilevel
// image, and every /Decode array is kept for the pixel conversion;
// the filter chain and its /DecodeParms (the predictor among them) are
// pdf/filters' to read; /SMask and a stencil /Mask are references, a colour
// key /Mask an array of integers; a soft mask has no colour space of its
// own.
#include "extract/params.h"

#include <cstdlib>
#include <cstring>

static int32_t to_i32(int64_t v) { return (v < INT32_MIN || v > INT32_MAX) ? -1 : (int32_t)v; }

void ex_read_image_params_in(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                             pdf_text res, ex_image_params *ip) {
  memset(ip, 0, sizeof *ip);
  enum { width, height, bpc, image_mask, colour_space, decode, smask, mask, matte, keys };
  static constexpr const char *k_keys[keys] = {"Width",     "Height",     "BitsPerComponent",
                                               "ImageMask", "ColorSpace", "Decode",
                                               "SMask",     "Mask",       "Matte"};
  int64_t at[keys];
  pdf_dict_get_many(d, k_keys, keys, at);
  auto int_at = [&](int k, int64_t dflt) {
    int64_t q = at[k];
    return q < 0 ? dflt : pdf_parse_int_at(d.p, d.end, &q);
  };
  ip->width = to_i32(int_at(width, -1));
  ip->height = to_i32(int_at(height, -1));
  ip->bpc = to_i32(int_at(bpc, 8));
  ip->filters = pdf_filters_of(doc, d);
  int64_t v;
  ip->smask = -1;
  ip->mask = -1;
  if (use == ex_params_soft_mask) {
    // A soft mask's /Decode maps its samples to alpha.
    v = at[decode];
    int n = v >= 0 ? pdf_read_numbers(doc, {d.p, v, d.end}, ip->decode, 2) : 0;
    ip->decode_count = n == 2 ? 2 : 0;
    // The colour its image's colours were pre-blended with.
    v = at[matte];
    n = v >= 0 ? pdf_read_numbers(doc, {d.p, v, d.end}, ip->matte, k_ex_cs_max_comps) : 0;
    ip->matte_count = n > 0 ? n : 0;
    return;
  }
  v = at[image_mask];
  if (v >= 0 && pdf_text_is(d, v, "true")) {
    ip->image_mask = 1;
    ip->bpc = 1;
  }
  v = at[colour_space];
  if (v >= 0 && use == ex_params_image) ex_read_colorspace_in(doc, {d.p, v, d.end}, res, &ip->cs);
  ip->invert = ip->image_mask;
  v = at[decode];
  if (v >= 0 && v < d.end && d.p[v] == '[') {
    int64_t q = v + 1;
    double first, second;
    // [1 0] inverts; on an image mask it makes the 1 samples paint.
    if (pdf_read_number(d.p, d.end, &q, &first) && pdf_read_number(d.p, d.end, &q, &second) &&
        first == 1 && second == 0)
      ip->invert = !ip->image_mask;
    int n = pdf_read_numbers(doc, {d.p, v, d.end}, ip->decode, k_ex_max_decode);
    ip->decode_count = n > 0 && n % 2 == 0 ? n : 0;
  }
  v = at[smask];
  if (v >= 0 && v < d.end && pdf_is_digit(d.p[v])) ip->smask = pdf_parse_int_at(d.p, d.end, &v);
  v = at[mask];
  if (v >= 0 && v < d.end) {
    int64_t q = v;
    int64_t num = pdf_read_ref(d, &q);
    pdf_text a;
    if (num >= 0 && pdf_obj_find(&doc->objs, num) &&
        pdf_obj_find(&doc->objs, num)->has_stream == 1) {
      ip->mask = num;
    } else if (pdf_resolve(doc, {d.p, v, d.end}, &a) && a.p[a.pos] == '[') {
      float k[k_ex_max_decode];
      int n = pdf_read_numbers(doc, a, k, k_ex_max_decode);
      if (n > 0 && n % 2 == 0) {
        ip->key_count = n;
        for (int i = 0; i < n; i++)
          ip->key[i] = k[i] < -1 ? -1 : k[i] > 65536 ? 65536 : (int32_t)k[i];
      }
    }
  }
}

void ex_read_image_params(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                          ex_image_params *ip) {
  ex_read_image_params_in(doc, d, use, {nullptr, 0, 0}, ip);
}

void ex_image_params_free(ex_image_params *ip) { ex_colorspace_free(&ip->cs); }
