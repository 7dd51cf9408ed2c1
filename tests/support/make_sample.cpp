// Writes examples/sample.pdf: two pages, a JPEG photo-like gradient on page 1
// and a Flate-compressed RGB pattern on page 2, built with the test PDF
// writer so that the sample is reproducible byte for byte.
//
//   make_sample OUTPUT.pdf
#include "pdfwriter.h"

#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

// Compresses tightly packed RGB rows, so rgb must hold w * h * 3 bytes. Memory from libjpeg is
// copied into the returned string.
static std::string encode_jpeg(int w, int h, const std::vector<unsigned char> &rgb) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The error manager has to be in place before jpeg_create_compress, which may already report
  // errors through it.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // A null pointer and zero size make libjpeg allocate the output buffer itself.
  unsigned char *mem = nullptr;
  unsigned long mem_len = 0;
  jpeg_mem_dest(&c, &mem, &mem_len);
  c.image_width = (JDIMENSION)w;
  c.image_height = (JDIMENSION)h;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  // The defaults depend on the input colour space, so that is set first; the quality then
  // overrides the default tables.
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 85, TRUE);
  jpeg_start_compress(&c, TRUE);
  // jpeg_write_scanlines advances next_scanline, which ends the loop.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<unsigned char *>(&rgb[(size_t)c.next_scanline * w * 3]);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  // The pointer and length are final only after jpeg_finish_compress.
  std::string out((const char *)mem, mem_len);
  jpeg_destroy_compress(&c);
  // Destroying the compressor does not release the memory destination's buffer.
  free(mem);
  return out;
}

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_sample OUTPUT.pdf\n");
    return 2;
  }
  const int jw = 160, jh = 120;
  std::vector<unsigned char> photo((size_t)jw * jh * 3);
  for (int y = 0; y < jh; y++)
    for (int x = 0; x < jw; x++) {
      unsigned char *p = &photo[((size_t)y * jw + x) * 3];
      // Distance from (60, 50); pixels nearer than 40 get the brighter green, which draws a disc
      // over the gradient.
      double d = std::sqrt((x - 60.0) * (x - 60.0) + (y - 50.0) * (y - 50.0));
      // Dividing by jw - 1 makes the last column reach 255: x = 0 gives 0, x = 80 gives 128 and x
      // = 159 gives 255.
      p[0] = (unsigned char)(255 * x / (jw - 1));
      p[1] = (unsigned char)(d < 40 ? 220 : 80);
      p[2] = (unsigned char)(255 * y / (jh - 1));
    }
  const int fw = 64, fh = 64;
  std::string pattern;
  for (int y = 0; y < fh; y++)
    for (int x = 0; x < fw; x++) {
      // Squares are 8 pixels wide: (0, 0) sums to 0 and is a check, (8, 0) sums to 1 and is not.
      bool check = ((x / 8) + (y / 8)) % 2 == 0;
      pattern += (char)(check ? 230 : 30);
      pattern += (char)(x * 4);
      pattern += (char)(check ? 40 : 200);
    }

  pdfw::Pdf pdf;
  pdf.header("1.4");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  // Both pages inherit the MediaBox from this node.
  pdf.obj(2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 320 240] >>");
  pdf.obj(3,
          "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Photo 5 0 R >> >> /Contents 6 0 "
          "R >>");
  pdf.obj(4,
          "<< /Type /Page /Parent 2 0 R /Resources << /XObject << /Pattern 7 0 R >> >> /Contents 8 "
          "0 R >>");
  // The width and height in the text must agree with jw and jh.
  pdf.stream(5,
             "/Type /XObject /Subtype /Image /Width 160 /Height 120 /ColorSpace /DeviceRGB"
             " /BitsPerComponent 8 /Filter /DCTDecode",
             encode_jpeg(jw, jh, photo));
  pdf.stream(6, "", "q 320 0 0 240 0 0 cm /Photo Do Q");
  pdf.stream(7,
             "/Type /XObject /Subtype /Image /Width 64 /Height 64 /ColorSpace /DeviceRGB"
             " /BitsPerComponent 8 /Filter /FlateDecode",
             pdfw::zlib_compress(pattern, 9));
  // The 240-point square is centred on the 320-point page by a shift of (320 - 240) / 2 = 40.
  pdf.stream(8, "", "q 240 0 0 240 40 0 cm /Pattern Do Q");
  pdf.xref_table("/Root 1 0 R");
  pdf.save(argv[1]);
  return 0;
}
