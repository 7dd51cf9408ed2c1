// Writes the fuzzers' seed corpus: small PDFs that reach each decoding path
// (filter chains, predictors, colour spaces, masks, object streams, forms),
// zlib streams for the inflaters and PNG files for the decoder.
//
//   make_corpus FUZZ_CORPUS_DIR     (writes DIR/pdf, DIR/inflate, DIR/png)
#include "jpeg_oracle.h"
#include "pdfwriter.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

static std::string image(const std::string &entries, int w, int h) {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
         std::to_string(h) + " " + entries;
}

static std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)((i * 37) ^ (i >> 3));
  return s;
}

static std::string filtered_rows(int w, int h, int bpp) {
  std::string s;
  for (int y = 0; y < h; y++) {
    s += (char)(y % 5);
    for (int x = 0; x < w * bpp; x++) s += (char)(x * 3 + y);
  }
  return s;
}

static void one(const std::string &dir, const std::string &name, const std::string &entries,
                const std::string &data, const std::string &extra_objs = "") {
  pdfw::Pdf p = pdfw::one_page("<< /XObject << /Im1 4 0 R >> >>");
  p.stream(4, entries, data);
  if (!extra_objs.empty()) p.raw(extra_objs);
  pdfw::finish(p);
  p.save(dir + "/" + name + ".pdf");
}

static void write_png(const std::string &path, int w, int h, int color, int depth) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, w, h, depth, color, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (color == PNG_COLOR_TYPE_PALETTE) {
    png_color pal[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
    png_set_PLTE(png, info, pal, 4);
  }
  png_write_info(png, info);
  int channels = color == PNG_COLOR_TYPE_RGB ? 3 : color == PNG_COLOR_TYPE_RGBA ? 4 : 1;
  std::vector<png_byte> row((size_t)w * channels * 2 + 8);
  for (int y = 0; y < h; y++) {
    for (size_t i = 0; i < row.size(); i++)
      row[i] = (png_byte)(color == PNG_COLOR_TYPE_PALETTE ? (i + y) & 0x55 : i * 7 + y);
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  std::string root = argv[1];
  std::string pdf = root + "/pdf", inf = root + "/inflate", pngd = root + "/png";
  mkdir(root.c_str(), 0755);
  mkdir(pdf.c_str(), 0755);
  mkdir(inf.c_str(), 0755);
  mkdir((root + "/jpeg").c_str(), 0755);
  mkdir(pngd.c_str(), 0755);

  one(pdf, "jpeg", image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode", 8, 8),
      pdfw::tiny_jpeg(8, 8));
  one(pdf, "flate-rgb",
      image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode", 4, 4),
      pdfw::zlib_compress(pattern(48)));
  one(pdf, "predictor",
      image("/ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode"
            " /DecodeParms << /Predictor 15 /Colors 3 /Columns 4 >>",
            4, 3),
      pdfw::zlib_compress(filtered_rows(4, 3, 3)));
  one(pdf, "tiff-predictor",
      image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode"
            " /DecodeParms << /Predictor 2 /Columns 5 >>",
            5, 2),
      pdfw::zlib_compress(pattern(10)));
  one(pdf, "a85-flate",
      image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/ASCII85Decode\n/FlateDecode]", 4,
            4),
      pdfw::a85(pdfw::zlib_compress(pattern(16))));
  one(pdf, "hex-cmyk", image("/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /AHx", 2, 2),
      pdfw::hex(pattern(16)) + ">");
  one(pdf, "indexed",
      image("/ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>] /BitsPerComponent 2", 4,
            2),
      std::string("\x1B\xE4", 2));
  one(pdf, "mask", image("/ImageMask true /Decode [1 0]", 8, 2), std::string("\x0F\xF0", 2));
  one(pdf, "gray4", image("/ColorSpace /DeviceGray /BitsPerComponent 4", 4, 2),
      std::string("\x01\x23\x45\x67", 4));
  one(pdf, "rgb16", image("/ColorSpace /DeviceRGB /BitsPerComponent 16", 1, 1),
      std::string("\x12\x34\x56\x78\x9a\xbc", 6));
  one(pdf, "smask", image("/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 5 0 R", 2, 2),
      pattern(4),
      "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray"
      " /BitsPerComponent 8 /Length 4 >>\nstream\n\x10\x80\xC0\xFF\nendstream\nendobj\n");
  one(pdf, "lzw", image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode", 1, 1),
      std::string("\x80\x10\x60\x20", 4));  // clear, 'A', end of data

  // Catalog, page tree and pages inside an object stream with an xref stream.
  {
    pdfw::Pdf p;
    p.header("1.5");
    p.stream(6, image("/ColorSpace /DeviceGray /BitsPerComponent 8", 2, 2), pattern(4));
    p.objstm(
        10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
             {3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /F 5 0 R >> >> >>"},
             {5, "<< /Type /XObject /Subtype /Form /Resources << /XObject << /Im 6 0 R >> >> >>"}});
    p.xref_stream(11, " /Root 1 0 R", {{1, {10, 0}}, {2, {10, 1}}, {3, {10, 2}}, {5, {10, 3}}});
    p.save(pdf + "/objstm-form.pdf");
  }

  // zlib streams for the inflaters: stored, fixed and dynamic blocks.
  std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  for (int level : {0, 1, 9}) {
    pdfw::Pdf s;
    s.bytes = pdfw::zlib_compress(text + pattern(300), level);
    s.save(inf + "/zlib-" + std::to_string(level));
  }

  write_png(pngd + "/gray8.png", 5, 3, PNG_COLOR_TYPE_GRAY, 8);
  write_png(pngd + "/rgb8.png", 4, 4, PNG_COLOR_TYPE_RGB, 8);
  write_png(pngd + "/rgba8.png", 3, 2, PNG_COLOR_TYPE_RGBA, 8);
  write_png(pngd + "/pal2.png", 7, 3, PNG_COLOR_TYPE_PALETTE, 2);
  write_png(pngd + "/gray16.png", 2, 2, PNG_COLOR_TYPE_GRAY, 16);

  // JPEG files for the JPEG decoder: each colour model, 4:2:0 with
  // restarts, progressive, scans of one component each.
  struct jpeg_seed {
    const char *name;
    jpego::Model model;
    int h, v;
    bool progressive, separate;
    int restart;
  };
  const jpeg_seed seeds[] = {
      {"ycc420_restart", jpego::kYcc, 2, 2, false, false, 2},
      {"ycc422_progressive", jpego::kYcc, 2, 1, true, false, 0},
      {"grey", jpego::kGrey, 1, 1, false, false, 0},
      {"rgb_separate_scans", jpego::kRgb, 1, 1, false, true, 0},
      {"cmyk_progressive", jpego::kCmyk, 1, 1, true, false, 1},
      {"ycck411", jpego::kYcck, 4, 1, false, false, 0},
  };
  for (const jpeg_seed &j : seeds) {
    jpego::Params p;
    p.width = 23;
    p.height = 17;
    p.model = j.model;
    p.h[0] = j.h;
    p.v[0] = j.v;
    p.progressive = j.progressive;
    p.separate_scans = j.separate;
    p.restart_mcus = j.restart;
    p.quality = 60;
    const std::vector<uint8_t> file = jpego::encode(p);
    pdfw::Pdf s;
    s.bytes.assign(file.begin(), file.end());
    s.save(root + "/jpeg/" + j.name + ".jpg");
  }
  return 0;
}
