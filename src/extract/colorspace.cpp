// colorspace: an image's colour space and its palette.
//
// Algorithm: a name is kept as written; an [/Indexed base hival lookup]
// array gives a palette of hival + 1 entries (at most 256) in RGB, read
// from a hex string, a literal string, or a stream run through its own
// filter chain. The base space decides the bytes of an entry: 1 for grey
// spaces (DeviceGray, G, CalGray, ICCBased with /N 1), 4 for CMYK (also
// ICCBased with /N 4), else 3. A reference is followed once.
//
// Format corners relied on: a lookup shorter than the palette leaves the
// missing entries black; a longer one is cut; CMYK entries pass through the
// same conversion as CMYK pixels.
#include "extract/colorspace.h"

#include <cstdlib>
#include <cstring>

#include "extract/filters.h"

// Bytes per palette entry of an Indexed base colour space value at t.pos:
// 1 for grey spaces, 4 for CMYK spaces, 3 otherwise. A reference is followed
// once (follow set).
static int base_entry_size(const pdfcore_doc *doc, pdf_text t, bool follow) {
  int64_t pos = t.pos;
  if (pos >= t.end) return 3;
  if (t.p[pos] == '/') {
    int64_t n = pdf_name_len(t, pos + 1);
    const uint8_t *s = t.p + pos + 1;
    if ((n == 10 && !memcmp(s, "DeviceGray", 10)) || (n == 1 && s[0] == 'G')) return 1;
    if ((n == 10 && !memcmp(s, "DeviceCMYK", 10)) || (n == 4 && !memcmp(s, "CMYK", 4))) return 4;
    return 3;
  }
  if (t.p[pos] == '[') {
    pos = pdf_skip_ws(t.p, pos + 1, t.end);
    if (pdf_text_is(t, pos, "/CalGray") && pdf_name_len(t, pos + 1) == 7) return 1;
    if (pdf_text_is(t, pos, "/ICCBased") && pdf_name_len(t, pos + 1) == 8) {
      pos = pdf_skip_ws(t.p, pos + 9, t.end);
      int64_t q = pos;
      pdf_text d;
      if (!pdf_obj_text(doc->data, doc->size, pdf_obj_find(&doc->objs, pdf_read_ref(t, &q)),
                        pdf_until_dict, &d))
        return 3;
      int64_t n = pdf_dict_int(d, "N", INT64_MIN, 3);
      return n == 1 ? 1 : n == 4 ? 4 : 3;
    }
    return 3;
  }
  if (pdf_is_digit(t.p[pos]) && follow) {
    int64_t q = pos;
    pdf_text v;
    if (pdf_obj_value(doc->data, doc->size,
                      pdf_obj_find(&doc->objs, pdf_parse_int_at(t.p, t.end, &q)), &v))
      return base_entry_size(doc, v, false);
  }
  return 3;
}

// Lookup bytes of entries of esize bytes -> palette of RGB triples.
static void palette_from_lookup(const uint8_t *raw, uint64_t n, int esize, uint8_t *pal,
                                int entries) {
  uint64_t want = (uint64_t)entries * (uint64_t)esize;
  if (n > want) n = want;
  if (esize == 3) {
    memcpy(pal, raw, n);
    return;
  }
  for (uint64_t e = 0; (e + 1) * (uint64_t)esize <= n; e++) {
    const uint8_t *s = raw + e * (uint64_t)esize;
    if (esize == 1) {
      pal[e * 3] = pal[e * 3 + 1] = pal[e * 3 + 2] = s[0];
    } else {
      ex_cmyk_to_rgb(s[0], s[1], s[2], s[3], pal + e * 3);
    }
  }
}

// Reads the lookup table at t.pos into a palette; returns it or null.
static uint8_t *read_lookup(const pdfcore_doc *doc, const pdf_text &t, int entries, int esize,
                            bool follow) {
  int64_t pos = t.pos;
  if (pos >= t.end) return nullptr;
  uint64_t raw_cap = (uint64_t)entries * (uint64_t)esize;
  uint8_t c = t.p[pos];
  bool hex = c == '<' && !(pos + 1 < t.end && t.p[pos + 1] == '<');
  if (hex || c == '(') {
    uint8_t *pal = (uint8_t *)calloc((size_t)(entries + 1), 3);
    uint8_t *raw = (uint8_t *)malloc(raw_cap ? raw_cap : 1);
    if (!pal || !raw) {
      free(pal);
      free(raw);
      return nullptr;
    }
    uint64_t n =
        hex ? pdf_read_hex_string(t, pos, raw, raw_cap) : pdf_read_literal(t, pos, raw, raw_cap);
    palette_from_lookup(raw, n, esize, pal, entries);
    free(raw);
    return pal;
  }
  if (!pdf_is_digit(c) || !follow) return nullptr;
  int64_t q = pos;
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, pdf_parse_int_at(t.p, t.end, &q));
  if (!o) return nullptr;
  const uint8_t *src;
  uint64_t len;
  if (!pdf_stream_bytes(doc->data, doc->size, o, &src, &len)) {  // an indirect string object
    pdf_text v;
    if (!pdf_obj_value(doc->data, doc->size, o, &v)) return nullptr;
    return read_lookup(doc, v, entries, esize, false);
  }
  if (entries <= 0) return nullptr;
  pdf_text d;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d)) return nullptr;
  ex_filters fc = ex_filters_of(doc, d);
  uint64_t n = 0;
  bool dct = false;
  uint8_t *raw = ex_filters_run(fc, src, len, -1, -1, 8, &n, &dct);
  if (!raw) return nullptr;
  uint8_t *pal = dct ? nullptr : (uint8_t *)calloc((size_t)(entries + 1), 3);
  if (pal) palette_from_lookup(raw, n, esize, pal, entries);
  free(raw);
  return pal;
}

void ex_read_colorspace(const pdfcore_doc *doc, pdf_text t, bool follow, ex_colorspace *cs) {
  int64_t pos = t.pos;
  if (pos >= t.end) return;
  uint8_t c = t.p[pos];
  if (c == '/') {
    int64_t q = pos + 1;
    while (q < t.end && (((t.p[q] | 0x20) >= 'a' && (t.p[q] | 0x20) <= 'z') ||
                         pdf_is_digit(t.p[q]) || t.p[q] == '_' || t.p[q] == '-'))
      q++;
    int64_t n = q - (pos + 1);
    if (n <= k_ex_cs_name_max) {
      memcpy(cs->name, t.p + pos + 1, (size_t)n);
      cs->name[n] = 0;
    }
    return;
  }
  if (c == '[') {
    pos = pdf_skip_ws(t.p, pos + 1, t.end);
    if (!pdf_text_is(t, pos, "/Indexed")) return;
    strcpy(cs->name, "Indexed");
    cs->indexed = 1;
    pos = pdf_skip_ws(t.p, pos + 8, t.end);
    int esize = base_entry_size(doc, {t.p, pos, t.end}, true);
    pdf_skip_value(t, &pos);  // the base, whole: name, array or reference
    pos = pdf_skip_ws(t.p, pos, t.end);
    int64_t hival = pdf_parse_int_at(t.p, t.end, &pos);
    int entries = hival < 0 ? 0 : hival >= k_ex_palette_max - 1 ? k_ex_palette_max : (int)hival + 1;
    pos = pdf_skip_ws(t.p, pos, t.end);
    cs->palette = read_lookup(doc, {t.p, pos, t.end}, entries, esize, true);
    if (cs->palette) cs->palette_entries = entries;
    return;
  }
  if (pdf_is_digit(c) && follow) {
    int64_t q = pos;
    pdf_text v;
    if (pdf_obj_value(doc->data, doc->size,
                      pdf_obj_find(&doc->objs, pdf_parse_int_at(t.p, t.end, &q)), &v))
      ex_read_colorspace(doc, v, false, cs);
  }
}
