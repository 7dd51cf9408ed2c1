// Handle benchmark: a generated document of 200 pages with two Flate images
// each (400 images; large pixel counts, so that encoding would show),
// listed through quarrow_open + quarrow_image_get side by side with
// `pdfimages -list` on the same file; then quarrow_open_memory +
// quarrow_image_encode of every image against quarrow_all writing files.
//
// Usage: bench_handles [dir] [runs]   (the file is written to dir, default /tmp)
#include <quarrow.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "timing.h"

namespace {

constexpr int k_pages = 200;
// Makes 1,800 bytes a row and 1,080,000 bytes an image before compression.
constexpr int k_side = 600;  // each image k_side x k_side RGB

// compressBound gives the worst-case size, so the output always fits. n goes in as the capacity
// and comes back as the length used, to which the string is then cut.
std::string deflate(const std::string &s) {
  uLongf n = compressBound(s.size());
  std::string out(n, 0);
  compress2((Bytef *)&out[0], &n, (const Bytef *)s.data(), s.size(), 6);
  out.resize(n);
  return out;
}

// Builds the PDF in memory, noting where each object starts, then writes it to path and returns
// the same bytes, so main can open the document either way. Objects 1 and 2 are the catalog and
// the page tree; page p is object 3 + 3p and its images are the next two, so page 199 is 600 with
// images 601 and 602.
std::string make_document(const std::string &path) {
  std::string s = "%PDF-1.5\n";
  std::vector<long> off(4 + k_pages * 3, 0);
  auto obj = [&](long num, const std::string &body) {
    // Taken before the append, because the xref entry must point at the object number itself.
    off[num] = (long)s.size();
    s += std::to_string(num) + " 0 obj\n" + body + "\nendobj\n";
  };
  obj(1, "<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (int p = 0; p < k_pages; p++) kids += std::to_string(3 + p * 3) + " 0 R ";
  obj(2, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(k_pages) + " >>");
  std::string px((size_t)k_side * k_side * 3, 0);
  for (int p = 0; p < k_pages; p++) {
    long pg = 3 + p * 3;
    obj(pg, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /A " +
                std::to_string(pg + 1) + " 0 R /B " + std::to_string(pg + 2) + " 0 R >> >> >>");
    for (int k = 1; k <= 2; k++) {
      // Column times (p + k) plus row, cut to 8 bits, the same for all three channels. On page 0
      // with k = 1, byte 3615 is column 5 of row 2 and gets 7. The 1800 is k_side * 3 and must
      // change with it.
      for (size_t i = 0; i < px.size(); i++) px[i] = (char)((i / 3 % k_side) * (p + k) + i / 1800);
      std::string z = deflate(px);
      // Length counts the compressed bytes alone, not the newline before endstream.
      obj(pg + k, "<< /Type /XObject /Subtype /Image /Width " + std::to_string(k_side) +
                      " /Height " + std::to_string(k_side) +
                      " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode /Length " +
                      std::to_string(z.size()) + " >>\nstream\n" + z + "\nendstream");
    }
  }
  // Must be read before the table is appended, since startxref gives the offset of the word xref.
  long xref = (long)s.size();
  s += "xref\n0 " + std::to_string(off.size()) + "\n0000000000 65535 f \n";
  for (size_t i = 1; i < off.size(); i++) {
    char line[32];
    // An xref entry is exactly 20 bytes, here 10 + 1 + 5 + 1 + 1 and a space and newline, because
    // readers find entries by multiplying.
    snprintf(line, sizeof line, "%010ld 00000 n \n", off[i]);
    s += line;
  }
  s += "trailer\n<< /Size " + std::to_string(off.size()) + " /Root 1 0 R >>\nstartxref\n" +
       std::to_string(xref) + "\n%%EOF\n";
  // Binary mode, so no newline is translated and the recorded offsets hold.
  FILE *f = fopen(path.c_str(), "wb");
  fwrite(s.data(), 1, s.size(), f);
  fclose(f);
  return s;
}

}  // namespace

int main(int argc, char **argv) {
  std::string dir = argc > 1 ? argv[1] : "/tmp";
  int runs = argc > 2 ? atoi(argv[2]) : 5;
  std::string path = dir + "/bench_handles.pdf";
  std::string bytes = make_document(path);
  printf("document: %d pages, %d images of %dx%d, %.1f MB\n", k_pages, 2 * k_pages, k_side, k_side,
         bytes.size() / 1e6);

  std::vector<double> ours, rival;
  for (int r = 0; r < runs; r++) {
    // Opening and closing are timed too, because the pdfimages time covers a whole run of that
    // program, with the start of the shell and the process.
    double t = now_s();
    quarrow_doc *doc = quarrow_open(path.c_str(), nullptr);
    int n = quarrow_image_count(doc);
    quarrow_image_info m = {};
    m.size = sizeof m;
    for (int i = 0; i < n; i++) quarrow_image_get(doc, i, &m);
    quarrow_close(doc);
    ours.push_back(now_s() - t);
    // A wrong count is only reported, after the clock has been read; the run goes on.
    if (n != 2 * k_pages) fprintf(stderr, "listed %d images\n", n);
    t = now_s();
    // The listing is thrown away so that terminal output costs nothing, and the quotes let dir
    // contain spaces.
    std::string cmd = "pdfimages -list '" + path + "' >/dev/null";
    if (system(cmd.c_str()) != 0) fprintf(stderr, "pdfimages failed\n");
    rival.push_back(now_s() - t);
  }
  printf("listing: quarrow_image_get %.4f s  pdfimages -list %.4f s  (pdfimages / ours %.1fx)\n",
         median(ours), median(rival), median(rival) / median(ours));

  std::vector<double> mem, files;
  // At most three runs, as this part encodes all 400 images twice a run: 5 becomes 3, 2 stays 2.
  for (int r = 0; r < (runs > 3 ? 3 : runs); r++) {
    double t = now_s();
    quarrow_doc *doc = quarrow_open_memory(bytes.data(), bytes.size(), nullptr);
    int n = quarrow_image_count(doc);
    size_t total = 0;
    for (int i = 0; i < n; i++) {
      unsigned char *data;
      size_t size;
      if (quarrow_image_encode(doc, i, &data, &size) == 0) {
        total += size;
        // Freed inside the timed span, so memory use stays at one encoded image at a time.
        quarrow_free(data);
      }
    }
    quarrow_close(doc);
    mem.push_back(now_s() - t);
    std::string out = dir + "/bench_handles_out";
    std::string rm = "rm -rf '" + out + "'";
    // Clears leftovers before the clock restarts, so quarrow_all begins without old output and the
    // removal is not timed.
    if (system(rm.c_str()) != 0) fprintf(stderr, "rm failed\n");
    t = now_s();
    quarrow_all(path.c_str(), out.c_str());
    files.push_back(now_s() - t);
    if (system(rm.c_str()) != 0) fprintf(stderr, "rm failed\n");
    (void)total;
  }
  printf("every image: open_memory + encode %.3f s  quarrow_all %.3f s  (all / memory %.2fx)\n",
         median(mem), median(files), median(files) / median(mem));
  remove(path.c_str());
  return 0;
}
