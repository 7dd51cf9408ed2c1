// lexer: PDF's syntax, read straight from the bytes. Character classes,
// keywords, key names, integers, literal and hex strings, the end of a
// dictionary, references and whole values. Nothing here allocates.
//
// Positions are signed 64-bit byte offsets from the start of the bytes;
// ranges have an exclusive end; -1 means not found or none. Whitespace is
// NUL HT LF FF CR SP (not VT). Word characters are ASCII letters and
// digits; a name continues with word characters and + - _. Functions taking
// both len and end use the smaller.
#ifndef QUARROW_PDF_LEXER_H
#define QUARROW_PDF_LEXER_H

#include <cstdint>
#include <cstring>

// A piece of text: base pointer, first byte of interest, exclusive end.
struct pdf_text {
  const uint8_t *p;
  int64_t pos;
  int64_t end;
};

// ---------------------------------------------------------------------------
// Character classes (fixed ASCII sets)

constexpr bool pdf_is_ws(uint8_t c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
// The six ASCII white-space bytes (VT included), as around stream data.
inline bool pdf_is_ascii_ws(uint8_t c) { return c == 32 || (c >= 9 && c <= 13); }
inline bool pdf_is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
inline bool pdf_is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool pdf_is_word(uint8_t c) { return pdf_is_digit(c) || pdf_is_letter(c); }
inline bool pdf_is_name_cont(uint8_t c) {
  return pdf_is_word(c) || c == '+' || c == '-' || c == '_';
}
constexpr bool pdf_is_delim(uint8_t c) {
  return c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '(' || c == ')' ||
         c == '{' || c == '}' || c == '%';
}
// Neither white space nor a delimiter: a byte of a name, number or keyword.
// By table, since tokens are scanned a byte at a time.
struct pdf_regular_table {
  bool v[256];  // index: the byte
  constexpr pdf_regular_table() : v() {
    for (int c = 0; c < 256; c++) v[c] = !pdf_is_ws((uint8_t)c) && !pdf_is_delim((uint8_t)c);
  }
};
inline constexpr pdf_regular_table k_pdf_regular{};
inline bool pdf_is_regular(uint8_t c) { return k_pdf_regular.v[c]; }
// Value of a hex digit of either case, or -1.
inline int pdf_hex_val(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// ---------------------------------------------------------------------------
// Keywords, names, integers. The small ones are inline: the loading passes
// call them once or more per object.

inline int64_t pdf_skip_ws(const uint8_t *data, int64_t pos, int64_t end) {
  if (pos < 0) return pos;
  while (pos < end && pdf_is_ws(data[pos])) pos++;
  return pos;
}

// White space in the syntax's sense: white-space bytes and comments, a
// comment running from '%' to the end of its line.
inline int64_t pdf_skip_space(const uint8_t *data, int64_t pos, int64_t end) {
  if (pos < 0) return pos;
  for (;;) {
    while (pos < end && pdf_is_ws(data[pos])) pos++;
    if (pos >= end || data[pos] != '%') return pos;
    while (pos < end && data[pos] != '\r' && data[pos] != '\n') pos++;
  }
}

// 1 when kw stands at pos as a whole word within [0, end).
inline int pdf_kw_at(const uint8_t *data, int64_t pos, int64_t end, const char *kw) {
  int64_t k = (int64_t)strlen(kw);
  if (pos < 0 || k > end - pos) return 0;
  if (memcmp(data + pos, kw, (size_t)k) != 0) return 0;
  if (pos > 0 && pdf_is_word(data[pos - 1])) return 0;
  if (pos + k < end && pdf_is_word(data[pos + k])) return 0;
  return 1;
}

// The name rule at b: "/name" (n bytes of name) followed by e or a byte that
// does not continue a name.
inline bool pdf_name_at(const uint8_t *data, int64_t b, int64_t e, const char *name, int64_t n) {
  if (b < 0 || n + 1 > e - b || data[b] != '/') return false;
  if (memcmp(data + b + 1, name, (size_t)n) != 0) return false;
  return b + 1 + n == e || !pdf_is_name_cont(data[b + 1 + n]);
}

// Decimal digits from *p (a digit), wrapping in 64 bits; *p moves past them.
inline int64_t pdf_read_digits(const uint8_t *data, int64_t end, int64_t *p) {
  uint64_t v = 0;
  int64_t q = *p;
  while (q < end && pdf_is_digit(data[q])) v = v * 10 + (uint64_t)(data[q++] - '0');
  *p = q;
  return (int64_t)v;
}

// Integer at *pos after whitespace ('-' accepted), or -1; *pos moves past the
// digits on success only.
inline int64_t pdf_parse_int_at(const uint8_t *data, int64_t len, int64_t *pos) {
  int64_t p = *pos;
  if (p < 0 || p >= len) return -1;
  p = pdf_skip_ws(data, p, len);
  if (p >= len) return -1;
  bool neg = false;
  if (data[p] == '-') {
    neg = true;
    p++;
  }
  if (p >= len || !pdf_is_digit(data[p])) return -1;
  int64_t v = pdf_read_digits(data, len, &p);
  *pos = p;
  return neg ? (int64_t)(0 - (uint64_t)v) : v;
}

// First whole-word kw at or after start, or -1.
int64_t pdf_find_kw(const uint8_t *data, int64_t len, int64_t start, const char *kw);
// Offset of the '/' of the first key /name in [start, min(len, end)), or -1.
int64_t pdf_find_name(const uint8_t *data, int64_t len, int64_t start, int64_t end,
                      const char *name);
// As pdf_parse_int_at ('+' too); on failure *pos steps past the bad byte
// unless it is 'R' or the end.
int64_t pdf_read_int_adv(const uint8_t *data, int64_t end, int64_t *pos);
// As pdf_read_int_adv, but on failure *pos always steps past the bad byte.
int64_t pdf_read_num_adv(const uint8_t *data, int64_t end, int64_t *pos);
// Just past the ')' that closes the literal string whose '(' is at pos
// (nested parentheses balanced, a backslash escaping the next byte), or -1
// when the string is not closed before end.
int64_t pdf_skip_string(const uint8_t *data, int64_t pos, int64_t end);

// ---------------------------------------------------------------------------
// Tokens: the one reader of PDF syntax for objects, content streams,
// inline-image dictionaries and the PostScript calculator.

enum pdf_tok_kind : int32_t {
  pdf_tok_end = 0,      // no token before end
  pdf_tok_number,       // [+-] digits [. digits], or .digits; [eE [+-] digits] after
  pdf_tok_name,         // "/" and the regular bytes after it
  pdf_tok_string,       // "(" ... ")", parentheses balanced
  pdf_tok_hex,          // "<" ... ">"
  pdf_tok_array_open,   // [
  pdf_tok_array_close,  // ]
  pdf_tok_dict_open,    // <<
  pdf_tok_dict_close,   // >>
  pdf_tok_proc_open,    // {
  pdf_tok_proc_close,   // }
  pdf_tok_word,         // any other run of regular bytes: keywords, operators
  pdf_tok_comment,      // "%" to the end of the line (only with k_pdf_lex_comments)
  pdf_tok_bad,          // a lone ')' or '>', or a string or hex string not closed before end
};

constexpr int k_pdf_lex_comments = 1;  // pdf_lex flag: comments are tokens, not white space
// pdf_lex flag: a number is read as a word, its value not computed; for a
// scan that looks for keywords only (a content stream's BI).
constexpr int k_pdf_lex_words = 2;

struct pdf_token {
  int32_t kind;    // pdf_tok_kind
  int32_t is_int;  // a number without a point or exponent
  int64_t begin;   // first byte
  int64_t end;     // just past the last byte
  double num;      // a number's value
};

// The token after white space (and comments) at *pos, before end; *pos
// moves past it. A bad token ends at the byte that made it bad (a lone
// delimiter) or at end.
int32_t pdf_lex(const uint8_t *data, int64_t end, int64_t *pos, pdf_token *tok, int flags = 0);
// The number data[0..n) as a whole: [+-] digits [. digits] (or [+-] .
// digits), then an optional exponent e [+-] digits. False when the bytes are
// not one number or its value is not finite; *is_int when no point or
// exponent was written.
bool pdf_parse_number(const uint8_t *p, int64_t n, double *v, bool *is_int);
// The number token at *pos after white space and comments; *pos moves past
// it. False (*pos unchanged) when the token there is no number.
bool pdf_read_number(const uint8_t *data, int64_t end, int64_t *pos, double *v);

// ---------------------------------------------------------------------------
// Content-stream operators: for readers that act on a few operators and
// step over the rest (placements, the inline-image scan).

constexpr int k_pdf_op_numbers = 6;  // number words kept before an operator (cm's six)

// An operator and the operands just before it.
struct pdf_op {
  int64_t begin, end;  // the operator: a word whose first byte is not a digit, '+', '-' or '.'
  int32_t numbers;     // number words (words that begin so) in a row just before it, at most
                       // k_pdf_op_numbers: the last ones
  int64_t number_at[k_pdf_op_numbers];  // where those begin, in content order
  int64_t name_begin;                   // the '/' of a name token just before it, or -1
  int64_t name_end;
};

// The next operator at or after *pos, before end, its operands stepped
// over: the tokens are those pdf_lex reads with k_pdf_lex_words, a word
// beginning as a number counted as a number. *pos moves past the operator.
// False (*pos at end) when no operator follows.
bool pdf_lex_op(const uint8_t *data, int64_t end, int64_t *pos, pdf_op *op);

// ---------------------------------------------------------------------------
// Dictionaries and streams

// The ">>" that closes the dictionary opened by the first "<<" at or after
// start, before end: depth counted over "<<" and ">>", literal strings and
// comments skipped. -1 when it does not close, or a '<' or '>' is the last byte.
int64_t pdf_find_dict_close(const uint8_t *data, int64_t len, int64_t start, int64_t end);
// The "stream" keyword after the dictionary at dict_off (white space and
// comments between), or -1.
int64_t pdf_dict_stream_kw(const uint8_t *data, int64_t len, int64_t dict_off);

// ---------------------------------------------------------------------------
// Values inside a piece of text

// The text at pos begins with lit (all of it before t.end).
bool pdf_text_is(const pdf_text &t, int64_t pos, const char *lit);
// The value at pos is the name /lit, whole (lit without its slash).
bool pdf_name_is(const pdf_text &t, int64_t pos, const char *lit);
// Length of the name whose first byte (after the slash) is at pos: up to
// whitespace or a delimiter.
int64_t pdf_name_len(const pdf_text &t, int64_t pos);
// Reads "n g R" at *pos; on success returns n and steps past the R, else -1
// with *pos unchanged. Only the object number is kept.
int64_t pdf_read_ref(const pdf_text &t, int64_t *pos);
// Steps over one value (name, number, reference, array, dictionary or
// string) at *pos.
void pdf_skip_value(const pdf_text &t, int64_t *pos);
// The literal string at pos ("(" ...) with its escapes, into out (at most
// cap bytes kept); returns the bytes stored. An unclosed string runs to
// t.end; an end of line inside reads as LF.
uint64_t pdf_read_literal(const pdf_text &t, int64_t pos, uint8_t *out, uint64_t cap);
// The hex string at pos ("<" ...) into out, at most cap bytes; an odd last
// digit is dropped.
uint64_t pdf_read_hex_string(const pdf_text &t, int64_t pos, uint8_t *out, uint64_t cap);

#endif
