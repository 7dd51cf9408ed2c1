// mask: /SMask and /Mask to alpha.
//
// Algorithm: a soft or stencil mask is decoded as any image (its own filter
// chain and predictor), scaled to 0..255 (a stencil read one bit a sample),
// and sampled at the nearest pixel of the image's grid; a colour key
// compares the raw samples with the ranges.
//
// Format corners relied on: a mask is judged as an image is (plan.h), so
// CCITT fax data give 1-bit samples here too; a stencil mask is 1 bit deep
// whatever it declares; its /Decode [1 0] swaps which samples mask; with the default
// [0 1] a sample 1 masks the image out. A colour key's ranges hold raw
// sample values, so /Decode does not move them.
#include "extract/mask.h"

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "codec/grow.h"
#include "extract/colour_math.h"
#include "pdf/map.h"

#include "extract/pixels.h"
#include "extract/plan.h"

// Mask object num read and judged as an image is (ex_plan_dict): its
// dictionary in *mp (size checked, no palette), its stored bytes in *src
// and *len, the depth its samples are read at in mp->bpc. False when it is
// missing or its samples cannot be decoded here: no size, too large, a
// filter left out, DCT or JPX data (no decoder).
static bool mask_source(const pdfcore_doc *doc, int64_t num, ex_params_use use, ex_image_params *mp,
                        const uint8_t **src, uint64_t *len) {
  pdf_text dt;
  if (!ex_image_stream(doc, num, &dt, src, len)) return false;
  ex_read_image_params(doc, dt, use, mp);
  ex_image_params_free(mp);
  const ex_plan p = ex_plan_dict(*mp);
  mp->bpc = p.bpc;
  return p.kind == ex_plan_png;
}

// The samples of mask object num, decoded and with its predictor undone:
// *mp its dictionary (mask_source), *n the bytes. A stencil is one bit deep
// whatever it declares. Null when mask_source refuses it or it cannot be
// decoded.
static uint8_t *decode_mask(const pdfcore_doc *doc, int64_t num, ex_params_use use, bool stencil,
                            ex_image_params *mp, uint64_t *n) {
  const uint8_t *src;
  uint64_t len;
  if (!mask_source(doc, num, use, mp, &src, &len)) return nullptr;
  if (stencil) mp->bpc = 1;
  bool dct = false;
  uint8_t *m =
      pdf_filters_run(mp->filters, src, len, {mp->width, mp->height, mp->bpc, 0, 0, 1}, n, &dct);
  if (m) *n = ex_undo_image_predictor(*mp, 1, m, *n);
  return m;
}

// ---- the call's kept masks --------------------------------------------------

static constexpr size_t k_kept_first = 8;  // first room of a store's entries

// One kept mask: its samples as decode_mask gave them (null: it failed).
struct kept_mask {
  int64_t key;  // ex_mask_key
  bool ready;   // decoded: m, n and mp hold the result
  uint8_t *m;
  uint64_t n;
  ex_image_params mp;
};

struct ex_mask_store {
  std::mutex mu;
  std::condition_variable done;  // an entry became ready
  pdf_map index;                 // key -> entry
  kept_mask *items;
  size_t count, cap;
};

ex_mask_store *ex_mask_store_new() {
  ex_mask_store *s = new (std::nothrow) ex_mask_store();
  if (s) {
    s->index = {};
    s->items = nullptr;
    s->count = s->cap = 0;
  }
  return s;
}

void ex_mask_store_free(ex_mask_store *s) {
  if (!s) return;
  for (size_t i = 0; i < s->count; i++) free(s->items[i].m);
  free(s->items);
  pdf_map_free(&s->index);
  delete s;
}

// The samples of mask key as use says: *borrowed when the store keeps them
// (they then live as long as the store), else they are the caller's.
static uint8_t *mask_samples(const pdfcore_doc *doc, int64_t num, ex_params_use pu, bool stencil,
                             const ex_mask_use &use, ex_image_params *mp, uint64_t *n,
                             bool *borrowed) {
  *borrowed = false;
  ex_mask_store *s = use.store;
  if (!s || use.way == ex_mask_decode) return decode_mask(doc, num, pu, stencil, mp, n);
  const int64_t key = ex_mask_key(num, stencil);
  std::unique_lock<std::mutex> lock(s->mu);
  int64_t slot = pdf_map_find(&s->index, key);
  if (slot >= 0) {  // decoded, or being decoded by another image
    const size_t i = (size_t)s->index.v1[slot];
    s->done.wait(lock, [&] { return s->items[i].ready; });
    const kept_mask &k = s->items[i];
    *mp = k.mp;
    *n = k.n;
    *borrowed = k.m != nullptr;
    return k.m;
  }
  if (!codec_grow_array(&s->items, &s->cap, s->count + 1, k_kept_first) ||
      pdf_map_put(&s->index, key, (int64_t)s->count, 0) != 0) {
    lock.unlock();
    return decode_mask(doc, num, pu, stencil, mp, n);  // no room: for this image alone
  }
  const size_t i = s->count++;
  s->items[i] = {key, false, nullptr, 0, {}};
  lock.unlock();
  uint8_t *m = decode_mask(doc, num, pu, stencil, mp, n);
  const uint64_t need = ex_packed_row(1, mp->width, ex_layout_bpc(mp->bpc)) * (uint64_t)mp->height;
  if (m && *n > need) {  // only what the samples need is kept
    uint8_t *fit = (uint8_t *)realloc(m, need ? need : 1);
    if (fit) m = fit;
    *n = need;
  }
  lock.lock();
  s->items[i].m = m;
  s->items[i].n = m ? *n : 0;
  s->items[i].mp = *mp;
  s->items[i].ready = true;
  lock.unlock();
  s->done.notify_all();
  *borrowed = m != nullptr;
  return m;
}

// The mask samples m[0..n) of mw x mh, lb bits each, as w x h alpha bytes:
// each pixel takes the sample at the nearest point of the mask's grid
// (column floor(x mw / w), row floor(y mh / h)) through lut (indexed by the
// sample, a 16-bit one by its high byte). Frees m unless borrowed.
static uint8_t *to_alpha(uint8_t *m, uint64_t n, int32_t mw, int32_t mh, int lb, int32_t w,
                         int32_t h, const uint8_t lut[256], bool borrowed) {
  uint8_t *a = (uint8_t *)malloc((uint64_t)w * (uint64_t)h);
  if (a) {
    const uint64_t row = ex_packed_row(1, mw, lb);
    const int shift = lb == 16 ? 8 : 0;
    for (uint64_t y = 0, i = 0; y < (uint64_t)h; y++) {
      const uint64_t ro = y * (uint64_t)mh / (uint64_t)h * row;
      for (uint64_t x = 0; x < (uint64_t)w; x++, i++)
        a[i] = lut[ex_sample_value(m, n, ro, x * (uint64_t)mw / (uint64_t)w, lb) >> shift & 0xFF];
    }
  }
  if (!borrowed) free(m);
  return a;
}

uint8_t *ex_soft_mask_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h,
                            ex_image_params *mask, const ex_mask_use &use) {
  if (w <= 0 || h <= 0) return nullptr;
  ex_image_params mp;
  uint64_t n = 0;
  bool borrowed;
  uint8_t *m = mask_samples(doc, num, ex_params_soft_mask, false, use, &mp, &n, &borrowed);
  if (!m) return nullptr;
  if (mask) *mask = mp;  // no palette or tint: a copy owns nothing
  const int32_t mw = mp.width, mh = mp.height;
  const int lb = ex_layout_bpc(mp.bpc);
  uint64_t need;
  if (__builtin_mul_overflow(ex_packed_row(1, mw, lb), (uint64_t)mh, &need) || n < need) {
    if (!borrowed) free(m);  // a short mask: the image stays opaque
    return nullptr;
  }
  const bool decode = mp.decode_count == 2;
  if (lb == 8 && mw == w && mh == h && !decode) {  // the data are the alpha bytes
    if (!borrowed) return m;
    uint8_t *a = (uint8_t *)malloc(need ? need : 1);
    if (a) memcpy(a, m, need);
    return a;
  }
  // A sample v of lb bits is v x 255 / (2^lb - 1), or its /Decode map
  // (16-bit samples by their high byte).
  const int bits = lb >= 8 ? 8 : lb;
  const unsigned top = (1u << bits) - 1;
  uint8_t lut[256] = {};
  for (unsigned v = 0; v <= top; v++)
    lut[v] = decode ? cm_decode_u8(v, bits, mp.decode[0], mp.decode[1]) : (uint8_t)(v * 255 / top);
  return to_alpha(m, n, mw, mh, lb, w, h, lut, borrowed);
}

uint8_t *ex_stencil_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h,
                          const ex_mask_use &use) {
  if (w <= 0 || h <= 0) return nullptr;
  ex_image_params mp;
  uint64_t n = 0;
  bool borrowed;
  uint8_t *m = mask_samples(doc, num, ex_params_describe, true, use, &mp, &n, &borrowed);
  if (!m) return nullptr;
  // A sample 1 masks out, or 0 under /Decode [1 0].
  const bool inverted = mp.decode_count >= 2 && mp.decode[0] > mp.decode[1];
  uint8_t lut[256] = {};
  lut[0] = inverted ? 0 : 255;
  lut[1] = inverted ? 255 : 0;
  return to_alpha(m, n, mp.width, mp.height, 1, w, h, lut, borrowed);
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
                        uint64_t len, ex_image_params *matte, const ex_mask_use &use) {
  matte->matte_count = 0;
  if (ip.smask > 0) return ex_soft_mask_alpha(doc, ip.smask, ip.width, ip.height, matte, use);
  if (ip.image_mask) return nullptr;
  if (ip.mask > 0) return ex_stencil_alpha(doc, ip.mask, ip.width, ip.height, use);
  if (ip.key_count > 0) return ex_colour_key_alpha(ip, n, d, len);
  return nullptr;
}

bool ex_image_has_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n) {
  ex_image_params mp;
  const uint8_t *src;
  uint64_t len;
  if (ip.image_mask) return true;  // its own alpha, or its soft mask's
  if (ip.smask > 0) return mask_source(doc, ip.smask, ex_params_soft_mask, &mp, &src, &len);
  if (ip.mask > 0) return mask_source(doc, ip.mask, ex_params_describe, &mp, &src, &len);
  return ip.key_count > 0 && ip.key_count >= 2 * (n > 0 ? n : 1);
}

void ex_unblend_matte(const ex_image_params &ip, const ex_image_params &mask, int n, uint8_t *d,
                      uint64_t len, const uint8_t *alpha) {
  // Only where a sample is its colour value times 255: eight bits, no
  // /Decode, no palette, no Lab.
  if (!alpha || ip.smask <= 0 || ip.bpc != 8 || ip.decode_count || ip.cs.indexed || ip.image_mask ||
      ip.cs.kind == ex_cs_lab || n < 1 || n > k_ex_cs_max_comps || mask.matte_count != n)
    return;
  const float *matte = mask.matte;
  float m[k_ex_cs_max_comps];
  for (int c = 0; c < n; c++) m[c] = (matte[c] < 0 ? 0 : matte[c] > 1 ? 1 : matte[c]) * 255;
  const uint64_t px = (uint64_t)ip.width * (uint64_t)ip.height;
  const uint64_t whole = len / (uint64_t)n < px ? len / (uint64_t)n : px;
  for (uint64_t i = 0; i < whole; i++) {
    const unsigned a = alpha[i];
    if (a == 0 || a == 255) continue;  // nothing shows, or nothing was blended
    uint8_t *s = d + i * (uint64_t)n;
    for (int c = 0; c < n; c++) {
      const float u = m[c] + ((float)s[c] - m[c]) * 255.0f / (float)a;
      s[c] = (uint8_t)(u <= 0 ? 0 : u >= 255 ? 255 : (int)(u + 0.5f));
    }
  }
}
