// filters: a stream's stored bytes to its decoded bytes.
//
// Algorithm: the /Filter value names the stages in decoding order; each
// stage turns one buffer into the next. ASCIIHex and ASCII85 are decoded by
// the codec layer; Flate and LZW by the document layer's one decoding
// routine, sized for the image the stream holds (four components of the
// declared depth per pixel and a filter byte per row), so that data
// inflating far beyond their image are refused rather than decoded; content
// and object streams give a limit per stage instead. RunLength output is
// counted from its length bytes first and refused beyond the same bound. A
// final CCITTFaxDecode gives the image's 1-bit rows, laid out at the image's
// width and height whatever /Columns and /Rows say, white where the data
// give nothing. A final JBIG2Decode gives the image's 1-bit rows from the
// codec layer's decoder, the /JBIG2Globals stream's segments (decoded by
// its own chain) read before the image's. A final DCTDecode or JPXDecode
// stops the chain: those bytes
// are a JPEG or JPEG 2000 file. The predictor is undone by pdf/predictor,
// with the image's row layout or the parameters' own.
//
// Format corners relied on: a filter name may be abbreviated (AHx, A85, Fl,
// LZW, RL, CCF, DCT; pdf/names); /Filter null means none; /DecodeParms is a
// dictionary or an array parallel to /Filter whose entries may be null; a
// stream's predictor parameters are those of the dictionary that holds a
// /Predictor.
#include "pdf/filters.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "codec/ascii.h"
#include "codec/jbig2.h"
#include "codec/runlength.h"
#include "pdf/dict.h"
#include "pdf/document.h"
#include "pdf/stream.h"

static constexpr uint64_t k_estimate_max = (1ull << 30) - 1;
static constexpr uint64_t k_estimate_slack = 4096;
// Most bytes a RunLength, CCITT or JBIG2 stage may produce (as the
// inflater's cap).
static constexpr uint64_t k_stage_out_max = 1ull << 30;
// Most bytes a JBIG2 globals stream may decode to.
static constexpr uint64_t k_jbig2_globals_max = 1ull << 26;

// ---------------------------------------------------------------------------
// The filter chain

// Appends name to the chain's text, cut to fit.
static void names_add(pdf_filters *fc, const char *name, size_t n) {
  size_t have = strlen(fc->names);
  if (have && have + 1 < sizeof fc->names) fc->names[have++] = ' ';
  size_t room = sizeof fc->names - 1 - have;
  if (n > room) n = room;
  memcpy(fc->names + have, name, n);
  fc->names[have + n] = 0;
}

static void chain_add_name(pdf_filters *fc, const pdf_text &t, int64_t pos, int64_t n) {
  const pdf_filter_name *f = pdf_filter_lookup(t.p + pos, n);
  if (f && f->kind != pdf_filter_crypt) {
    names_add(fc, f->full, strlen(f->full));
    if (fc->count == k_pdf_max_filters) return;
    fc->f[fc->count++] = (uint8_t)f->kind;
    return;
  }
  const char *name = f ? f->full : (const char *)t.p + pos;
  size_t len = f ? strlen(f->full) : n > 0 ? (size_t)n : 0;
  names_add(fc, name, len);
  if (!fc->unsupported[0]) {
    size_t m = len < sizeof fc->unsupported - 1 ? len : sizeof fc->unsupported - 1;
    memcpy(fc->unsupported, name, m);
    fc->unsupported[m] = 0;
    fc->unsupported_kind = f ? f->kind : pdf_filter_unknown;
  }
  fc->bad = 1;
}

// Reads a /Filter value at t.pos: a name or an array of names, references
// followed.
static void read_filters(const pdfcore_doc *doc, const pdf_text &at, pdf_filters *fc) {
  pdf_text t;
  if (!pdf_resolve(doc, at, &t)) {
    fc->bad = 1;
    return;
  }
  int64_t pos = t.pos;
  uint8_t c = t.p[pos];
  if (pdf_text_is(t, pos, "null") && pdf_name_len(t, pos) == 4) return;  // no filter
  if (c == '/') {
    chain_add_name(fc, t, pos + 1, pdf_name_len(t, pos + 1));
  } else if (c == '[') {
    pos++;
    for (;;) {
      pos = pdf_skip_space(t.p, pos, t.end);  // line breaks inside the array included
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
  } else {
    fc->bad = 1;
  }
}

static int32_t clamp_i32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : (int32_t)v;
}

// An integer entry of the parameter dictionary d, or dflt.
static int32_t parm_int(const pdf_text &d, const char *name, int32_t dflt) {
  int64_t v = pdf_dict_get(d, name);
  if (v < 0) return dflt;
  int64_t q = v;
  int64_t x = pdf_parse_int_at(d.p, d.end, &q);
  if (q == v) return dflt;  // not an integer
  return clamp_i32(x);
}

// A boolean entry of d, or dflt.
static int parm_bool(const pdf_text &d, const char *name, int dflt) {
  int64_t v = pdf_dict_get(d, name);
  if (v < 0) return dflt;
  if (pdf_text_is(d, v, "true")) return 1;
  if (pdf_text_is(d, v, "false")) return 0;
  return dflt;
}

// A predictor parameter, 0 when missing or out of range.
static int32_t parm_positive(const pdf_text &p, const char *name) {
  int64_t v = pdf_dict_get_int(p, name, 0);
  return v < 1 || v > INT32_MAX ? 0 : (int32_t)v;
}

static bool is_dict(const pdf_text &t) {
  return t.pos + 1 < t.end && t.p[t.pos] == '<' && t.p[t.pos + 1] == '<';
}

// The /DecodeParms value at v of dict, resolved: *out a dictionary or an
// array.
static bool decode_parms(const pdfcore_doc *doc, const pdf_text &dict, int64_t v, pdf_text *out) {
  return v >= 0 && pdf_resolve(doc, {dict.p, v, dict.end}, out) &&
         (is_dict(*out) || out->p[out->pos] == '[');
}

// The /DecodeParms of stage `stage` of the chain: the value itself, or the
// element of an array parallel to /Filter, resolved; false when the array
// has no such element.
static bool stage_parms(const pdfcore_doc *doc, const pdf_text &parms, int stage, pdf_text *d) {
  *d = parms;
  if (parms.p[parms.pos] != '[') return true;
  int64_t it = parms.pos, e = -1;
  for (int i = 0; i <= stage; i++)
    if (!pdf_array_next(parms, &it, &e)) return false;
  return pdf_resolve(doc, {parms.p, e, parms.end}, d);
}

// The CCITTFaxDecode parameters of stage `stage` of the chain.
static void read_ccitt_parms(const pdfcore_doc *doc, const pdf_text &parms, int stage,
                             codec_ccitt_params *p) {
  pdf_text d;
  if (!stage_parms(doc, parms, stage, &d) || !is_dict(d)) return;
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

// The /JBIG2Globals of stage `stage`: the object number of the stream the
// parameters' reference names, or -1.
static int64_t read_jbig2_globals(const pdfcore_doc *doc, const pdf_text &parms, int stage) {
  pdf_text d;
  if (!stage_parms(doc, parms, stage, &d) || !is_dict(d)) return -1;
  int64_t v = pdf_dict_get(d, "JBIG2Globals");
  if (v < 0) return -1;
  int64_t q = v;
  const int64_t num = pdf_parse_int_at(d.p, d.end, &q);
  return q == v || num < 0 ? -1 : num;
}

// The /ColorTransform of DCTDecode stage `stage`: 0 or 1, or -1 when the
// parameters do not give it (the JPEG data decide).
static int32_t read_dct_color_transform(const pdfcore_doc *doc, const pdf_text &parms, int stage) {
  pdf_text d;
  if (!stage_parms(doc, parms, stage, &d) || !is_dict(d) || pdf_dict_get(d, "ColorTransform") < 0)
    return -1;
  return pdf_dict_get_int(d, "ColorTransform", 1) != 0 ? 1 : 0;
}

// The predictor and its row layout: the dictionary, or the first dictionary
// of the array that holds a /Predictor.
static void read_predictor(const pdfcore_doc *doc, const pdf_text &parms, pdf_filters *fc) {
  pdf_text p = parms;
  if (parms.p[parms.pos] == '[') {
    int64_t it = parms.pos, e = -1;
    bool found = false;
    for (int i = 0; !found && i < k_pdf_max_filters && pdf_array_next(parms, &it, &e); i++) {
      pdf_text d;
      if (pdf_resolve(doc, {parms.p, e, parms.end}, &d) && pdf_dict_get(d, "Predictor") >= 0) {
        p = d;
        found = true;
      }
    }
    if (!found) return;
  }
  int64_t pred = pdf_dict_get_int(p, "Predictor", 1);
  fc->predictor = pred < 1 || pred > INT32_MAX ? 1 : (int)pred;
  fc->pred_colors = parm_positive(p, "Colors");
  fc->pred_bpc = parm_positive(p, "BitsPerComponent");
  fc->pred_columns = parm_positive(p, "Columns");
}

pdf_filters pdf_filters_of(const pdfcore_doc *doc, const pdf_text &dict) {
  pdf_filters fc = {};
  fc.ccitt = k_ccitt_defaults;
  fc.predictor = 1;
  fc.jbig2_globals = -1;
  fc.dct_color_transform = -1;
  fc.doc = doc;
  static constexpr const char *k_keys[2] = {"Filter", "DecodeParms"};
  int64_t at[2];
  pdf_dict_get_many(dict, k_keys, 2, at);  // the dictionary's own keys
  if (at[0] >= 0) read_filters(doc, {dict.p, at[0], dict.end}, &fc);
  pdf_text parms;
  if (!decode_parms(doc, dict, at[1], &parms)) return fc;
  read_predictor(doc, parms, &fc);
  for (int i = 0; i < fc.count; i++)
    if (fc.f[i] == pdf_filter_ccitt) read_ccitt_parms(doc, parms, i, &fc.ccitt);
  for (int i = 0; doc && i < fc.count; i++)
    if (fc.f[i] == pdf_filter_jbig2) fc.jbig2_globals = read_jbig2_globals(doc, parms, i);
  for (int i = 0; i < fc.count; i++)
    if (fc.f[i] == pdf_filter_dct) fc.dct_color_transform = read_dct_color_transform(doc, parms, i);
  return fc;
}

// The samples an image of w x h pixels of bpc bits needs at most (comps
// components, a filter byte per row), or 0 when the size is unknown or too
// large to plan for.
static uint64_t sample_estimate(int32_t w, int32_t h, int32_t bpc, int32_t comps = 4) {
  if (w < 1 || h < 1) return 0;
  uint64_t b = (bpc >= 1 && bpc <= 16) ? (uint64_t)bpc : 8;
  uint64_t row = (b * (uint64_t)w * (uint64_t)comps + 7) / 8 + 1, est;
  // An image too large to plan for is planned at the largest size decoded:
  // a white 16384 x 16384 RGB image or a 70000-pixel-wide one inflate far
  // beyond the growth rule of their few stored bytes.
  if (__builtin_mul_overflow(row, (uint64_t)h, &est) || est > k_estimate_max - k_estimate_slack)
    return k_estimate_max;
  return est + k_estimate_slack;
}

// The most bytes one stage of the kind makes of `in` bytes; UINT64_MAX when
// not bounded here.
static uint64_t stage_max_out(int kind, uint64_t in) {
  uint64_t f = 0, c = 0;
  switch (kind) {
    case pdf_filter_flate:  // a 258-byte match of two 1-bit codes
      f = 1032, c = 1032;
      break;
    case pdf_filter_lzw:  // a code of at least 9 bits gives a string of at most 3,840 bytes
      f = 3840 * 8 / 9 + 1, c = 3840;
      break;
    case pdf_filter_rl:  // two bytes repeat one 128 times
      f = 64, c = 128;
      break;
    case pdf_filter_a85:  // "z" is four zero bytes
      f = 4, c = 4;
      break;
    case pdf_filter_ahx:
      return in / 2 + 1;
    default:
      return UINT64_MAX;
  }
  if (in > (UINT64_MAX - c) / f) return UINT64_MAX;
  return f * in + c;
}

uint64_t pdf_filters_max_out(const pdf_filters &fc, uint64_t len) {
  uint64_t n = len;
  for (int i = 0; i < fc.count && n != UINT64_MAX; i++) {
    if (fc.f[i] == pdf_filter_dct || fc.f[i] == pdf_filter_jpx) break;
    n = stage_max_out(fc.f[i], n);
  }
  return n;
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

// JBIG2Decode into h rows of w samples, the globals stream's segments
// first (globals that cannot be read are left out). Null when the size is
// unknown or the rows would pass k_stage_out_max.
static uint8_t *run_jbig2(const pdf_filters &fc, const uint8_t *src, uint64_t len, int32_t w,
                          int32_t h, uint64_t *out_len) {
  if (w < 1 || h < 1) return nullptr;
  const uint64_t row = ((uint64_t)w + 7) / 8;
  uint64_t size;
  if (__builtin_mul_overflow(row, (uint64_t)h, &size) || size > k_stage_out_max) return nullptr;
  uint8_t *globals = nullptr;
  uint64_t glen = 0;
  if (fc.doc && fc.jbig2_globals >= 0) {
    const pdfcore_obj *g = pdf_obj_find(&fc.doc->objs, fc.jbig2_globals);
    if (g && g->has_stream == 1)
      globals = pdf_stream_decode(fc.doc, g, 0, k_jbig2_globals_max, &glen);
  }
  uint8_t *out = (uint8_t *)malloc(size ? size : 1);
  if (out && codec_jbig2_decode(globals, globals ? glen : 0, src, len, w, h, out, size, 0) < 0) {
    free(out);
    out = nullptr;
  }
  free(globals);
  if (out) *out_len = size;
  return out;
}

// One filter stage: a new buffer, or null on any failure. expect: the
// bytes an image needs; limit: the most accepted (0: the stage's own rule).
static uint8_t *run_filter(int kind, const uint8_t *src, uint64_t len, uint64_t expect,
                           uint64_t limit, uint64_t *out_len,
                           const inflate_watch *watch = nullptr) {
  if (kind == pdf_filter_ahx) return codec_hex_decode(src, len, out_len);
  if (kind == pdf_filter_a85) return codec_a85_decode(src, len, out_len);
  if (kind == pdf_filter_rl)
    return run_rle(src, len, limit ? limit : expect ? expect : k_stage_out_max, out_len);
  pdf_codec codec = kind == pdf_filter_flate ? pdf_codec_flate : pdf_codec_lzw;
  return pdf_decode_watched(codec, src, len, {expect, limit}, watch, out_len);
}

// A stage's limit: factor x its input + extra, 0 when none or past 2^64;
// for an image of more than four components, its exact size.
static uint64_t stage_limit(const pdf_chain_size &sz, uint64_t in) {
  if (sz.comps > 4) return sample_estimate(sz.w, sz.h, sz.bpc, sz.comps);
  if (!sz.factor) return sz.extra;
  if (in > (UINT64_MAX - sz.extra) / sz.factor) return 0;
  return sz.factor * in + sz.extra;
}

uint8_t *pdf_filters_run(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                         const pdf_chain_size &sz, uint64_t *out_len, bool *dct) {
  return pdf_filters_run_watched(fc, src, len, sz, nullptr, out_len, dct);
}

uint8_t *pdf_filters_run_watched(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                                 const pdf_chain_size &sz, const inflate_watch *watch,
                                 uint64_t *out_len, bool *dct) {
  *dct = false;
  if (fc.bad) return nullptr;
  int stages = fc.count;
  if (stages > 0 && (fc.f[stages - 1] == pdf_filter_dct || fc.f[stages - 1] == pdf_filter_jpx)) {
    *dct = true;
    stages--;
  }
  // JPEG, JPEG 2000, fax and JBIG2 data cannot be filtered further.
  for (int i = 0; i < stages; i++)
    if (fc.f[i] == pdf_filter_dct || fc.f[i] == pdf_filter_jpx ||
        ((fc.f[i] == pdf_filter_ccitt || fc.f[i] == pdf_filter_jbig2) && i != stages - 1))
      return nullptr;
  if (stages == 0) {
    uint8_t *copy = (uint8_t *)malloc(len ? len : 1);
    if (!copy) return nullptr;
    memcpy(copy, src, len);
    *out_len = len;
    return copy;
  }
  uint64_t expect = sample_estimate(sz.w, sz.h, sz.bpc);
  uint8_t *cur = nullptr;
  uint64_t cur_len = len;
  for (int i = 0; i < stages; i++) {
    uint64_t n = 0;
    const uint8_t *in = cur ? cur : src;
    uint8_t *next = fc.f[i] == pdf_filter_ccitt ? run_ccitt(fc.ccitt, in, cur_len, sz.w, sz.h, &n)
                    : fc.f[i] == pdf_filter_jbig2
                        ? run_jbig2(fc, in, cur_len, sz.w, sz.h, &n)
                        : run_filter(fc.f[i], in, cur_len, expect, stage_limit(sz, cur_len), &n,
                                     i == stages - 1 ? watch : nullptr);
    free(cur);
    if (!next) return nullptr;
    cur = next;
    cur_len = n;
  }
  *out_len = cur_len;
  return cur;
}

uint8_t *pdf_filters_decode(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                            uint64_t factor, uint64_t extra, uint64_t *out_len) {
  bool dct = false;
  uint64_t n = 0;
  uint8_t *out = pdf_filters_run(fc, src, len, {-1, -1, 8, factor, extra, 0}, &n, &dct);
  if (out && dct) {
    free(out);
    return nullptr;
  }
  if (!out) return nullptr;
  if (fc.predictor > 1) {
    const int colors = fc.pred_colors ? fc.pred_colors : 1;
    const int32_t bpc = fc.pred_bpc ? fc.pred_bpc : 8;
    const int32_t cols = fc.pred_columns ? fc.pred_columns : 1;
    n = pdf_undo_predictor(out, n, fc.predictor, colors, cols, INT32_MAX, bpc);
  }
  uint8_t *r = (uint8_t *)realloc(out, (size_t)n + 1);
  if (!r) {
    free(out);
    return nullptr;
  }
  r[n] = 0;
  *out_len = n;
  return r;
}

uint8_t *pdf_stream_decode(const pdfcore_doc *doc, const pdfcore_obj *o, uint64_t factor,
                           uint64_t extra, uint64_t *out_len) {
  const uint8_t *src;
  uint64_t len;
  pdf_text d;
  if (!pdf_stream_bytes(doc->data, doc->size, o, &src, &len) ||
      !pdf_obj_text(doc->data, doc->size, o, pdf_until_dict, &d))
    return nullptr;
  return pdf_filters_decode(pdf_filters_of(doc, d), src, len, factor, extra, out_len);
}

uint8_t *pdf_content_decode(const pdfcore_doc *doc, const pdfcore_obj *o, uint64_t limit,
                            uint64_t *out_len) {
  return limit ? pdf_stream_decode(doc, o, 0, limit, out_len)
               : pdf_stream_decode(doc, o, k_pdf_content_factor, k_pdf_content_extra, out_len);
}
