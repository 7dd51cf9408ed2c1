// jbig2_halftone: pattern dictionaries and halftone regions.
//
// Format: a pattern dictionary is GRAYMAX + 1 patterns of HDPW x HDPH, coded
// as one generic region of them side by side (the first adaptive pixel one
// pattern to the left). A halftone region places one pattern per cell of a
// grid of HGW x HGH cells: cell (m, n) has its top left at ((HGX + m HRY +
// n HRX) >> 8, (HGY + m HRX - n HRY) >> 8), the grid vectors in 1/256
// pixel. The pattern of each cell is a value of the grey-scale image, coded
// as ceil(log2(patterns)) bitplanes, most significant first, each a generic
// region (arithmetic with the nominal adaptive pixels and one decoder for
// all, or MMR ended by EOFB), Gray-coded: each plane is XORed with the one
// above. With HENABLESKIP, cells whose pattern would fall wholly outside the
// region are not coded.
#include "codec/jbig2_halftone.h"

#include <cstdlib>
#include <cstring>

#include "codec/jbig2_arith.h"

static constexpr uint32_t k_patterns_max = uint32_t(1) << 16;
// Grid cells accepted per pixel of the region (and a few more): a grid
// finer than its region's pixels shows nothing more.
static constexpr uint64_t k_cells_per_pixel = 4;
static constexpr uint64_t k_cells_extra = 1 << 16;

static inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void jbig2_patterns_free(jbig2_patterns *d) {
  for (uint32_t i = 0; i < d->n; i++) jbig2_bitmap_free(&d->p[i]);
  std::free(d->p);
  d->p = nullptr;
  d->n = 0;
}

static bool charge(uint64_t *budget, uint64_t n) {
  if (n + 1 > *budget) return false;
  *budget -= n + 1;
  return true;
}

int jbig2_patterns_decode(const uint8_t *src, uint64_t len, jbig2_patterns *out, uint64_t *budget) {
  out->p = nullptr;
  out->n = 0;
  if (len < 7) return -1;
  const int mmr = src[0] & 1, tmpl = (src[0] >> 1) & 3;
  const int32_t pw = src[1], ph = src[2];
  const uint32_t graymax = be32(src + 3);
  if (pw == 0 || ph == 0 || graymax >= k_patterns_max) return -1;
  const uint64_t n = uint64_t(graymax) + 1, width = n * uint64_t(pw);
  if (width > uint64_t(k_jbig2_max_side) || !charge(budget, width * uint64_t(ph))) return -1;
  jbig2_bitmap all;
  if (!jbig2_bitmap_new(&all, int32_t(width), ph, 0)) return -1;
  if (mmr) {
    uint64_t used;
    jbig2_mmr_decode(src + 7, len - 7, false, &all, &used);
  } else {
    uint8_t *cx = static_cast<uint8_t *>(std::calloc(k_jbig2_gb_contexts, 1));
    if (!cx) {
      jbig2_bitmap_free(&all);
      return -1;
    }
    jbig2_mq mq;
    jbig2_mq_init(&mq, src + 7, len - 7);
    const jbig2_generic g = {tmpl, 0, {-pw, 0, -3, -1, 2, -2, -2, -2}, nullptr};
    jbig2_generic_decode(&mq, cx, g, &all);
    std::free(cx);
  }
  out->p = static_cast<jbig2_bitmap *>(std::calloc(n, sizeof(jbig2_bitmap)));
  bool ok = out->p != nullptr;
  for (uint64_t i = 0; ok && i < n; i++) {
    ok = jbig2_bitmap_crop(&all, int64_t(i) * pw, 0, pw, ph, &out->p[i]);
    out->n = uint32_t(i + 1);
  }
  jbig2_bitmap_free(&all);
  if (!ok) {
    jbig2_patterns_free(out);
    return -1;
  }
  return 0;
}

int jbig2_halftone_decode(const uint8_t *src, uint64_t len, const jbig2_patterns *pats,
                          jbig2_bitmap *out, uint64_t *budget) {
  if (len < 21 || !pats->n) return -1;
  const int mmr = src[0] & 1, tmpl = (src[0] >> 1) & 3, skip_on = (src[0] >> 3) & 1;
  const int op = (src[0] >> 4) & 7, defpixel = (src[0] >> 7) & 1;
  const uint32_t gw = be32(src + 1), gh = be32(src + 5);
  const int64_t gx = int32_t(be32(src + 9)), gy = int32_t(be32(src + 13));
  const int64_t rx = uint32_t(src[17]) << 8 | src[18], ry = uint32_t(src[19]) << 8 | src[20];
  jbig2_bitmap_fill(out, defpixel);
  const uint64_t cells = uint64_t(gw) * gh;
  const int bpp = jbig2_ceil_log2(pats->n);
  const uint64_t region = uint64_t(out->w) * uint64_t(out->h);
  if (gw > uint32_t(k_jbig2_max_side) || gh > uint32_t(k_jbig2_max_side) ||
      cells > k_jbig2_max_pixels || cells > k_cells_per_pixel * region + k_cells_extra ||
      !charge(budget, cells * uint64_t(bpp ? bpp : 1)))
    return 1;
  if (!cells) return 0;
  const int32_t pw = pats->p[0].w, ph = pats->p[0].h;
  jbig2_bitmap skip = {0, 0, 0, nullptr}, plane = {0, 0, 0, nullptr};
  uint32_t *gray = static_cast<uint32_t *>(std::calloc(cells, sizeof(uint32_t)));
  uint8_t *cx = static_cast<uint8_t *>(std::calloc(k_jbig2_gb_contexts, 1));
  int status = -1;
  if (gray && cx && jbig2_bitmap_new(&plane, int32_t(gw), int32_t(gh), 0) &&
      (!skip_on || jbig2_bitmap_new(&skip, int32_t(gw), int32_t(gh), 0))) {
    status = 0;
    if (skip_on)
      for (uint32_t m = 0; m < gh; m++)
        for (uint32_t n = 0; n < gw; n++) {
          const int64_t x = (gx + int64_t(m) * ry + int64_t(n) * rx) >> 8;
          const int64_t y = (gy + int64_t(m) * rx - int64_t(n) * ry) >> 8;
          if (x + pw <= 0 || x >= out->w || y + ph <= 0 || y >= out->h)
            skip.data[uint64_t(m) * skip.stride + (n >> 3)] |= uint8_t(0x80 >> (n & 7));
        }
    jbig2_mq mq;
    jbig2_mq_init(&mq, src + 21, len - 21);
    uint64_t at = 21;
    const jbig2_generic g = {
        tmpl, 0, {tmpl <= 1 ? 3 : 2, -1, -3, -1, 2, -2, -2, -2}, skip_on ? &skip : nullptr};
    // plane holds the previous plane's bits (Gray code) while the next is
    // decoded into prev's place.
    jbig2_bitmap prev = {0, 0, 0, nullptr};
    if (!jbig2_bitmap_new(&prev, int32_t(gw), int32_t(gh), 0)) status = -1;
    for (int j = bpp - 1; status >= 0 && j >= 0; j--) {
      if (mmr) {
        uint64_t used = 0;
        jbig2_mmr_decode(src + at, len - at, true, &plane, &used);
        at += used;
      } else {
        jbig2_generic_decode(&mq, cx, g, &plane);
      }
      if (j < bpp - 1)
        for (uint64_t i = 0; i < uint64_t(plane.stride) * gh; i++) plane.data[i] ^= prev.data[i];
      for (uint32_t m = 0; m < gh; m++)
        for (uint32_t n = 0; n < gw; n++)
          gray[uint64_t(m) * gw + n] |= uint32_t(jbig2_pixel(&plane, n, m)) << j;
      std::memcpy(prev.data, plane.data, uint64_t(plane.stride) * gh);
    }
    jbig2_bitmap_free(&prev);
    for (uint32_t m = 0; status >= 0 && m < gh; m++)
      for (uint32_t n = 0; n < gw; n++) {
        const int64_t x = (gx + int64_t(m) * ry + int64_t(n) * rx) >> 8;
        const int64_t y = (gy + int64_t(m) * rx - int64_t(n) * ry) >> 8;
        if (x + pw <= 0 || x >= out->w || y + ph <= 0 || y >= out->h) continue;
        uint32_t v = gray[uint64_t(m) * gw + n];
        if (v >= pats->n) v = pats->n - 1;
        if (!charge(budget, uint64_t(pw) * uint64_t(ph))) {
          status = 1;
          break;
        }
        jbig2_compose(out, &pats->p[v], x, y, op);
      }
  }
  jbig2_bitmap_free(&skip);
  jbig2_bitmap_free(&plane);
  std::free(gray);
  std::free(cx);
  return status;
}
