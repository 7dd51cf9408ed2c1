// filters: a stream's stored bytes to samples.
//
// Algorithm: the /Filter value names the stages in decoding order; each
// stage turns one buffer into the next. ASCIIHex and ASCII85 are decoded
// here; Flate and LZW by the document layer's one decoding routine, sized
// for the image the stream holds (four components of the declared depth
// per pixel and a filter byte per row), so that data inflating far beyond
// their image are refused rather than decoded. RunLength output is counted
// from its length bytes first and refused beyond the same estimate. A final
// CCITTFaxDecode gives the image's 1-bit rows, laid out at the image's
// width and height whatever /Columns and /Rows say, white where the data
// give nothing. A final DCTDecode or JPXDecode stops the chain: those bytes
// are a JPEG or JPEG 2000 file. Predictors then undo the row filters:
// PNG (each row led by its filter type; types above 4 copy the row) or
// TIFF 2 (horizontal differences of 8 or 16 bits).
//
// Format corners relied on: a filter name may be abbreviated (AHx, A85, Fl,
// LZW, RL, CCF, DCT); /Filter null means none; /DecodeParms is a dictionary
// or an array parallel to /Filter whose entries may be null; a hex group ends at '>', an odd last
// digit counting as a high nibble; an ASCII85 group wraps modulo 2^32, 'z'
// stands for four zeros between groups, and a last group of n digits gives
// n - 1 bytes; PNG predictor rows are whole bytes, a pixel's left
// neighbour whole pixels back (at least one byte).
#include "extract/filters.h"

#include <cstdlib>
#include <cstring>

#include "codec/ascii.h"
#include "codec/png_filter.h"
#include "codec/runlength.h"

static constexpr uint64_t k_estimate_max = (1ull << 30) - 1;
static constexpr uint64_t k_estimate_slack = 4096;
// Most bytes a RunLength or CCITT stage may produce (as the inflater's cap).
static constexpr uint64_t k_stage_out_max = 1ull << 30;
// Most bytes of a dictionary read for a key (a /DecodeParms entry).
static constexpr int64_t k_dict_scan_max = 1 << 20;

// ---------------------------------------------------------------------------
// The filter chain

struct filter_name {
  const char *full;
  const char *abbr;
  ex_filter_kind kind;
};
// the decodable filters, by kind
static constexpr filter_name k_filter_names[] = {
    {"ASCIIHexDecode", "AHx", k_ex_filter_ahx},   {"ASCII85Decode", "A85", k_ex_filter_a85},
    {"FlateDecode", "Fl", k_ex_filter_flate},     {"LZWDecode", "LZW", k_ex_filter_lzw},
    {"DCTDecode", "DCT", k_ex_filter_dct},        {"RunLengthDecode", "RL", k_ex_filter_rl},
    {"CCITTFaxDecode", "CCF", k_ex_filter_ccitt}, {"JPXDecode", nullptr, k_ex_filter_jpx},
};

// Names the library does not decode, long and short, for the listing.
static constexpr filter_name k_other_names[] = {
    {"JBIG2Decode", nullptr, k_ex_filter_ahx},
    {"Crypt", nullptr, k_ex_filter_ahx},
};

static bool name_is(const pdf_text &t, int64_t pos, int64_t n, const char *s) {
  return s && (int64_t)strlen(s) == n && memcmp(t.p + pos, s, (size_t)n) == 0;
}

// Appends name to the chain's text, cut to fit.
static void names_add(ex_filters *fc, const char *name, size_t n) {
  size_t have = strlen(fc->names);
  if (have && have + 1 < sizeof fc->names) fc->names[have++] = ' ';
  size_t room = sizeof fc->names - 1 - have;
  if (n > room) n = room;
  memcpy(fc->names + have, name, n);
  fc->names[have + n] = 0;
}

static void chain_add_name(ex_filters *fc, const pdf_text &t, int64_t pos, int64_t n) {
  for (const filter_name &f : k_filter_names) {
    if (name_is(t, pos, n, f.full) || name_is(t, pos, n, f.abbr)) {
      names_add(fc, f.full, strlen(f.full));
      if (fc->count == k_ex_max_filters) break;
      fc->f[fc->count++] = (uint8_t)f.kind;
      return;
    }
  }
  const char *name = (const char *)t.p + pos;
  size_t len = n > 0 ? (size_t)n : 0;
  for (const filter_name &f : k_other_names)
    if (name_is(t, pos, n, f.full) || name_is(t, pos, n, f.abbr)) {
      name = f.full;
      len = strlen(f.full);
    }
  names_add(fc, name, len);
  if (!fc->unsupported[0]) {
    size_t m = len < sizeof fc->unsupported - 1 ? len : sizeof fc->unsupported - 1;
    memcpy(fc->unsupported, name, m);
    fc->unsupported[m] = 0;
  }
  fc->bad = 1;
}

// Reads a /Filter value at t.pos: a name or an array of names; a reference is
// followed once (follow set).
static void read_filters(const pdfcore_doc *doc, pdf_text t, bool follow, ex_filters *fc) {
  int64_t pos = t.pos;
  if (pos >= t.end) {
    fc->bad = 1;
    return;
  }
  uint8_t c = t.p[pos];
  if (pdf_text_is(t, pos, "null") && pdf_name_len(t, pos) == 4) return;  // no filter
  if (c == '/') {
    chain_add_name(fc, t, pos + 1, pdf_name_len(t, pos + 1));
  } else if (c == '[') {
    pos++;
    for (;;) {
      pos = pdf_skip_ws(t.p, pos, t.end);  // line breaks inside the array included
      if (pos >= t.end) {
        fc->bad = 1;
        return;
      }
      if (t.p[pos] == ']') return;
      if (t.p[pos] != '/') {
        fc->bad = 1;
        return;
      }
      int64_t n = pdf_name_len(t, pos + 1);
      chain_add_name(fc, t, pos + 1, n);
      pos += 1 + n;
    }
  } else if (pdf_is_digit(c) && follow) {
    int64_t q = pos;
    pdf_text v;
    if (!pdf_obj_value(doc->data, doc->size,
                       pdf_obj_find(&doc->objs, pdf_parse_int_at(t.p, t.end, &q)), &v)) {
      fc->bad = 1;
      return;
    }
    read_filters(doc, v, false, fc);
  } else {
    fc->bad = 1;
  }
}

// The first "<<" at or after pos, or -1.
static int64_t dict_open(const pdf_text &d, int64_t pos) {
  for (int64_t q = pos < 0 ? 0 : pos; q + 1 < d.end; q++)
    if (d.p[q] == '<' && d.p[q + 1] == '<') return q;
  return -1;
}

int64_t ex_dict_top_value(const pdf_text &d, const char *name) {
  int64_t q = dict_open(d, d.pos);
  if (q < 0) return -1;
  return pdf_dict_get({d.p, q, d.end - q > k_dict_scan_max ? q + k_dict_scan_max : d.end}, name);
}

static int32_t clamp_i32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// An integer entry of the parameter dictionary d, or dflt.
static int32_t parm_int(const pdf_text &d, const char *name, int32_t dflt) {
  int64_t v = ex_dict_top_value(d, name);
  if (v < 0) return dflt;
  int64_t q = v;
  int64_t x = pdf_parse_int_at(d.p, d.end, &q);
  if (q == v) return dflt;  // not an integer
  return clamp_i32(x);
}

// A boolean entry of d, or dflt.
static int parm_bool(const pdf_text &d, const char *name, int dflt) {
  int64_t v = ex_dict_top_value(d, name);
  if (v < 0) return dflt;
  if (pdf_text_is(d, v, "true")) return 1;
  if (pdf_text_is(d, v, "false")) return 0;
  return dflt;
}

// The dictionary text a parameter value at v leads to: inline, or a
// reference followed once. False for null and anything else.
static bool parm_dict(const pdfcore_doc *doc, const pdf_text &t, int64_t v, pdf_text *out) {
  if (v < 0 || v >= t.end) return false;
  if (t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<') {
    *out = {t.p, v, t.end};
    return true;
  }
  int64_t q = v;
  int64_t num = pdf_read_ref(t, &q);
  if (num <= 0 || !doc) return false;
  pdf_text r;
  if (!pdf_obj_value(doc->data, doc->size, pdf_obj_find(&doc->objs, num), &r)) return false;
  int64_t o = dict_open(r, r.pos);
  if (o < 0) return false;
  *out = {r.p, o, r.end};
  return true;
}

// The CCITTFaxDecode parameters of stage `stage` of the chain.
static void read_ccitt_parms(const pdfcore_doc *doc, const pdf_text &dict, int stage,
                             codec_ccitt_params *p) {
  *p = k_ccitt_defaults;
  int64_t v = ex_dict_top_value(dict, "DecodeParms");
  if (v < 0) return;
  pdf_text t = {dict.p, v, dict.end};
  pdf_text arr;
  if (t.p[v] != '[' && !(t.p[v] == '<' && v + 1 < t.end && t.p[v + 1] == '<')) {
    int64_t q = v;  // a reference: to a dictionary, or to the parallel array
    int64_t num = pdf_read_ref(t, &q);
    if (num > 0 && pdf_obj_value(doc->data, doc->size, pdf_obj_find(&doc->objs, num), &arr)) {
      int64_t a = pdf_skip_ws(arr.p, arr.pos, arr.end);
      if (a < arr.end && arr.p[a] == '[') {
        t = {arr.p, a, arr.end};
        v = a;
      }
    }
  }
  if (t.p[v] == '[') {
    int64_t q = v + 1;
    for (int i = 0; i < stage; i++) {
      q = pdf_skip_ws(t.p, q, t.end);
      if (q >= t.end || t.p[q] == ']') return;
      int64_t before = q;
      pdf_skip_value(t, &q);
      if (q <= before) return;
    }
    v = pdf_skip_ws(t.p, q, t.end);
  }
  pdf_text d;
  if (!parm_dict(doc, t, v, &d)) return;
  p->k = parm_int(d, "K", p->k);
  p->columns = parm_int(d, "Columns", p->columns);
  p->rows = parm_int(d, "Rows", p->rows);
  p->encoded_byte_align = parm_bool(d, "EncodedByteAlign", p->encoded_byte_align);
  p->end_of_line = parm_bool(d, "EndOfLine", p->end_of_line);
  p->end_of_block = parm_bool(d, "EndOfBlock", p->end_of_block);
  p->black_is_1 = parm_bool(d, "BlackIs1", p->black_is_1);
  p->damaged_rows_before_error =
      parm_int(d, "DamagedRowsBeforeError", p->damaged_rows_before_error);
}

ex_filters ex_filters_of(const pdfcore_doc *doc, const pdf_text &dict) {
  ex_filters fc = {};
  fc.ccitt = k_ccitt_defaults;
  int64_t v = pdf_dict_get(dict, "Filter");  // the dictionary's own key
  if (v >= 0) read_filters(doc, {dict.p, v, dict.end}, true, &fc);
  for (int i = 0; i < fc.count; i++)
    if (fc.f[i] == k_ex_filter_ccitt) read_ccitt_parms(doc, dict, i, &fc.ccitt);
  return fc;
}

// The samples an image of w x h pixels of bpc bits needs at most (four
// components, a filter byte per row), or 0 when the size is unknown or too
// large to plan for.
static uint64_t sample_estimate(int32_t w, int32_t h, int32_t bpc) {
  if (w < 1 || h < 1) return 0;
  uint64_t b = (bpc >= 1 && bpc <= 16) ? (uint64_t)bpc : 8;
  uint64_t row = (b * (uint64_t)w * 4 + 7) / 8 + 1, est;
  // An image too large to plan for is planned at the largest size decoded:
  // a white 16384 x 16384 RGB image or a 70000-pixel-wide one inflate far
  // beyond the growth rule of their few stored bytes.
  if (__builtin_mul_overflow(row, (uint64_t)h, &est) || est > k_estimate_max - k_estimate_slack)
    return k_estimate_max;
  return est + k_estimate_slack;
}

// RunLength: the exact size from the length bytes, refused above cap.
static uint8_t *run_rle(const uint8_t *src, uint64_t len, uint64_t cap, uint64_t *out_len) {
  uint64_t n = codec_rle_decoded_size(src, len);
  if (n > cap) return nullptr;
  uint8_t *out = (uint8_t *)malloc(n ? n : 1);
  if (!out) return nullptr;
  if (codec_rle_decode(src, len, out, n, out_len) != 0) {
    free(out);
    return nullptr;
  }
  return out;
}

// CCITTFaxDecode into h rows of w samples (when both are known; else the
// rows decoded, at /Columns): rows past the data's, and pixels past /Columns,
// are white. Null when the parameters are out of range or the rows would
// pass k_stage_out_max.
static uint8_t *run_ccitt(const codec_ccitt_params &parms, const uint8_t *src, uint64_t len,
                          int32_t w, int32_t h, uint64_t *out_len) {
  codec_ccitt_params p = parms;
  if (p.columns < 1 || p.columns > k_ccitt_max_columns) return nullptr;
  if (p.rows < 0 || p.rows > k_ccitt_max_rows) p.rows = 0;  // unknown: counted instead
  bool sized = w > 0 && h > 0;
  // Rows past the image's are never shown.
  if (sized && (p.rows == 0 || p.rows > h)) p.rows = h < k_ccitt_max_rows ? h : k_ccitt_max_rows;
  if (p.rows == 0) {
    int32_t counted = 0;
    if (codec_ccitt_decode(src, len, &p, nullptr, 0, &counted) < 0) return nullptr;
    p.rows = counted;
  }
  uint64_t in_row = ((uint64_t)p.columns + 7) / 8;
  uint64_t out_row = sized ? ((uint64_t)w + 7) / 8 : in_row;
  uint64_t out_rows = sized ? (uint64_t)h : (uint64_t)p.rows;
  uint64_t in_size, out_size;
  if (__builtin_mul_overflow(in_row, (uint64_t)p.rows, &in_size) || in_size > k_stage_out_max ||
      __builtin_mul_overflow(out_row, out_rows, &out_size) || out_size > k_stage_out_max)
    return nullptr;
  bool direct = out_row == in_row && out_rows == (uint64_t)p.rows && (!sized || w == p.columns);
  uint8_t *rows = (uint8_t *)malloc(in_size ? in_size : 1);
  if (!rows) return nullptr;
  if (p.rows > 0 && codec_ccitt_decode(src, len, &p, rows, in_size, nullptr) < 0) {
    free(rows);
    return nullptr;
  }
  if (direct) {
    *out_len = in_size;
    return rows;
  }
  // Laid out at the image's size: white is 1 bits, or 0 bits with BlackIs1.
  uint8_t white = p.black_is_1 ? 0x00 : 0xFF;
  uint8_t *out = (uint8_t *)malloc(out_size ? out_size : 1);
  if (!out) {
    free(rows);
    return nullptr;
  }
  memset(out, white, out_size);
  uint64_t copy = in_row < out_row ? in_row : out_row;
  uint8_t tail = p.columns % 8 ? (uint8_t)(0xFF >> (p.columns % 8)) : 0;  // bits past /Columns
  for (uint64_t y = 0; y < (uint64_t)p.rows && y < out_rows; y++) {
    uint8_t *o = out + y * out_row;
    memcpy(o, rows + y * in_row, copy);
    if (copy == in_row && tail && !p.black_is_1) o[copy - 1] |= tail;
  }
  free(rows);
  *out_len = out_size;
  return out;
}

// One filter stage: a new buffer, or null on any failure.
static uint8_t *run_filter(int kind, const uint8_t *src, uint64_t len, uint64_t expect,
                           uint64_t *out_len) {
  if (kind == k_ex_filter_ahx) return codec_hex_decode(src, len, out_len);
  if (kind == k_ex_filter_a85) return codec_a85_decode(src, len, out_len);
  if (kind == k_ex_filter_rl) return run_rle(src, len, expect ? expect : k_stage_out_max, out_len);
  pdf_codec codec = kind == k_ex_filter_flate ? pdf_codec_flate : pdf_codec_lzw;
  return pdf_decode(codec, src, len, {expect, 0}, out_len);
}

uint8_t *ex_filters_run(const ex_filters &fc, const uint8_t *src, uint64_t len, int32_t w,
                        int32_t h, int32_t bpc, uint64_t *out_len, bool *dct) {
  *dct = false;
  if (fc.bad) return nullptr;
  int stages = fc.count;
  if (stages > 0 && (fc.f[stages - 1] == k_ex_filter_dct || fc.f[stages - 1] == k_ex_filter_jpx)) {
    *dct = true;
    stages--;
  }
  // JPEG, JPEG 2000 and fax data cannot be filtered further.
  for (int i = 0; i < stages; i++)
    if (fc.f[i] == k_ex_filter_dct || fc.f[i] == k_ex_filter_jpx ||
        (fc.f[i] == k_ex_filter_ccitt && i != stages - 1))
      return nullptr;
  if (stages == 0) {
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    if (!copy) return nullptr;
    memcpy(copy, src, len);
    *out_len = len;
    return copy;
  }
  uint64_t expect = sample_estimate(w, h, bpc);
  uint8_t *cur = nullptr;
  uint64_t cur_len = len;
  for (int i = 0; i < stages; i++) {
    uint64_t n = 0;
    uint8_t *next = fc.f[i] == k_ex_filter_ccitt
                        ? run_ccitt(fc.ccitt, cur ? cur : src, cur_len, w, h, &n)
                        : run_filter(fc.f[i], cur ? cur : src, cur_len, expect, &n);
    free(cur);
    if (!next) return nullptr;
    cur = next;
    cur_len = n;
  }
  *out_len = cur_len;
  return cur;
}

// ---------------------------------------------------------------------------
// Predictors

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
  if (__builtin_mul_overflow(row + 1, rows, &full) || len < full) rows = len / (row + 1);
  if (rows == 0) return len;
  for (uint64_t y = 0; y < rows; y++) {
    const uint8_t *in = d + y * (row + 1);
    uint8_t *out = d + y * row;
    codec_png_unfilter_row(in[0], in + 1, out, y ? out - row : nullptr, row, (int)bpp);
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

uint64_t ex_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                           int32_t bpc) {
  if (predictor > 9) return undo_png_predictor(d, len, n, w, h, bpc);
  if (predictor == 2) undo_tiff_predictor(d, len, n, w, bpc);
  return len;
}
