// CCITT fax decoder against libtiff's on the same data: a set of 300 dpi A4
// pages (2480 x 3508: a letter, a form with rules and boxes, an article with
// a halftone picture, a noisy scan), each encoded once by libtiff as Group 4,
// Group 3 1-D and Group 3 2-D, then decoded by both in alternation; medians
// of several runs. The outputs are compared once before timing.
//
// Usage: bench_ccitt [repetitions]
#include "codec/ccitt.h"

#include <tiffio.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "scan_pages.h"
#include "timing.h"

namespace {

using scan::bytes;
using scan::glyph;
using scan::k_h;
using scan::k_row_bytes;
using scan::k_w;
using scan::make_glyphs;
using scan::make_pages;
using scan::page;

// ---- In-memory TIFF files for libtiff ----

struct mem_file {
  // Owns the file's bytes; libtiff sees them only through the callbacks below.
  bytes data;
  // Offset of the next read or write. It may lie past the end of data: a read there returns 0
  // bytes, a write first fills the gap with zeros.
  uint64_t pos = 0;
};

// Copies at most what is left: with 100 bytes of data and pos 90, a request for 20 gives 10 and
// leaves pos at 100. The test on pos keeps the unsigned subtraction from wrapping when pos is past
// the end.
tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  const uint64_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  const uint64_t k = std::min<uint64_t>(left, uint64_t(n));
  // An empty vector may have a null data(), which memcpy must not get even for zero bytes.
  if (k) std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  // Grows the file only when the write runs past its end, so going back to patch earlier bytes
  // leaves the size alone. Growing can move the buffer, which makes a base pointer from mem_map
  // stale.
  if (m->pos + uint64_t(n) > m->data.size()) m->data.resize(m->pos + uint64_t(n));
  std::memcpy(m->data.data() + m->pos, buf, size_t(n));
  m->pos += uint64_t(n);
  return n;
}
// SEEK_SET takes neither branch, so off is used as it is. toff_t is unsigned, so a negative
// distance arrives wrapped and the addition wraps it back to the right offset.
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  mem_file *m = static_cast<mem_file *>(h);
  if (whence == SEEK_CUR) off += m->pos;
  if (whence == SEEK_END) off += m->data.size();
  m->pos = off;
  return off;
}
// Nothing to release: the bytes belong to the mem_file and must outlive the handle, since encode
// closes the file and opens it again.
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<mem_file *>(h)->data.size(); }
// Lends out the vector's own memory without a copy, valid until data is resized; 1 reports
// success.
int mem_map(thandle_t h, void **base, toff_t *size) {
  mem_file *m = static_cast<mem_file *>(h);
  *base = m->data.data();
  *size = m->data.size();
  return 1;
}
void mem_unmap(thandle_t, void *, toff_t) {}

// Rewinds, so a file just written can be reopened from its start. The TIFF keeps m as its client
// handle, so the mem_file must neither move nor die before TIFFClose.
TIFF *mem_open(mem_file *m, const char *mode) {
  m->pos = 0;
  return TIFFClientOpen("mem", mode, m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                        mem_unmap);
}

struct format {
  const char *name;
  int compression;
  uint32_t g3_options;
  // Goes into the decoder's k parameter: negative for Group 4, 0 for pure 1-D rows, positive for
  // mixed 1-D and 2-D rows.
  int32_t k;
};

constexpr format k_formats[] = {
    {"G4", COMPRESSION_CCITTFAX4, 0, -1},
    {"G3 1-D", COMPRESSION_CCITTFAX3, 0, 0},
    {"G3 2-D", COMPRESSION_CCITTFAX3, GROUP3OPT_2DENCODING, 1},
};

// One page encoded: the TIFF file (open for libtiff) and its strip.
struct encoded {
  mem_file file;
  // Refers back to file above, so an encoded must stay at its address while this is open.
  TIFF *tif = nullptr;
  bytes strip;
};

void encode(const bytes &bits, const format &f, encoded *e) {
  TIFF *t = mem_open(&e->file, "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, k_w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, k_h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds the whole page, so strip 0 is all that either decoder needs.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, k_h);
  TIFFSetField(t, TIFFTAG_COMPRESSION, f.compression);
  // The options tag belongs to the Group 3 codec, and libtiff knows it only once the compression
  // has been set; hence the order.
  if (f.compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, f.g3_options);
  TIFFWriteEncodedStrip(t, 0, const_cast<uint8_t *>(bits.data()), tmsize_t(bits.size()));
  // Closing writes out the directory, without which the file could not be reopened below.
  TIFFClose(t);
  e->tif = mem_open(&e->file, "rm");  // libtiff reads the strip in place
  // The raw strip is the bare fax data without the TIFF structure around it, which is what
  // codec_ccitt_decode takes.
  e->strip.resize(size_t(TIFFRawStripSize(e->tif, 0)));
  TIFFReadRawStrip(e->tif, 0, e->strip.data(), tmsize_t(e->strip.size()));
}

}  // namespace

int main(int argc, char **argv) {
  const int reps = argc > 1 ? std::max(1, atoi(argv[1])) : 9;
  const std::vector<page> pages = make_pages();
  std::vector<bytes> bits;
  for (const page &p : pages) bits.push_back(p.packed());
  // Shared by all pages and sized from the first, so every page must pack to the same size: 2480 /
  // 8 = 310 bytes a row, 1,087,480 a page.
  bytes ours(bits[0].size()), theirs(bits[0].size());
  int bad = 0;

  std::printf("%zu pages %dx%d; medians of %d runs (ms per page set)\n", pages.size(), k_w, k_h,
              reps);
  std::printf("%-8s %10s %10s %10s %8s\n", "format", "KiB", "quarrow", "libtiff", "ratio");
  for (const format &f : k_formats) {
    // Created at full size and never grown, because the open TIFF handles point into the elements.
    std::vector<encoded> enc(pages.size());
    uint64_t total = 0;
    for (size_t i = 0; i < pages.size(); i++) {
      encode(bits[i], f, &enc[i]);
      total += enc[i].strip.size();
    }
    codec_ccitt_params prm = k_ccitt_defaults;
    prm.k = f.k;
    prm.columns = k_w;
    prm.rows = k_h;
    prm.black_is_1 = 1;  // libtiff's polarity, to compare the outputs
    // Both outputs are held against the source bits, not just each other, so an error common to
    // both would show too. A mismatch sets the exit status, but the timing still runs.
    for (size_t i = 0; i < pages.size(); i++) {
      int32_t rows = 0;
      const int rc = codec_ccitt_decode(enc[i].strip.data(), enc[i].strip.size(), &prm, ours.data(),
                                        ours.size(), &rows);
      TIFFReadEncodedStrip(enc[i].tif, 0, theirs.data(), tmsize_t(theirs.size()));
      if (rc != 0 || ours != bits[i] || theirs != bits[i]) {
        std::printf("%s page %zu: outputs differ (rc %d)\n", f.name, i, rc);
        bad = 1;
      }
    }
    std::vector<double> t_ours, t_theirs;
    // Each repetition times the whole page set with one decoder and then the other, so a slow
    // spell of the machine tends to hit both.
    for (int r = 0; r < reps; r++) {
      double t0 = now_s();
      for (size_t i = 0; i < pages.size(); i++) {
        int32_t rows = 0;
        codec_ccitt_decode(enc[i].strip.data(), enc[i].strip.size(), &prm, ours.data(), ours.size(),
                           &rows);
      }
      double t1 = now_s();
      for (size_t i = 0; i < pages.size(); i++)
        TIFFReadEncodedStrip(enc[i].tif, 0, theirs.data(), tmsize_t(theirs.size()));
      double t2 = now_s();
      t_ours.push_back(t1 - t0);
      t_theirs.push_back(t2 - t1);
    }
    const double a = median(t_ours), b = median(t_theirs);
    std::printf("%-8s %10.1f %10.2f %10.2f %8.2f\n", f.name, total / 1024.0, a * 1e3, b * 1e3,
                b / a);
    // Must come before enc goes out of scope, as the handles still use the files inside it.
    for (encoded &e : enc) TIFFClose(e.tif);
  }
  std::printf("ratio: libtiff time / quarrow time (above 1: quarrow faster)\n");
  return bad;
}
