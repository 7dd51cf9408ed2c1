// Test-side JPEG files and reference pixels by libjpeg.
#include "jpeg_oracle.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>

#include <jpeglib.h>

namespace jpego {

namespace {

struct err_mgr {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char text[JMSG_LENGTH_MAX];
};

void on_error(j_common_ptr c) {
  err_mgr *e = (err_mgr *)c->err;
  (*c->err->format_message)(c, e->text);
  longjmp(e->jump, 1);
}

void on_message(j_common_ptr c, int level) {
  if (level < 0) c->err->num_warnings++;
}

int comps_of(Model m) { return m == kGrey ? 1 : (m == kCmyk || m == kYcck) ? 4 : 3; }

}  // namespace

std::vector<uint8_t> picture(const Params &p) {
  const int nc = comps_of(p.model);
  std::vector<uint8_t> px((size_t)p.width * p.height * nc);
  std::mt19937 rng(p.seed);
  const int fx = 1 + (int)(rng() % 7), fy = 1 + (int)(rng() % 5);
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++)
      for (int c = 0; c < nc; c++) {
        int v = (x * fx * (c + 1) + y * fy * (3 - c % 3)) & 255;  // gradients
        if (((x / 7) + (y / 5) + c) % 4 == 0) v = 255 - v;        // edges
        v += (int)(rng() % 41) - 20;                              // noise
        px[((size_t)y * p.width + x) * nc + c] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
      }
  return px;
}

std::vector<uint8_t> encode(const Params &p) { return encode_samples(p, picture(p)); }

std::vector<uint8_t> encode_samples(const Params &p, const std::vector<uint8_t> &samples) {
  jpeg_compress_struct ci;
  err_mgr em;
  ci.err = jpeg_std_error(&em.pub);
  em.pub.error_exit = on_error;
  em.pub.emit_message = on_message;
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  const int nc = comps_of(p.model);
  std::vector<jpeg_scan_info> scans((size_t)nc);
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
  jpeg_set_colorspace(&ci, js);
  jpeg_set_quality(&ci, p.quality, TRUE);
  for (int c = 0; c < nc; c++) {
    ci.comp_info[c].h_samp_factor = p.h[c];
    ci.comp_info[c].v_samp_factor = p.v[c];
  }
  ci.optimize_coding = p.optimize ? TRUE : FALSE;
  ci.restart_in_rows = p.restart_rows;
  ci.restart_interval = (unsigned)p.restart_mcus;
  if (p.progressive) {
    jpeg_simple_progression(&ci);
  } else if (p.separate_scans) {
    for (int c = 0; c < nc; c++) {
      scans[(size_t)c].comps_in_scan = 1;
      scans[(size_t)c].component_index[0] = c;
      scans[(size_t)c].Ss = 0;
      scans[(size_t)c].Se = 63;
      scans[(size_t)c].Ah = scans[(size_t)c].Al = 0;
    }
    ci.scan_info = scans.data();
    ci.num_scans = nc;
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

namespace {

// What decode() keeps across libjpeg's longjmp: on the heap and reached
// through a pointer, since plain locals changed after setjmp are
// indeterminate after the jump (clang keeps their fields in registers).
struct decode_state {
  jpeg_decompress_struct di;
  err_mgr em;
  Decoded d;
};

// Reads every row into s->d; false when libjpeg failed on the way.
bool read_rows(decode_state *s, const std::vector<uint8_t> &jpeg) {
  if (setjmp(s->em.jump)) return false;
  jpeg_create_decompress(&s->di);
  jpeg_mem_src(&s->di, jpeg.data(), (unsigned long)jpeg.size());
  jpeg_read_header(&s->di, TRUE);
  jpeg_start_decompress(&s->di);
  s->d.width = (int)s->di.output_width;
  s->d.height = (int)s->di.output_height;
  s->d.components = s->di.output_components;
  const size_t stride = (size_t)s->d.width * s->d.components;
  s->d.pixels.resize(stride * s->d.height);
  while (s->di.output_scanline < s->di.output_height) {
    JSAMPROW row = (JSAMPROW)(s->d.pixels.data() + stride * s->di.output_scanline);
    jpeg_read_scanlines(&s->di, &row, 1);
  }
  jpeg_finish_decompress(&s->di);
  return true;
}

}  // namespace

Decoded decode(const std::vector<uint8_t> &jpeg) {
  auto s = std::make_unique<decode_state>();
  s->di.err = jpeg_std_error(&s->em.pub);
  s->em.pub.error_exit = on_error;
  s->em.pub.emit_message = on_message;
  Decoded &d = s->d;
  if (read_rows(s.get(), jpeg)) {
    d.ok = true;
  } else {
    // A failure after the last row (a bad marker after the scan) leaves
    // the pixels whole, as a program reading rows has them.
    d.ok = d.height > 0 && s->di.output_scanline == s->di.output_height;
    d.error = s->em.text;
  }
  d.warnings = (int)s->em.pub.num_warnings;
  jpeg_destroy_decompress(&s->di);
  return std::move(d);
}

}  // namespace jpego
