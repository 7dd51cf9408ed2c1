// native: samples to the native PNG mode's rows.
//
// Algorithm: one judgement (native_plan) picks a route and a form from the
// dictionary; the listing reads the form, extraction follows the route.
// Image masks, palettes and grey samples keep their packed rows as they
// are (PNG packs samples as PDF does: rows start on a byte, most
// significant bits first), inverted for /Decode [1 0] by flipping every
// bit (max - v is v XOR max at any depth); 8 and 16-bit RGB keep theirs.
// 16-bit samples with an alpha are interleaved with it. Everything else is
// the RGBA mode's conversion (pixels.cpp) repacked, so both modes share
// each colour rule.
//
// Format corners relied on: missing samples read as 0, and an RGB pixel
// whose bytes are not all there is black, as in the RGBA mode; the bits
// past a row's last sample are written 0; a palette index past the
// palette reads as the grey of its own value (the PLTE is grown to cover
// the largest index used, at most 2^depth entries); a colour key holds raw
// sample values, so a key of single values is one exact tRNS value where
// the samples are written as they are (a palette's key, ranges included,
// is exact as one alpha per index); the RGBA mode keeps a 16-bit sample's
// high byte, which is what a reader keeps when it cuts 16 bits to 8.
#include "extract/native.h"

#include <cstdlib>
#include <cstring>

#include "extract/pixels.h"

namespace {

enum route {
  r_mask,     // an image mask's bits
  r_palette,  // the indices with PLTE (and tRNS)
  r_grey,     // grey samples as they are, or 16-bit ones with an alpha
  r_rgb,      // 8 or 16-bit RGB samples as they are, or 16-bit ones with an alpha
  r_convert,  // the RGBA mode's conversion, repacked
};

struct native_plan {
  int route;
  ex_native_form form;
  bool key_trns;  // a colour key written as tRNS, not as alpha
};

// The alpha the image has is its colour key's: ex_image_alpha takes a soft
// mask first, then a stencil mask, then the key.
bool keyed(const ex_image_params &ip, bool alpha) { return alpha && ip.smask <= 0 && ip.mask <= 0; }

// Every component's key is one value.
bool key_single(const ex_image_params &ip, int n) {
  if (n < 1 || ip.key_count < 2 * n) return false;
  for (int c = 0; c < n; c++)
    if (ip.key[2 * c] != ip.key[2 * c + 1]) return false;
  return true;
}

bool space_is(const ex_image_params &ip, int kind) {
  return ip.cs.kind == kind || (ip.cs.kind == ex_cs_unset && !ip.cs.indexed);
}

// The RGBA mode's conversion of this image gives grey.
bool converts_to_grey(const ex_image_params &ip, int n) {
  if (ip.cs.indexed) return !ip.cs.palette;  // raw indices as grey
  if (n == 1 && space_is(ip, ex_cs_gray)) return true;
  const ex_tint *t = ip.cs.kind == ex_cs_tint ? ip.cs.tint : nullptr;
  return t && (t->special != ex_tint_function || t->alt_kind == ex_cs_gray);
}

native_plan plan_of(const ex_image_params &ip, int n, bool alpha) {
  const int lb = ex_layout_bpc(ip.bpc);
  if (ip.image_mask) return {r_mask, {qk_png_grey, 1}, false};
  const bool general = ex_needs_general(ip, n);
  const bool key = keyed(ip, alpha);
  const bool plain_grey = !general && n == 1 && space_is(ip, ex_cs_gray);
  const bool plain_rgb = !general && n == 3 && space_is(ip, ex_cs_rgb);
  if (!general && ip.cs.indexed && ip.cs.palette && ip.cs.palette_entries > 0 && lb <= 8 &&
      (!alpha || key))
    return {r_palette, {qk_png_palette, lb}, key};
  const bool trns = key && key_single(ip, n);
  if (plain_grey) {
    if (!alpha || trns) return {r_grey, {qk_png_grey, lb}, trns};
    return lb == 16 ? native_plan{r_grey, {qk_png_grey_alpha, 16}, false}
                    : native_plan{r_convert, {qk_png_grey_alpha, 8}, false};
  }
  if (plain_rgb) {
    // Sub-byte RGB goes through the conversion, which reads it as the RGBA
    // mode does; a key on it is exact only as alpha.
    const int depth = lb == 16 ? 16 : 8;
    if (!alpha) return {lb >= 8 ? r_rgb : r_convert, {qk_png_rgb, depth}, false};
    if (trns && lb >= 8) return {r_rgb, {qk_png_rgb, depth}, true};
    return {lb == 16 ? r_rgb : r_convert, {qk_png_rgba, depth}, false};
  }
  const bool grey = converts_to_grey(ip, n);
  const int colour =
      grey ? (alpha ? qk_png_grey_alpha : qk_png_grey) : (alpha ? qk_png_rgba : qk_png_rgb);
  return {r_convert, {colour, 8}, false};
}

void put16(uint8_t *p, unsigned v) {
  p[0] = (uint8_t)(v >> 8);
  p[1] = (uint8_t)v;
}

// Copies the packed rows of the samples (row_bytes each) into rows,
// missing bytes as 0, every bit flipped when flip is set, the bits past
// the last sample (bits per row given) cleared.
void copy_rows(const uint8_t *d, uint64_t len, uint64_t row_bytes, uint64_t h, uint64_t row_bits,
               bool flip, uint8_t *rows) {
  const int spare = (int)(row_bytes * 8 - row_bits);
  for (uint64_t y = 0; y < h; y++) {
    const uint64_t ro = y * row_bytes;
    uint8_t *o = rows + ro;
    const uint64_t have = ro < len ? (len - ro < row_bytes ? len - ro : row_bytes) : 0;
    if (have) memcpy(o, d + ro, (size_t)have);
    if (have < row_bytes) memset(o + have, 0, (size_t)(row_bytes - have));
    if (flip)
      for (uint64_t i = 0; i < row_bytes; i++) o[i] = (uint8_t)~o[i];
    if (spare > 0) o[row_bytes - 1] &= (uint8_t)(0xFF << spare);
  }
}

// The largest index the packed rows use (lb bits a sample).
unsigned max_index(const uint8_t *rows, uint64_t row_bytes, uint64_t w, uint64_t h, int lb) {
  unsigned top = 0;
  for (uint64_t y = 0; y < h; y++)
    for (uint64_t x = 0; x < w; x++) {
      const unsigned v = ex_sample_value(rows, row_bytes * h, y * row_bytes, x, lb);
      if (v > top) top = v;
    }
  return top;
}

bool make_palette(const ex_image_params &ip, const uint8_t *d, uint64_t len, bool key,
                  ex_native_image *out) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const int lb = ex_layout_bpc(ip.bpc);
  const uint64_t rb = ex_packed_row(1, ip.width, lb);
  out->rows = (uint8_t *)malloc(rb * h);
  if (!out->rows) return false;
  copy_rows(d, len, rb, h, w * (uint64_t)lb, false, out->rows);
  const int most = 1 << lb;
  int count = ip.cs.palette_entries < most ? ip.cs.palette_entries : most;
  if (count < most) {  // indices past the palette may be there: grey entries for them
    const unsigned top = max_index(out->rows, rb, w, h, lb);
    if ((int)top >= count) count = (int)top + 1;
  }
  for (int i = 0; i < count; i++) {
    uint8_t *e = out->palette + 3 * i;
    if (i < ip.cs.palette_entries)
      memcpy(e, ip.cs.palette + 3 * i, 3);
    else
      e[0] = e[1] = e[2] = (uint8_t)i;
  }
  out->png.palette = out->palette;
  out->png.palette_entries = count;
  if (key && ip.key_count >= 2) {
    int last = -1;
    for (int i = 0; i < count; i++) {
      const bool in = i >= ip.key[0] && i <= ip.key[1];
      out->trns[i] = in ? 0 : 255;
      if (in) last = i;
    }
    out->png.trns_len = last + 1;  // entries past the last transparent one are opaque
  }
  return true;
}

// The tRNS of a colour key of single values on samples written as they
// are (flipped when invert), or none when a value is past the depth (no
// sample can have it).
void key_trns(const ex_image_params &ip, int n, int lb, bool invert, ex_native_image *out) {
  const unsigned top = lb == 16 ? 65535u : (1u << lb) - 1;
  for (int c = 0; c < n; c++) {
    const int32_t k = ip.key[2 * c];
    if (k < 0 || (unsigned)k > top) return;
    const unsigned v = invert ? top - (unsigned)k : (unsigned)k;
    put16(out->trns + 2 * c, v);
  }
  out->png.trns_len = 2 * n;
}

bool make_grey(const ex_image_params &ip, const uint8_t *d, uint64_t len, const uint8_t *alpha,
               bool trns, ex_native_image *out) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const int lb = ex_layout_bpc(ip.bpc);
  const uint64_t rb = ex_packed_row(1, ip.width, lb);
  if (!alpha || trns) {
    out->rows = (uint8_t *)malloc(rb * h);
    if (!out->rows) return false;
    copy_rows(d, len, rb, h, w * (uint64_t)lb, ip.invert != 0, out->rows);
    if (trns) key_trns(ip, 1, lb, ip.invert != 0, out);
    return true;
  }
  // 16-bit grey with alpha: each pixel value then alpha, 16 bits each.
  out->rows = (uint8_t *)malloc(w * 4 * h);
  if (!out->rows) return false;
  const unsigned flip = ip.invert ? 0xFFFF : 0;
  for (uint64_t y = 0, i = 0; y < h; y++) {
    uint8_t *o = out->rows + y * w * 4;
    for (uint64_t x = 0; x < w; x++, i++, o += 4) {
      put16(o, ex_sample_value(d, len, y * rb, x, 16) ^ flip);
      put16(o + 2, alpha[i] * 257u);
    }
  }
  return true;
}

bool make_rgb(const ex_image_params &ip, const uint8_t *d, uint64_t len, const uint8_t *alpha,
              bool trns, ex_native_image *out) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const int lb = ex_layout_bpc(ip.bpc);
  const uint64_t px_bytes = 3 * (uint64_t)lb / 8;  // lb 8 or 16
  const uint64_t rb = w * px_bytes;
  if (!alpha || trns) {
    out->rows = (uint8_t *)malloc(rb * h);
    if (!out->rows) return false;
    copy_rows(d, len, rb, h, rb * 8, false, out->rows);
    // A pixel the data end inside is black, as the RGBA mode has it.
    const uint64_t whole = len / px_bytes * px_bytes;
    if (whole < len && whole < rb * h) memset(out->rows + whole, 0, (size_t)(len - whole));
    if (trns) key_trns(ip, 3, lb, false, out);
    return true;
  }
  // 16-bit RGB with alpha: RGBA of 16 bits a sample.
  out->rows = (uint8_t *)malloc(w * 8 * h);
  if (!out->rows) return false;
  for (uint64_t y = 0, i = 0; y < h; y++) {
    uint8_t *o = out->rows + y * w * 8;
    const uint64_t ro = y * rb;
    for (uint64_t x = 0; x < w; x++, i++, o += 8) {
      const bool there = ro + (x + 1) * 6 <= len;
      for (uint64_t c = 0; c < 3; c++)
        put16(o + 2 * c, there ? ex_sample_value(d, len, ro, 3 * x + c, 16) : 0);
      put16(o + 6, alpha[i] * 257u);
    }
  }
  return true;
}

// The RGBA mode's pixels (1 or 4 channels) repacked into the form's 8-bit
// samples.
bool make_converted(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                    const uint8_t *alpha, const ex_native_form &form, ex_native_image *out) {
  const uint64_t count = (uint64_t)ip.width * (uint64_t)ip.height;
  int ch = 0;
  uint8_t *px = ex_convert_pixels(ip, n, d, len, alpha, &ch);
  if (!px) return false;
  const int colour = form.colour;
  const uint64_t k = colour == qk_png_grey         ? 1
                     : colour == qk_png_grey_alpha ? 2
                     : colour == qk_png_rgb        ? 3
                                                   : 4;
  if ((uint64_t)ch == k && (k == 1 || k == 4)) {  // already the form's layout
    out->rows = px;
  } else {
    out->rows = (uint8_t *)malloc(count * k);
    if (!out->rows) {
      free(px);
      return false;
    }
    uint8_t *o = out->rows;
    for (uint64_t i = 0; i < count; i++, o += k) {
      const uint8_t *s = px + i * (uint64_t)ch;
      const uint8_t a = ch == 4 ? s[3] : 255;
      if (k <= 2) {
        o[0] = s[0];
        if (k == 2) o[1] = a;
      } else {
        o[0] = s[0];
        o[1] = s[ch == 4 ? 1 : 0];
        o[2] = s[ch == 4 ? 2 : 0];
        if (k == 4) o[3] = a;
      }
    }
    free(px);
  }
  return true;
}

}  // namespace

ex_native_form ex_native_form_of(const ex_image_params &ip, int n, bool alpha) {
  return plan_of(ip, n, alpha).form;
}

bool ex_native_make(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len,
                    const uint8_t *alpha, ex_native_image *out) {
  memset(out, 0, sizeof *out);
  const native_plan p = plan_of(ip, n, alpha != nullptr);
  out->png.width = ip.width;
  out->png.height = ip.height;
  out->png.colour = p.form.colour;
  out->png.depth = p.form.depth;
  out->png.trns = out->trns;
  bool ok = false;
  switch (p.route) {
    case r_mask: {
      const uint64_t rb = ex_packed_row(1, ip.width, 1), h = (uint64_t)ip.height;
      out->rows = (uint8_t *)malloc(rb * h);
      // 0 where it paints: where its sample is 0, or 1 under /Decode [1 0].
      if (out->rows) copy_rows(d, len, rb, h, (uint64_t)ip.width, !ip.invert, out->rows);
      ok = out->rows != nullptr;
      break;
    }
    case r_palette:
      ok = make_palette(ip, d, len, p.key_trns, out);
      break;
    case r_grey:
      ok = make_grey(ip, d, len, alpha, p.key_trns, out);
      break;
    case r_rgb:
      ok = make_rgb(ip, d, len, alpha, p.key_trns, out);
      break;
    default:
      ok = make_converted(ip, n, d, len, alpha, p.form, out);
      break;
  }
  if (!ok) {
    free(out->rows);
    out->rows = nullptr;
    return false;
  }
  out->png.rows = out->rows;
  if (!out->png.trns_len) out->png.trns = nullptr;
  return true;
}

uint8_t *ex_native_unpack(const ex_native_image &im, int *channels, uint64_t *bytes) {
  const qk_png_image &p = im.png;
  const int ch = p.colour == qk_png_rgb          ? 3
                 : p.colour == qk_png_grey_alpha ? 2
                 : p.colour == qk_png_rgba       ? 4
                                                 : 1;
  const uint64_t w = (uint64_t)p.width, h = (uint64_t)p.height, per_row = w * (uint64_t)ch;
  const uint64_t size = per_row * h * (p.depth == 16 ? 2 : 1);
  uint8_t *out = (uint8_t *)malloc(size ? size : 1);
  if (!out) return nullptr;
  const uint64_t rb = qk_png_row_bytes(&p);
  const int lb = p.depth;
  for (uint64_t y = 0; y < h; y++) {
    const uint8_t *row = p.rows + y * rb;
    if (lb == 16) {
      uint16_t *o = (uint16_t *)(void *)(out + y * per_row * 2);
      for (uint64_t i = 0; i < per_row; i++) o[i] = (uint16_t)(row[2 * i] << 8 | row[2 * i + 1]);
    } else if (lb == 8) {
      memcpy(out + y * per_row, row, (size_t)per_row);
    } else {
      uint8_t *o = out + y * per_row;
      for (uint64_t i = 0; i < per_row; i++) o[i] = (uint8_t)ex_sample_value(row, rb, 0, i, lb);
    }
  }
  *channels = ch;
  *bytes = size;
  return out;
}

void ex_native_free(ex_native_image *im) {
  free(im->rows);
  im->rows = nullptr;
}
