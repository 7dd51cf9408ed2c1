// jpeg: the decoder's driver. The markers are read up to the first scan;
// a sequential scan holding every component is then decoded straight
// through the inverse DCT into the components' planes (libjpeg's one-pass
// mode), and any other file (progressive, or components in scans of their
// own) keeps all coefficients until the end of the data, then transforms
// them (jpeg_smooth estimating the first terms of a progressive file's
// blocks where the scans read leave them inexact). The planes hold two
// iMCU rows: each row is upsampled and colour-converted as soon as the
// samples it needs are there.
//
// The colour transform follows libjpeg: one component is grey; with three,
// a JFIF segment means YCbCr, an Adobe segment's transform byte says (0
// RGB, else YCbCr), identifiers 'R' 'G' 'B' mean RGB and anything else
// YCbCr; with four, Adobe's byte says (0 CMYK, else YCCK) and without it
// CMYK. A container's own word (PDF's /ColorTransform) stands in for the
// Adobe segment when there is none.
#include "codec/jpeg.h"

#include <cstdlib>
#include <cstring>

#include "codec/jpeg_color.h"
#include "codec/jpeg_huffman.h"
#include "codec/jpeg_idct.h"
#include "codec/jpeg_markers.h"
#include "codec/jpeg_smooth.h"

namespace {

int choose_transform(const jpeg_state *s, int color_transform) {
  if (s->ncomp == 3) {
    if (s->adobe) return s->adobe_transform == 0 ? k_jpeg_none : k_jpeg_ycc;
    if (color_transform >= 0) return color_transform ? k_jpeg_ycc : k_jpeg_none;
    if (s->jfif) return k_jpeg_ycc;
    if (s->comp[0].id == 'R' && s->comp[1].id == 'G' && s->comp[2].id == 'B') return k_jpeg_none;
    return k_jpeg_ycc;
  }
  if (s->ncomp == 4) {
    if (s->adobe) return s->adobe_transform == 0 ? k_jpeg_none : k_jpeg_ycck;
    return color_transform > 0 ? k_jpeg_ycck : k_jpeg_none;
  }
  return k_jpeg_none;
}

void fill_info(const jpeg_state *s, int color_transform, codec_jpeg_info *info) {
  info->width = s->width;
  info->height = s->height;
  info->components = s->ncomp;
  info->transform = choose_transform(s, color_transform);
  info->adobe = s->adobe;
  info->adobe_transform = s->adobe_transform;
  info->progressive = s->progressive;
  info->damaged = s->damaged;
}

void free_state(jpeg_state *s) {
  jpeg_out_free(s->out);
  for (int c = 0; c < k_jpeg_max_components; c++) {
    free(s->comp[c].coef);
    free(s->comp[c].plane);
  }
  free(s);
}

jpeg_state *new_state(const uint8_t *data, size_t len, codec_jpeg_info *info) {
  memset(info, 0, sizeof *info);
  jpeg_state *s = (jpeg_state *)calloc(1, sizeof(jpeg_state));
  if (!s) {
    info->error = "out of memory";
    return nullptr;
  }
  s->data = data;
  s->len = data ? len : 0;
  if (s->len < 2 || data[0] != 0xFF || data[1] != k_jpeg_soi) {
    info->error = "not a JPEG file";
    free(s);
    return nullptr;
  }
  s->pos = 2;
  return s;
}

// Markers up to the first scan header, read into sc. 0, or -1.
int read_to_scan(jpeg_state *s, jpeg_scan *sc) {
  for (;;) {
    const int code = jpeg_next_marker(s);
    if (code == k_jpeg_eoi) {
      s->error = "JPEG without image data";
      return -1;
    }
    if (code == k_jpeg_sos) return jpeg_read_sos(s, sc);
    if (jpeg_read_segment(s, code) < 0) return -1;
  }
}

// Planes of two iMCU rows (and coefficients when buffered) for every
// component, within the memory cap. 0, or -1.
int allocate(jpeg_state *s, uint64_t max_bytes) {
  uint64_t total = (uint64_t)s->width * (uint64_t)s->height * (uint64_t)s->ncomp;
  for (int c = 0; c < s->ncomp; c++) {
    jpeg_component *cp = &s->comp[c];
    cp->ring = 2 * cp->v * 8 < cp->bh * 8 ? 2 * cp->v * 8 : cp->bh * 8;
    total += (uint64_t)cp->bw * 8 * (uint64_t)cp->ring;
    if (s->buffered) total += (uint64_t)cp->bw * (uint64_t)cp->bh * 128;
  }
  if (total > max_bytes) {
    s->error = "JPEG image too large for the memory allowed";
    return -1;
  }
  for (int c = 0; c < s->ncomp; c++) {
    jpeg_component *cp = &s->comp[c];
    const size_t blocks = (size_t)cp->bw * (size_t)cp->bh;
    cp->plane = (uint8_t *)calloc((size_t)cp->bw * 8, (size_t)cp->ring);
    if (s->buffered) cp->coef = (int16_t *)calloc(blocks, 64 * sizeof(int16_t));
    if (!cp->plane || (s->buffered && !cp->coef)) {
      s->error = "out of memory";
      return -1;
    }
  }
  return 0;
}

// The inverse DCT of every block holding image samples after the last
// scan of a buffered file, one iMCU row at a time, each row's pixels
// written as it comes; smoothed first where a progressive file's terms
// are not all exact. Components that no scan named are grey, as their
// coefficients are zero.
void transform_all(jpeg_state *s) {
  jpeg_smooth_plan plan;
  jpeg_smooth_decide(s, &plan);
  for (int32_t my = 0; my < s->mcuy; my++) {
    for (int c = 0; c < s->ncomp; c++) {
      if (plan.on) {
        jpeg_smooth_row(s, &plan, c, my);
        continue;
      }
      jpeg_component *cp = &s->comp[c];
      const size_t stride = (size_t)cp->bw * 8;
      const int32_t end = (my + 1) * cp->v < cp->hblocks ? (my + 1) * cp->v : cp->hblocks;
      for (int32_t by = my * cp->v; by < end; by++)
        for (int32_t bx = 0; bx < cp->wblocks; bx++)
          s->idct(cp->coef + ((size_t)by * (size_t)cp->bw + (size_t)bx) * 64, cp->quant,
                  cp->plane + (size_t)((by * 8) % cp->ring) * stride + (size_t)bx * 8, stride);
    }
    jpeg_out_rows(s->out, s, my);
  }
}

// What the headers say up to the first scan holds for the whole decoding:
// segments after it (another Adobe segment, say) change nothing, as in
// libjpeg.
int decode(jpeg_state *s, int color_transform, uint64_t max_bytes, uint8_t **pixels,
           codec_jpeg_info *info) {
  jpeg_scan sc;
  if (read_to_scan(s, &sc) < 0) return -1;
  for (int c = 0; c < k_jpeg_max_components; c++)
    for (int k = 0; k < k_jpeg_smooth_terms; k++) s->coef_bits[c][k] = -1;
  fill_info(s, color_transform, info);
  if (!jpeg_color_supported(s)) {
    s->unsupported = 1;
    s->error = "JPEG with fractional sampling ratios";
    return -1;
  }
  s->buffered = s->progressive || sc.n < s->ncomp;
  if (allocate(s, max_bytes) < 0) return -1;
  const size_t bytes = (size_t)s->width * (size_t)s->height * (size_t)s->ncomp;
  uint8_t *out = (uint8_t *)malloc(bytes);
  s->out = out ? jpeg_out_new(s, info->transform, out) : nullptr;
  if (!s->out) {
    free(out);
    s->error = "out of memory";
    return -1;
  }
  *pixels = out;  // freed by the caller on failure
  for (int scans = 1;; scans++) {
    s->scans = scans;
    if (s->progressive) jpeg_smooth_scan_start(s, &sc);
    if (jpeg_decode_scan(s, &sc) < 0) return -1;
    if (!s->buffered) break;
    if (scans == k_jpeg_max_scans) {
      s->damaged = 1;
      break;
    }
    // The markers after the scan: more tables, more scans, the end.
    int code;
    for (;;) {
      if (s->unread_marker) {
        code = s->unread_marker;
        s->unread_marker = 0;
      } else {
        code = jpeg_next_marker(s);
      }
      if (code == k_jpeg_eoi || code == k_jpeg_sos) break;
      if (jpeg_read_segment(s, code) < 0) {
        if (!s->cut_short) return -1;
        code = k_jpeg_eoi;  // the data end inside a segment: keep the scans before
        break;
      }
    }
    if (code == k_jpeg_eoi) break;
    if (jpeg_read_sos(s, &sc) < 0) {
      if (!s->cut_short) return -1;
      break;
    }
  }
  if (s->buffered) transform_all(s);
  return 0;
}

}  // namespace

int codec_jpeg_read_info(const uint8_t *data, size_t len, int color_transform,
                         codec_jpeg_info *info) {
  jpeg_state *s = new_state(data, len, info);
  if (!s) return -1;
  jpeg_scan sc;
  int rc = read_to_scan(s, &sc);
  if (rc == 0 && !jpeg_color_supported(s)) {
    s->unsupported = 1;
    s->error = "JPEG with fractional sampling ratios";
    rc = -1;
  }
  if (rc == 0) {
    fill_info(s, color_transform, info);
  } else {
    info->error = s->error;
    info->unsupported = s->unsupported;
  }
  free_state(s);
  return rc;
}

int codec_jpeg_decode(const uint8_t *data, size_t len, int color_transform, uint64_t max_bytes,
                      uint8_t **pixels, codec_jpeg_info *info) {
  *pixels = nullptr;
  jpeg_state *s = new_state(data, len, info);
  if (!s) return -1;
  // The processor's features are asked for here alone: a header read needs
  // none, and asking costs more than reading the headers.
  s->idct = jpeg_idct_best();
  s->avx2 = jpeg_idct_has_avx2();
  const int rc =
      decode(s, color_transform, max_bytes ? max_bytes : k_codec_jpeg_max_bytes, pixels, info);
  if (rc == 0) {
    info->damaged = s->damaged;
  } else {
    free(*pixels);
    *pixels = nullptr;
    info->error = s->error ? s->error : "JPEG data not decodable";
    info->unsupported = s->unsupported;
  }
  free_state(s);
  return rc;
}
