// Test-side PDF writer: builds PDF bytes exactly as a test spells them.
//
// Every call appends text unchanged, so a fixture shows precisely the bytes
// that matter (a wrong /Length, a missing "endobj", two trailers). Object
// offsets are remembered so that cross-reference sections can be generated;
// nothing here validates or repairs what the test asks for.
#ifndef QUARROW_TEST_PDFWRITER_H
#define QUARROW_TEST_PDFWRITER_H

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace pdfw {

struct Pdf {
  std::string bytes;
  std::map<long, long> offs;  // object number -> offset of its header (latest)
  std::vector<long> section;  // objects written since the last xref section
  long last_xref = -1;        // offset of the previous xref section, for /Prev

  // "%PDF-<version>\n%\xE2\xE3\xCF\xD3\n"
  Pdf &header(const std::string &version = "1.7");
  // Appends text unchanged.
  Pdf &raw(const std::string &text);
  // "<num> <gen> obj\n<body>\nendobj\n"
  Pdf &obj(long num, const std::string &body, long gen = 0);
  // "<num> 0 obj\n<<<entries> /Length <n>>>\nstream\n<data>\nendstream\nendobj\n"
  Pdf &stream(long num, const std::string &entries, const std::string &data);
  // Exact stream bytes: "<num> 0 obj\n<dict><after_dict>stream<eol><data>
  // <before_end>endstream\nendobj\n"; no /Length is added.
  Pdf &stream_raw(long num, const std::string &dict, const std::string &data,
                  const std::string &eol = "\n", const std::string &after_dict = "\n",
                  const std::string &before_end = "\n");
  // Classic cross-reference section for the objects written since the last
  // section (one subsection per run of consecutive numbers, object 0 free in
  // the first one), then "trailer\n<<<entries> /Size n [/Prev p]>>\n
  // startxref\n<off>\n%%EOF\n". Entries are e.g. "/Root 1 0 R".
  Pdf &xref_table(const std::string &trailer_entries);
  // Uncompressed cross-reference stream object <num> (/Type /XRef, /W [1 4 2])
  // covering every object written so far, plus startxref and %%EOF. Members
  // of object streams are listed as type 2 when given in objstm_members.
  Pdf &xref_stream(long num, const std::string &entries,
                   const std::vector<std::pair<long, std::pair<long, long>>> &objstm_members = {});
  // Object stream <num>: /Type /ObjStm /N /First, members in order, data
  // Flate-compressed (zlib) unless flate is false.
  Pdf &objstm(long num, const std::vector<std::pair<long, std::string>> &members, bool flate = true,
              const std::string &extra_entries = "");
  // "startxref\n<off>\n%%EOF\n" pointing at an arbitrary offset.
  Pdf &startxref(long off);

  long offset_of(long num) const;
  long size() const { return (long)bytes.size(); }
  // Writes the bytes to path; returns path.
  std::string save(const std::string &path) const;
};

// zlib stream (header, deflate, Adler-32) of data, via zlib.
std::string zlib_compress(const std::string &data, int level = 6);
// A small well-formed baseline JPEG (SOI, APP0, DQT, SOF0 with the given
// size, DHT, SOS, some scan bytes, EOI). Not decodable pixels; the library
// only passes JPEG bytes through and reads their SOF size.
std::string tiny_jpeg(int width, int height);
// Lower-case hex of data, as ASCIIHexDecode input (no '>').
std::string hex(const std::string &data);
// ASCII85 of data (with 'z' for zero groups), terminated by "~>".
std::string a85(const std::string &data);

// A one-page document: catalog 1, pages 2, page 3 with the given resources
// text ("<< /XObject << /Im1 4 0 R >> >>"); extra objects are appended by
// the caller before calling finish(). Returns the writer positioned after
// the page object.
Pdf one_page(const std::string &resources);
// Classic xref + trailer with /Root 1 0 R.
Pdf &finish(Pdf &pdf);

// Writes data into a fresh file under the test temp directory and returns
// its path; name is a hint for the file name.
std::string temp_file(const std::string &name, const std::string &data);
// A fresh empty directory under the test temp directory.
std::string temp_dir(const std::string &name);
// Whole file as bytes ("" if it cannot be read).
std::string read_file(const std::string &path);

// The bytes of the list, each taken as one byte.
std::string bytes(std::initializer_list<int> v);

// RGBA pixels of a PNG file, read by libpng; ok false when it cannot be read.
struct rgba_png {
  bool ok = false;
  int w = 0, h = 0;
  std::string px;  // 4 bytes a pixel, rows top down
  uint8_t at(int x, int y, int c) const { return uint8_t(px[size_t((y * w + x) * 4 + c)]); }
};
rgba_png read_png(const void *data, size_t len);
inline rgba_png read_png(const std::string &file) { return read_png(file.data(), file.size()); }

// Runs a shell command and returns what it printed, standard error
// included; *status (when given) gets pclose's status.
std::string run_command(const std::string &cmd, int *status = nullptr);
// Whether qpdf answers --version.
bool have_qpdf();
// s in single quotes for the shell (s holds no single quote).
std::string shell_quoted(const std::string &s);

}  // namespace pdfw

#endif
