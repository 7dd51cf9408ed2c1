/*
 * Encodes a packed 1-bit image by letting libtiff write a one-strip TIFF into a string, then
 * reopens those bytes and lifts the strip out still compressed. The callbacks reach the string and
 * its position through the mem_file passed as libtiff's client handle. The write handle has to be
 * closed before the second open, because closing is what completes the TIFF directory.
 */
#include "fax.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>

namespace {

// A TIFF file in memory, for libtiff's client I/O.
struct mem_file {
  std::string data;
  uint64_t pos = 0;
};

tmsize_t mem_read(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  // A seek may leave pos beyond the end; testing first keeps the unsigned subtraction from
  // wrapping, and such a read returns 0.
  const uint64_t left = m->pos < m->data.size() ? m->data.size() - m->pos : 0;
  const uint64_t k = std::min<uint64_t>(left, uint64_t(n));
  if (k) std::memcpy(buf, m->data.data() + m->pos, k);
  m->pos += k;
  return tmsize_t(k);
}
tmsize_t mem_write(thandle_t h, void *buf, tmsize_t n) {
  mem_file *m = static_cast<mem_file *>(h);
  // Writing past the end grows the string, and a gap left by a forward seek is filled with zero
  // bytes.
  if (m->pos + uint64_t(n) > m->data.size()) m->data.resize(m->pos + uint64_t(n));
  std::memcpy(&m->data[m->pos], buf, size_t(n));
  m->pos += uint64_t(n);
  return n;
}
toff_t mem_seek(thandle_t h, toff_t off, int whence) {
  mem_file *m = static_cast<mem_file *>(h);
  if (whence == SEEK_CUR) off += m->pos;
  if (whence == SEEK_END) off += m->data.size();
  m->pos = off;
  return off;
}
int mem_close(thandle_t) { return 0; }
toff_t mem_size(thandle_t h) { return static_cast<mem_file *>(h)->data.size(); }
// Returning 0 reports that mapping is unavailable, so libtiff falls back to mem_read.
int mem_map(thandle_t, void **, toff_t *) { return 0; }
void mem_unmap(thandle_t, void *, toff_t) {}

TIFF *mem_open(mem_file *m, const char *mode) {
  m->pos = 0;
  return TIFFClientOpen("mem", mode, m, mem_read, mem_write, mem_seek, mem_close, mem_size, mem_map,
                        mem_unmap);
}

}  // namespace

namespace pdfw {

std::string tiff_fax_strip(const std::string &bits, int w, int h, int compression,
                           uint32_t g3_options, int fax_mode) {
  mem_file m;
  TIFF *t = mem_open(&m, "w");
  if (!t) return {};
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds all h rows, so strip 0 is the whole image.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
  if (compression == COMPRESSION_CCITTFAX3) TIFFSetField(t, TIFFTAG_GROUP3OPTIONS, g3_options);
  // The fax mode is a codec tag, known to libtiff only once the compression has been set.
  if (fax_mode >= 0) TIFFSetField(t, TIFFTAG_FAXMODE, fax_mode);
  std::string in = bits;  // libtiff may work in the buffer it is given
  const bool written = TIFFWriteEncodedStrip(t, 0, &in[0], tmsize_t(in.size())) >= 0;
  TIFFClose(t);
  if (!written) return {};
  t = mem_open(&m, "r");
  if (!t) return {};
  std::string raw(size_t(TIFFRawStripSize(t, 0)), '\0');
  // A short read counts as failure, so a partial strip is never returned.
  const bool read = TIFFReadRawStrip(t, 0, &raw[0], tmsize_t(raw.size())) == tmsize_t(raw.size());
  TIFFClose(t);
  return read ? raw : std::string();
}

}  // namespace pdfw
