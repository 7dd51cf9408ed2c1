// Test-side PNG reading: libpng's low-level reader on a file in memory.
#include "pngread.h"

#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

namespace pngr {
namespace {

// Read position in a string that the caller owns and must keep alive during the read.
struct reader {
  const std::string *f;
  size_t pos;
};

// libpng requires that an error handler does not return; this one jumps back to the setjmp in
// read_with.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void on_warning(png_structp, png_const_charp) {}

void read_fn(png_structp png, png_bytep out, png_size_t n) {
  auto *r = static_cast<reader *>(png_get_io_ptr(png));
  // Since pos never exceeds the size, the subtraction cannot wrap. A request beyond the end
  // becomes a libpng error, so a truncated file makes the read fail.
  if (r->f->size() - r->pos < n) png_error(png, "short");
  std::memcpy(out, r->f->data() + r->pos, n);
  r->pos += n;
}

// Reads the file with `expand` choosing the transforms; the rows after
// them go to *rows. False when libpng fails.
bool read_with(const std::string &file, bool expand_rgba, raw_png *info_out, std::string *rows,
               size_t *row_bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  png_infop info = png_create_info_struct(png);
  reader r{&file, 0};
  std::vector<png_bytep> ptrs;
  // Any later libpng error lands here. The reader and the vector are declared above it, so the
  // jump does not skip their destructors.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &r, read_fn);
  png_read_info(png, info);
  const int ct = png_get_color_type(png, info), depth = png_get_bit_depth(png, info);
  info_out->w = (int)png_get_image_width(png, info);
  info_out->h = (int)png_get_image_height(png, info);
  info_out->colour = ct;
  info_out->depth = depth;
  png_colorp pal = nullptr;
  int n_pal = 0;
  if (png_get_PLTE(png, info, &pal, &n_pal))
    for (int i = 0; i < n_pal; i++) {
      info_out->palette += (char)pal[i].red;
      info_out->palette += (char)pal[i].green;
      info_out->palette += (char)pal[i].blue;
    }
  png_bytep t_alpha = nullptr;
  int n_trns = 0;
  png_color_16p t_key = nullptr;
  if (png_get_tRNS(png, info, &t_alpha, &n_trns, &t_key)) {
    info_out->has_trns = true;
    if (ct == PNG_COLOR_TYPE_PALETTE) {
      // This may hold fewer alphas than the palette has colours; PNG treats the remaining entries
      // as opaque.
      info_out->trns.assign((const char *)t_alpha, (size_t)n_trns);
    } else {
      // Writes a key sample as two big-endian bytes, the form it has in the chunk, whatever the
      // bit depth.
      auto put16 = [&](unsigned v) {
        info_out->trns += (char)(v >> 8);
        info_out->trns += (char)(v & 0xFF);
      };
      if (ct == PNG_COLOR_TYPE_GRAY) {
        put16(t_key->gray);
      } else {
        put16(t_key->red);
        put16(t_key->green);
        put16(t_key->blue);
      }
    }
  }
  if (expand_rgba) {
    if (ct == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (ct == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (trns) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    // Adds alpha only where neither the colour type nor tRNS supplies it, so each case ends with
    // four channels.
    if (!(ct & PNG_COLOR_MASK_ALPHA) && !trns) png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  }
  // Must follow the transforms, as the row size read next reflects them: ten 1-bit grey pixels
  // take 2 bytes raw but 40 expanded.
  png_read_update_info(png, info);
  *row_bytes = png_get_rowbytes(png, info);
  rows->assign(*row_bytes * (size_t)info_out->h, '\0');
  ptrs.resize((size_t)info_out->h);
  for (int y = 0; y < info_out->h; y++)
    ptrs[(size_t)y] = (png_bytep) & (*rows)[(size_t)y * *row_bytes];
  png_read_image(png, ptrs.data());
  // Reads on to the end of the file, so an error after the pixel data also gives false.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

}  // namespace

raw_png read_raw(const std::string &file) {
  raw_png out;
  out.ok = read_with(file, false, &out, &out.rows, &out.row_bytes);
  return out;
}

rgba expand(const std::string &file) {
  rgba out;
  raw_png info;
  size_t row_bytes = 0;
  // The row size check confirms that the transforms really produced four bytes per pixel.
  out.ok = read_with(file, true, &info, &out.px, &row_bytes) && row_bytes == (size_t)info.w * 4;
  out.w = info.w;
  out.h = info.h;
  return out;
}

std::string native_mismatch(const std::string &rgba_file, const std::string &native_file) {
  const rgba want = expand(rgba_file), got = expand(native_file);
  if (!want.ok) return "the RGBA mode's file does not read";
  if (!got.ok) return "the native file does not read";
  if (got.w != want.w || got.h != want.h) return "sizes differ";
  if (got.px == want.px) return "";
  const raw_png raw = read_raw(native_file);
  // Colour 0 is grey. Only this form gets the image mask comparison, and only after the plain one
  // has failed.
  if (raw.colour == 0 && raw.depth == 1 && !raw.has_trns) {
    bool mask = true;
    for (size_t i = 0; mask && i < want.px.size(); i += 4) {
      const uint32_t w = (uint8_t)want.px[i] | (uint8_t)want.px[i + 1] << 8 |
                         (uint8_t)want.px[i + 2] << 16 | (uint32_t)(uint8_t)want.px[i + 3] << 24;
      // Expansion turns a 1-bit sample of 0 into 0 and 1 into 255, so the red byte alone shows the
      // native sample.
      const bool painted = got.px[i] == 0;
      mask = painted ? w == 0xFFFFFFFFu : w == 0;
    }
    if (mask) return "";
  }
  // Reports the first differing byte; index 10 is pixel 2, channel 2 (blue).
  for (size_t i = 0; i < want.px.size(); i++)
    if (got.px[i] != want.px[i])
      return "pixel " + std::to_string(i / 4) + " channel " + std::to_string(i % 4) + ": native " +
             std::to_string((uint8_t)got.px[i]) + ", RGBA mode " +
             std::to_string((uint8_t)want.px[i]) + " (native colour type " +
             std::to_string(raw.colour) + ", depth " + std::to_string(raw.depth) + ")";
  return "pixels differ";
}

}  // namespace pngr
