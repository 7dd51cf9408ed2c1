// colorspace: an image's colour space, resolved into what its numbers mean.
//
// Algorithm: the value is followed through references and /Resources names
// and read by family (pdf/names, the one table of family names): device
// names; ICCBased by the data colour space its profile's header names
// (grey, RGB, CMYK or Lab), else by its /Alternate space, else by /N (1
// grey, 3 RGB, 4 CMYK); CalGray, CalRGB and CalCMYK as grey, RGB and CMYK;
// Lab (its /WhitePoint and /Range); Separation and DeviceN (the tint
// transform loaded into a function record, the alternate space resolved the
// same way); and Indexed: a palette of hival + 1 entries (at most 256) in
// RGB, read from a hex string, a literal string, or a stream run through its
// own filter chain, each entry converted from its base space, whatever it
// is. Nesting and references are bounded by k_ex_cs_max_depth. No colour
// management: the numbers are converted by the plain formulas (colour_math).
//
// Format corners relied on: a lookup shorter than the palette leaves the
// missing entries black; a longer one is cut; device grey, RGB and CMYK
// entries keep their bytes (CMYK through the one CMYK rule); an entry byte
// of any other base maps onto the base's component range (Lab: L 0..100,
// a and b over /Range; others 0..1). A base that is not known reads three
// bytes an entry as RGB. The colourant /None paints nothing (white); a
// Separation of /All paints every colourant (grey 1 - tint).
//
// An ICC profile starts with a 128-byte header: the signature of its data
// colour space at bytes 16..19 ("GRAY", "RGB ", "CMYK", "Lab " among
// others), "acsp" at 36..39. /N only counts components, so a profile of Lab
// data with /N 3 would otherwise read as RGB. ICC Lab data are L 0..100 and
// a, b -128..127, relative to the D50 white of the profile connection space
// (8-bit samples: L = 100 x byte / 255, a = byte - 128; 16-bit ones:
// a = v / 257 - 128). Such a space is therefore read as Lab with the D50
// white point and /Range [-128 127 -128 127]: the default /Decode
// [0 100 -128 127 -128 127] then gives exactly those values, and a tint
// transform into it gives Lab values, so that a spot's tint 0 (L 100,
// a = b = 0) is white.
#include "extract/colorspace.h"

#include <cstdlib>
#include <cstring>

#include "extract/colour_math.h"
#include "pdf/filters.h"

// An ICC profile's header: its size, where the data colour space's
// signature and the file signature sit.
constexpr uint64_t k_icc_header = 128;
constexpr int k_icc_space_at = 16;
constexpr int k_icc_magic_at = 36;
// Most bytes a profile is decoded to for its header: one that decodes to
// more falls back to /Alternate and /N.
constexpr uint64_t k_icc_decoded_max = 1ull << 24;

// The data colour spaces of an ICC header that the library reads (searched
// in order; index: none), by their signatures.
constexpr struct {
  char sig[5];
  int kind;  // ex_cs_kind
} k_icc_spaces[] = {
    {"GRAY", ex_cs_gray},
    {"RGB ", ex_cs_rgb},
    {"CMYK", ex_cs_cmyk},
    {"Lab ", ex_cs_lab},
};

// What the lookup bytes of a palette are: esize bytes an entry of base.
struct lookup_base {
  int esize;
  const ex_colorspace *cs;
};

// Lookup bytes of entries of esize bytes -> palette of RGB triples.
static void palette_from_lookup(const uint8_t *raw, uint64_t n, const lookup_base &b, uint8_t *pal,
                                int entries) {
  const int esize = b.esize;
  uint64_t want = (uint64_t)entries * (uint64_t)esize;
  if (n > want) n = want;
  const int kind = b.cs ? b.cs->kind : ex_cs_unset;
  if (kind == ex_cs_lab || kind == ex_cs_tint) {
    for (uint64_t e = 0; (e + 1) * (uint64_t)esize <= n; e++) {
      const uint8_t *s = raw + e * (uint64_t)esize;
      float v[k_ex_cs_max_comps];
      for (int i = 0; i < esize; i++) v[i] = s[i] / 255.0f;
      if (kind == ex_cs_lab) {
        v[0] = s[0] * 100.0f / 255.0f;
        v[1] = b.cs->range[0] + s[1] * (b.cs->range[1] - b.cs->range[0]) / 255.0f;
        v[2] = b.cs->range[2] + s[2] * (b.cs->range[3] - b.cs->range[2]) / 255.0f;
      }
      if (!ex_colour_to_rgb(*b.cs, v, pal + e * 3))
        pal[e * 3] = pal[e * 3 + 1] = pal[e * 3 + 2] = 0;
    }
    return;
  }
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

// Reads the lookup table at t.pos (a string, a stream, or a reference to
// either) into a palette; returns it or null.
static uint8_t *read_lookup(const pdfcore_doc *doc, const pdf_text &t, int entries,
                            const lookup_base &esize) {
  uint64_t raw_cap = (uint64_t)entries * (uint64_t)esize.esize;
  int64_t q = t.pos;
  const pdfcore_obj *o = pdf_obj_find(&doc->objs, pdf_read_ref(t, &q));
  const uint8_t *src;
  uint64_t len;
  if (o && pdf_stream_bytes(doc->data, doc->size, o, &src, &len)) {
    if (entries <= 0) return nullptr;
    pdf_text d;
    if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d)) return nullptr;
    pdf_filters fc = pdf_filters_of(doc, d);
    uint64_t n = 0;
    bool dct = false;
    // Grown up to the table's size when that is more than the first guess.
    uint8_t *raw = pdf_filters_run(fc, src, len, {-1, -1, 8, 0, raw_cap, 0}, &n, &dct);
    if (!raw) return nullptr;
    uint8_t *pal = dct ? nullptr : (uint8_t *)calloc((size_t)(entries + 1), 3);
    if (pal) palette_from_lookup(raw, n, esize, pal, entries);
    free(raw);
    return pal;
  }
  pdf_text v;  // a string, or a reference to one
  if (!pdf_resolve(doc, t, &v)) return nullptr;
  const uint8_t c = v.p[v.pos];
  const bool hex = c == '<' && !(v.pos + 1 < v.end && v.p[v.pos + 1] == '<');
  if (!hex && c != '(') return nullptr;
  uint8_t *pal = (uint8_t *)calloc((size_t)(entries + 1), 3);
  uint8_t *raw = (uint8_t *)malloc(raw_cap ? raw_cap : 1);
  if (!pal || !raw) {
    free(pal);
    free(raw);
    return nullptr;
  }
  uint64_t n = pdf_read_string_data(doc, v, raw, raw_cap);  // decrypted when encrypted
  palette_from_lookup(raw, n, esize, pal, entries);
  free(raw);
  return pal;
}

// The data colour space of the ICC profile in stream o: ex_cs_gray, _rgb,
// _cmyk or _lab by its header, or ex_cs_unset when the stream cannot be
// decoded, is shorter than a header, is no profile or names another space.
static int icc_header_kind(const pdfcore_doc *doc, const pdfcore_obj *o) {
  uint64_t n = 0;
  uint8_t *prof = pdf_stream_decode(doc, o, 0, k_icc_decoded_max, &n);
  if (!prof) return ex_cs_unset;
  int kind = ex_cs_unset;
  if (n >= k_icc_header && !memcmp(prof + k_icc_magic_at, "acsp", 4))
    for (const auto &s : k_icc_spaces)
      if (!memcmp(prof + k_icc_space_at, s.sig, 4)) kind = s.kind;
  free(prof);
  return kind;
}

namespace {

// Where names of spaces are looked up.
struct cs_ctx {
  const pdfcore_doc *doc;
  pdf_text res;  // the /Resources dictionary, or p null
};

// The grey, RGB or CMYK kind of a family whose numbers are those (the
// device and Cal spaces), else ex_cs_unset; f null for a name that is no
// family.
int plain_family_kind(const pdf_cs_name *f) {
  if (!f) return ex_cs_unset;
  switch (f->family) {
    case pdf_cs_device_gray:
    case pdf_cs_cal_gray:
      return ex_cs_gray;
    case pdf_cs_device_rgb:
    case pdf_cs_cal_rgb:
      return ex_cs_rgb;
    case pdf_cs_device_cmyk:
    case pdf_cs_cal_cmyk:
      return ex_cs_cmyk;
    default:
      return ex_cs_unset;
  }
}

// The family the name at t.p[pos] ('/') stands for, or null.
const pdf_cs_name *family_at(const pdf_text &t, int64_t pos) {
  return pdf_cs_lookup(t.p + pos + 1, pdf_name_len(t, pos + 1));
}

void set_kind(ex_colorspace *cs, int kind) {
  cs->kind = kind;
  cs->ncomp = kind == ex_cs_gray ? 1 : kind == ex_cs_cmyk ? 4 : 3;
}

bool is_plain(int kind) {
  return kind == ex_cs_gray || kind == ex_cs_rgb || kind == ex_cs_cmyk || kind == ex_cs_lab;
}

// Lab's dictionary (at t.pos, a reference followed): white point and range.
void read_lab(const cs_ctx &c, pdf_text t, float white[3], float range[4]) {
  constexpr float k_default_range[4] = {-100, 100, -100, 100};
  memcpy(range, k_default_range, sizeof k_default_range);
  white[0] = white[1] = white[2] = 0;  // not given: cm_lab_to_srgb takes D50
  pdf_text d;
  if (!pdf_resolve(c.doc, t, &d)) return;
  int64_t v = pdf_dict_get(d, "WhitePoint");
  float w[3];
  if (v >= 0 && pdf_read_numbers(c.doc, {d.p, v, d.end}, w, 3) == 3) memcpy(white, w, sizeof w);
  v = pdf_dict_get(d, "Range");
  float r[4];
  if (v >= 0 && pdf_read_numbers(c.doc, {d.p, v, d.end}, r, 4) == 4) memcpy(range, r, sizeof r);
}

void resolve(const cs_ctx &c, pdf_text t, int depth, ex_colorspace *cs);

// [/ICCBased stream], the stream at t.pos: the profile header's data colour
// space (when /N is not 1 or 4), else the /Alternate space, else /N.
void read_icc(const cs_ctx &c, const pdf_text &t, int depth, ex_colorspace *cs) {
  int64_t q = t.pos;
  const pdfcore_obj *o = pdf_obj_find(&c.doc->objs, pdf_read_ref(t, &q));
  pdf_text d;
  if (!pdf_obj_text(c.doc->data, c.doc->size, o, pdf_until_dict, &d)) return;
  // Only three components leave the space open (RGB or Lab data); a
  // profile of one or four is not decoded for a header that can only agree.
  const int64_t n = pdf_dict_get_int(d, "N", -1);
  const int kind = n == 1 || n == 4 ? ex_cs_unset : icc_header_kind(c.doc, o);
  if (kind == ex_cs_lab) {  // ICC Lab: see the format notes above
    constexpr float k_icc_lab_range[4] = {-128, 127, -128, 127};
    set_kind(cs, ex_cs_lab);
    memset(cs->white, 0, sizeof cs->white);  // D50
    memcpy(cs->range, k_icc_lab_range, sizeof k_icc_lab_range);
    return;
  }
  if (kind != ex_cs_unset) {
    set_kind(cs, kind);
    return;
  }
  const int64_t v = pdf_dict_get(d, "Alternate");
  if (v >= 0) {
    ex_colorspace alt;
    memset(&alt, 0, sizeof alt);
    resolve(c, {d.p, v, d.end}, depth + 1, &alt);
    const bool ok = !alt.bad && is_plain(alt.kind);
    if (ok) {
      set_kind(cs, alt.kind);
      memcpy(cs->white, alt.white, sizeof cs->white);
      memcpy(cs->range, alt.range, sizeof cs->range);
    }
    ex_colorspace_free(&alt);
    if (ok) return;
  }
  if (n == 1 || n == 3 || n == 4)
    set_kind(cs, n == 1 ? ex_cs_gray : n == 3 ? ex_cs_rgb : ex_cs_cmyk);
}

// [/Separation name alt fn] or [/DeviceN [names] alt fn ...]: the elements
// of array a after the family name, from *it.
void read_tint(const cs_ctx &c, const pdf_text &a, int64_t it, bool devicen, int depth,
               ex_colorspace *cs) {
  ex_tint *tn = (ex_tint *)calloc(1, sizeof *tn);
  if (!tn) {
    cs->bad = 1;
    return;
  }
  cs->tint = tn;
  cs->kind = ex_cs_tint;
  int64_t e;
  if (!pdf_array_next(a, &it, &e)) {
    cs->bad = 1;
    return;
  }
  int count = 0, none = 0;
  if (!devicen) {
    count = 1;
    none = pdf_name_is(a, e, "None");
    if (pdf_name_is(a, e, "All")) tn->special = ex_tint_all;
  } else {
    pdf_text names;
    if (!pdf_resolve(c.doc, {a.p, e, a.end}, &names) || names.p[names.pos] != '[') {
      cs->bad = 1;
      return;
    }
    int64_t ni = names.pos, q;
    while (pdf_array_next(names, &ni, &q) && names.p[q] == '/') {
      count++;
      none += pdf_name_is(names, q, "None");
    }
  }
  if (count < 1 || count > k_ex_cs_max_comps) {
    cs->bad = 1;
    return;
  }
  cs->ncomp = count;
  if (none == count) tn->special = ex_tint_none;
  if (tn->special != ex_tint_function) return;  // no alternate needed
  if (!pdf_array_next(a, &it, &e)) {
    cs->bad = 1;
    return;
  }
  ex_colorspace alt;
  memset(&alt, 0, sizeof alt);
  resolve(c, {a.p, e, a.end}, depth + 1, &alt);
  tn->alt_kind = alt.kind;
  tn->alt_n = alt.ncomp;
  memcpy(tn->white, alt.white, sizeof tn->white);
  memcpy(tn->range, alt.range, sizeof tn->range);
  bool ok = !alt.bad && is_plain(alt.kind);
  ex_colorspace_free(&alt);
  // Why the transform is refused does not reach the caller: the image is
  // left out as one whose colours cannot be made.
  if (!ok || !pdf_array_next(a, &it, &e) ||
      fnl_load(c.doc, {a.p, e, a.end}, &tn->fn, nullptr) < 0) {
    cs->bad = 1;
    return;
  }
  if (tn->fn.fn.m != count || tn->fn.fn.n != tn->alt_n) cs->bad = 1;
}

// [/Indexed base hival lookup]: the elements of array a after the family
// name, from it. A missing element leaves the palette out.
void read_indexed(const cs_ctx &c, const pdf_text &a, int64_t it, int depth, ex_colorspace *cs) {
  strcpy(cs->name, "Indexed");
  cs->indexed = 1;
  cs->kind = ex_cs_indexed;
  cs->ncomp = 1;
  int64_t base_at = -1, hival_at = -1, lookup_at = -1;
  if (pdf_array_next(a, &it, &base_at) && pdf_array_next(a, &it, &hival_at))
    pdf_array_next(a, &it, &lookup_at);
  ex_colorspace base;
  memset(&base, 0, sizeof base);
  if (base_at >= 0) resolve(c, {a.p, base_at, a.end}, depth + 1, &base);
  lookup_base lb = {3, nullptr};
  if (base.bad || base.kind == ex_cs_indexed) {
    cs->bad = 1;
  } else if (base.kind != ex_cs_unset) {
    lb = {base.ncomp, &base};
  }
  int64_t hival = hival_at >= 0 ? pdf_parse_int_at(a.p, a.end, &hival_at) : -1;
  int entries = hival < 0 ? 0 : hival >= k_ex_palette_max - 1 ? k_ex_palette_max : (int)hival + 1;
  if (!cs->bad && lookup_at >= 0)
    cs->palette = read_lookup(c.doc, {a.p, lookup_at, a.end}, entries, lb);
  if (cs->palette) cs->palette_entries = entries;
  ex_colorspace_free(&base);
}

void resolve(const cs_ctx &c, pdf_text t, int depth, ex_colorspace *cs) {
  if (depth > k_ex_cs_max_depth) {
    cs->bad = 1;
    return;
  }
  int64_t pos = pdf_skip_ws(t.p, t.pos, t.end);
  if (pos < 0 || pos >= t.end) return;
  uint8_t ch = t.p[pos];
  if (ch == '/') {
    const int64_t n = pdf_name_len(t, pos + 1);  // where the lexer ends a name
    if (n <= k_ex_cs_name_max) {
      memcpy(cs->name, t.p + pos + 1, (size_t)n);
      cs->name[n] = 0;
    }
    int kind = plain_family_kind(family_at(t, pos));
    if (kind != ex_cs_unset) {
      set_kind(cs, kind);
      return;
    }
    // A name of the page's resources: /Resources << /ColorSpace << /CS0 ... >> >>.
    pdf_text r, csd;
    if (!c.res.p || !pdf_resolve(c.doc, c.res, &r) ||
        !pdf_dict_entry(c.doc, r, "ColorSpace", &csd) || n > k_ex_cs_name_max)
      return;
    char key[k_ex_cs_name_max + 1];
    memcpy(key, t.p + pos + 1, (size_t)n);
    key[n] = 0;
    const int64_t v = pdf_dict_get(csd, key);
    if (v >= 0) resolve(c, {csd.p, v, csd.end}, depth + 1, cs);
    return;
  }
  if (ch == '[') {
    const pdf_text a = {t.p, pos, t.end};
    int64_t it = pos, first;
    if (!pdf_array_next(a, &it, &first) || a.p[first] != '/') return;
    const pdf_cs_name *f = family_at(a, first);
    int kind = plain_family_kind(f);
    if (kind != ex_cs_unset) {  // also [/CalRGB << ... >>]
      set_kind(cs, kind);
      return;
    }
    if (!f) return;
    int64_t e;
    switch (f->family) {
      case pdf_cs_indexed:
        read_indexed(c, a, it, depth, cs);
        break;
      case pdf_cs_icc:
        if (pdf_array_next(a, &it, &e)) read_icc(c, {a.p, e, a.end}, depth, cs);
        break;
      case pdf_cs_lab:
        set_kind(cs, ex_cs_lab);
        read_lab(c, {a.p, pdf_array_next(a, &it, &e) ? e : a.end, a.end}, cs->white, cs->range);
        break;
      case pdf_cs_separation:
      case pdf_cs_devicen:
        read_tint(c, a, it, f->family == pdf_cs_devicen, depth, cs);
        break;
      default:
        break;
    }
    return;
  }
  // Else a reference (or no space): followed by the one reader, a level deeper.
  pdf_text v;
  if (pdf_resolve(c.doc, {t.p, pos, t.end}, &v) && (v.p != t.p || v.pos != pos))
    resolve(c, v, depth + 1, cs);
}

}  // namespace

void ex_plain_to_rgb(int kind, const float *white, const float *range, const float *v,
                     uint8_t rgb[3]) {
  switch (kind) {
    case ex_cs_gray:
      rgb[0] = rgb[1] = rgb[2] = cm_unit_to_u8(v[0]);
      return;
    case ex_cs_rgb:
      for (int i = 0; i < 3; i++) rgb[i] = cm_unit_to_u8(v[i]);
      return;
    case ex_cs_cmyk:
      cm_cmyk_to_rgb(cm_unit_to_u8(v[0]), cm_unit_to_u8(v[1]), cm_unit_to_u8(v[2]),
                     cm_unit_to_u8(v[3]), rgb);
      return;
    default: {  // Lab
      float lab[3] = {v[0], v[1], v[2]};
      cm_lab_clip(lab, range);
      cm_lab_to_srgb(lab[0], lab[1], lab[2], white, rgb);
    }
  }
}

bool ex_colour_to_rgb(const ex_colorspace &cs, const float *v, uint8_t rgb[3]) {
  if (is_plain(cs.kind)) {
    ex_plain_to_rgb(cs.kind, cs.white, cs.range, v, rgb);
    return true;
  }
  if (cs.kind != ex_cs_tint || !cs.tint) return false;
  const ex_tint &tn = *cs.tint;
  if (tn.special == ex_tint_none) {
    rgb[0] = rgb[1] = rgb[2] = 255;
    return true;
  }
  if (tn.special == ex_tint_all) {
    rgb[0] = rgb[1] = rgb[2] = cm_unit_to_u8(1.0f - v[0]);
    return true;
  }
  float out[fn_max_io];
  if (fn_eval(&tn.fn.fn, v, cs.ncomp, out, tn.alt_n) < 0) return false;
  ex_plain_to_rgb(tn.alt_kind, tn.white, tn.range, out, rgb);
  return true;
}

void ex_read_colorspace_in(const pdfcore_doc *doc, pdf_text t, pdf_text res, ex_colorspace *cs) {
  resolve({doc, res}, t, 0, cs);
}

void ex_read_colorspace(const pdfcore_doc *doc, pdf_text t, bool follow, ex_colorspace *cs) {
  resolve({doc, {nullptr, 0, 0}}, t, follow ? 0 : k_ex_cs_max_depth, cs);
}

void ex_colorspace_free(ex_colorspace *cs) {
  free(cs->palette);
  cs->palette = nullptr;
  if (cs->tint) fnl_free(&cs->tint->fn);
  free(cs->tint);
  cs->tint = nullptr;
}

// ---- The family alone ----------------------------------------------------

static void put_name(char *dst, size_t cap, const char *src, size_t n) {
  if (!cap) return;
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

int ex_cs_family(const pdfcore_doc *doc, pdf_text t, char *name, size_t cap) {
  if (cap) name[0] = 0;
  pdf_text v;  // the space, references followed
  if (!pdf_resolve(doc, t, &v)) return 0;
  int64_t pos = v.pos, it = v.pos;
  const bool array = v.p[pos] == '[';
  if (array && !pdf_array_next(v, &it, &pos)) return 0;
  if (v.p[pos] != '/') return 0;
  const int64_t n = pdf_name_len(v, pos + 1);
  const pdf_cs_name *f = pdf_cs_lookup(v.p + pos + 1, n);
  if (!f) {  // a name as written
    put_name(name, cap, (const char *)v.p + pos + 1, n > 0 ? (size_t)n : 0);
    return 0;
  }
  put_name(name, cap, f->full, strlen(f->full));
  int64_t e;
  if (!array || f->components || !pdf_array_next(v, &it, &e)) return f->components;
  pdf_text d;
  if (!pdf_resolve(doc, {v.p, e, v.end}, &d)) return 0;
  if (f->family == pdf_cs_icc) {  // the stream's /N
    const int64_t comps = pdf_dict_get_int(d, "N", 0);
    return comps < INT32_MIN || comps > INT32_MAX ? -1 : (int)comps;
  }
  int count = 0;
  if (f->family == pdf_cs_devicen && d.p[d.pos] == '[')  // the colourant names
    for (int64_t ni = d.pos, q; pdf_array_next(d, &ni, &q);) count += d.p[q] == '/';
  return count;
}
