// params: the image dictionary read once.
//
// Every key is found by name anywhere in the dictionary text, the first
// occurrence winning; a value that is no integer reads as -1 (so a /Width
// that is not a number leaves the image out).
//
// Format corners relied on: /ImageMask true makes the image one bit deep
// and inverted (a 0 sample paints); /Decode [1 0] inverts a grey or bilevel
// image (only its first two numbers are looked at, as 0, 1 or other);
// /Predictor is read wherever it stands (in /DecodeParms); /SMask is a
// reference; a soft mask has no colour space of its own.
#include "extract/params.h"

#include <cstdlib>
#include <cstring>

static int32_t to_i32(int64_t v) { return (v < INT32_MIN || v > INT32_MAX) ? -1 : (int32_t)v; }

// Integer value of the first key /name, or dflt when the key is missing.
static int64_t key_int(const pdf_text &d, const char *name, int64_t dflt) {
  return pdf_dict_int(d, name, INT64_MIN, dflt);
}

void ex_read_image_params(const pdfcore_doc *doc, const pdf_text &d, ex_params_use use,
                          ex_image_params *ip) {
  memset(ip, 0, sizeof *ip);
  ip->width = to_i32(key_int(d, "Width", -1));
  ip->height = to_i32(key_int(d, "Height", -1));
  ip->bpc = to_i32(key_int(d, "BitsPerComponent", 8));
  ip->filters = ex_filters_of(doc, d);
  int64_t pred = key_int(d, "Predictor", 1);
  ip->predictor = pred < 1 || pred > INT32_MAX ? 1 : (int)pred;
  ip->smask = -1;
  if (use == ex_params_soft_mask) return;
  int64_t v = pdf_key_value(d, "ImageMask");
  if (v >= 0 && pdf_text_is(d, v, "true")) {
    ip->image_mask = 1;
    ip->bpc = 1;
  }
  v = pdf_key_value(d, "ColorSpace");
  if (v >= 0) ex_read_colorspace(doc, {d.p, v, d.end}, true, &ip->cs);
  ip->invert = ip->image_mask;
  v = pdf_key_value(d, "Decode");
  if (v >= 0 && v < d.end && d.p[v] == '[') {
    int64_t q = v + 1;
    int first = pdf_read_real_class(d, &q);
    int second = pdf_read_real_class(d, &q);
    if (first == 1 && second == 0) ip->invert = 1;
  }
  v = pdf_key_value(d, "SMask");
  if (v >= 0 && v < d.end && pdf_is_digit(d.p[v])) ip->smask = pdf_parse_int_at(d.p, d.end, &v);
}

void ex_image_params_free(ex_image_params *ip) {
  free(ip->cs.palette);
  ip->cs.palette = nullptr;
}
