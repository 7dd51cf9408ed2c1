// lexer: PDF's syntax primitives, every one of them in one place.
//
// Nothing is tokenised ahead: each reader starts at a byte offset and looks
// at just the bytes its rule needs. Searches run memchr to the first byte of
// what they seek and test the rule there.
//
// Format corners relied on: keywords are whole words, so "obj" never
// matches inside "endobj"; a key /Name ends at a byte that is not a letter,
// digit, '+', '-' or '_' (so /Length never matches /Length1); a literal
// string balances its parentheses and a backslash escapes the next byte;
// a dictionary's end is the ">>" that balances its "<<", strings skipped;
// a reference is "num gen R" of which only num matters here.
#include "pdf/lexer.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Answers syntax questions about a byte range and keeps no state between calls: the caller holds
// the offset and passes it in, or lends a pointer that the reader advances. The dictionary walkers
// and the value skipper hand literal strings to pdf_skip_string, so brackets inside a string do
// not disturb their depth counts. pdf_dict_stream_kw builds on the dictionary-close search, and
// pdf_skip_value tries pdf_read_ref before it settles for a plain number.
static inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// ---------------------------------------------------------------------------
// Searches

int64_t pdf_find_kw(const uint8_t *data, int64_t len, int64_t start, const char *kw) {
  int64_t k = (int64_t)strlen(kw);
  if (start < 0) start = 0;
  // An empty keyword matches at start itself; it has no first byte for memchr to seek.
  if (k == 0) return start <= len ? start : -1;
  int64_t p = start;
  while (p <= len - k) {
    // The count stops at the last offset where all k bytes still fit: with len 10, k 3 and p 5 it
    // covers offsets 5 to 7.
    const void *hit = memchr(data + p, kw[0], (size_t)(len - k + 1 - p));
    if (!hit) return -1;
    p = (const uint8_t *)hit - data;
    // The test sees the bytes before start too, so a search for "obj" that starts at the 'o' of
    // "endobj" still rejects it.
    if (pdf_kw_at(data, p, len, kw)) return p;
    p++;
  }
  return -1;
}

int64_t pdf_find_name(const uint8_t *data, int64_t len, int64_t start, int64_t end,
                      const char *name) {
  int64_t e = min64(len, end);
  int64_t n = (int64_t)strlen(name);
  if (start < 0) start = 0;
  int64_t b = start;
  while (b + 1 + n <= e) {
    // Covers slashes up to e - n - 1, the last that leaves room for the name: with e 20, n 6 and b
    // 10, offsets 10 to 13. The loop condition keeps the count at 1 or more.
    const void *hit = memchr(data + b, '/', (size_t)(e - n - b));
    if (!hit) return -1;
    b = (const uint8_t *)hit - data;
    // Passing e rather than len makes the range end count as the name's end, so /Length matches in
    // "/Length1" when e falls just before the '1'.
    if (pdf_name_at(data, b, e, name, n)) return b;
    b++;
  }
  return -1;
}

// The first '(', ')' or backslash at or after p, else end: 16 bytes a step
// where SSE2 is there (every x86-64), the tail a byte at a time. Text
// strings are most of the bytes of a page of text.
static inline int64_t string_mark(const uint8_t *data, int64_t p, int64_t end) {
#if defined(__SSE2__)
  const __m128i open = _mm_set1_epi8('('), close = _mm_set1_epi8(')'), esc = _mm_set1_epi8('\\');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128((const __m128i *)(data + p));
    const __m128i hit = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, close)), _mm_cmpeq_epi8(v, esc));
    const int m = _mm_movemask_epi8(hit);
    if (m) return p + __builtin_ctz((unsigned)m);
    p += 16;
  }
#endif
  while (p < end && data[p] != '(' && data[p] != ')' && data[p] != '\\') p++;
  return p;
}

int64_t pdf_skip_string(const uint8_t *data, int64_t pos, int64_t end) {
  int64_t level = 1, p = pos + 1;
  while (p < end) {
    p = string_mark(data, p, end);
    if (p >= end) break;
    uint8_t c = data[p];
    if (c == '\\') {
      p += 2;
      continue;
    }
    p++;
    if (c == '(') {
      level++;
    } else if (c == ')' && --level == 0) {
      return p;
    }
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Integers

// Shared by the two stepping readers; r_stays keeps the position on an 'R'.
static int64_t read_adv(const uint8_t *data, int64_t end, int64_t *pos, bool r_stays) {
  int64_t p = *pos;
  // An offset already out of range is left as it is, while running out during whitespace sets *pos
  // to end.
  if (p < 0 || p >= end) return -1;
  p = pdf_skip_ws(data, p, end);
  if (p >= end) {
    *pos = end;
    return -1;
  }
  bool neg = false;
  if (data[p] == '+' || data[p] == '-') {
    neg = data[p] == '-';
    p++;
  }
  if (p >= end || !pdf_is_digit(data[p])) {
    // With r_stays, the third read of "5 0 R" fails but leaves *pos on the 'R' for the caller to
    // see. Other bad bytes are stepped over, so repeated calls make progress.
    if (r_stays && (p >= end || data[p] == 'R'))
      *pos = p;
    else
      *pos = p + 1;
    return -1;
  }
  int64_t v = pdf_read_digits(data, end, &p);
  *pos = p;
  // Negated as unsigned because digits wrap in 64 bits, and negating the smallest int64_t would
  // overflow.
  return neg ? (int64_t)(0 - (uint64_t)v) : v;
}

int64_t pdf_read_int_adv(const uint8_t *data, int64_t end, int64_t *pos) {
  return read_adv(data, end, pos, true);
}

int64_t pdf_read_num_adv(const uint8_t *data, int64_t end, int64_t *pos) {
  return read_adv(data, end, pos, false);
}

// ---------------------------------------------------------------------------
// Tokens

// Exact powers of ten for the number reader, index: the exponent 0..22.
static constexpr double k_pow10[23] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

bool pdf_parse_number(const uint8_t *p, int64_t n, double *value, bool *is_int) {
  int64_t i = 0;
  bool neg = false;
  if (i < n && (p[i] == '+' || p[i] == '-')) neg = p[i++] == '-';
  uint64_t mant = 0;
  int digits = 0, scale = 0;  // value = mant x 10^scale
  bool real = false;
  auto digit = [&](uint8_t c, bool after_point) {
    if (mant < 100000000000000000ull) {  // 17 digits are kept, the rest only scale
      mant = mant * 10 + (uint64_t)(c - '0');
      if (after_point) scale--;
    } else if (!after_point) {
      scale++;
    }
    digits++;
  };
  while (i < n && pdf_is_digit(p[i])) digit(p[i++], false);
  if (i < n && p[i] == '.') {
    real = true;
    i++;
    while (i < n && pdf_is_digit(p[i])) digit(p[i++], true);
  }
  if (digits == 0) return false;
  if (i < n && (p[i] == 'e' || p[i] == 'E')) {
    real = true;
    i++;
    bool eneg = false;
    if (i < n && (p[i] == '+' || p[i] == '-')) eneg = p[i++] == '-';
    if (i >= n) return false;
    int e = 0;
    while (i < n && pdf_is_digit(p[i])) {
      if (e < 100000) e = e * 10 + (p[i] - '0');
      i++;
    }
    scale += eneg ? -e : e;
  }
  if (i != n) return false;
  double v = double(mant);
  if (mant != 0) {
    if (scale >= 0 && scale <= 22)
      v *= k_pow10[scale];
    else if (scale < 0 && scale >= -22)
      v /= k_pow10[-scale];
    else
      v *= std::pow(10.0, scale);
  }
  if (neg) v = -v;
  if (!std::isfinite(v)) return false;
  *value = v;
  *is_int = !real;
  return true;
}

int32_t pdf_lex(const uint8_t *data, int64_t end, int64_t *pos, pdf_token *tok, int flags) {
  int64_t p = *pos < 0 ? 0 : *pos;
  if (flags & k_pdf_lex_comments)
    p = pdf_skip_ws(data, p, end);
  else
    p = pdf_skip_space(data, p, end);
  tok->begin = p;
  tok->is_int = 0;
  tok->num = 0;
  int32_t kind;
  if (p >= end) {
    tok->end = end;
    *pos = end;
    tok->kind = pdf_tok_end;
    return pdf_tok_end;
  }
  const uint8_t c = data[p];
  int64_t q = p + 1;
  switch (c) {
    case '%':
      while (q < end && data[q] != '\r' && data[q] != '\n') q++;
      kind = pdf_tok_comment;
      break;
    case '/':
      while (q < end && pdf_is_regular(data[q])) q++;
      kind = pdf_tok_name;
      break;
    case '(':
      q = pdf_skip_string(data, p, end);
      kind = q < 0 ? pdf_tok_bad : pdf_tok_string;
      if (q < 0) q = end;
      break;
    case '<':
      if (q < end && data[q] == '<') {
        q++;
        kind = pdf_tok_dict_open;
      } else {
        const void *gt = memchr(data + q, '>', (size_t)(end - q));
        kind = gt ? pdf_tok_hex : pdf_tok_bad;
        q = gt ? (const uint8_t *)gt - data + 1 : end;
      }
      break;
    case '>':
      if (q < end && data[q] == '>') {
        q++;
        kind = pdf_tok_dict_close;
      } else {
        kind = pdf_tok_bad;
      }
      break;
    case '[':
      kind = pdf_tok_array_open;
      break;
    case ']':
      kind = pdf_tok_array_close;
      break;
    case '{':
      kind = pdf_tok_proc_open;
      break;
    case '}':
      kind = pdf_tok_proc_close;
      break;
    case ')':
      kind = pdf_tok_bad;
      break;
    default: {
      while (q < end && pdf_is_regular(data[q])) q++;
      bool is_int = false;
      if (!(flags & k_pdf_lex_words) && pdf_parse_number(data + p, q - p, &tok->num, &is_int)) {
        kind = pdf_tok_number;
        tok->is_int = is_int;
      } else {
        kind = pdf_tok_word;
      }
    }
  }
  tok->end = q;
  tok->kind = kind;
  *pos = q;
  return kind;
}

bool pdf_read_number(const uint8_t *data, int64_t end, int64_t *pos, double *v) {
  int64_t q = *pos;
  pdf_token t;
  if (pdf_lex(data, end, &q, &t) != pdf_tok_number) return false;
  *v = t.num;
  *pos = q;
  return true;
}

// ---------------------------------------------------------------------------
// Content-stream operators

// What a byte begins in a content stream, index: the byte.
enum op_class : uint8_t {
  op_ws,      // white space
  op_word,    // a word that is an operator: any other regular byte
  op_number,  // a word that is a number (or reads as one): digit + - .
  op_name,    // /
  op_string,  // (
  op_less,    // < : << or a hex string
  op_more,    // > : >> or a lone >
  op_other,   // [ ] { } and a lone ): a token that ends the operands
  op_comment  // %
};
struct op_class_table {
  uint8_t v[256];
  constexpr op_class_table() : v() {
    for (int c = 0; c < 256; c++) {
      const uint8_t b = (uint8_t)c;
      v[c] = pdf_is_ws(b)                                                 ? op_ws
             : b == '/'                                                   ? op_name
             : b == '('                                                   ? op_string
             : b == '<'                                                   ? op_less
             : b == '>'                                                   ? op_more
             : b == '%'                                                   ? op_comment
             : pdf_is_delim(b)                                            ? op_other
             : (b >= '0' && b <= '9') || b == '+' || b == '-' || b == '.' ? op_number
                                                                          : op_word;
    }
  }
};
static constexpr op_class_table k_op_class{};

bool pdf_lex_op(const uint8_t *data, int64_t end, int64_t *pos, pdf_op *op) {
  int64_t p = *pos < 0 ? 0 : *pos;
  int32_t numbers = 0;
  int64_t name_b = -1, name_e = -1;
  while (p < end) {
    const uint8_t kind = k_op_class.v[data[p]];
    if (kind == op_ws) {
      p++;
      continue;
    }
    if (kind == op_word || kind == op_number || kind == op_name) {
      int64_t q = p + 1;
      while (q < end && pdf_is_regular(data[q])) q++;
      if (kind == op_word) {
        op->begin = p;
        op->end = q;
        op->numbers = numbers;
        op->name_begin = name_b;
        op->name_end = name_e;
        *pos = q;
        return true;
      }
      if (kind == op_name) {
        name_b = p;
        name_e = q;
        numbers = 0;
      } else {
        if (numbers == k_pdf_op_numbers)
          memmove(op->number_at, op->number_at + 1, (k_pdf_op_numbers - 1) * sizeof(int64_t));
        op->number_at[numbers < k_pdf_op_numbers ? numbers++ : k_pdf_op_numbers - 1] = p;
        name_b = -1;
      }
      p = q;
      continue;
    }
    // Every other token ends the operands before it: strings, hex strings,
    // arrays, dictionaries, procedures and the bad tokens as pdf_lex reads
    // them; comments are white space.
    if (kind == op_comment) {
      while (p < end && data[p] != '\r' && data[p] != '\n') p++;
      continue;
    }
    numbers = 0;
    name_b = name_e = -1;
    if (kind == op_string) {
      p = pdf_skip_string(data, p, end);
      if (p < 0) p = end;
    } else if (kind == op_less) {
      if (p + 1 < end && data[p + 1] == '<') {
        p += 2;
      } else {
        const void *gt = memchr(data + p + 1, '>', (size_t)(end - p - 1));
        p = gt ? (const uint8_t *)gt - data + 1 : end;
      }
    } else if (kind == op_more) {
      p += p + 1 < end && data[p + 1] == '>' ? 2 : 1;
    } else {
      p++;
    }
  }
  *pos = end;
  return false;
}

// ---------------------------------------------------------------------------
// Dictionaries and streams

int64_t pdf_find_dict_close(const uint8_t *data, int64_t len, int64_t start, int64_t end) {
  (void)len;
  int64_t depth = 0;
  int64_t p = start < 0 ? 0 : start;
  while (p < end) {
    uint8_t c = data[p];
    if (c == '<') {
      if (p + 1 >= end) return -1;
      if (data[p + 1] == '<') {
        depth++;
        p += 2;
      } else {
        p++;
      }
    } else if (c == '>') {
      if (p + 1 >= end) return -1;
      if (data[p + 1] == '>') {
        depth--;
        if (depth == 0) return p;
        p += 2;
      } else {
        p++;
      }
    } else if (c == '(') {
      p = pdf_skip_string(data, p, end);
      if (p < 0) return -1;
    } else if (c == '%' && depth > 0) {
      while (p < end && data[p] != '\r' && data[p] != '\n') p++;
    } else {
      p++;
    }
  }
  return -1;
}

int64_t pdf_dict_stream_kw(const uint8_t *data, int64_t len, int64_t dict_off) {
  int64_t c = pdf_find_dict_close(data, len, dict_off, len);
  if (c < 0) return -1;
  int64_t p = pdf_skip_space(data, c + 2, len);
  return pdf_kw_at(data, p, len, "stream") ? p : -1;
}

// ---------------------------------------------------------------------------
// Values

bool pdf_text_is(const pdf_text &t, int64_t pos, const char *lit) {
  int64_t n = (int64_t)strlen(lit);
  return pos >= 0 && t.end - pos >= n && memcmp(t.p + pos, lit, (size_t)n) == 0;
}

bool pdf_name_is(const pdf_text &t, int64_t pos, const char *lit) {
  if (pos < 0 || pos >= t.end || t.p[pos] != '/') return false;
  const int64_t n = pdf_name_len(t, pos + 1);
  // Comparing lengths first keeps memcmp inside the text. The length runs over all regular bytes,
  // so "/Length.x" is not /Length here, although pdf_name_at would accept it.
  return n == (int64_t)strlen(lit) && memcmp(t.p + pos + 1, lit, (size_t)n) == 0;
}

int64_t pdf_name_len(const pdf_text &t, int64_t pos) {
  int64_t q = pos;
  while (q < t.end && pdf_is_regular(t.p[q])) q++;
  return q - pos;
}

int64_t pdf_read_ref(const pdf_text &t, int64_t *pos) {
  // Every number value of a dictionary is tried as a reference: one pass
  // over the bytes, nothing called.
  const uint8_t *p = t.p;
  const int64_t e = t.end;
  int64_t q = *pos;
  if (q < 0 || q >= e || !pdf_is_digit(p[q])) return -1;
  uint64_t num = 0;
  while (q < e && pdf_is_digit(p[q])) num = num * 10 + (uint64_t)(p[q++] - '0');
  while (q < e && pdf_is_ws(p[q])) q++;
  if (q >= e || !pdf_is_digit(p[q])) return -1;
  while (q < e && pdf_is_digit(p[q])) q++;
  while (q < e && pdf_is_ws(p[q])) q++;
  if (q >= e || p[q] != 'R') return -1;
  *pos = q + 1;
  return (int64_t)num;
}

void pdf_skip_value(const pdf_text &t, int64_t *pos) {
  int64_t q = *pos;
  if (q >= t.end) return;
  uint8_t c = t.p[q];
  if (c == '/') {
    *pos = q + 1 + pdf_name_len(t, q + 1);
  } else if (c == '[' || c == '(' || (c == '<' && q + 1 < t.end && t.p[q + 1] == '<')) {
    // Arrays and dictionaries share one counter, without matching bracket kinds: "[<</A 1>>]" goes
    // 1, 2, 1, 0 and stops after the ']'.
    int depth = 0;
    while (q < t.end) {
      c = t.p[q];
      if (c == '(') {
        q = pdf_skip_string(t.p, q, t.end);
        if (q < 0) q = t.end;
        // At depth 0 the string was itself the value; deeper, it is just an element and the walk
        // goes on.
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
  } else if (pdf_is_digit(c)) {
    // A number and a reference start alike, so the reference is tried on a copy: "12 0 R" is taken
    // whole, but "12 0 5" only up to the end of 12.
    int64_t r = q;
    if (pdf_read_ref(t, &r) >= 0) {
      *pos = r;
    } else {
      while (q < t.end && pdf_is_regular(t.p[q])) q++;
      *pos = q;
    }
  } else if (c == '<') {
    while (q < t.end && t.p[q] != '>') q++;
    *pos = q < t.end ? q + 1 : t.end;
  } else {
    while (q < t.end && pdf_is_regular(t.p[q])) q++;
    *pos = q > *pos ? q : q + 1;
  }
}

uint64_t pdf_read_literal(const pdf_text &t, int64_t pos, uint8_t *out, uint64_t cap) {
  uint64_t n = 0;
  int depth = 1;
  int64_t q = pos + 1;
  auto emit = [&](uint8_t b) {
    // Bytes beyond cap are dropped while parsing continues, so n counts stored bytes and not the
    // full length.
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
            // At most two more octal digits are taken: \053 gives 5 * 8 + 3 = 43, a '+', and a
            // further digit is ordinary text.
            for (int k = 0; k < 2 && q < t.end && t.p[q] >= '0' && t.p[q] <= '7'; k++)
              v = v * 8 + (t.p[q++] - '0');
            // Three digits can exceed a byte; the cast keeps the low eight bits, so \777 (511)
            // becomes 255.
            emit((uint8_t)v);
          } else {
            emit(e);  // \( \) \\ and unknown escapes give the byte itself
          }
      }
    } else if (c == '(') {
      depth++;
      emit(c);
    } else if (c == ')') {
      // Only the parenthesis that closes the string is left out; balanced inner ones are part of
      // the text.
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

uint64_t pdf_read_hex_string(const pdf_text &t, int64_t pos, uint8_t *out, uint64_t cap) {
  uint64_t n = 0;
  int hi = -1;
  for (int64_t q = pos + 1; q < t.end && t.p[q] != '>'; q++) {
    int v = pdf_hex_val(t.p[q]);
    // Whitespace and other non-hex bytes are skipped even between the two digits of a pair: "<4
    // 1B>" stores 0x41 and leaves B pending in hi.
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
