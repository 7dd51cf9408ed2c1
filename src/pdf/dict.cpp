// dict: dictionaries read key by key, arrays element by element, and
// references followed.
//
// A dictionary is read as pairs: a key, then its value stepped over whole
// by its brackets (a stray word where a key belongs is passed over) (strings, hex strings and
// comments skipped, so that no bracket inside them counts). A value ends where its token or its
// closing bracket does; a reference "num gen R" is one value.
#include "pdf/dict.h"

#include <cstring>

#include "pdf/document.h"

// A number, keyword or the "R" of a reference: up to whitespace or a
// delimiter.
static int64_t token_end(const pdf_text &t, int64_t q) {
  while (q < t.end && pdf_is_regular(t.p[q])) q++;
  return q;
}

// The next key at or after q (white space and comments skipped): a stray
// word or number where a key belongs, as damaged files have them, is passed
// over. -1 at the dictionary's end or where it breaks off.
static int64_t next_key(const pdf_text &t, int64_t q) {
  for (;;) {
    q = pdf_skip_space(t.p, q, t.end);
    if (q >= t.end) return -1;
    if (t.p[q] == '/') return q;
    if (!pdf_is_regular(t.p[q])) return -1;  // ">>", or not a dictionary's entry
    q = token_end(t, q);
  }
}

// Bytes that inside a container neither open nor close anything: numbers,
// names, keywords and white space, skipped without reading their tokens.
struct plain_table {
  bool v[256];  // index: the byte
  constexpr plain_table() : v() {
    for (int c = 0; c < 256; c++)
      v[c] = c != '(' && c != '<' && c != '>' && c != '[' && c != ']' && c != '%';
  }
};
constexpr plain_table k_plain{};

int64_t pdf_value_end(const pdf_text &t, int64_t pos) {
  int depth = 0;
  int64_t q = pos;
  // Containers are walked by their brackets; a string, hex string or comment
  // is skipped whole, so brackets inside them do not count.
  while (q >= 0 && q < t.end) {
    if (depth > 0) {
      while (q < t.end && k_plain.v[t.p[q]]) q++;
      if (q >= t.end) break;
    }
    uint8_t c = t.p[q];
    if (pdf_is_ws(c)) {
      if (depth == 0) return -1;
      q++;
      continue;
    }
    if (c == '%') {
      while (q < t.end && t.p[q] != '\r' && t.p[q] != '\n') q++;
      continue;
    }
    if (c == '[' || (c == '<' && q + 1 < t.end && t.p[q + 1] == '<')) {
      if (++depth > k_pdf_max_value_depth) return -1;
      q += c == '[' ? 1 : 2;
      continue;
    }
    if (c == ']' || c == '>') {
      if (depth == 0) return -1;
      if (c == '>' && !(q + 1 < t.end && t.p[q + 1] == '>')) return -1;
      q += c == ']' ? 1 : 2;
      if (--depth == 0) return q;
      continue;
    }
    if (c == '(') {
      q = pdf_skip_string(t.p, q, t.end);
      if (q < 0) return -1;
    } else if (c == '<') {
      const void *gt = memchr(t.p + q + 1, '>', (size_t)(t.end - q - 1));
      if (!gt) return -1;
      q = (const uint8_t *)gt - t.p + 1;
    } else if (c == '/') {
      q = token_end(t, q + 1);
    } else if (depth == 0 && pdf_is_digit(c)) {
      int64_t r = q;
      if (pdf_read_ref(t, &r) >= 0) return r;
      return token_end(t, q);
    } else {
      int64_t e = token_end(t, q);
      q = e > q ? e : q + 1;
    }
    if (depth == 0) return q;
  }
  return -1;
}

void pdf_dict_get_many(const pdf_text &t, const char *const *names, int count, int64_t *pos) {
  constexpr int k_max = 32;  // keys of one pass
  if (count > k_max) count = k_max;
  int64_t lens[k_max];
  for (int i = 0; i < count; i++) {
    pos[i] = -1;
    lens[i] = (int64_t)strlen(names[i]);
  }
  int left = count;
  int64_t q = pdf_skip_space(t.p, t.pos, t.end);
  if (q < 0 || q + 1 >= t.end || t.p[q] != '<' || t.p[q + 1] != '<') return;
  q += 2;
  for (;;) {
    q = next_key(t, q);
    if (q < 0) return;
    const int64_t ke = token_end(t, q + 1), len = ke - (q + 1);
    const int64_t v = pdf_skip_space(t.p, ke, t.end);
    for (int i = 0; i < count; i++) {
      if (pos[i] < 0 && lens[i] == len && !memcmp(t.p + q + 1, names[i], (size_t)len)) {
        pos[i] = v < t.end ? v : -1;
        if (--left == 0) return;
        break;
      }
    }
    q = pdf_value_end(t, v);
    if (q < 0) return;
  }
}

int64_t pdf_dict_get(const pdf_text &t, const char *name) {
  int64_t v;
  pdf_dict_get_many(t, &name, 1, &v);
  return v;
}

int64_t pdf_dict_get_int(const pdf_text &t, const char *name, int64_t dflt) {
  int64_t v = pdf_dict_get(t, name);
  if (v < 0) return dflt;
  return pdf_parse_int_at(t.p, t.end, &v);
}

bool pdf_dict_next(const pdf_text &t, int64_t *it, int64_t *key, int64_t *val) {
  int64_t q = *it;
  if (q < 0 || q >= t.end) return false;
  if (q == t.pos) {
    q = pdf_skip_space(t.p, q, t.end);
    if (q + 1 >= t.end || t.p[q] != '<' || t.p[q + 1] != '<') return false;
    q += 2;
  }
  q = next_key(t, q);
  if (q < 0) return false;
  const int64_t v = pdf_skip_space(t.p, token_end(t, q + 1), t.end);
  const int64_t e = pdf_value_end(t, v);
  if (v >= t.end || e < 0) return false;
  *key = q;
  *val = v;
  *it = e;
  return true;
}

bool pdf_array_next(const pdf_text &t, int64_t *it, int64_t *elem) {
  int64_t q = *it;
  if (q < 0 || q >= t.end) return false;
  if (q == t.pos) {
    if (t.p[q] != '[') return false;
    q++;
  }
  q = pdf_skip_space(t.p, q, t.end);
  if (q >= t.end || t.p[q] == ']') return false;
  const int64_t e = pdf_value_end(t, q);
  if (e < 0) return false;
  *elem = q;
  *it = e;
  return true;
}

bool pdf_resolve(const pdfcore_doc *doc, const pdf_text &t, pdf_text *out) {
  pdf_text cur = {t.p, pdf_skip_space(t.p, t.pos, t.end), t.end};
  for (int i = 0;; i++) {
    if (cur.pos < 0 || cur.pos >= cur.end) return false;
    int64_t q = cur.pos;
    const int64_t num = pdf_read_ref(cur, &q);
    if (num < 0) {
      *out = cur;
      return true;
    }
    if (i == k_pdf_max_refs || !doc) return false;
    if (!pdf_obj_value(doc->data, doc->size, pdf_obj_find(&doc->objs, num), &cur)) return false;
  }
}

bool pdf_dict_entry(const pdfcore_doc *doc, const pdf_text &t, const char *name, pdf_text *out) {
  const int64_t v = pdf_dict_get(t, name);
  pdf_text r;
  if (v < 0 || !pdf_resolve(doc, {t.p, v, t.end}, &r)) return false;
  if (r.pos + 1 >= r.end || r.p[r.pos] != '<' || r.p[r.pos + 1] != '<') return false;
  *out = r;
  return true;
}

// The one reading of an array of numbers, into floats or doubles.
template <typename T>
static int read_numbers(const pdfcore_doc *doc, const pdf_text &t, T *out, int max) {
  pdf_text a;
  if (!pdf_resolve(doc, t, &a) || a.p[a.pos] != '[') return -1;
  int64_t q = a.pos + 1;
  for (int n = 0;; n++) {
    q = pdf_skip_space(a.p, q, a.end);
    if (q >= a.end) return -1;
    if (a.p[q] == ']') return n;
    double v;
    if (n >= max || !pdf_read_number(a.p, a.end, &q, &v)) return -1;
    out[n] = (T)v;
  }
}

int pdf_read_numbers(const pdfcore_doc *doc, const pdf_text &t, float *out, int max) {
  return read_numbers(doc, t, out, max);
}

int pdf_read_numbers(const pdfcore_doc *doc, const pdf_text &t, double *out, int max) {
  return read_numbers(doc, t, out, max);
}
