// budget: one call's allowance of work, and each image's admission.
//
// Algorithm: every kind of work has an allowance from the file's size
// (k_ex_work_rules). An image's costs are bounds from what its dictionary
// declares: the padding its stored bytes cannot fill even at their filters'
// densest (pdf_filters_max_out), the evaluations of its tint transform
// (a one-input function once per sample value at 16 bits or less, and
// through the distinct-colour cache when the image cannot hold more colours
// than it keeps; else once a pixel; a palette over a tint space once an
// entry) times the function's cost, and its soft or stencil mask's pixels
// each time the mask is decoded (for its first image, and once more to be
// kept for the rest). A JPEG image that a JPEG mode decodes costs its
// mask, and the pixels of its frame that its file cannot code
// (k_ex_jpeg_px_per_byte) as padding; its soft mask may be a JPEG file
// too, whose frame (read once a call) gives the pixels decoded, whatever
// the dictionary says, and its padding alike each time it is decoded.
// An image is admitted when every cost fits what is left, and then
// charged; the decision depends on nothing a worker does, so any thread
// count makes it alike.
//
// Format corners relied on: CCITT fax rows are laid out to the image's
// height (nothing to pad); an image mask is one component of one bit.
#include "extract/budget.h"

#include <cstring>

#include "codec/jpeg.h"
#include "extract/function.h"
#include "extract/jpeg.h"
#include "extract/params.h"
#include "extract/pixels.h"
#include "extract/plan.h"
#include "pdf/dict.h"

static constexpr uint64_t k_masks_first = 16;  // first slots of the set of masks met

uint64_t ex_work_allowance(const pdfcore_doc *doc, int kind) {
  const ex_work_rule &r = k_ex_work_rules[kind];
  const uint64_t size = doc->size > 0 ? (uint64_t)doc->size : 0;
  if (size > UINT64_MAX / r.per_byte) return UINT64_MAX;
  const uint64_t scaled = size * r.per_byte;
  return scaled > r.floor ? scaled : r.floor;
}

void ex_budget_init(ex_budget *b, const pdfcore_doc *doc, int jpeg_mode) {
  for (int k = 0; k < ex_work_kinds; k++) b->left[k] = ex_work_allowance(doc, k);
  b->masks = {};
  b->kept_bytes = 0;
  b->jpeg_mode = jpeg_mode;
  b->jpeg_sizes = {};
  pdf_map_alloc(&b->masks, k_masks_first);  // a failure leaves it empty: it grows on use
}

void ex_budget_free(ex_budget *b) {
  pdf_map_free(&b->masks);
  pdf_map_free(&b->jpeg_sizes);
}

static int map_copy(pdf_map *dst, const pdf_map *src) {
  *dst = {};
  if (src->cap == 0) return 0;  // empty, grown on use
  if (pdf_map_alloc(dst, src->cap) != 0) return -1;
  for (uint64_t i = 0; i < src->cap; i++)
    if (src->keys[i] != k_pdf_map_empty) pdf_map_insert(dst, src->keys[i], src->v1[i], src->v2[i]);
  return 0;
}

int ex_budget_copy(ex_budget *dst, const ex_budget *src, int jpeg_mode) {
  memcpy(dst->left, src->left, sizeof dst->left);
  dst->kept_bytes = src->kept_bytes;
  dst->jpeg_mode = jpeg_mode;
  if (map_copy(&dst->masks, &src->masks) == 0 && map_copy(&dst->jpeg_sizes, &src->jpeg_sizes) == 0)
    return 0;
  ex_budget_free(dst);
  dst->masks = {};
  dst->jpeg_sizes = {};
  return -1;
}

static uint64_t mul_sat(uint64_t a, uint64_t b) {
  uint64_t r;
  return __builtin_mul_overflow(a, b, &r) ? UINT64_MAX : r;
}

// Pixels of the image (of n components) the stored bytes cannot reach,
// whatever they hold.
static uint64_t sure_padding(const ex_image_params &ip, int n, int32_t bpc, uint64_t len) {
  const uint64_t most = pdf_filters_max_out(ip.filters, len);
  const uint64_t row = ex_packed_row((uint64_t)n, ip.width, ex_layout_bpc(bpc));
  if (most == UINT64_MAX || row == 0) return 0;
  const uint64_t rows = most / row;
  return rows >= (uint64_t)ip.height ? 0 : ((uint64_t)ip.height - rows) * (uint64_t)ip.width;
}

// Evaluations of the tint transform of cs times its cost.
static uint64_t function_work(const ex_image_params &ip, const ex_colorspace &cs, int32_t bpc) {
  const ex_tint *t = cs.kind == ex_cs_tint ? cs.tint : nullptr;
  if (!t || t->special != ex_tint_function || ip.image_mask) return 0;
  const uint64_t px = (uint64_t)ip.width * (uint64_t)ip.height;
  const int n = cs.ncomp > 0 ? cs.ncomp : 1;
  const int lb = ex_layout_bpc(bpc);
  const uint64_t bits = (uint64_t)lb * (uint64_t)n;
  uint64_t evals = px;
  if (n == 1 && lb <= 8)
    evals = 256;  // the 256-entry table
  else if (bits <= 16 && ((uint64_t)1 << bits) <= k_ex_colour_cache)
    evals = px < ((uint64_t)1 << bits) ? px : (uint64_t)1 << bits;
  return mul_sat(evals, fn_cost(&t->fn.fn));
}

static bool is_tint_family(const pdfcore_doc *doc, const pdf_text &t, int *comps) {
  char family[16];
  const int c = ex_cs_family(doc, t, family, sizeof family);
  if (comps) *comps = c > 0 ? c : 1;
  return !strcmp(family, "Separation") || !strcmp(family, "DeviceN");
}

// The palette of an Indexed space over a Separation or DeviceN base is made
// through the base's function once an entry, each time an image's
// dictionary is read: those evaluations times the function's cost.
static uint64_t palette_work(const pdfcore_doc *doc, const pdf_text &at) {
  pdf_text a;
  int64_t it, e, base_at, hival_at;
  if (!pdf_resolve(doc, at, &a) || a.p[a.pos] != '[') return 0;
  it = a.pos;
  if (!pdf_array_next(a, &it, &e) || !pdf_array_next(a, &it, &base_at) ||
      !pdf_array_next(a, &it, &hival_at) || !is_tint_family(doc, {a.p, base_at, a.end}, nullptr))
    return 0;
  const int64_t hival = pdf_parse_int_at(a.p, a.end, &hival_at);
  const uint64_t entries = hival < 0 ? 0 : hival >= 255 ? 256 : (uint64_t)hival + 1;
  ex_colorspace base = {};
  ex_read_colorspace(doc, {a.p, base_at, a.end}, true, &base);
  const ex_tint *t = base.kind == ex_cs_tint ? base.tint : nullptr;
  const uint64_t work =
      t && t->special == ex_tint_function ? mul_sat(entries, fn_cost(&t->fn.fn)) : 0;
  ex_colorspace_free(&base);
  return work;
}

// The frame's pixels past what file_len bytes of a JPEG file can code.
static uint64_t frame_padding(uint64_t px, uint64_t file_len) {
  const uint64_t coded = mul_sat(file_len, k_ex_jpeg_px_per_byte);
  return px > coded ? px - coded : 0;
}

// The pixels of the JPEG file in soft mask mp's stored bytes src[0..len)
// (the filters before DCT undone, as the decoding does) and their padding,
// by its frame; false when its headers do not read.
static bool jpeg_mask_size(const ex_image_params &mp, const uint8_t *src, uint64_t len,
                           uint64_t *px, uint64_t *pad) {
  ex_plan p = ex_plan_image(mp, src, len);
  codec_jpeg_info info;
  const bool ok =
      p.kind == ex_plan_jpeg &&
      codec_jpeg_read_info(p.file, (size_t)p.file_len, mp.filters.dct_color_transform, &info) == 0;
  const uint64_t file_len = p.file_len;
  ex_plan_free(&p);
  if (!ok) return false;
  *px = (uint64_t)info.width * (uint64_t)info.height;
  *pad = frame_padding(*px, file_len);
  return true;
}

uint64_t ex_budget_jpeg_pad(const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                            uint64_t len, int jpeg_mode) {
  if (jpeg_mode == ex_jpeg_keep || !src) return 0;
  ex_image_params ip;
  ex_read_image_params(doc, dict, ex_params_describe, &ip);
  char family[16] = "";
  const int64_t at = pdf_dict_get(dict, "ColorSpace");
  if (at >= 0) ex_cs_family(doc, {dict.p, at, dict.end}, family, sizeof family);
  ex_plan p = ex_plan_image(ip, src, len);
  uint64_t pad = 0;
  codec_jpeg_info info;
  if (p.kind == ex_plan_jpeg) {
    const int least = ex_jpeg_decode_mode(ip, !strcmp(family, "Indexed"), p.file, p.file_len,
                                          k_ex_max_image_pixels);
    if (least != ex_jpeg_keep && least <= jpeg_mode &&
        codec_jpeg_read_info(p.file, (size_t)p.file_len, -1, &info) == 0) {
      pad = frame_padding((uint64_t)info.width * (uint64_t)info.height, p.file_len);
    }
  }
  ex_plan_free(&p);
  ex_image_params_free(&ip);
  return pad;
}

// The same from the call's record of the file, read the first time; the
// bytes of its samples are its pixels (one 8-bit grey sample each, as a
// mask is kept).
static bool jpeg_mask_size_once(ex_budget *b, int64_t key, const ex_image_params &mp,
                                const uint8_t *src, uint64_t len, uint64_t *px, uint64_t *bytes,
                                uint64_t *pad) {
  const int64_t s = pdf_map_find(&b->jpeg_sizes, key);
  if (s >= 0) {
    *px = *bytes = (uint64_t)b->jpeg_sizes.v1[s];
    *pad = (uint64_t)b->jpeg_sizes.v2[s];
    return b->jpeg_sizes.v1[s] >= 0;
  }
  const bool ok = jpeg_mask_size(mp, src, len, px, pad);
  *bytes = *px;
  pdf_map_put(&b->jpeg_sizes, key, ok ? (int64_t)*px : -1, ok ? (int64_t)*pad : 0);
  return ok;
}

// The pixels of mask object num decoded, the bytes of its samples and the
// padding of a JPEG file's frame, or false when its samples would not be
// decoded (as mask.cpp judges it: with jpeg, a soft mask of DCT data is
// decoded too).
static bool mask_size(ex_budget *b, const pdfcore_doc *doc, int64_t num, bool stencil, bool jpeg,
                      uint64_t *px, uint64_t *bytes, uint64_t *pad) {
  pdf_text d;
  const uint8_t *src;
  uint64_t len;
  if (!ex_image_stream(doc, num, &d, &src, &len)) return false;
  ex_image_params mp;
  ex_read_image_params(doc, d, stencil ? ex_params_describe : ex_params_soft_mask, &mp);
  const ex_plan p = ex_plan_dict(mp);
  ex_image_params_free(&mp);
  if (jpeg && !stencil && p.kind == ex_plan_jpeg)
    return jpeg_mask_size_once(b, ex_budget_jpeg_key(num), mp, src, len, px, bytes, pad);
  if (p.kind != ex_plan_png) return false;
  *px = (uint64_t)mp.width * (uint64_t)mp.height;
  *bytes = ex_packed_row(1, mp.width, ex_layout_bpc(stencil ? 1 : p.bpc)) * (uint64_t)mp.height;
  return true;
}

void ex_budget_bill(ex_budget *b, const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                    uint64_t len, ex_bill *bill) {
  *bill = ex_bill{};
  // The dictionary without its colour space (no profile or palette is
  // decoded on the calling thread), then the space of a Separation or
  // DeviceN image alone, for its function.
  ex_image_params ip;
  ex_read_image_params(doc, dict, ex_params_describe, &ip);
  const ex_plan plan = ex_plan_dict(ip);
  // A JPEG image a JPEG mode decodes: its mask alone is work here.
  const bool jpeg = plan.kind == ex_plan_jpeg && b->jpeg_mode != ex_jpeg_keep;
  if (plan.kind != ex_plan_png && !jpeg) {
    ex_image_params_free(&ip);
    bill->free = true;
    return;
  }
  int n = 1;
  ex_colorspace cs = {};
  uint64_t palette = 0;
  const int64_t at = ip.image_mask || jpeg ? -1 : pdf_dict_get(dict, "ColorSpace");
  if (at >= 0) {
    if (is_tint_family(doc, {dict.p, at, dict.end}, &n))
      ex_read_colorspace(doc, {dict.p, at, dict.end}, true, &cs);
    else
      palette = palette_work(doc, {dict.p, at, dict.end});
  }
  if (!jpeg) {
    bill->pad = sure_padding(ip, n, plan.bpc, len);
    bill->fn = function_work(ip, cs, plan.bpc) + palette;
  } else {
    bill->pad = ex_budget_jpeg_pad(doc, dict, src, len, b->jpeg_mode);
  }
  ex_colorspace_free(&cs);
  // The mask ex_image_alpha reads: the soft mask, else a stencil /Mask.
  const int64_t num = ip.smask > 0 ? ip.smask : !ip.image_mask && ip.mask > 0 ? ip.mask : -1;
  if (num > 0) {
    const bool stencil = ip.smask <= 0;
    bill->mask_key = jpeg && !stencil ? ex_budget_jpeg_key(num) : ex_mask_key(num, stencil);
    bill->mask_decoded =
        mask_size(b, doc, num, stencil, jpeg, &bill->mask_px, &bill->mask_bytes, &bill->mask_pad);
  }
  ex_image_params_free(&ip);
}

int ex_budget_charge(ex_budget *b, const ex_bill &bill, ex_admission *adm) {
  adm->pad_allow = b->left[ex_work_pad];
  adm->mask_way = ex_mask_decode;
  if (bill.free) return 1;
  uint64_t cost[ex_work_kinds] = {};
  cost[ex_work_pad] = bill.pad;
  cost[ex_work_fn] = bill.fn;
  // How the image reaches its mask: decoded for it alone (the first use),
  // decoded and kept (the second, while the kept masks have room), or
  // taken as kept (free).
  bool keep = false;
  if (bill.mask_key >= 0 && bill.mask_decoded) {
    const int64_t s = pdf_map_find(&b->masks, bill.mask_key);
    if (s >= 0 && b->masks.v2[s]) {
      adm->mask_way = ex_mask_kept;
    } else {
      cost[ex_work_mask] = bill.mask_px;
      cost[ex_work_pad] = cost[ex_work_pad] + bill.mask_pad < cost[ex_work_pad]
                              ? UINT64_MAX
                              : cost[ex_work_pad] + bill.mask_pad;
      if (s >= 0 && b->masks.v1[s] >= 1 && bill.mask_bytes <= k_ex_masks_kept_max - b->kept_bytes) {
        keep = true;
        adm->mask_way = ex_mask_keep;
      }
    }
  }
  for (int k = 0; k < ex_work_kinds; k++)
    if (cost[k] > b->left[k]) return 0;
  for (int k = 0; k < ex_work_kinds; k++) b->left[k] -= cost[k];
  if (bill.mask_key >= 0) {
    int64_t s = pdf_map_find(&b->masks, bill.mask_key);
    if (s < 0 && pdf_map_put(&b->masks, bill.mask_key, 0, 0) == 0)
      s = pdf_map_find(&b->masks, bill.mask_key);
    if (s >= 0) {  // no room: the mask is decoded each time, and charged so
      b->masks.v1[s]++;
      if (keep) {
        b->masks.v2[s] = 1;
        b->kept_bytes += bill.mask_bytes;
      }
    } else {
      adm->mask_way = ex_mask_decode;
    }
  }
  return 1;
}

int ex_budget_admit(ex_budget *b, const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                    uint64_t len, ex_admission *adm) {
  ex_bill bill;
  ex_budget_bill(b, doc, dict, src, len, &bill);
  return ex_budget_charge(b, bill, adm);
}

int ex_budget_admit_object(ex_budget *b, const pdfcore_doc *doc, int64_t num, ex_admission *adm) {
  pdf_text dict;
  const uint8_t *src;
  uint64_t len;
  if (!ex_image_stream(doc, num, &dict, &src, &len)) {
    adm->pad_allow = b->left[ex_work_pad];
    adm->mask_way = ex_mask_decode;
    return 1;
  }
  return ex_budget_admit(b, doc, dict, src, len, adm);
}
