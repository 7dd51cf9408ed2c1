// Writes the fuzzers' seed corpus: small PDFs that reach each decoding path
// (filter chains, predictors, colour spaces, masks, object streams, forms),
// zlib streams for the inflaters, PNG files for the decoder, JPEG files for
// the JPEG decoder and JBIG2 streams (with the fuzz target's header) for
// the JBIG2 decoder.
//
//   make_corpus FUZZ_CORPUS_DIR     (writes DIR/pdf, DIR/inflate, DIR/png, DIR/jbig2, DIR/jpeg)
#include "jbig2enc.h"
#include "jpeg_oracle.h"
#include "pdfwriter.h"

#include <png.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

// Builds every seed in memory from arithmetic patterns and fixed random seeds, then writes it
// under the directory given. main makes the directories first, then goes format by format: PDFs
// mostly through one, which puts a single image on a page, zlib streams, PNGs through write_png,
// JPEGs through jpego::encode, and JBIG2 streams joined from segments. The JBIG2 pieces build on
// each other, as the refinement reuses the generic bitmap and the two text seeds share one
// dictionary.
static std::string image(const std::string &entries, int w, int h) {
  return "/Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
         std::to_string(h) + " " + entries;
}

// Byte i is the low eight bits of (i * 37) ^ (i >> 3): for i = 10, 370 ^ 1 = 371, stored as 115.
static std::string pattern(size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) s += (char)((i * 37) ^ (i >> 3));
  return s;
}

// Each row opens with a PNG filter type, cycling through 0 to 4. For 4 x 3 pixels of 3 bytes that
// makes three rows of 13 bytes, with types 0, 1 and 2.
static std::string filtered_rows(int w, int h, int bpp) {
  std::string s;
  for (int y = 0; y < h; y++) {
    s += (char)(y % 5);
    for (int x = 0; x < w * bpp; x++) s += (char)(x * 3 + y);
  }
  return s;
}

// The image is object 4, the number the page's resources name. extra_objs is complete object text
// for whatever entries refers to, such as a soft mask as object 5.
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
  // Two bytes a sample covers 16-bit depth, and shallower rows use only the front: 5 grey pixels
  // at 8 bits take 5 of the 18 bytes.
  std::vector<png_byte> row((size_t)w * channels * 2 + 8);
  for (int y = 0; y < h; y++) {
    // For the palette, the mask 0x55 clears the high bit of each 2-bit index, so pixels use
    // entries 0 and 1 and stay inside the four-colour palette.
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
  // The root comes before its subdirectories, and its own parent must exist. Results are not
  // checked, so directories left by an earlier run do no harm.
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
  // The TIFF predictor has no filter byte in its rows, so the data is exactly 5 * 2 bytes.
  one(pdf, "tiff-predictor",
      image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode"
            " /DecodeParms << /Predictor 2 /Columns 5 >>",
            5, 2),
      pdfw::zlib_compress(pattern(10)));
  // Filters are listed in decoding order, so the data is deflated first and ASCII85 encoded last.
  one(pdf, "a85-flate",
      image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/ASCII85Decode\n/FlateDecode]", 4,
            4),
      pdfw::a85(pdfw::zlib_compress(pattern(16))));
  one(pdf, "hex-cmyk", image("/ColorSpace /DeviceCMYK /BitsPerComponent 8 /Filter /AHx", 2, 2),
      pdfw::hex(pattern(16)) + ">");
  // Each row is one byte of four 2-bit indices: 1B gives 0, 1, 2, 3 and E4 gives 3, 2, 1, 0,
  // reaching all four palette colours.
  one(pdf, "indexed",
      image("/ColorSpace [/Indexed /DeviceRGB 3 <ff000000ff000000ffffffff>] /BitsPerComponent 2", 4,
            2),
      std::string("\x1B\xE4", 2));
  // Decode [1 0] makes 1 the painting value, so the right half of the first row and the left half
  // of the second are painted.
  one(pdf, "mask", image("/ImageMask true /Decode [1 0]", 8, 2), std::string("\x0F\xF0", 2));
  one(pdf, "gray4", image("/ColorSpace /DeviceGray /BitsPerComponent 4", 4, 2),
      std::string("\x01\x23\x45\x67", 4));
  one(pdf, "rgb16", image("/ColorSpace /DeviceRGB /BitsPerComponent 16", 1, 1),
      std::string("\x12\x34\x56\x78\x9a\xbc", 6));
  one(pdf, "smask", image("/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 5 0 R", 2, 2),
      pattern(4),
      "5 0 obj\n<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray"
      " /BitsPerComponent 8 /Length 4 >>\nstream\n\x10\x80\xC0\xFF\nendstream\nendobj\n");
  // The bits split into nine-bit codes 256, 65 and 257, followed by five bits of padding.
  one(pdf, "lzw", image("/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /LZWDecode", 1, 1),
      std::string("\x80\x10\x60\x20", 4));  // clear, 'A', end of data

  // Catalog, page tree and pages inside an object stream with an xref stream.
  {
    pdfw::Pdf p;
    p.header("1.5");
    // A stream object cannot sit inside an object stream, so the image is written on its own.
    p.stream(6, image("/ColorSpace /DeviceGray /BitsPerComponent 8", 2, 2), pattern(4));
    p.objstm(
        10, {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
             {2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>"},
             {3, "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /F 5 0 R >> >> >>"},
             {5, "<< /Type /XObject /Subtype /Form /Resources << /XObject << /Im 6 0 R >> >> >>"}});
    // Each entry gives an object's container, 10, and its index there. The indexes must follow the
    // order of the list above: object 5 is fourth, so index 3.
    p.xref_stream(11, " /Root 1 0 R", {{1, {10, 0}}, {2, {10, 1}}, {3, {10, 2}}, {5, {10, 3}}});
    p.save(pdf + "/objstm-form.pdf");
  }

  // zlib streams for the inflaters: stored, fixed and dynamic blocks.
  std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  for (int level : {0, 1, 9}) {
    // Pdf serves here only as a byte buffer with a save method; no PDF structure is added.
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
    // 23 x 17 is no multiple of a block, so edge blocks are partly filled. At 4:2:0 the MCUs are
    // 16 x 16, two across and two down, and a restart interval of 2 puts one marker between the
    // rows.
    p.width = 23;
    p.height = 17;
    p.model = j.model;
    // Only the first component gets the factors; the others stay at 1 and are thereby subsampled
    // against it.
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

  // JBIG2: a page of each region kind the tests' encoder makes; the header
  // is the page's size and the globals' length (fuzz_jbig2.cpp).
  const std::string jb = root + "/jbig2";
  mkdir(jb.c_str(), 0755);
  auto jbig2 = [&](const std::string &name, int w, int h, const std::string &globals,
                   const std::string &page) {
    pdfw::Pdf s;
    // Width and height are stored less one, low byte first: 60 becomes 59, 0. The globals' length
    // has a single byte, so globals must stay within 255 bytes.
    s.bytes = std::string{char((w - 1) & 255), char((w - 1) >> 8), char((h - 1) & 255),
                          char((h - 1) >> 8), char(globals.size())} +
              globals + page;
    s.save(jb + "/" + name);
  };
  using namespace jbig2w;
  // x, y pairs for each template. Template 0 reads four pairs and the others one, so the rest of
  // their rows is left at zero.
  static const int nominal[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};
  static const int custom[8] = {-5, 0, 4, -2, -1, -3, 7, -1};
  // Type 49 ends the page; the number 99 keeps it above the segments placed before it.
  const std::string end = segment(99, 49, {}, 1, "");
  // And one JBIG2 image in a PDF, for the filter chain.
  one(pdf, "jbig2",
      image("/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode", 60, 40),
      segment(0, 48, {}, 1, page_info(60, 40)) +
          segment(1, 38, {}, 1,
                  generic_region(random_bitmap(60, 40, 5, 25), 0, 0, 0, 0, nominal[0], true)));
  for (int t = 0; t < 4; t++) {
    const bitmap b = random_bitmap(60, 40, uint32_t(t + 1), 25);
    // t & 1 turns typical prediction on for templates 1 and 3 and off for 0 and 2.
    jbig2("generic_t" + std::to_string(t), 60, 40, "",
          segment(0, 48, {}, 1, page_info(60, 40)) +
              segment(1, 38, {}, 1, generic_region(b, 0, 0, 0, t, nominal[t], t & 1)) + end);
  }
  const bitmap g = random_bitmap(50, 30, 7, 30);
  // Operator 2 is XOR, which on the blank page leaves the region's own pixels.
  jbig2("generic_custom_at", 50, 30, "",
        segment(0, 48, {}, 1, page_info(50, 30)) +
            segment(1, 38, {}, 1, generic_region(g, 0, 0, 2, 0, custom, true)) + end);
  bitmap r = g;
  // Touches at most 40 pixels, so r stays close to g, the reference it is refined from.
  for (int i = 0; i < 40; i++) r.set((i * 7) % 50, (i * 5) % 30, i & 1);
  static const int rat[4] = {-1, -1, -1, -1};
  // The refinement refers to no segment, so its reference is the page itself, which must already
  // hold g from segment 1. Operator 4 replaces, since OR could not clear the pixels that r turns
  // white.
  jbig2("refine", 50, 30, "",
        segment(0, 48, {}, 1, page_info(50, 30, 0x40)) +
            segment(1, 38, {}, 1, generic_region(g, 0, 0, 0, 0, nominal[0], false)) +
            segment(2, 42, {}, 1, refine_region(r, g, 0, 0, 4, 0, rat, true)) + end);
  std::vector<bitmap> syms;
  // Heights come out as 6, 6, 8, 8, 10, keeping the height order symbol_dict requires.
  for (int i = 0; i < 5; i++)
    syms.push_back(random_bitmap(4 + i, 6 + i / 2 * 2, uint32_t(20 + i), 60));
  std::vector<strip> strips(2);
  for (int s2 = 0; s2 < 2; s2++) {
    strips[size_t(s2)].dt = 9;
    for (int k = 0; k < 4; k++) {
      instance in;
      in.step = 2;
      in.t = 0;
      // The first strip uses symbols 0 to 3 and the second 1 to 4, so every symbol appears.
      in.id = uint32_t((s2 + k) % 5);
      if (k == 3) {
        in.refine = true;
        // The refined bitmap must match these steps: one pixel wider than its symbol and, with rdh
        // left at 0, equally high.
        in.rdw = 1;
        in.refined = random_bitmap(syms[in.id].w + 1, syms[in.id].h, 3, 50);
      }
      strips[size_t(s2)].items.push_back(in);
    }
  }
  text_options o;
  o.refine = true;
  // Page association 0 marks the dictionary as global, so the same bytes can serve within the page
  // data or as separate globals. The text segment finds it by its number, 1.
  const std::string dict = segment(1, 0, {}, 0, symbol_dict(syms, 0));
  const std::string text_seg =
      segment(2, 6, {1}, 1, text_region(60, 30, 0, 0, 0, o, 0, strips, syms));
  jbig2("text", 60, 30, "", segment(0, 48, {}, 1, page_info(60, 30)) + dict + text_seg + end);
  jbig2("text_globals", 60, 30, dict, segment(0, 48, {}, 1, page_info(60, 30)) + text_seg + end);
  // The page height is unknown and 0x8000 | 20 declares stripes of at most 20 rows. The
  // end-of-stripe segment, type 50, names the last row, 19, matching the 20 rows coded.
  jbig2("stripes", 60, 40, "",
        segment(0, 48, {}, 1, page_info(60, 0xFFFFFFFF, 0, 0x8000 | 20)) +
            segment(1, 38, {}, 1,
                    generic_region(random_bitmap(60, 20, 9, 20), 0, 0, 0, 0, nominal[0], false)) +
            segment(2, 50, {}, 1, be32(19)) + end);
  return 0;
}
