// Test-side JPEG files and reference pixels by libjpeg.
#include "jpeg_oracle.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include <jpeglib.h>

namespace jpego {

namespace {

// Draws a synthetic picture, compresses it with libjpeg as Params asks, and decompresses any bytes
// with libjpeg to give reference pixels. encode is picture followed by encode_samples, while
// decode stands apart and takes whatever it is given. Both directions install the same error
// manager: on_error saves the message and jumps back to the setjmp of the function that called
// libjpeg, so a fatal error becomes an empty vector or a Decoded result instead of ending the
// process.
struct err_mgr {
  // Must stay the first member: libjpeg holds a pointer to this part alone, and on_error casts it
  // back to the whole err_mgr.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit not return. The text is formatted before the jump because the
// message details live in the libjpeg object.
void on_error(j_common_ptr c) {
  err_mgr *e = (err_mgr *)c->err;
  (*c->err->format_message)(c, e->text);
  longjmp(e->jump, 1);
}

// A negative level is a warning about corrupt data, which is counted silently; trace messages, at
// 0 and above, are dropped.
void on_message(j_common_ptr c, int level) {
  if (level < 0) c->err->num_warnings++;
}

int comps_of(Model m) { return m == kGrey ? 1 : (m == kCmyk || m == kYcck) ? 4 : 3; }

}  // namespace

std::vector<uint8_t> picture(const Params &p) {
  const int nc = comps_of(p.model);
  std::vector<uint8_t> px((size_t)p.width * p.height * nc);
  std::mt19937 rng(p.seed);
  // Both steps are at least 1, so the gradient varies along each axis.
  const int fx = 1 + (int)(rng() % 7), fy = 1 + (int)(rng() % 5);
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++)
      for (int c = 0; c < nc; c++) {
        // With fx 3, x 21, y 0 and c 1 this is 21 * 3 * 2 = 126; the tile sum 3 + 0 + 1 is a
        // multiple of 4, so the next line turns it into 129.
        int v = (x * fx * (c + 1) + y * fy * (3 - c % 3)) & 255;  // gradients
        if (((x / 7) + (y / 5) + c) % 4 == 0) v = 255 - v;        // edges
        // Adds -20 to 20, which can leave the byte range, hence the clamp below.
        v += (int)(rng() % 41) - 20;                              // noise
        px[((size_t)y * p.width + x) * nc + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return px;
}

std::vector<uint8_t> encode(const Params &p) { return encode_samples(p, picture(p)); }

// samples must hold width * height * components bytes, interleaved, as rows are read straight from
// it. The result is empty when libjpeg fails.
std::vector<uint8_t> encode_samples(const Params &p, const std::vector<uint8_t> &samples) {
  jpeg_compress_struct ci;
  err_mgr em;
  ci.err = jpeg_std_error(&em.pub);
  em.pub.error_exit = on_error;
  em.pub.emit_message = on_message;
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  const int nc = comps_of(p.model);
  std::vector<jpeg_scan_info> scans;
  if (setjmp(em.jump)) {
    jpeg_destroy_compress(&ci);
    free(mem);
    return {};
  }
  jpeg_create_compress(&ci);
  jpeg_mem_dest(&ci, &mem, &size);
  ci.image_width = (JDIMENSION)p.width;
  ci.image_height = (JDIMENSION)p.height;
  ci.input_components = nc;
  ci.in_color_space = p.model == kGrey ? JCS_GRAYSCALE : nc == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&ci);
  J_COLOR_SPACE js = JCS_YCbCr;
  switch (p.model) {
    case kGrey:
      js = JCS_GRAYSCALE;
      break;
    case kYcc:
      js = JCS_YCbCr;
      break;
    case kRgb:
      js = JCS_RGB;
      break;
    case kCmyk:
      js = JCS_CMYK;
      break;
    case kYcck:
      js = JCS_YCCK;
      break;
  }
  // Comes after the defaults, which would pick the file's colour space themselves, and before the
  // sampling factors, which this call resets.
  jpeg_set_colorspace(&ci, js);
  jpeg_set_quality(&ci, p.quality, TRUE);
  for (int c = 0; c < nc; c++) {
    ci.comp_info[c].h_samp_factor = p.h[c];
    ci.comp_info[c].v_samp_factor = p.v[c];
  }
  ci.optimize_coding = p.optimize ? TRUE : FALSE;
  // When this is above 0 libjpeg computes the interval from it at the start, overriding
  // restart_interval.
  ci.restart_in_rows = p.restart_rows;
  ci.restart_interval = (unsigned)p.restart_mcus;
  // A scan of components [from, from + n), terms ss..se, Al al.
  auto scan = [&](int from, int n, int ss, int se, int al) {
    jpeg_scan_info si{};
    si.comps_in_scan = n;
    for (int i = 0; i < n; i++) si.component_index[i] = from + i;
    si.Ss = ss;
    si.Se = se;
    si.Ah = 0;
    si.Al = al;
    scans.push_back(si);
  };
  if (p.progressive && p.script == Params::kSimple) {
    jpeg_simple_progression(&ci);
  } else if (p.progressive && p.script == Params::kDcApart) {
    for (int c = 0; c < nc; c++) scan(c, 1, 0, 0, 1);
    for (int c = 0; c < nc; c++) scan(c, 1, 1, 63, 1);
    for (int c = 0; c < nc; c++) {
      scan(c, 1, 0, 0, 0);
      // Ah 1 with Al 0 sends the one bit the first pass held back: a coefficient of 5 goes out as
      // 2, then gains its low bit here.
      scans.back().Ah = 1;
      scan(c, 1, 1, 63, 0);
      scans.back().Ah = 1;
    }
  } else if (p.progressive) {
    const int dc_al = p.script == Params::kNoRefine ? 1 : 0;
    scan(0, nc, 0, 0, dc_al);
    for (int c = 0; c < nc && p.script != Params::kDcOnly; c++) {
      if (p.script == Params::kNoRefine) scan(c, 1, 1, 63, 1);
      if (p.script == Params::kLowBand) scan(c, 1, 1, 5, 0);
    }
  } else if (p.separate_scans) {
    for (int c = 0; c < nc; c++) scan(c, 1, 0, 63, 0);
  }
  if (!scans.empty()) {
    // Taken only once the list is complete, since a push_back could move the array. An empty list
    // keeps libjpeg's own script or its default scan.
    ci.scan_info = scans.data();
    ci.num_scans = (int)scans.size();
  }
  jpeg_start_compress(&ci, TRUE);
  const size_t stride = (size_t)p.width * nc;
  while (ci.next_scanline < ci.image_height) {
    JSAMPROW row = (JSAMPROW)(samples.data() + stride * ci.next_scanline);
    jpeg_write_scanlines(&ci, &row, 1);
  }
  jpeg_finish_compress(&ci);
  jpeg_destroy_compress(&ci);
  std::vector<uint8_t> out(mem, mem + size);
  free(mem);
  return out;
}

Decoded decode(const std::vector<uint8_t> &jpeg) {
  // The result and libjpeg's state live behind pointers set before setjmp:
  // locals changed after it are indeterminate once longjmp returns there.
  Decoded *const d = new Decoded;
  jpeg_decompress_struct *const di = new jpeg_decompress_struct;
  err_mgr *const em = new err_mgr;
  di->err = jpeg_std_error(&em->pub);
  em->pub.error_exit = on_error;
  em->pub.emit_message = on_message;
  if (setjmp(em->jump)) {
    // A failure after the last row (a bad marker after the scan) leaves
    // the pixels whole, as a program reading rows has them.
    d->ok = d->height > 0 && d->rows == d->height;
    d->error = em->text;
    d->warnings = (int)em->pub.num_warnings;
  } else {
    jpeg_create_decompress(di);
    jpeg_mem_src(di, jpeg.data(), (unsigned long)jpeg.size());
    jpeg_read_header(di, TRUE);
    jpeg_start_decompress(di);
    d->width = (int)di->output_width;
    d->height = (int)di->output_height;
    d->components = di->output_components;
    const size_t stride = (size_t)d->width * d->components;
    d->pixels.resize(stride * d->height);
    while (di->output_scanline < di->output_height) {
      JSAMPROW row = (JSAMPROW)(d->pixels.data() + stride * di->output_scanline);
      jpeg_read_scanlines(di, &row, 1);
      // Kept up to date row by row, so the error branch can tell whether the picture was complete.
      d->rows = (int)di->output_scanline;
    }
    jpeg_finish_decompress(di);
    d->warnings = (int)em->pub.num_warnings;
    d->ok = true;
  }
  // Reached from both branches, and before em is deleted, because di still points to it.
  jpeg_destroy_decompress(di);
  Decoded out = std::move(*d);
  delete d;
  delete di;
  delete em;
  return out;
}

}  // namespace jpego
