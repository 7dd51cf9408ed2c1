// names: lookups in the filter and colour-space tables. The tables are a
// dozen entries each, so a plain pass is as fast as anything cleverer.
#include "pdf/names.h"

#include <cstring>

// The first byte first: most entries differ there, and strlen costs more.
static bool same(const uint8_t *name, int64_t n, const char *s) {
  return s && n > 0 && (uint8_t)s[0] == name[0] && (int64_t)strlen(s) == n &&
         memcmp(name, s, (size_t)n) == 0;
}

const pdf_filter_name *pdf_filter_lookup(const uint8_t *name, int64_t n) {
  for (const pdf_filter_name &f : k_pdf_filter_names)
    if (same(name, n, f.full) || same(name, n, f.abbr)) return &f;
  return nullptr;
}

const pdf_cs_name *pdf_cs_lookup(const uint8_t *name, int64_t n) {
  for (const pdf_cs_name &c : k_pdf_cs_names)
    if (same(name, n, c.full) || same(name, n, c.abbr)) return &c;
  return nullptr;
}
