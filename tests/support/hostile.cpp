#include "hostile.h"

#include <cstdint>
#include <string>

#include "pdfwriter.h"

namespace hostile {

namespace {

std::string num(long v) { return std::to_string(v); }

constexpr long k_first_page = 100000;  // page objects, numbered above every other

// Catalog 1, page tree 2, one page per resources text (objects from
// k_first_page).
pdfw::Pdf pages(const std::vector<std::string> &resources) {
  pdfw::Pdf pdf;
  pdf.header("1.7");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < resources.size(); i++) kids += num(k_first_page + (long)i) + " 0 R ";
  pdf.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + num((long)resources.size()) + " >>");
  for (size_t i = 0; i < resources.size(); i++)
    pdf.obj(
        k_first_page + (long)i,
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources " + resources[i] + " >>");
  return pdf;
}

std::string image(int w, int h, const std::string &entries) {
  return "/Type /XObject /Subtype /Image /Width " + num(w) + " /Height " + num(h) + " " + entries;
}

// Twenty inline images of 16384 x 16384 grey pixels with three bytes of
// data each: all but the first would be made of padding alone.
file inline_padded() {
  std::string content;
  for (int i = 0; i < 20; i++) content += "BI /W 16384 /H 16384 /CS /G /BPC 8 ID abc EI\n";
  pdfw::Pdf doc;
  doc.header("1.7");
  doc.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  doc.obj(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  doc.obj(3,
          "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents 4 0 R >>");
  doc.stream(4, "", content);
  pdfw::finish(doc);
  return {"inline_padded_20", doc.bytes, 1, 19};
}

// A hundred 16384 x 16384 grey images of three bytes each, sharing a
// stencil mask of as few bytes.
file stencil_padded() {
  std::string xo;
  for (int i = 0; i < 100; i++) xo += "/I" + num(i) + " " + num(100 + i) + " 0 R ";
  pdfw::Pdf pdf = pages({"<< /XObject << " + xo + ">> >>"});
  pdf.stream(99, image(16384, 16384, "/ImageMask true /BitsPerComponent 1"), "abc");
  for (int i = 0; i < 100; i++)
    pdf.stream(100 + i,
               image(16384, 16384, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Mask 99 0 R"),
               "abc");
  pdfw::finish(pdf);
  return {"stencil_padded_100", pdf.bytes, 1, 99};
}

// A type 4 function of 9,602 operations (at most 10,000 steps an
// evaluation): x times 0.999 4,800 times, then three outputs.
std::string long_program() {
  std::string p = "{";
  for (int i = 0; i < 4800; i++) p += " 0.999 mul";
  return p + " dup dup }";
}

// 16-bit samples x + y * w (mod 4096: as many colours as a photograph's
// 16-bit channel shows at most), under a TIFF predictor so that the data
// compress to a few KB.
std::string ramp16(int w, int h) {
  std::string s((size_t)w * h * 2, '\0');
  char *p = &s[0];
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++, p += 2) {
      // Predictor 2 stores each sample less its left neighbour (mod 2^16).
      const long v = ((long)y * w + x) % 4096;
      const uint16_t d = (uint16_t)(x == 0 ? v : v - ((long)y * w + x - 1) % 4096);
      p[0] = (char)(d >> 8);
      p[1] = (char)(d & 0xFF);
    }
  return s;
}

file separation16(const std::string &name, int w, int h, int inputs) {
  pdfw::Pdf pdf = pages({"<< /XObject << /Im 10 0 R >> >>"});
  std::string prog = long_program();
  std::string domain, names;
  for (int i = 0; i < inputs; i++) {
    domain += "0 1 ";
    names += "/C" + num(i) + " ";
  }
  if (inputs > 1) {  // the inputs summed first: still 9,602 steps at most
    prog = "{";
    for (int i = 1; i < inputs; i++) prog += " add";
    prog += long_program().substr(1);
  }
  pdf.stream(11, "/FunctionType 4 /Domain [" + domain + "] /Range [0 1 0 1 0 1]", prog);
  std::string cs = inputs == 1 ? "[/Separation /Spot /DeviceRGB 11 0 R]"
                               : "[/DeviceN [" + names + "] /DeviceRGB 11 0 R]";
  std::string data = ramp16(w * inputs, h);
  pdf.stream(10,
             image(w, h,
                   "/ColorSpace " + cs +
                       " /BitsPerComponent 16 /Filter /FlateDecode /DecodeParms << /Predictor 2 "
                       "/Colors " +
                       num(inputs) + " /BitsPerComponent 16 /Columns " + num(w) + " >>"),
             pdfw::zlib_compress(data, 9));
  pdfw::finish(pdf);
  // One input: at most 2^16 evaluations whatever the size (4,096 here).
  // Two 16-bit inputs: every pixel may need its own, 10^6 of 9,602 steps.
  return {name, pdf.bytes, inputs == 1 ? 1 : 0, inputs == 1 ? 0 : 1};
}

// 2,000 pages and 2,000 Forms, all with one resource dictionary that names
// every Form and one image.
file shared_forms() {
  const int n = 2000;
  std::vector<std::string> res((size_t)n, "5 0 R");
  pdfw::Pdf pdf = pages(res);
  const long first = 10;
  std::string xo = "/Im 9 0 R ";
  for (int i = 0; i < n; i++) xo += "/F" + num(i) + " " + num(first + i) + " 0 R ";
  pdf.obj(5, "<< /XObject << " + xo + ">> >>");
  pdf.stream(9, image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8"), "\x80");
  for (int i = 0; i < n; i++)
    pdf.stream(first + i, "/Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources 5 0 R", "");
  pdfw::finish(pdf);
  return {"forms_2000_shared", pdf.bytes, 1, 0};
}

// A hundred 1 x 1 images sharing one 16384 x 16384 soft mask (its 2^28
// bytes Flate-compressed twice).
file shared_soft_mask() {
  std::string xo;
  for (int i = 0; i < 100; i++) xo += "/I" + num(i) + " " + num(100 + i) + " 0 R ";
  pdfw::Pdf pdf = pages({"<< /XObject << " + xo + ">> >>"});
  std::string ones((size_t)1 << 28, '\x80');
  std::string once = pdfw::zlib_compress(ones, 9);
  ones.clear();
  ones.shrink_to_fit();
  pdf.stream(99,
             image(16384, 16384,
                   "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter [/FlateDecode "
                   "/FlateDecode]"),
             pdfw::zlib_compress(once, 9));
  for (int i = 0; i < 100; i++)
    pdf.stream(100 + i, image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8 /SMask 99 0 R"),
               std::string(1, (char)i));
  pdfw::finish(pdf);
  return {"soft_mask_shared_100", pdf.bytes, 100, 0};
}

// 1,000 pages sharing one content stream of 16 MiB (spaces, then an inline
// image) that compresses to 16 KB: the call's content budget (2^30 bytes
// for a file this small) scans the first 64 pages.
file shared_content() {
  const int n = 1000;
  pdfw::Pdf pdf;
  pdf.header("1.7");
  pdf.obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int i = 0; i < n; i++) kids += num(k_first_page + i) + " 0 R ";
  pdf.obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + num(n) + " >>");
  for (int i = 0; i < n; i++)
    pdf.obj(k_first_page + i,
            "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Resources << >> /Contents 4 0 R "
            ">>");
  const std::string image = "BI /W 2 /H 2 /CS /G /BPC 8 ID abcd EI\n";
  std::string content((size_t)16 << 20, ' ');
  content.replace(content.size() - image.size(), image.size(), image);
  pdf.stream(4, "/Filter /FlateDecode", pdfw::zlib_compress(content, 9));
  pdfw::finish(pdf);
  return {"content_shared_1000_pages", pdf.bytes, 64, 0};
}

// 6,000 images over two pages, the second drawing all of the first's
// 3,000 and 3,000 more.
file many_images() {
  std::string a, b;
  for (int i = 0; i < 6000; i++) {
    std::string ref = "/I" + num(i) + " " + num(100 + i) + " 0 R ";
    if (i < 3000) a += ref;
    b += ref;
  }
  pdfw::Pdf pdf = pages({"<< /XObject << " + a + ">> >>", "<< /XObject << " + b + ">> >>"});
  std::string jpeg = pdfw::tiny_jpeg(1, 1);
  for (int i = 0; i < 6000; i++)
    pdf.stream(100 + i,
               image(1, 1, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"), jpeg);
  pdfw::finish(pdf);
  return {"images_6000_repeated_page", pdf.bytes, 6000, 0};
}

// Forty 8 x 8 JPEG images, each with a soft mask of its own that is a
// 4096 x 4096 JPEG of a hundred bytes (its data cut short: grey). Written
// as stored by default; a JPEG mode decodes the masks, and its budget (2^29
// mask pixels and 2^28 of padding for a file this small: each frame is
// padding but for what 158 bytes can code) lets the first 16 in.
file jpeg_soft_masks() {
  const int n = 40;
  std::string xo;
  for (int i = 0; i < n; i++) xo += "/I" + num(i) + " " + num(100 + i) + " 0 R ";
  pdfw::Pdf pdf = pages({"<< /XObject << " + xo + ">> >>"});
  const std::string jpeg = pdfw::tiny_jpeg(8, 8), mask = pdfw::tiny_jpeg(4096, 4096);
  for (int i = 0; i < n; i++) {
    pdf.stream(100 + i,
               image(8, 8,
                     "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode /SMask " +
                         num(200 + i) + " 0 R"),
               jpeg);
    pdf.stream(200 + i,
               image(4096, 4096, "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode"),
               mask);
  }
  pdfw::finish(pdf);
  return {"jpeg_soft_masks_40", pdf.bytes, n, 0};
}

// Three JPEG images whose dictionaries say 8 x 8 and whose frames say
// 11600 x 11600 (2^27 pixels and a little more), coded by a hundred bytes
// (the data cut short: grey), each with a decode map (so that the masked
// mode decodes them too). Written as stored by default; a JPEG mode's
// padding budget (2^28 pixels for a file this small) decodes the first.
file jpeg_frames() {
  const int n = 3;
  std::string xo;
  for (int i = 0; i < n; i++) xo += "/I" + num(i) + " " + num(100 + i) + " 0 R ";
  pdfw::Pdf pdf = pages({"<< /XObject << " + xo + ">> >>"});
  const std::string jpeg = pdfw::tiny_jpeg(11600, 11600);
  for (int i = 0; i < n; i++)
    pdf.stream(100 + i,
               image(8, 8,
                     "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode "
                     "/Decode [1 0]"),
               jpeg);
  pdfw::finish(pdf);
  return {"jpeg_frames_3", pdf.bytes, n, 0};
}

// Frames of 65000 x 65000 and 65535 x 65535 pixels in a hundred bytes:
// past the pixels any image may have, written as stored in every mode.
file jpeg_sof_huge() {
  pdfw::Pdf pdf = pages({"<< /XObject << /I0 100 0 R /I1 101 0 R >> >>"});
  const char *entries = "/ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode";
  pdf.stream(100, image(65000, 65000, entries), pdfw::tiny_jpeg(65000, 65000));
  pdf.stream(101, image(65535, 65535, entries), pdfw::tiny_jpeg(65535, 65535));
  pdfw::finish(pdf);
  return {"jpeg_sof_65535", pdf.bytes, 2, 0};
}

}  // namespace

std::vector<std::string> names() {
  return {"inline_padded_20",
          "stencil_padded_100",
          "separation16_1e6",
          "separation16_1e8",
          "devicen16_2in_1e6",
          "forms_2000_shared",
          "soft_mask_shared_100",
          "images_6000_repeated_page",
          "content_shared_1000_pages",
          "jpeg_soft_masks_40",
          "jpeg_frames_3",
          "jpeg_sof_65535"};
}

file make(const std::string &name) {
  if (name == "inline_padded_20") return inline_padded();
  if (name == "stencil_padded_100") return stencil_padded();
  if (name == "separation16_1e6") return separation16(name, 1000, 1000, 1);
  if (name == "separation16_1e8") return separation16(name, 10000, 10000, 1);
  if (name == "devicen16_2in_1e6") return separation16(name, 1000, 1000, 2);
  if (name == "forms_2000_shared") return shared_forms();
  if (name == "soft_mask_shared_100") return shared_soft_mask();
  if (name == "images_6000_repeated_page") return many_images();
  if (name == "content_shared_1000_pages") return shared_content();
  if (name == "jpeg_soft_masks_40") return jpeg_soft_masks();
  if (name == "jpeg_frames_3") return jpeg_frames();
  if (name == "jpeg_sof_65535") return jpeg_sof_huge();
  return {name, "", 0, 0};
}

}  // namespace hostile
