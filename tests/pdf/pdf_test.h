// Helpers shared by the document layer's tests: byte views of strings, a
// loaded document, and the load's own scan passes over a string.
#ifndef QUARROW_TEST_PDF_TEST_H
#define QUARROW_TEST_PDF_TEST_H

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "pdf/keyscan.h"
#include "pdf/load.h"
#include "pdf/scan.h"
#include "pdfwriter.h"

namespace pdft {

inline const uint8_t *U(const std::string &s) { return (const uint8_t *)s.data(); }
inline int64_t L(const std::string &s) { return (int64_t)s.size(); }
inline const std::string kDash = "\xE2\x80\x94";

// A document loaded from bytes written to a temporary file.
struct Doc {
  pdfcore_doc d;
  int ok = 0;
  explicit Doc(const std::string &bytes, const char *name = "t.pdf") {
    std::string path = pdfw::temp_file(name, bytes);
    ok = pdfcore_load(path.c_str(), &d);
  }
  ~Doc() { pdfcore_doc_free(&d); }
  const pdfcore_obj *find(int64_t n) const { return pdf_obj_find(&d.objs, n); }
};

// The scan context of bytes, as loading builds it.
struct Ctx {
  pdf_scan_ctx sc;
  explicit Ctx(const std::string &bytes) { pdf_scan_init(&sc, U(bytes), L(bytes)); }
  ~Ctx() { pdf_scan_free(&sc); }
};

// Scans bytes with both passes (or pass 1 alone) into a fresh table.
struct Scan {
  std::string bytes;
  pdf_objvec v{};
  explicit Scan(const std::string &b, bool pass2 = true) : bytes(b) {
    Ctx c(bytes);
    pdf_scan_pass1(&c.sc, &v);
    if (pass2) pdf_scan_pass2(&c.sc, &v);
  }
  ~Scan() { pdf_objvec_free(&v); }
  std::vector<int64_t> nums() const {
    std::vector<int64_t> r;
    for (int32_t i = 0; i < v.count; i++) r.push_back(v.items[i].num);
    return r;
  }
  const pdfcore_obj *find(int64_t n) const { return pdf_obj_find(&v, n); }
};

// A document of a catalog (1) naming /Pages 2 and the given objects.
inline std::string tree(const std::vector<std::string> &objs) {
  std::string s = "%PDF-1.4\n1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n";
  for (auto &o : objs) s += o + "\n";
  return s;
}

// Text of a case with its control bytes escaped, so that a listing line
// stays one line.
inline void print_text(const std::string &t, std::ostream *os) {
  static const char hex[] = "0123456789ABCDEF";
  for (unsigned char ch : t) {
    if (ch >= 0x20 && ch < 0x7F)
      *os << ch;
    else
      *os << "\\x" << hex[ch >> 4] << hex[ch & 15];
  }
}

}  // namespace pdft

#endif
