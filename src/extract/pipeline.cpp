// quarrow: the extraction interface.
//
// The seven exported operations, their error text, the output directory, the
// file names and the JSON listing; and the image pipeline behind them:
//   discovery  - each page's /Resources (climbing /Parent), its /XObject
//                dictionary and the Form XObjects below it; images shared by
//                pages are taken once, before they are decoded again;
//   decoding   - the /Filter chain in the order the array names it
//                (AHx, A85, Fl, LZW); DCT data are passed through as JPEG
//                from their first FF D8, with the size from the first SOF;
//   conversion - PNG/TIFF predictors undone, samples of 1, 2, 4, 8 or 16
//                bits unpacked, grey/RGB/CMYK/Indexed/masks turned into 8-bit
//                grey or RGBA in one pass, then encoded as PNG;
//   output     - each image is handed on as soon as it is final: written to
//                its file, or kept without its bytes for the count and the
//                listing, so that one image's bytes are held at a time.
//
// Format corners relied on: dictionary keys are found by name anywhere in an
// object's dictionary text (first occurrence wins); a reference is known by
// its first byte being a digit and only its object number is read; sample
// rows start on a byte boundary, most significant bits first; 16-bit samples
// are big-endian; an Indexed lookup table holds entries of the base space's
// component count. Nothing here throws: allocation is malloc/free and every
// size from the file is checked in 64 bits before use.
#include "extract/pipeline.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <sys/types.h>

#include "codec/inflate.h"
#include "codec/lzw.h"
#include "png/png_codec.h"

// ---- limits ---------------------------------------------------------------

static constexpr int32_t k_list_first_cap = 16;  // image_list first allocation
static constexpr int32_t k_list_max = 1 << 30;   // records in one list (capacity doubles to it)
static constexpr int k_page_seen_max = 2048;     // objects looked at per page
static constexpr int k_doc_seen_max = 4096;      // images taken across pages
static constexpr int k_form_depth_max = 16;      // Form XObject nesting
static constexpr int k_parent_climb_max = 31;    // /Parent steps for /Resources
static constexpr int k_cs_name_max = 63;         // colour space name length
static constexpr int k_max_filters = 8;          // filters in one /Filter chain
static constexpr int k_palette_max = 256;        // Indexed entries
static constexpr int k_max_dim_for_estimate = 65536;
// Largest image converted: 2^28 pixels (1 GiB of RGBA, 16384 x 16384). A
// few bytes of a file can declare any size, and missing samples are filled
// in, so an unbounded size would let a tiny file exhaust the memory.
static constexpr uint64_t k_max_image_pixels = 1ull << 28;
static constexpr uint64_t k_estimate_max = (1ull << 30) - 1;
static constexpr uint64_t k_flate_growth = 16, k_flate_slack = 256;
static constexpr uint64_t k_lzw_growth = 8, k_lzw_slack = 4096;
static constexpr uint64_t k_estimate_slack = 4096;

// ---- records --------------------------------------------------------------

enum filter_kind { k_filter_ahx, k_filter_a85, k_filter_flate, k_filter_lzw, k_filter_dct };

struct filter_chain {
  int count;
  int bad;                   // a filter the library cannot decode, or an unreadable /Filter
  uint8_t f[k_max_filters];  // filter_kind, in decoding order
};

// A piece of text: base pointer, first byte of interest, exclusive end.
struct text_range {
  const uint8_t *p;
  int64_t pos;
  int64_t end;
};

struct image_params {
  int32_t width, height;  // -1 when missing or unreadable
  int32_t bpc;            // as read; 1 for image masks
  int image_mask;
  char cs_name[k_cs_name_max + 1];
  int indexed;
  uint8_t *palette;  // (palette_entries + 1) * 3 bytes of RGB, or null
  int palette_entries;
  int predictor;  // 1 when none
  int invert;     // image mask, or /Decode [1 0]
  int64_t smask;  // object number, or -1
  filter_chain filters;
};

// ---- text and size utilities ------------------------------------------------

static bool is_pdf_ws(uint8_t c) {  // white space as the core reads it
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
static bool is_ascii_ws(uint8_t c) {  // the six ASCII white-space bytes
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
static bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
static int hex_val(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
static bool is_delim(uint8_t c) {
  return c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '%';
}
static int32_t to_i32(int64_t v) { return (v < INT32_MIN || v > INT32_MAX) ? -1 : (int32_t)v; }

// Checked a * b for sizes.
static bool mul_u64(uint64_t a, uint64_t b, uint64_t *out) {
  if (a != 0 && b > UINT64_MAX / a) return false;
  *out = a * b;
  return true;
}

// The text at pos equals lit (n bytes), n bytes remaining.
static bool text_is(const text_range &t, int64_t pos, const char *lit) {
  int64_t n = (int64_t)strlen(lit);
  return pos >= 0 && t.end - pos >= n && memcmp(t.p + pos, lit, (size_t)n) == 0;
}

// Position of the value after key /name in t (white space skipped), or -1.
static int64_t find_value(const text_range &t, const char *name) {
  int64_t k = find_name(t.p, t.end, t.pos, t.end, name);
  if (k < 0) return -1;
  return skip_ws(t.p, k + 1 + (int64_t)strlen(name), t.end);
}

// Integer value of key /name, or dflt when the key is missing.
static int64_t dict_int(const text_range &t, const char *name, int64_t dflt) {
  int64_t v = find_value(t, name);
  if (v < 0) return dflt;
  return parse_int_at(t.p, t.end, &v);
}

// The dictionary text of an entry: [dict_off, stream/endobj/end of file) for
// a scanned object, the whole objstm_text for an object-stream member.
static bool obj_dict_text(const pdfcore_doc *doc, const pdfcore_obj *o, text_range *t) {
  if (!o) return false;
  if (o->in_objstm) {
    if (!o->objstm_text || o->objstm_len <= 0) return false;
    *t = {(const uint8_t *)o->objstm_text, 0, o->objstm_len};
    return true;
  }
  if (o->dict_off < 0 || o->dict_off >= doc->size) return false;
  int64_t end = pdfcore_dict_end(o, doc->size);
  *t = {doc->data, o->dict_off, end};
  return true;
}

// The value of an object of any kind (name, array, string, dictionary),
// starting at its first byte, for values that a key holds by reference.
static bool obj_value_text(const pdfcore_doc *doc, const pdfcore_obj *o, text_range *t) {
  if (!o) return false;
  if (o->in_objstm || o->dict_off >= 0) {
    if (!obj_dict_text(doc, o, t)) return false;
    t->pos = skip_ws(t->p, t->pos, t->end);
    return t->pos < t->end;
  }
  if (o->hdr_off < 0 || o->hdr_off >= doc->size) return false;
  int64_t end = pdfcore_dict_end(o, doc->size);
  int64_t k = find_kw(doc->data, end, o->hdr_off, "obj");
  if (k < 0) return false;
  *t = {doc->data, skip_ws(doc->data, k + 3, end), end};
  return t->pos < t->end;
}

static const pdfcore_obj *find_obj(const pdfcore_doc *doc, int64_t num) {
  if (num <= 0) return nullptr;
  return obj_find(&doc->objs, num);
}

// Stream bytes of an entry, or false when it has none.
static bool obj_stream(const pdfcore_doc *doc, const pdfcore_obj *o, const uint8_t **src,
                       uint64_t *len) {
  if (!o || o->has_stream != 1 || o->data_off < 0 || o->data_end > doc->size ||
      o->data_end <= o->data_off)
    return false;
  *src = doc->data + o->data_off;
  *len = (uint64_t)(o->data_end - o->data_off);
  return true;
}

// Reads "n g R" at *pos; on success returns n and steps past the R, else -1
// with *pos unchanged.
static int64_t read_ref(const text_range &t, int64_t *pos) {
  int64_t q = *pos;
  if (q >= t.end || !is_digit(t.p[q])) return -1;
  int64_t num = parse_int_at(t.p, t.end, &q);
  int64_t r = skip_ws(t.p, q, t.end);
  if (r >= t.end || !is_digit(t.p[r])) return -1;
  parse_int_at(t.p, t.end, &r);
  r = skip_ws(t.p, r, t.end);
  if (r >= t.end || t.p[r] != 'R') return -1;
  *pos = r + 1;
  return num;
}

// Length of the PDF name whose first byte (after the slash) is at pos.
static int64_t name_len(const text_range &t, int64_t pos) {
  int64_t q = pos;
  while (q < t.end && !is_pdf_ws(t.p[q]) && !is_delim(t.p[q])) q++;
  return q - pos;
}

// ---- ASCII decoders ---------------------------------------------------------

uint8_t *decode_hex(const uint8_t *src, uint64_t len, uint64_t *out_len) {
  uint8_t *out = (uint8_t *)malloc(len / 2 + 2);
  if (!out) return nullptr;
  uint64_t n = 0;
  int hi = -1;
  for (uint64_t i = 0; i < len && src[i] != '>'; i++) {
    int v = hex_val(src[i]);
    if (v < 0) continue;  // white space and stray bytes
    if (hi < 0) {
      hi = v;
    } else {
      out[n++] = (uint8_t)(hi << 4 | v);
      hi = -1;
    }
  }
  if (hi >= 0) out[n++] = (uint8_t)(hi << 4);
  *out_len = n;
  return out;
}

// pow85[position within a five-digit group]
static constexpr uint32_t pow85[5] = {85u * 85 * 85 * 85, 85u * 85 * 85, 85u * 85, 85u, 1u};

// Makes room for 4 more bytes, growing to twice the reserve plus 16.
static bool a85_room(uint8_t **out, uint64_t *cap, uint64_t n) {
  if (n + 4 <= *cap) return true;
  uint64_t nc = *cap * 2 + 16;
  uint8_t *p = (uint8_t *)realloc(*out, nc);
  if (!p) return false;
  *out = p;
  *cap = nc;
  return true;
}

uint8_t *decode_a85(const uint8_t *src, uint64_t len, uint64_t *out_len) {
  uint64_t cap = len + 16;
  uint8_t *out = (uint8_t *)malloc(cap);
  if (!out) return nullptr;
  uint64_t n = 0;
  uint32_t group = 0;  // wraps modulo 2^32, as the format's "uuuuu" does
  int digits = 0;
  for (uint64_t i = 0; i < len; i++) {
    uint8_t c = src[i];
    if (c == '~') {
      if (i + 1 < len && src[i + 1] == '>') break;
      continue;
    }
    if (is_ascii_ws(c)) continue;
    if (c == 'z') {
      if (digits != 0) continue;
      if (!a85_room(&out, &cap, n)) {
        free(out);
        return nullptr;
      }
      memset(out + n, 0, 4);
      n += 4;
      continue;
    }
    if (c < '!' || c > 'u') continue;
    group += (uint32_t)(c - 33) * pow85[digits];
    if (++digits == 5) {
      if (!a85_room(&out, &cap, n)) {
        free(out);
        return nullptr;
      }
      out[n++] = (uint8_t)(group >> 24);
      out[n++] = (uint8_t)(group >> 16);
      out[n++] = (uint8_t)(group >> 8);
      out[n++] = (uint8_t)group;
      group = 0;
      digits = 0;
    }
  }
  if (digits >= 2) {
    for (int k = digits; k < 5; k++) group += 84u * pow85[k];
    if (!a85_room(&out, &cap, n)) {
      free(out);
      return nullptr;
    }
    for (int k = 0; k < digits - 1; k++) out[n++] = (uint8_t)(group >> (24 - 8 * k));
  }
  *out_len = n;
  return out;
}

// ---- filter chains -----------------------------------------------------------

struct filter_name {
  const char *full;
  const char *abbr;
  filter_kind kind;
};
// the decodable filters, by kind
static constexpr filter_name k_filter_names[] = {
    {"ASCIIHexDecode", "AHx", k_filter_ahx}, {"ASCII85Decode", "A85", k_filter_a85},
    {"FlateDecode", "Fl", k_filter_flate},   {"LZWDecode", "LZW", k_filter_lzw},
    {"DCTDecode", "DCT", k_filter_dct},
};

static void chain_add_name(filter_chain *fc, const text_range &t, int64_t pos, int64_t n) {
  for (const filter_name &f : k_filter_names) {
    if (((int64_t)strlen(f.full) == n && memcmp(t.p + pos, f.full, (size_t)n) == 0) ||
        ((int64_t)strlen(f.abbr) == n && memcmp(t.p + pos, f.abbr, (size_t)n) == 0)) {
      if (fc->count == k_max_filters) break;
      fc->f[fc->count++] = (uint8_t)f.kind;
      return;
    }
  }
  fc->bad = 1;
}

// Reads a /Filter value at t.pos: a name or an array of names; a reference is
// followed once (follow set).
static void read_filters(const pdfcore_doc *doc, text_range t, bool follow, filter_chain *fc) {
  int64_t pos = t.pos;
  if (pos >= t.end) {
    fc->bad = 1;
    return;
  }
  uint8_t c = t.p[pos];
  if (text_is(t, pos, "null") && name_len(t, pos) == 4) return;  // no filter
  if (c == '/') {
    chain_add_name(fc, t, pos + 1, name_len(t, pos + 1));
  } else if (c == '[') {
    pos++;
    for (;;) {
      pos = skip_ws(t.p, pos, t.end);  // line breaks inside the array included
      if (pos >= t.end) {
        fc->bad = 1;
        return;
      }
      if (t.p[pos] == ']') return;
      if (t.p[pos] != '/') {
        fc->bad = 1;
        return;
      }
      int64_t n = name_len(t, pos + 1);
      chain_add_name(fc, t, pos + 1, n);
      pos += 1 + n;
    }
  } else if (is_digit(c) && follow) {
    int64_t q = pos;
    text_range v;
    if (!obj_value_text(doc, find_obj(doc, parse_int_at(t.p, t.end, &q)), &v)) {
      fc->bad = 1;
      return;
    }
    read_filters(doc, v, false, fc);
  } else {
    fc->bad = 1;
  }
}

static filter_chain dict_filters(const pdfcore_doc *doc, const text_range &dict) {
  filter_chain fc = {};
  int64_t v = find_value(dict, "Filter");
  if (v >= 0) read_filters(doc, {dict.p, v, dict.end}, true, &fc);
  return fc;
}

// Output capacity for Flate/LZW: the growth rule for the input length, raised
// to the size the image itself needs (four components of b bits per pixel
// plus a filter byte per row) when that is larger.
static uint64_t decode_capacity(uint64_t len, uint64_t growth, uint64_t slack, int32_t w, int32_t h,
                                int32_t bpc) {
  uint64_t cap;
  if (growth == k_flate_growth) {
    if (len > UINT64_MAX / growth - slack) return UINT64_MAX;
    cap = (len + slack) * growth;
  } else {
    if (len > (UINT64_MAX - slack) / growth) return UINT64_MAX;
    cap = len * growth + slack;
  }
  if (w >= 1 && w <= k_max_dim_for_estimate && h >= 1 && h <= k_max_dim_for_estimate) {
    uint64_t b = (bpc >= 1 && bpc <= 16) ? (uint64_t)bpc : 8;
    uint64_t est = ((b * (uint64_t)w * 4 + 7) / 8 + 1) * (uint64_t)h + k_estimate_slack;
    if (est > cap && est <= k_estimate_max) cap = est;
  }
  return cap;
}

// One filter stage: a new buffer, or null on any failure.
static uint8_t *run_filter(int kind, const uint8_t *src, uint64_t len, int32_t w, int32_t h,
                           int32_t bpc, uint64_t *out_len) {
  if (kind == k_filter_ahx) return decode_hex(src, len, out_len);
  if (kind == k_filter_a85) return decode_a85(src, len, out_len);
  uint64_t cap = kind == k_filter_flate
                     ? decode_capacity(len, k_flate_growth, k_flate_slack, w, h, bpc)
                     : decode_capacity(len, k_lzw_growth, k_lzw_slack, w, h, bpc);
  // The inflater refuses any capacity above 1 GiB; asking for less keeps
  // large streams decodable when their output fits.
  if (kind == k_filter_flate && cap > k_inflate_max_cap) cap = k_inflate_max_cap;
  if (cap == UINT64_MAX || cap > (uint64_t)PTRDIFF_MAX) return nullptr;
  uint8_t *out = (uint8_t *)malloc(cap ? cap : 1);
  if (!out) return nullptr;
  uint64_t n = 0;
  int rc = kind == k_filter_flate ? inflate_decompress(src, len, out, cap, &n)
                                  : lzw_decompress(src, len, out, cap, &n);
  if (rc != 0) {
    free(out);
    return nullptr;
  }
  if (n < cap) {  // give back the untouched reserve
    uint8_t *p = (uint8_t *)realloc(out, n ? n : 1);
    if (p) out = p;
  }
  *out_len = n;
  return out;
}

// Applies the chain up to (not including) a DCTDecode, which must be last.
// Returns a new buffer (a copy of src for an empty chain), or null. *dct is
// set when the chain ends in DCTDecode.
static uint8_t *run_chain(const filter_chain &fc, const uint8_t *src, uint64_t len, int32_t w,
                          int32_t h, int32_t bpc, uint64_t *out_len, bool *dct) {
  *dct = false;
  if (fc.bad) return nullptr;
  int stages = fc.count;
  if (stages > 0 && fc.f[stages - 1] == k_filter_dct) {
    *dct = true;
    stages--;
  }
  for (int i = 0; i < stages; i++)
    if (fc.f[i] == k_filter_dct) return nullptr;  // JPEG data cannot be filtered further
  if (stages == 0) {
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    if (!copy) return nullptr;
    memcpy(copy, src, len);
    *out_len = len;
    return copy;
  }
  uint8_t *cur = nullptr;
  uint64_t cur_len = len;
  for (int i = 0; i < stages; i++) {
    uint64_t n = 0;
    uint8_t *next = run_filter(fc.f[i], cur ? cur : src, cur_len, w, h, bpc, &n);
    free(cur);
    if (!next) return nullptr;
    cur = next;
    cur_len = n;
  }
  *out_len = cur_len;
  return cur;
}

// ---- dictionary values ----------------------------------------------------------

// Reads a number with optional sign and fraction and tells 0 (zero), 1 (one),
// 2 (any other value) or -1 (no number); *pos steps past it.
static int read_real_class(const text_range &t, int64_t *pos) {
  int64_t q = skip_ws(t.p, *pos, t.end);
  bool neg = false;
  if (q < t.end && (t.p[q] == '+' || t.p[q] == '-')) neg = t.p[q++] == '-';
  int64_t int_start = q;
  while (q < t.end && t.p[q] == '0') q++;
  int64_t sig_start = q;
  while (q < t.end && is_digit(t.p[q])) q++;
  int64_t sig = q - sig_start;
  bool any = q > int_start;
  bool frac_zero = true;
  if (q < t.end && t.p[q] == '.') {
    q++;
    while (q < t.end && is_digit(t.p[q])) {
      if (t.p[q] != '0') frac_zero = false;
      any = true;
      q++;
    }
  }
  *pos = q;
  if (!any) return -1;
  if (sig == 0 && frac_zero) return 0;
  if (sig == 1 && t.p[sig_start] == '1' && frac_zero && !neg) return 1;
  return 2;
}

// Steps over one value (name, number, reference, array, dictionary or
// string) at *pos.
static void skip_value(const text_range &t, int64_t *pos) {
  int64_t q = *pos;
  if (q >= t.end) return;
  uint8_t c = t.p[q];
  if (c == '/') {
    *pos = q + 1 + name_len(t, q + 1);
  } else if (c == '[' || c == '(' || (c == '<' && q + 1 < t.end && t.p[q + 1] == '<')) {
    int depth = 0;
    while (q < t.end) {
      c = t.p[q];
      if (c == '(') {
        q = skip_string(t.p, q, t.end);
        if (q < 0) q = t.end;
        if (depth == 0) break;
        continue;
      }
      if (c == '[' || (c == '<' && q + 1 < t.end && t.p[q + 1] == '<')) {
        depth++;
        q += c == '[' ? 1 : 2;
      } else if (c == ']' || (c == '>' && q + 1 < t.end && t.p[q + 1] == '>')) {
        depth--;
        q += c == ']' ? 1 : 2;
        if (depth <= 0) break;
      } else {
        q++;
      }
    }
    *pos = q < t.end ? q : t.end;
  } else if (is_digit(c)) {
    int64_t r = q;
    if (read_ref(t, &r) >= 0) {
      *pos = r;
    } else {
      while (q < t.end && !is_pdf_ws(t.p[q]) && !is_delim(t.p[q])) q++;
      *pos = q;
    }
  } else if (c == '<') {
    while (q < t.end && t.p[q] != '>') q++;
    *pos = q < t.end ? q + 1 : t.end;
  } else {
    while (q < t.end && !is_pdf_ws(t.p[q]) && !is_delim(t.p[q])) q++;
    *pos = q > *pos ? q : q + 1;
  }
}

// CMYK -> RGB in double precision, truncated: the one colour rule used both
// for CMYK images and for CMYK palettes. s_inv255.v[x] is 1 - x / 255.
struct inv255_table {
  double v[256];  // index: an 8-bit component value
  constexpr inv255_table() : v() {
    for (int i = 0; i < 256; i++) v[i] = 1.0 - i / 255.0;
  }
};
static constexpr inv255_table s_inv255{};

static inline void cmyk_to_rgb(uint8_t c, uint8_t m, uint8_t y, uint8_t k, uint8_t *rgb) {
  double kk = s_inv255.v[k];
  rgb[0] = (uint8_t)(int)((s_inv255.v[c] * kk) * 255.0);
  rgb[1] = (uint8_t)(int)((s_inv255.v[m] * kk) * 255.0);
  rgb[2] = (uint8_t)(int)((s_inv255.v[y] * kk) * 255.0);
}

// Bytes per palette entry of an Indexed base colour space value at t.pos:
// 1 for grey spaces, 4 for CMYK spaces, 3 otherwise. A reference is followed
// once (follow set).
static int base_entry_size(const pdfcore_doc *doc, text_range t, bool follow) {
  int64_t pos = t.pos;
  if (pos >= t.end) return 3;
  if (t.p[pos] == '/') {
    int64_t n = name_len(t, pos + 1);
    const uint8_t *s = t.p + pos + 1;
    if ((n == 10 && !memcmp(s, "DeviceGray", 10)) || (n == 1 && s[0] == 'G')) return 1;
    if ((n == 10 && !memcmp(s, "DeviceCMYK", 10)) || (n == 4 && !memcmp(s, "CMYK", 4))) return 4;
    return 3;
  }
  if (t.p[pos] == '[') {
    pos = skip_ws(t.p, pos + 1, t.end);
    if (text_is(t, pos, "/CalGray") && name_len(t, pos + 1) == 7) return 1;
    if (text_is(t, pos, "/ICCBased") && name_len(t, pos + 1) == 8) {
      pos = skip_ws(t.p, pos + 9, t.end);
      int64_t q = pos;
      text_range d;
      if (!obj_dict_text(doc, find_obj(doc, read_ref(t, &q)), &d)) return 3;
      int64_t n = dict_int(d, "N", 3);
      return n == 1 ? 1 : n == 4 ? 4 : 3;
    }
    return 3;
  }
  if (is_digit(t.p[pos]) && follow) {
    int64_t q = pos;
    text_range v;
    if (obj_value_text(doc, find_obj(doc, parse_int_at(t.p, t.end, &q)), &v))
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
      cmyk_to_rgb(s[0], s[1], s[2], s[3], pal + e * 3);
    }
  }
}

// Literal string at t.pos ("(" ...) with its escapes into out (at most cap
// bytes); returns the bytes stored.
static uint64_t read_literal(const text_range &t, int64_t pos, uint8_t *out, uint64_t cap) {
  uint64_t n = 0;
  int depth = 1;
  int64_t q = pos + 1;
  auto emit = [&](uint8_t b) {
    if (n < cap) out[n++] = b;
  };
  while (q < t.end) {
    uint8_t c = t.p[q++];
    if (c == '\\') {
      if (q >= t.end) break;
      uint8_t e = t.p[q++];
      switch (e) {
        case 'n':
          emit('\n');
          break;
        case 'r':
          emit('\r');
          break;
        case 't':
          emit('\t');
          break;
        case 'b':
          emit('\b');
          break;
        case 'f':
          emit('\f');
          break;
        case '\r':  // line continuation
          if (q < t.end && t.p[q] == '\n') q++;
          break;
        case '\n':
          break;
        default:
          if (e >= '0' && e <= '7') {
            unsigned v = e - '0';
            for (int k = 0; k < 2 && q < t.end && t.p[q] >= '0' && t.p[q] <= '7'; k++)
              v = v * 8 + (t.p[q++] - '0');
            emit((uint8_t)v);
          } else {
            emit(e);  // \( \) \\ and unknown escapes give the byte itself
          }
      }
    } else if (c == '(') {
      depth++;
      emit(c);
    } else if (c == ')') {
      if (--depth == 0) break;
      emit(c);
    } else if (c == '\r') {  // an end of line in a string reads as LF
      if (q < t.end && t.p[q] == '\n') q++;
      emit('\n');
    } else {
      emit(c);
    }
  }
  return n;
}

// Hex string at t.pos ("<" ...) into out, at most cap bytes; an odd last
// nibble is dropped.
static uint64_t read_hex_string(const text_range &t, int64_t pos, uint8_t *out, uint64_t cap) {
  uint64_t n = 0;
  int hi = -1;
  for (int64_t q = pos + 1; q < t.end && t.p[q] != '>'; q++) {
    int v = hex_val(t.p[q]);
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      if (n < cap) out[n++] = (uint8_t)(hi << 4 | v);
      hi = -1;
    }
  }
  return n;
}

// Reads the lookup table at t.pos into a palette; returns it or null.
static uint8_t *read_lookup(const pdfcore_doc *doc, const text_range &t, int entries, int esize,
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
    uint64_t n = hex ? read_hex_string(t, pos, raw, raw_cap) : read_literal(t, pos, raw, raw_cap);
    palette_from_lookup(raw, n, esize, pal, entries);
    free(raw);
    return pal;
  }
  if (!is_digit(c) || !follow) return nullptr;
  int64_t q = pos;
  const pdfcore_obj *o = find_obj(doc, parse_int_at(t.p, t.end, &q));
  if (!o) return nullptr;
  const uint8_t *src;
  uint64_t len;
  if (!obj_stream(doc, o, &src, &len)) {  // an indirect string object
    text_range v;
    if (!obj_value_text(doc, o, &v)) return nullptr;
    return read_lookup(doc, v, entries, esize, false);
  }
  if (entries <= 0) return nullptr;
  text_range d;
  if (!obj_dict_text(doc, o, &d)) return nullptr;
  filter_chain fc = dict_filters(doc, d);
  uint64_t n = 0;
  bool dct = false;
  uint8_t *raw = run_chain(fc, src, len, -1, -1, 8, &n, &dct);
  if (!raw) return nullptr;
  uint8_t *pal = dct ? nullptr : (uint8_t *)calloc((size_t)(entries + 1), 3);
  if (pal) palette_from_lookup(raw, n, esize, pal, entries);
  free(raw);
  return pal;
}

// /ColorSpace value at t.pos: a name, [/Indexed base hival lookup], or a
// reference to either (followed once).
static void read_colorspace(const pdfcore_doc *doc, text_range t, bool follow, image_params *ip) {
  int64_t pos = t.pos;
  if (pos >= t.end) return;
  uint8_t c = t.p[pos];
  if (c == '/') {
    int64_t q = pos + 1;
    while (q < t.end && (((t.p[q] | 0x20) >= 'a' && (t.p[q] | 0x20) <= 'z') || is_digit(t.p[q]) ||
                         t.p[q] == '_' || t.p[q] == '-'))
      q++;
    int64_t n = q - (pos + 1);
    if (n <= k_cs_name_max) {
      memcpy(ip->cs_name, t.p + pos + 1, (size_t)n);
      ip->cs_name[n] = 0;
    }
    return;
  }
  if (c == '[') {
    pos = skip_ws(t.p, pos + 1, t.end);
    if (!text_is(t, pos, "/Indexed")) return;
    strcpy(ip->cs_name, "Indexed");
    ip->indexed = 1;
    pos = skip_ws(t.p, pos + 8, t.end);
    int esize = base_entry_size(doc, {t.p, pos, t.end}, true);
    skip_value(t, &pos);  // the base, whole: name, array or reference
    pos = skip_ws(t.p, pos, t.end);
    int64_t hival = parse_int_at(t.p, t.end, &pos);
    int entries = hival < 0 ? 0 : hival >= k_palette_max - 1 ? k_palette_max : (int)hival + 1;
    pos = skip_ws(t.p, pos, t.end);
    ip->palette = read_lookup(doc, {t.p, pos, t.end}, entries, esize, true);
    if (ip->palette) ip->palette_entries = entries;
    return;
  }
  if (is_digit(c) && follow) {
    int64_t q = pos;
    text_range v;
    if (obj_value_text(doc, find_obj(doc, parse_int_at(t.p, t.end, &q)), &v))
      read_colorspace(doc, v, false, ip);
  }
}

// Reads the image parameters from the dictionary text.
static void read_image_params(const pdfcore_doc *doc, const text_range &d, image_params *ip) {
  memset(ip, 0, sizeof *ip);
  ip->width = to_i32(dict_int(d, "Width", -1));
  ip->height = to_i32(dict_int(d, "Height", -1));
  ip->bpc = to_i32(dict_int(d, "BitsPerComponent", 8));
  int64_t v = find_value(d, "ImageMask");
  if (v >= 0 && text_is(d, v, "true")) {
    ip->image_mask = 1;
    ip->bpc = 1;
  }
  v = find_value(d, "ColorSpace");
  if (v >= 0) read_colorspace(doc, {d.p, v, d.end}, true, ip);
  ip->filters = dict_filters(doc, d);
  int64_t pred = dict_int(d, "Predictor", 1);
  ip->predictor = pred < 1 || pred > INT32_MAX ? 1 : (int)pred;
  ip->invert = ip->image_mask;
  v = find_value(d, "Decode");
  if (v >= 0 && v < d.end && d.p[v] == '[') {
    int64_t q = v + 1;
    int first = read_real_class(d, &q);
    int second = read_real_class(d, &q);
    if (first == 1 && second == 0) ip->invert = 1;
  }
  ip->smask = -1;
  v = find_value(d, "SMask");
  if (v >= 0 && v < d.end && is_digit(d.p[v])) ip->smask = parse_int_at(d.p, d.end, &v);
}

// ---- JPEG pass-through ---------------------------------------------------------

static bool is_sof(uint8_t c) {
  return (c >= 0xC0 && c <= 0xC3) || (c >= 0xC5 && c <= 0xC7) || (c >= 0xC9 && c <= 0xCB) ||
         (c >= 0xCD && c <= 0xCF);
}

// Size from the first start-of-frame segment before the scan; false without.
static bool jpeg_frame_size(const uint8_t *d, uint64_t j, int32_t *fw, int32_t *fh) {
  if (j <= 6) return false;
  uint64_t pos = 2;  // after the start-of-image marker
  while (j - pos >= 5) {
    if (d[pos] != 0xFF) {
      pos++;
      continue;
    }
    while (pos < j && d[pos] == 0xFF) pos++;  // fill bytes
    if (pos >= j) return false;
    uint8_t code = d[pos++];
    if (code == 0xD9 || code == 0xDA) return false;
    if (code >= 0xD0 && code <= 0xD8) continue;  // no segment
    if (j - pos < 2) return false;
    uint64_t seg = (uint64_t)d[pos] << 8 | d[pos + 1];
    if (seg < 2 || seg > j - pos) return false;
    if (is_sof(code) && seg > 6) {
      int32_t h = d[pos + 3] << 8 | d[pos + 4];
      int32_t w = d[pos + 5] << 8 | d[pos + 6];
      if (w && h) {
        *fw = w;
        *fh = h;
        return true;
      }
    }
    pos += seg;
  }
  return false;
}

// JPEG data from the first FF D8 of data[0..len) into rec. owned is a heap
// buffer holding data that the record takes over; null when data belong to
// the document, which the record then borrows (no copy of the image).
static int jpeg_record(const uint8_t *data, uint64_t len, uint8_t *owned, const image_params &ip,
                       int64_t obj_num, int32_t page, extracted_image *rec) {
  uint64_t k = 0;
  bool found = false;
  for (; len >= 2 && k + 1 < len; k++)
    if (data[k] == 0xFF && data[k + 1] == 0xD8) {
      found = true;
      break;
    }
  if (!found || len - k < 4) {  // no JPEG data at all: not samples either
    free(owned);
    return 0;
  }
  uint64_t j = len - k;
  const uint8_t *out = data + k;
  if (owned) {
    if (k) memmove(owned, owned + k, j);
    uint8_t *fit = (uint8_t *)realloc(owned, j);
    if (fit) owned = fit;
    out = owned;
  }
  int32_t fw = 0, fh = 0;
  bool sized = jpeg_frame_size(out, j, &fw, &fh);
  rec->page = page;
  rec->obj_num = obj_num;
  rec->width = ip.width > 0 ? ip.width : sized ? fw : 0;
  rec->height = ip.height > 0 ? ip.height : sized ? fh : 0;
  memset(rec->type, 0, sizeof rec->type);
  strcpy(rec->type, "jpeg");
  rec->size = j;
  rec->data = out;
  rec->data_len = j;
  rec->owned = owned;
  return 1;
}

// ---- pixel conversion -------------------------------------------------------------

// Sample layouts that are unpacked; any other depth is read one byte per
// sample.
static int layout_bpc(int32_t bpc) {
  return (bpc == 1 || bpc == 2 || bpc == 4 || bpc == 8 || bpc == 16) ? bpc : 8;
}

// Bytes of one packed row of n components per pixel, or 0 on overflow.
static uint64_t packed_row(uint64_t n, int32_t w, int lb) {
  return (n * (uint64_t)w * (uint64_t)lb + 7) / 8;
}

static int component_count(const image_params &ip, uint64_t d) {
  const char *cs = ip.cs_name;
  if (ip.image_mask) return 1;
  if (!strcmp(cs, "DeviceGray") || !strcmp(cs, "G")) return 1;
  if (!strcmp(cs, "DeviceCMYK") || !strcmp(cs, "CMYK")) return 4;
  if (ip.indexed) return 1;
  if (!strcmp(cs, "DeviceRGB") || !strcmp(cs, "RGB") || ip.width <= 0 || ip.height <= 0) return 3;
  int lb = layout_bpc(ip.bpc);
  for (int n = 4; n >= 3; n--) {
    uint64_t need;
    if (mul_u64(packed_row((uint64_t)n, ip.width, lb), (uint64_t)ip.height, &need) && d >= need)
      return n;
  }
  return 1;
}

// The Paeth predictor with its distances taken from b - c and a - c:
// |p - a| = |b - c|, |p - b| = |a - c|, |p - c| = |b - c + a - c|; ties go
// to a, then b.
static inline int paeth(int a, int b, int c) {
  int pb_c = b - c, pa_c = a - c;
  int pa = abs(pb_c), pb = abs(pa_c), pc = abs(pb_c + pa_c);
  int ab = pb < pa ? b : a;
  int dab = pb < pa ? pb : pa;
  return pc < dab ? c : ab;
}

// Paeth and Average after the first pixel, with the left and upper-left
// pixels kept in registers: the chain from one pixel to the next is then the
// arithmetic alone, not a store and a reload. r is a multiple of pixel_bytes.
template <int pixel_bytes, bool use_paeth>
static void unfilter_pixels(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t r) {
  int a[pixel_bytes], c[pixel_bytes];
  for (int k = 0; k < pixel_bytes; k++) {
    a[k] = out[k];
    c[k] = up[k];
  }
  for (uint64_t i = pixel_bytes; i + pixel_bytes <= r; i += pixel_bytes) {
    for (int k = 0; k < pixel_bytes; k++) {
      int b = up[i + k];
      int pred = use_paeth ? paeth(a[k], b, c[k]) : (a[k] + b) >> 1;
      int v = (in[i + k] + pred) & 0xFF;
      out[i + k] = (uint8_t)v;
      a[k] = v;
      c[k] = b;
    }
  }
}

template <bool use_paeth>
static bool unfilter_fast(const uint8_t *in, uint8_t *out, const uint8_t *up, uint64_t r,
                          uint64_t bpp) {
  if (r % bpp != 0) return false;
  switch (bpp) {
    case 1:
      unfilter_pixels<1, use_paeth>(in, out, up, r);
      return true;
    case 2:
      unfilter_pixels<2, use_paeth>(in, out, up, r);
      return true;
    case 3:
      unfilter_pixels<3, use_paeth>(in, out, up, r);
      return true;
    case 4:
      unfilter_pixels<4, use_paeth>(in, out, up, r);
      return true;
    case 6:
      unfilter_pixels<6, use_paeth>(in, out, up, r);
      return true;
    case 8:
      unfilter_pixels<8, use_paeth>(in, out, up, r);
      return true;
    default:
      return false;
  }
}

// Reconstructs one row of r bytes; up is the previous reconstructed row or
// null in the first row. The first bpp bytes have no left neighbour.
static void unfilter_row(uint8_t type, const uint8_t *in, uint8_t *out, const uint8_t *up,
                         uint64_t r, uint64_t bpp) {
  uint64_t head = bpp < r ? bpp : r;
  uint64_t i;
  switch (type) {
    case 1:
      memmove(out, in, head);
      for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + out[i - bpp]);
      return;
    case 2:
      if (!up) break;
      for (i = 0; i < r; i++) out[i] = (uint8_t)(in[i] + up[i]);
      return;
    case 3:
      if (!up) {
        memmove(out, in, head);
        for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + (out[i - bpp] >> 1));
      } else {
        for (i = 0; i < head; i++) out[i] = (uint8_t)(in[i] + (up[i] >> 1));
        if (unfilter_fast<false>(in, out, up, r, bpp)) return;
        for (; i < r; i++) out[i] = (uint8_t)(in[i] + ((out[i - bpp] + up[i]) >> 1));
      }
      return;
    case 4:
      if (!up) {  // b = c = 0: the predictor is the left byte
        memmove(out, in, head);
        for (i = head; i < r; i++) out[i] = (uint8_t)(in[i] + out[i - bpp]);
      } else {  // a = c = 0 within the first pixel: the predictor is the upper byte
        for (i = 0; i < head; i++) out[i] = (uint8_t)(in[i] + up[i]);
        if (unfilter_fast<true>(in, out, up, r, bpp)) return;
        for (; i < r; i++) out[i] = (uint8_t)(in[i] + paeth(out[i - bpp], up[i], up[i - bpp]));
      }
      return;
    default:
      break;
  }
  memmove(out, in, r);  // None, Up in the first row, and unknown types
}

// PNG predictors (10 and above), in place: row y of R bytes goes to y * R,
// which never passes the bytes still to be read. Returns the new length.
static uint64_t undo_png_predictor(uint8_t *d, uint64_t len, int n, int32_t w, int32_t h,
                                   int32_t bpc) {
  int64_t bits_px = (int64_t)n * bpc;
  int64_t prod = (int64_t)n * w * bpc;
  if (prod > INT32_MAX || prod < INT32_MIN) return len;  // left as decoded
  int64_t r = (prod + 7) / 8;
  if (r <= 0 || h <= 0) return len;
  uint64_t row = (uint64_t)r;
  uint64_t bpp = bits_px > 0 ? (uint64_t)((bits_px + 7) / 8) : 1;
  uint64_t rows = (uint64_t)h;
  uint64_t full;
  if (!mul_u64(row + 1, rows, &full) || len < full) rows = len / (row + 1);
  if (rows == 0) return len;
  for (uint64_t y = 0; y < rows; y++) {
    const uint8_t *in = d + y * (row + 1);
    uint8_t *out = d + y * row;
    unfilter_row(in[0], in + 1, out, y ? out - row : nullptr, row, bpp);
  }
  return rows * row;
}

// TIFF predictor 2: horizontal differences per component, 8 or 16 bits.
static void undo_tiff_predictor(uint8_t *d, uint64_t len, int n, int32_t w, int32_t bpc) {
  if ((bpc != 8 && bpc != 16) || w <= 0) return;
  uint64_t bytes = (uint64_t)bpc / 8;
  uint64_t row = (uint64_t)n * (uint64_t)w * bytes;
  uint64_t step = (uint64_t)n * bytes;
  for (uint64_t start = 0; start < len; start += row) {
    uint64_t end = len - start < row ? len : start + row;
    if (bpc == 8) {
      for (uint64_t i = start + step; i < end; i++) d[i] = (uint8_t)(d[i] + d[i - step]);
    } else {
      for (uint64_t i = start + step; i + 1 < end; i += 2) {
        unsigned v =
            ((unsigned)d[i] << 8 | d[i + 1]) + ((unsigned)d[i - step] << 8 | d[i - step + 1]);
        d[i] = (uint8_t)(v >> 8);
        d[i + 1] = (uint8_t)v;
      }
    }
  }
}

static uint64_t undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                               int32_t bpc) {
  if (predictor > 9) return undo_png_predictor(d, len, n, w, h, bpc);
  if (predictor == 2) undo_tiff_predictor(d, len, n, w, bpc);
  return len;
}

// Where the sample bytes are: rows of row_bytes, lb bits per sample.
struct sample_src {
  const uint8_t *d;
  uint64_t len;
  uint64_t row_bytes;
  int lb;
};

// Raw value of sample s of the row at row_off (0 at or beyond the data);
// 16-bit samples give their high byte.
static inline unsigned sample_raw(const sample_src &s, uint64_t row_off, uint64_t idx) {
  if (s.lb == 8) {
    uint64_t b = row_off + idx;
    return b < s.len ? s.d[b] : 0;
  }
  if (s.lb == 16) {
    uint64_t b = row_off + 2 * idx;
    return b < s.len ? s.d[b] : 0;
  }
  uint64_t bit = idx * (uint64_t)s.lb;
  uint64_t b = row_off + bit / 8;
  if (b >= s.len) return 0;
  return (s.d[b] >> (8 - s.lb - (int)(bit % 8))) & ((1u << s.lb) - 1);
}

// Scale factor of a raw sample to 0..255, by layout bits: v * 255 / (2^b - 1).
static inline unsigned sample_scale(int lb) {
  return lb == 1 ? 255 : lb == 2 ? 85 : lb == 4 ? 17 : 1;
}

// Soft mask as 8-bit alpha of w * h bytes, decoded as an image is; null when
// it is missing, of another size or cannot be decoded.
static uint8_t *decode_soft_mask(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h) {
  const pdfcore_obj *o = find_obj(doc, num);
  const uint8_t *src;
  uint64_t len;
  text_range d;
  if (!obj_stream(doc, o, &src, &len) || !obj_dict_text(doc, o, &d)) return nullptr;
  int32_t mw = to_i32(dict_int(d, "Width", -1));
  int32_t mh = to_i32(dict_int(d, "Height", -1));
  int32_t bpc = to_i32(dict_int(d, "BitsPerComponent", 8));
  if (mw != w || mh != h) return nullptr;
  int64_t pred = dict_int(d, "Predictor", 1);
  filter_chain fc = dict_filters(doc, d);
  uint64_t n = 0;
  bool dct = false;
  uint8_t *m = run_chain(fc, src, len, w, h, bpc, &n, &dct);
  if (!m) return nullptr;
  if (dct) {  // no JPEG decoder: the image stays opaque
    free(m);
    return nullptr;
  }
  n = undo_predictor(m, n, pred < 1 || pred > INT32_MAX ? 1 : (int)pred, 1, w, h, bpc);
  int lb = layout_bpc(bpc);
  sample_src s = {m, n, packed_row(1, w, lb), lb};
  uint64_t need, p = (uint64_t)w * (uint64_t)h;
  if (!mul_u64(s.row_bytes, (uint64_t)h, &need) || n < need) {
    free(m);
    return nullptr;
  }
  if (lb == 8) return m;  // rows of w bytes: the data are the alpha bytes
  uint8_t *a = (uint8_t *)malloc(p);
  if (a) {
    unsigned scale = sample_scale(lb);
    for (uint64_t y = 0, i = 0; y < (uint64_t)h; y++)
      for (uint64_t x = 0; x < (uint64_t)w; x++, i++)
        a[i] = (uint8_t)(sample_raw(s, y * s.row_bytes, x) * scale);
  }
  free(m);
  return a;
}

// One pass over the pixels into one buffer: grey (channels 1) for bilevel
// images without alpha, RGBA otherwise. Null when memory runs out.
static uint8_t *convert_pixels(const image_params &ip, int n, const uint8_t *d, uint64_t len,
                               const uint8_t *alpha, int *channels) {
  const uint64_t w = (uint64_t)ip.width, h = (uint64_t)ip.height;
  const uint64_t p = w * h;  // both below 2^31: no overflow
  const bool has_pal = ip.indexed && ip.palette;
  const bool one_bit = ip.bpc == 1;
  const bool bilevel = one_bit && !ip.image_mask && !has_pal;

  if (bilevel && !alpha) {
    *channels = 1;
    uint8_t *g = (uint8_t *)malloc(p ? p : 1);
    if (!g) return nullptr;
    sample_src s = {d, len, (w + 7) / 8, 1};
    uint8_t on = ip.invert ? 0 : 255, off = ip.invert ? 255 : 0;
    for (uint64_t y = 0, i = 0; y < h; y++)
      for (uint64_t x = 0; x < w; x++, i++) g[i] = sample_raw(s, y * s.row_bytes, x) ? on : off;
    return g;
  }

  *channels = 4;
  if (p > (uint64_t)PTRDIFF_MAX / 4) return nullptr;
  uint8_t *px = (uint8_t *)malloc(p * 4);
  if (!px) return nullptr;
  const int lb = one_bit && !has_pal ? 1 : layout_bpc(ip.bpc);
  const uint64_t comps = one_bit && !has_pal ? 1 : (uint64_t)n;
  const sample_src s = {d, len, packed_row(comps, ip.width, lb), lb};
  const unsigned scale = sample_scale(lb);
  const uint8_t inv = ip.invert ? 255 : 0;

  for (uint64_t y = 0; y < h; y++) {
    const uint64_t ro = y * s.row_bytes;
    uint8_t *o = px + y * w * 4;
    const uint8_t *a = alpha ? alpha + y * w : nullptr;
    const bool full8 = lb == 8 && ro <= len && len - ro >= s.row_bytes;
    const uint8_t *r = d + ro;
    if (one_bit && !has_pal) {  // image masks, and bilevel with alpha
      const uint8_t a0 = ip.image_mask ? 0 : 255;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        bool white = (sample_raw(s, ro, x) != 0) != (ip.invert != 0);
        o[0] = o[1] = o[2] = white ? 255 : 0;
        o[3] = white ? 255 : a0;
      }
    } else if (has_pal) {
      const int entries = ip.palette_entries;
      const uint8_t *pal = ip.palette;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        unsigned idx = full8 ? r[x] : sample_raw(s, ro, x);
        if (idx < (unsigned)entries) {
          o[0] = pal[idx * 3];
          o[1] = pal[idx * 3 + 1];
          o[2] = pal[idx * 3 + 2];
        } else {
          o[0] = o[1] = o[2] = (uint8_t)idx;
        }
        o[3] = 255;
      }
    } else if (n == 1) {
      // Indexed without a palette keeps its raw indices.
      const unsigned sc = ip.indexed ? 1 : scale;
      for (uint64_t x = 0; x < w; x++, o += 4) {
        uint8_t v = (uint8_t)((full8 ? r[x] : sample_raw(s, ro, x) * sc) ^ inv);
        o[0] = o[1] = o[2] = v;
        o[3] = 255;
      }
    } else if (n == 4) {
      for (uint64_t x = 0; x < w; x++, o += 4) {
        uint64_t last = ro + ((x + 1) * 4 * (uint64_t)lb - 1) / 8;
        if (full8) {
          cmyk_to_rgb(r[4 * x], r[4 * x + 1], r[4 * x + 2], r[4 * x + 3], o);
        } else if (last < len) {
          cmyk_to_rgb((uint8_t)(sample_raw(s, ro, 4 * x) * scale),
                      (uint8_t)(sample_raw(s, ro, 4 * x + 1) * scale),
                      (uint8_t)(sample_raw(s, ro, 4 * x + 2) * scale),
                      (uint8_t)(sample_raw(s, ro, 4 * x + 3) * scale), o);
        } else {
          o[0] = o[1] = o[2] = 0;
        }
        o[3] = 255;
      }
    } else {
      if (full8) {
        for (uint64_t x = 0; x < w; x++, o += 4, r += 3) {
          o[0] = r[0];
          o[1] = r[1];
          o[2] = r[2];
          o[3] = 255;
        }
      } else {
        for (uint64_t x = 0; x < w; x++, o += 4) {
          uint64_t last = ro + ((x + 1) * 3 * (uint64_t)lb - 1) / 8;
          if (last < len) {
            o[0] = (uint8_t)(sample_raw(s, ro, 3 * x) * scale);
            o[1] = (uint8_t)(sample_raw(s, ro, 3 * x + 1) * scale);
            o[2] = (uint8_t)(sample_raw(s, ro, 3 * x + 2) * scale);
          } else {
            o[0] = o[1] = o[2] = 0;
          }
          o[3] = 255;
        }
      }
    }
    if (a) {
      uint8_t *row = px + y * w * 4;
      for (uint64_t x = 0; x < w; x++) row[4 * x + 3] = a[x];
    }
  }
  return px;
}

// ---- extract_single_image -------------------------------------------------------

int extract_single_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page,
                         extracted_image *rec) {
  const pdfcore_obj *o = find_obj(doc, obj_num);
  if (!o || o->has_stream != 1) return 0;
  text_range dict;
  if (!obj_dict_text(doc, o, &dict)) return 0;
  image_params ip;
  read_image_params(doc, dict, &ip);
  const uint8_t *src;
  uint64_t len;
  if (!obj_stream(doc, o, &src, &len) || ip.filters.bad) {  // undecodable filters are left out
    free(ip.palette);
    return 0;
  }

  const filter_chain &fc = ip.filters;
  if (fc.count > 0 && fc.f[fc.count - 1] == k_filter_dct) {
    // JPEG pass-through, also with a soft mask (there is no JPEG decoder).
    free(ip.palette);
    if (fc.count == 1) return jpeg_record(src, len, nullptr, ip, obj_num, page, rec);
    uint64_t n = 0;
    bool dct;
    uint8_t *pre = run_chain(fc, src, len, ip.width, ip.height, ip.bpc, &n, &dct);
    if (!pre) return 0;
    return jpeg_record(pre, n, pre, ip, obj_num, page, rec);
  }

  // No pixels to make: rejected before any decoding.
  if (ip.width <= 0 || ip.height <= 0 ||
      (uint64_t)ip.width * (uint64_t)ip.height > k_max_image_pixels) {
    free(ip.palette);
    return 0;
  }
  uint64_t dlen = 0;
  bool dct;
  uint8_t *samples = run_chain(fc, src, len, ip.width, ip.height, ip.bpc, &dlen, &dct);
  if (!samples) {
    free(ip.palette);
    return 0;
  }
  int n = component_count(ip, dlen);
  dlen = undo_predictor(samples, dlen, ip.predictor, n, ip.width, ip.height, ip.bpc);
  uint8_t *alpha = ip.smask > 0 ? decode_soft_mask(doc, ip.smask, ip.width, ip.height) : nullptr;
  int channels = 0;
  uint8_t *px = convert_pixels(ip, n, samples, dlen, alpha, &channels);
  free(samples);
  free(ip.palette);
  free(alpha);
  if (!px) return 0;
  size_t png_len = 0;
  uint8_t *png = channels == 1 ? qk_png_encode_gray(ip.width, ip.height, px, &png_len)
                               : qk_png_encode(ip.width, ip.height, px, &png_len);
  free(px);
  if (!png) return 0;
  rec->page = page;
  rec->obj_num = obj_num;
  rec->width = ip.width;
  rec->height = ip.height;
  memset(rec->type, 0, sizeof rec->type);
  strcpy(rec->type, "png");
  rec->size = png_len;
  rec->data = png;
  rec->data_len = png_len;
  rec->owned = png;
  return 1;
}

// ---- discovery -------------------------------------------------------------------

// Appends rec, which is final: the list takes over its bytes and, in the
// writing and metadata modes, lets them go before returning.
static void img_vec_push(image_list *list, const extracted_image *rec) {
  if (list->write_failed || list->count >= k_list_max) {
    free(rec->owned);
    return;
  }
  if (list->sink) {
    if (list->sink(list->sink_user, list->count + 1, rec))
      list->count++;
    else
      list->write_failed = 1;
    free(rec->owned);
    return;
  }
  if (list->count == list->capacity) {
    int32_t nc = list->capacity ? list->capacity * 2 : k_list_first_cap;
    extracted_image *items =
        (extracted_image *)realloc(list->items, (size_t)nc * sizeof(extracted_image));
    if (!items) {  // the record is dropped; the list stays as it was
      free(rec->owned);
      return;
    }
    list->items = items;
    list->capacity = nc;
  }
  extracted_image *it = &list->items[list->count++];
  *it = *rec;
  if (list->meta_only) {
    free(it->owned);
    it->owned = nullptr;
    it->data = nullptr;
  }
}

void image_list_free(image_list *list) {
  for (int32_t i = 0; list->items && i < list->count; i++) free(list->items[i].owned);
  free(list->items);  // a writing list has counted its files without keeping them
  list->items = nullptr;
  list->count = list->capacity = 0;
}

struct seen_list {
  int64_t *nums;
  int count;
  int cap;
};

static bool seen_has(const seen_list *s, int64_t num) {
  for (int i = 0; i < s->count; i++)
    if (s->nums[i] == num) return true;
  return false;
}

// A page's walk: the page seen list, and the images already taken (null for
// a single page), which are not decoded again. An image is entered in taken
// as it is appended; within a page the seen list already keeps it single.
struct page_walk {
  const pdfcore_doc *doc;
  int32_t page;
  image_list *list;
  seen_list *seen;
  seen_list *taken;
};

static void scan_xobjects_dict(page_walk *pw, const text_range &t, int depth);

// The /Resources value at v in t: inline (scanned from the key at key_pos)
// or by reference (that object's dictionary). False when it leads nowhere.
static bool scan_resources(page_walk *pw, const text_range &t, int64_t key_pos, int depth) {
  int64_t v = skip_ws(t.p, key_pos + 10, t.end);
  if (v >= t.end) return false;
  if (t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<') {
    scan_xobjects_dict(pw, {t.p, key_pos, t.end}, depth);
    return true;
  }
  if (is_digit(t.p[v])) {
    text_range r;
    if (obj_dict_text(pw->doc, find_obj(pw->doc, parse_int_at(t.p, t.end, &v)), &r)) {
      scan_xobjects_dict(pw, r, depth);
      return true;
    }
  }
  return false;
}

static void visit_xobject(page_walk *pw, int64_t num, int depth) {
  const pdfcore_obj *o = find_obj(pw->doc, num);
  text_range d;
  if (!obj_dict_text(pw->doc, o, &d)) return;
  int64_t st = find_value(d, "Subtype");
  if (st < 0) return;
  if (text_is(d, st, "/Image")) {
    if (pw->list->write_failed) return;                 // the operation has failed
    if (pw->taken && seen_has(pw->taken, num)) return;  // an earlier page gave it
    extracted_image rec;
    memset(&rec, 0, sizeof rec);
    if (!extract_single_image(pw->doc, num, pw->page, &rec)) return;
    // Once taken is full, images are appended without being entered.
    if (pw->taken && pw->taken->count < pw->taken->cap) pw->taken->nums[pw->taken->count++] = num;
    img_vec_push(pw->list, &rec);
  } else if (text_is(d, st, "/Form")) {
    int64_t k = find_name(d.p, d.end, d.pos, d.end, "Resources");
    if (k < 0) return;
    if (!scan_resources(pw, d, k, depth + 1)) scan_xobjects_dict(pw, {d.p, k, d.end}, depth + 1);
  }
}

static void scan_xobjects_dict(page_walk *pw, const text_range &t, int depth) {
  if (!t.p || t.end <= 0 || depth > k_form_depth_max) return;
  int64_t k = find_name(t.p, t.end, t.pos, t.end, "XObject");
  if (k < 0) return;
  int64_t pos = skip_ws(t.p, k + 8, t.end);
  if (pos >= t.end) return;
  text_range e;
  if (t.p[pos] == '<' && pos + 1 < t.end && t.p[pos + 1] == '<') {
    e = {t.p, pos + 2, t.end};
  } else if (is_digit(t.p[pos])) {
    const pdfcore_obj *o = find_obj(pw->doc, parse_int_at(t.p, t.end, &pos));
    if (!o) return;
    if (o->in_objstm) {
      if (!o->objstm_text || o->objstm_len <= 0) return;
      const uint8_t *p = (const uint8_t *)o->objstm_text;
      int64_t q = 0;
      while (q < o->objstm_len && p[q] != '<') q++;
      if (q >= o->objstm_len) return;
      q++;
      if (q < o->objstm_len && p[q] == '<') q++;
      e = {p, q, o->objstm_len};
    } else {
      if (!obj_dict_text(pw->doc, o, &e)) return;
      e.pos += 2;
    }
  } else {
    return;
  }
  int64_t q = e.pos;
  while (true) {
    q = skip_ws(e.p, q, e.end);
    if (q >= e.end) return;
    uint8_t c = e.p[q];
    if (c == '>') {
      if (q + 1 < e.end && e.p[q + 1] == '>') return;
      q++;
    } else if (c == '/') {
      q++;
      while (q < e.end && !is_pdf_ws(e.p[q]) && e.p[q] != '/' && e.p[q] != '<' && e.p[q] != '>' &&
             e.p[q] != '[')
        q++;
      q = skip_ws(e.p, q, e.end);
      if (q >= e.end) return;
      if (!is_digit(e.p[q])) continue;
      int64_t num = parse_int_at(e.p, e.end, &q);
      if (num <= 0 || seen_has(pw->seen, num) || pw->seen->count >= pw->seen->cap) continue;
      pw->seen->nums[pw->seen->count++] = num;
      visit_xobject(pw, num, depth);
    } else {
      q++;
    }
  }
}

static void collect_page(const pdfcore_doc *doc, int page_index, image_list *list,
                         seen_list *taken) {
  if (page_index < 0 || page_index >= doc->pages.count) return;
  const pdfcore_obj *cur = find_obj(doc, doc->pages.items[page_index].obj_num);
  if (!cur) return;
  int64_t nums[k_page_seen_max];
  seen_list seen = {nums, 0, k_page_seen_max};
  page_walk pw = {doc, page_index + 1, list, &seen, taken};
  int level = 0;
  for (;;) {
    text_range t;
    if (!obj_dict_text(doc, cur, &t)) return;
    int64_t k = find_name(t.p, t.end, t.pos, t.end, "Resources");
    if (k >= 0) {
      int64_t v = skip_ws(t.p, k + 10, t.end);
      if (v < t.end && t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<') {
        scan_xobjects_dict(&pw, {t.p, v, t.end}, 0);
        return;
      }
      if (v < t.end && is_digit(t.p[v])) {
        text_range r;
        if (obj_dict_text(doc, find_obj(doc, parse_int_at(t.p, t.end, &v)), &r)) {
          scan_xobjects_dict(&pw, r, 0);
          return;
        }
      }
    }
    int64_t parent = dict_int(t, "Parent", -1);
    if (parent <= 0) return;
    level++;
    cur = find_obj(doc, parent);
    if (!cur || level > k_parent_climb_max) return;
  }
}

void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list) {
  collect_page(doc, page_index, list, nullptr);
}

void collect_all_images(const pdfcore_doc *doc, image_list *list) {
  int64_t nums[k_doc_seen_max];
  seen_list taken = {nums, 0, k_doc_seen_max};
  for (int i = 0; i < doc->pages.count && !list->write_failed; i++)
    collect_page(doc, i, list, &taken);
  if (list->count > 0 || list->write_failed || doc->objs.count == 0) return;
  // The pages show no image: take every image object of the file.
  for (int32_t i = 0; i < doc->objs.count && !list->write_failed; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    text_range d;
    if (o->has_stream != 1 || !obj_dict_text(doc, o, &d)) continue;
    int64_t st = find_value(d, "Subtype");
    if (st < 0 || !text_is(d, st, "/Image")) continue;
    extracted_image rec;
    memset(&rec, 0, sizeof rec);
    if (extract_single_image(doc, o->num, 1, &rec)) img_vec_push(list, &rec);
  }
}

