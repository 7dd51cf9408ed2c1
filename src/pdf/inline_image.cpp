// inline_image: the inline images of a content stream.
//
// One pass over the stream's tokens, read by the pdf layer's lexer. A word
// "BI" starts an image: its key value pairs are read up to the word ID and
// copied, normalised, into one text buffer reused for every image; the data
// end comes from the known length (/L, or the unfiltered size) checked
// against a following EI, else from a search of the data for an EI after
// which the stream parses on (see the header). The scan then goes on after
// EI. Filter and colour-space names and the component counts of colour-space
// families come from pdf/names; the abbreviated keys are inline images' own.
//
// Format corners relied on: inline image data are binary and may hold any
// bytes, "EI" included, which is why a found EI is checked by what follows
// it; the writer ends the data with white space before EI, often an end of
// line (CR LF, LF or CR), which is not data. Inline image dictionaries hold
// direct objects only, so a word in a value other than a number, true, false
// or null means the dictionary is broken. Content numbers have no exponent.
//
// Work: the tokens are read once (a failed dictionary's bytes are not read
// again, only the token it failed at). Each search candidate costs at most
// k_pdf_inline_probe_bytes steps, and a search that found no candidate
// parsing on before the end of the stream is remembered, so that later
// searches in the same stream only look for the first delimited EI.
#include "pdf/inline_image.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "pdf/lexer.h"
#include "pdf/names.h"

namespace {

// ---------------------------------------------------------------------------
// Limits

constexpr size_t k_text_first = 1024;  // first normalised-text allocation
constexpr int32_t k_list_first = 8;    // first pdf_inline_list capacity
constexpr int k_int_max_digits = 18;   // longer integers are unreadable

// ---------------------------------------------------------------------------
// Tables

struct name_pair {
  const char *abbr;
  const char *full;
};

enum key_id {
  key_other,
  key_width,
  key_height,
  key_bpc,
  key_colorspace,
  key_filter,
  key_decodeparms,
  key_imagemask,
  key_decode,
  key_interpolate,
  key_length,
};

// abbreviated image keys; index: key_id - 1
constexpr name_pair k_keys[] = {
    {"W", "Width"},       {"H", "Height"},       {"BPC", "BitsPerComponent"}, {"CS", "ColorSpace"},
    {"F", "Filter"},      {"DP", "DecodeParms"}, {"IM", "ImageMask"},         {"D", "Decode"},
    {"I", "Interpolate"}, {"L", "Length"},
};

// content-stream operators that may follow an inline image (a lookup set,
// any order; ID and EI left out on purpose: neither follows an image)
constexpr const char *k_operators[] = {
    "b",  "B",  "b*", "B*",  "BDC", "BI", "BMC", "BT", "BX", "c",  "cm", "CS", "cs", "d",  "d0",
    "d1", "Do", "DP", "EMC", "ET",  "EX", "f",   "F",  "f*", "G",  "g",  "gs", "h",  "i",  "j",
    "J",  "K",  "k",  "l",   "m",   "M",  "MP",  "n",  "q",  "Q",  "re", "RG", "rg", "ri", "s",
    "S",  "SC", "sc", "SCN", "scn", "sh", "T*",  "Tc", "Td", "TD", "Tf", "Tj", "TJ", "TL", "Tm",
    "Tr", "Ts", "Tw", "Tz",  "v",   "w",  "W",   "W*", "y",  "'",  "\"",
};

// ---------------------------------------------------------------------------
// Records

// Growable text; failed once an allocation fails.
struct text_buf {
  char *data;
  size_t len, cap;
  bool failed;
};

// What the scan keeps from one image's dictionary (first occurrence wins).
struct dict_facts {
  int64_t width, height, bpc, length;  // -1 when missing or not an integer >= 0
  bool image_mask;                     // /ImageMask true
  bool filtered;                       // a /Filter that names at least one filter
  bool has_cs;                         // cs_begin/cs_end hold the colour space
  size_t cs_begin, cs_end;             // the normalised /ColorSpace value in the text
  bool seen[key_length + 1];           // by key_id
};

enum dict_outcome { dict_ok, dict_bad, dict_bad_at_id, dict_no_id };

struct dict_result {
  dict_outcome outcome;
  int64_t stop;      // ok / bad at ID: just past ID; bad: the failing token; no ID: len
  int64_t id_begin;  // the 'I' of ID when one was reached
};

struct scan_ctx {
  const uint8_t *p;
  int64_t len;
  const pdf_inline_calls *calls;
  text_buf text;
  int64_t no_strong_from;  // no EI from here on parses on; -1 while unknown
};

// ---------------------------------------------------------------------------
// Bytes and tokens

bool is_probe_ws(uint8_t c) { return c != 0 && pdf_is_ws(c); }
bool is_printable(uint8_t c) { return c >= 0x21 && c <= 0x7E; }

// The token at *pos; *pos moves past it.
pdf_token lex(const uint8_t *p, int64_t end, int64_t *pos, int flags = 0) {
  pdf_token t;
  pdf_lex(p, end, pos, &t, flags);
  return t;
}

// A literal or hex string that runs to the end of the range: the lexer's bad
// token that starts with the opening byte.
bool is_unclosed(const uint8_t *p, const pdf_token &t) {
  return t.kind == pdf_tok_bad && (p[t.begin] == '(' || p[t.begin] == '<');
}

// The bytes [b, e) equal the NUL-terminated s (not empty). The first byte
// first: the key and operator lists mostly differ there.
bool bytes_are(const uint8_t *p, int64_t b, int64_t e, const char *s) {
  if (e <= b || p[b] != (uint8_t)s[0]) return false;
  size_t n = strlen(s);
  return (size_t)(e - b) == n && memcmp(p + b, s, n) == 0;
}

// A word beginning with "ID": the end of the dictionary. Data may follow ID
// without white space, so the word may run on into them.
bool word_starts_id(const uint8_t *p, const pdf_token &t) {
  return t.kind == pdf_tok_word && t.end - t.begin >= 2 && p[t.begin] == 'I' &&
         p[t.begin + 1] == 'D';
}

// An operand: a number without an exponent (content has none; the lexer reads
// them for the calculator), true, false or null.
bool is_operand(const uint8_t *p, const pdf_token &t) {
  if (t.kind == pdf_tok_number) {
    for (int64_t i = t.begin; i < t.end; i++)
      if ((p[i] | 0x20) == 'e') return false;
    return true;
  }
  return t.kind == pdf_tok_word &&
         (bytes_are(p, t.begin, t.end, "true") || bytes_are(p, t.begin, t.end, "false") ||
          bytes_are(p, t.begin, t.end, "null"));
}

bool is_known_operator(const uint8_t *p, const pdf_token &t) {
  for (const char *op : k_operators)
    if (bytes_are(p, t.begin, t.end, op)) return true;
  return false;
}

// ---------------------------------------------------------------------------
// "Parses on" (the rules are in the header)

bool all_bytes(const uint8_t *p, int64_t b, int64_t e, bool (*ok)(uint8_t)) {
  for (int64_t i = b; i < e; i++)
    if (!ok(p[i])) return false;
  return true;
}
bool is_comment_byte(uint8_t c) { return c == 9 || c == 32 || is_printable(c); }
bool is_hex_body(uint8_t c) { return pdf_hex_val(c) >= 0 || is_probe_ws(c); }

bool parses_on(const uint8_t *p, int64_t len, int64_t pos) {
  int64_t end = len - pos > k_pdf_inline_probe_bytes ? pos + k_pdf_inline_probe_bytes : len;
  for (int n = 0; n < k_pdf_inline_probe_tokens; n++) {
    while (pos < end && is_probe_ws(p[pos])) pos++;
    if (pos >= end) return true;  // the stream or the window ends between tokens
    if (p[pos] == 0) return false;
    pdf_token t = lex(p, end, &pos, k_pdf_lex_comments);
    bool cut = t.end == end && end < len;  // the token may go on past the window
    switch (t.kind) {
      case pdf_tok_number:
      case pdf_tok_word:
        if (!all_bytes(p, t.begin, t.end, is_printable)) return false;
        if (cut) return true;
        if (is_operand(p, t)) break;
        return is_known_operator(p, t);
      case pdf_tok_name:
        if (!all_bytes(p, t.begin + 1, t.end, is_printable)) return false;
        break;
      case pdf_tok_comment:
        if (!all_bytes(p, t.begin + 1, t.end, is_comment_byte)) return false;
        break;
      case pdf_tok_string:
        break;
      case pdf_tok_hex:
        if (!all_bytes(p, t.begin + 1, t.end - 1, is_hex_body)) return false;
        break;
      case pdf_tok_array_open:
      case pdf_tok_array_close:
      case pdf_tok_dict_open:
      case pdf_tok_dict_close:
        break;
      default:  // braces, stray closers, strings that run past the window
        if (!is_unclosed(p, t)) return false;
        if (p[t.begin] == '<' && !all_bytes(p, t.begin + 1, t.end, is_hex_body)) return false;
        return cut;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// Text buffer

void text_put(text_buf *b, const void *s, size_t n) {
  if (b->failed) return;
  if (n > SIZE_MAX - 1 - b->len ||
      !codec_grow_array(&b->data, &b->cap, b->len + n + 1, k_text_first)) {
    b->failed = true;
    return;
  }
  memcpy(b->data + b->len, s, n);
  b->len += n;
  b->data[b->len] = 0;
}
void text_str(text_buf *b, const char *s) { text_put(b, s, strlen(s)); }
void text_int(text_buf *b, int64_t v) {
  char d[24];
  int n = 0;
  uint64_t u = (uint64_t)v;
  do {
    d[sizeof d - 1 - n++] = (char)('0' + u % 10);
    u /= 10;
  } while (u);
  text_put(b, d + sizeof d - n, (size_t)n);
}

// ---------------------------------------------------------------------------
// Dictionary

enum value_ctx { ctx_none, ctx_colorspace, ctx_filter };

// Copies the name token t, the abbreviation expanded in a colour space or
// filter context (a full name is written as it was).
void put_name(text_buf *b, const uint8_t *p, const pdf_token &t, value_ctx ctx) {
  const uint8_t *name = p + t.begin + 1;
  int64_t n = t.end - t.begin - 1;
  const char *full = nullptr;
  if (ctx == ctx_colorspace) {
    const pdf_cs_name *c = pdf_cs_lookup(name, n);
    if (c) full = c->full;
  } else if (ctx == ctx_filter) {
    const pdf_filter_name *f = pdf_filter_lookup(name, n);
    if (f) full = f->full;
  }
  if (full) {
    text_put(b, "/", 1);
    text_str(b, full);
  } else {
    text_put(b, p + t.begin, (size_t)(t.end - t.begin));
  }
}

// Reads one value starting with token t and copies it, normalised, to the
// text. Returns dict_ok with *stop just past it, or the failure with *stop
// at the failing token (and *id_begin when that token is ID). Comments are
// tokens here, so that one running past k_pdf_inline_max_dict is where the
// reading fails.
dict_outcome read_value(scan_ctx *s, pdf_token t, int64_t bi, value_ctx ctx, int64_t *stop,
                        int64_t *id_begin) {
  const uint8_t *p = s->p;
  char stack[k_pdf_inline_max_depth];  // '[' or '<' for each open array / dictionary
  int depth = 0;
  bool space = false;  // white space or a comment since the last token
  for (;;) {
    *stop = t.begin;
    if (t.kind == pdf_tok_end) return dict_no_id;
    if (t.end - bi > k_pdf_inline_max_dict) return dict_bad;
    if (t.kind == pdf_tok_comment) {
      space = true;
    } else {
      if (depth > 0 && space) text_put(&s->text, " ", 1);
      switch (t.kind) {
        case pdf_tok_number:
        case pdf_tok_word:
          if (word_starts_id(p, t)) {
            *id_begin = t.begin;
            return dict_bad_at_id;
          }
          if (!is_operand(p, t)) return dict_bad;
          text_put(&s->text, p + t.begin, (size_t)(t.end - t.begin));
          break;
        case pdf_tok_name: {
          bool in_dict = false;
          for (int i = 0; i < depth; i++) in_dict |= stack[i] == '<';
          put_name(&s->text, p, t, in_dict ? ctx_none : ctx);
          break;
        }
        case pdf_tok_string:
        case pdf_tok_hex:
          text_put(&s->text, p + t.begin, (size_t)(t.end - t.begin));
          break;
        case pdf_tok_array_open:
        case pdf_tok_dict_open:
          if (depth == k_pdf_inline_max_depth) return dict_bad;
          stack[depth++] = t.kind == pdf_tok_array_open ? '[' : '<';
          text_put(&s->text, p + t.begin, (size_t)(t.end - t.begin));
          break;
        case pdf_tok_array_close:
        case pdf_tok_dict_close:
          if (depth == 0 || stack[depth - 1] != (t.kind == pdf_tok_array_close ? '[' : '<'))
            return dict_bad;
          depth--;
          text_put(&s->text, p + t.begin, (size_t)(t.end - t.begin));
          break;
        default:  // braces, stray closers, strings that run to the end
          return is_unclosed(p, t) ? dict_no_id : dict_bad;
      }
      space = false;
      if (depth == 0) {
        *stop = t.end;
        return dict_ok;
      }
    }
    int64_t after = t.end, q = after;
    t = lex(p, s->len, &q, k_pdf_lex_comments);
    if (t.begin > after) space = true;
  }
}

// The text [b, e) as an integer >= 0 (an optional '+', then digits), or -1.
int64_t text_uint(const char *d, size_t b, size_t e) {
  if (b < e && d[b] == '+') b++;
  if (b == e || e - b > (size_t)k_int_max_digits) return -1;
  int64_t v = 0;
  for (size_t i = b; i < e; i++) {
    if (d[i] < '0' || d[i] > '9') return -1;
    v = v * 10 + (d[i] - '0');
  }
  return v;
}

bool text_equals(const char *d, size_t b, size_t e, const char *s) {
  size_t n = strlen(s);
  return e - b == n && memcmp(d + b, s, n) == 0;
}

// Keeps what the length rules need from the value [vb, ve) of key.
void note_value(dict_facts *f, key_id key, const char *d, size_t vb, size_t ve) {
  if (key == key_other || f->seen[key]) return;
  f->seen[key] = true;
  switch (key) {
    case key_width:
      f->width = text_uint(d, vb, ve);
      break;
    case key_height:
      f->height = text_uint(d, vb, ve);
      break;
    case key_bpc:
      f->bpc = text_uint(d, vb, ve);
      break;
    case key_length:
      f->length = text_uint(d, vb, ve);
      break;
    case key_imagemask:
      f->image_mask = text_equals(d, vb, ve, "true");
      break;
    case key_colorspace:
      f->has_cs = true;
      f->cs_begin = vb;
      f->cs_end = ve;
      break;
    case key_filter: {
      size_t i = vb + 1;
      while (i < ve && d[i] == ' ') i++;
      bool empty_array = d[vb] == '[' && i < ve && d[i] == ']';
      f->filtered = !empty_array && !text_equals(d, vb, ve, "null");
      break;
    }
    default:
      break;
  }
}

key_id key_of(const uint8_t *p, const pdf_token &t, const char **full) {
  *full = nullptr;
  for (size_t i = 0; i < sizeof k_keys / sizeof *k_keys; i++) {
    if (bytes_are(p, t.begin + 1, t.end, k_keys[i].abbr)) *full = k_keys[i].full;
    if (*full || bytes_are(p, t.begin + 1, t.end, k_keys[i].full)) return (key_id)(i + 1);
  }
  return key_other;
}

// Reads the key value pairs after BI (at bi) from pos up to ID, writing
// "<< /Key value ..." to the text (no closing ">>").
dict_result read_dict(scan_ctx *s, int64_t bi, int64_t pos, dict_facts *f) {
  const uint8_t *p = s->p;
  dict_result r = {dict_no_id, s->len, -1};
  s->text.len = 0;
  text_str(&s->text, "<<");
  for (;;) {
    pdf_token t = lex(p, s->len, &pos);
    if (t.kind == pdf_tok_end) return r;
    r.stop = t.begin;
    if (word_starts_id(p, t)) {  // the data may run on in the word: only "ID" counts
      r.outcome = t.begin + 2 - bi > k_pdf_inline_max_dict ? dict_bad : dict_ok;
      r.id_begin = t.begin;
      return r;
    }
    if (t.end - bi > k_pdf_inline_max_dict || t.kind != pdf_tok_name) {
      r.outcome = dict_bad;
      return r;
    }
    const char *full;
    key_id key = key_of(p, t, &full);
    size_t mark = s->text.len;
    text_put(&s->text, " ", 1);
    if (full) {
      text_put(&s->text, "/", 1);
      text_str(&s->text, full);
    } else {
      text_put(&s->text, p + t.begin, (size_t)(t.end - t.begin));
    }
    text_put(&s->text, " ", 1);
    size_t vb = s->text.len;
    pdf_token v = lex(p, s->len, &pos);
    value_ctx ctx = key == key_colorspace ? ctx_colorspace
                    : key == key_filter   ? ctx_filter
                                          : ctx_none;
    dict_outcome o = read_value(s, v, bi, ctx, &pos, &r.id_begin);
    if (o != dict_ok) {
      r.outcome = o;
      r.stop = o == dict_no_id ? s->len : pos;
      return r;
    }
    if (!s->text.failed) note_value(f, key, s->text.data, vb, s->text.len);
    if (key == key_length) s->text.len = mark;  // replaced by the length found
  }
}

// ---------------------------------------------------------------------------
// The data end

// Components of the colour space, 0 when unknown.
int components(scan_ctx *s, const dict_facts *f) {
  if (!f->has_cs) return 0;
  const char *d = s->text.data;
  size_t b = f->cs_begin, e = f->cs_end;
  if (d[b] == '[') {  // an array is known by its family, its first element
    b++;
    while (b < e && d[b] == ' ') b++;
  }
  if (b < e && d[b] == '/') {
    size_t n = b + 1;
    while (n < e && pdf_is_regular((uint8_t)d[n])) n++;
    const pdf_cs_name *c = pdf_cs_lookup((const uint8_t *)d + b + 1, (int64_t)(n - b - 1));
    if (c && c->components > 0) return c->components;
  }
  const pdf_inline_calls *calls = s->calls;
  if (!calls || !calls->components_of) return 0;
  int n =
      calls->components_of(calls->user, (const uint8_t *)d + f->cs_begin, f->cs_end - f->cs_begin);
  return n >= 1 && n <= k_pdf_inline_max_components ? n : 0;
}

// The unfiltered data size in bytes, or -1 when it cannot be known.
int64_t unfiltered_size(scan_ctx *s, const dict_facts *f) {
  if (f->width < 1 || f->height < 1) return -1;
  uint64_t comps, bpc;
  if (f->image_mask) {
    comps = 1;
    bpc = 1;
  } else {
    if (f->bpc < 1 || f->bpc > 32) return -1;
    int n = components(s, f);
    if (n == 0) return -1;
    comps = (uint64_t)n;
    bpc = (uint64_t)f->bpc;
  }
  uint64_t w = (uint64_t)f->width, h = (uint64_t)f->height;
  // comps * bpc <= 1024, so only the width product and the height can overflow
  if (w > (UINT64_MAX - 7) / (comps * bpc)) return -1;
  uint64_t row = (w * comps * bpc + 7) / 8;
  if (row > (uint64_t)INT64_MAX / h) return -1;
  return (int64_t)(row * h);
}

// EI just past n data bytes (white space between allowed): sets the image's
// data end and next.
bool check_known(const uint8_t *p, int64_t len, int64_t n, pdf_inline_image *img) {
  if (n < 0 || n > len - img->data_begin) return false;
  int64_t end = img->data_begin + n, q = end;
  while (q < len && pdf_is_ws(p[q])) q++;
  if (len - q < 2 || p[q] != 'E' || p[q + 1] != 'I') return false;
  if (len - q > 2 && pdf_is_regular(p[q + 2])) return false;
  img->data_end = end;
  img->next = q + 2;
  return true;
}

// Rules 3 and 4 of the header from img->data_begin: true when an EI is found.
bool search_end(scan_ctx *s, pdf_inline_image *img) {
  const uint8_t *p = s->p;
  int64_t len = s->len, begin = img->data_begin;
  bool probe = s->no_strong_from < 0 || begin < s->no_strong_from;
  int64_t weak = -1, found = -1;
  for (int64_t q = begin; len - q >= 2;) {
    const uint8_t *e = (const uint8_t *)memchr(p + q, 'E', (size_t)(len - q - 1));
    if (!e) break;
    int64_t at = e - p;
    q = at + 1;
    if (p[at + 1] != 'I' || at == 0 || !pdf_is_ws(p[at - 1])) continue;
    if (len - at > 2 && pdf_is_regular(p[at + 2])) continue;
    if (weak < 0) weak = at;
    if (!probe) break;  // known: none parses on from here
    if (parses_on(p, len, at + 2)) {
      found = at;
      break;
    }
  }
  if (found < 0 && probe) s->no_strong_from = begin;
  int64_t at = found >= 0 ? found : weak;
  if (at < 0) return false;
  img->end_by = found >= 0 ? pdf_inline_end_search : pdf_inline_end_guess;
  // the white space before EI is not data; when it is CR LF, both bytes are
  // the end of the line
  int64_t end = at - (at >= 2 && p[at - 2] == '\r' && p[at - 1] == '\n' ? 2 : 1);
  img->data_end = end > begin ? end : begin;
  img->next = at + 2;
  return true;
}

// The data start after ID at id: one white-space byte skipped.
int64_t data_start(const uint8_t *p, int64_t len, int64_t id) {
  int64_t q = id + 2;
  return q < len && pdf_is_ws(p[q]) ? q + 1 : q;
}

// Reads the image whose BI is at bi into *img.
void read_image(scan_ctx *s, int64_t bi, pdf_inline_image *img) {
  const uint8_t *p = s->p;
  int64_t len = s->len;
  memset(img, 0, sizeof *img);
  img->dict_begin = bi;
  img->data_begin = img->data_end = -1;
  dict_facts f = {};
  f.width = f.height = f.bpc = f.length = -1;
  dict_result r = read_dict(s, bi, bi + 2, &f);
  img->dict_end = r.stop;
  img->next = r.stop;
  if (r.outcome == dict_no_id) {
    img->status = pdf_inline_no_id;
    img->next = len;
    return;
  }
  if (r.outcome == dict_bad) {
    img->status = pdf_inline_bad_dict;
    return;
  }
  img->dict_end = r.id_begin + 2;
  img->data_begin = data_start(p, len, r.id_begin);
  if (r.outcome == dict_bad_at_id) {  // step over the data all the same
    img->status = pdf_inline_bad_dict;
    if (!search_end(s, img)) img->next = len;
    return;
  }
  bool known = false;
  if (f.length >= 0) {
    known = check_known(p, len, f.length, img);
    if (known) img->end_by = pdf_inline_end_length;
  } else if (!f.filtered) {
    int64_t n = unfiltered_size(s, &f);
    known = n >= 0 && check_known(p, len, n, img);
    if (known) img->end_by = pdf_inline_end_size;
  }
  if (!known && !search_end(s, img)) {
    img->status = pdf_inline_no_end;
    img->next = len;
  }
  if (img->data_end >= 0) {
    text_str(&s->text, " /Length ");
    text_int(&s->text, img->data_end - img->data_begin);
  }
  text_str(&s->text, " >>");
  if (!s->text.failed) {
    img->dict_text = s->text.data;
    img->dict_len = s->text.len;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The scan

int pdf_inline_scan(const uint8_t *content, int64_t len, const pdf_inline_calls *calls) {
  if (len < 0 || (!content && len > 0)) return -1;
  scan_ctx s = {content, len, calls, {}, -1};
  const uint8_t *p = content;
  int count = 0;
  bool failed = false;
  int64_t pos = 0;
  pdf_op op;
  // BI is an operator: the words before it that begin as numbers are
  // never it, so reading operator by operator finds every one.
  while (count < k_pdf_inline_max_images && pdf_lex_op(p, len, &pos, &op)) {
    if (bytes_are(p, op.begin, op.end, "BI")) {
      pdf_inline_image img;
      read_image(&s, op.begin, &img);
      if (s.text.failed) {
        failed = true;
        break;
      }
      img.index = count++;
      pos = img.next;
      if (calls && calls->visit && !calls->visit(calls->user, &img)) break;
    }
  }
  free(s.text.data);
  return failed ? -1 : count;
}

bool pdf_inline_possible(const uint8_t *content, int64_t len) {
  for (int64_t p = 0; p + 1 < len;) {
    const void *b = memchr(content + p, 'B', (size_t)(len - 1 - p));
    if (!b) return false;
    p = (const uint8_t *)b - content + 1;
    if (content[p] == 'I') return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The list

namespace {

struct collect_ctx {
  pdf_inline_list *list;
  int (*components_of)(void *user, const uint8_t *cs_text, size_t cs_len);
  void *user;
  bool failed;
};

int collect_components(void *user, const uint8_t *cs_text, size_t cs_len) {
  collect_ctx *c = (collect_ctx *)user;
  return c->components_of ? c->components_of(c->user, cs_text, cs_len) : 0;
}

int collect_visit(void *user, const pdf_inline_image *img) {
  collect_ctx *c = (collect_ctx *)user;
  pdf_inline_list *l = c->list;
  if (!codec_grow_array(&l->items, &l->capacity, (size_t)l->count + 1, k_list_first)) {
    c->failed = true;
    return 0;
  }
  pdf_inline_image copy = *img;
  if (img->dict_text) {
    copy.dict_text = (char *)malloc(img->dict_len + 1);
    if (!copy.dict_text) {
      c->failed = true;
      return 0;
    }
    memcpy(copy.dict_text, img->dict_text, img->dict_len + 1);
  }
  l->items[l->count++] = copy;
  return 1;
}

}  // namespace

int pdf_inline_collect(const uint8_t *content, int64_t len,
                       int (*components_of)(void *user, const uint8_t *cs_text, size_t cs_len),
                       void *user, pdf_inline_list *out) {
  memset(out, 0, sizeof *out);
  collect_ctx c = {out, components_of, user, false};
  pdf_inline_calls calls = {collect_components, collect_visit, &c};
  int n = pdf_inline_scan(content, len, &calls);
  if (n < 0 || c.failed) {
    pdf_inline_list_free(out);
    return -1;
  }
  return out->count;
}

void pdf_inline_list_free(pdf_inline_list *list) {
  for (int32_t i = 0; i < list->count; i++) free(list->items[i].dict_text);
  free(list->items);
  memset(list, 0, sizeof *list);
}
