// xref: the cross-reference data and the trailer, read for what loading
// uses: the catalog and /Info numbers, the /Encrypt entry, the header's
// version, and a summary of a classic table.
//
// Algorithm: the last "startxref" gives the newest section. A classic table
// ("xref") is read subsection by subsection and every "trailer" after it is
// read in file order, later ones overriding /Root and /Info. A
// cross-reference stream is followed back through /Prev (at most 32 hops),
// the newest /Root winning. Objects are not located through these tables:
// the scan passes find them.
//
// Format corners relied on: an entry is 20 bytes "oooooooooo ggggg n" plus
// a two-byte end of line; a subsection's count cannot exceed the bytes
// left; a trailer's /Root and /Info are read one byte past the key, so a
// stray delimiter glued to the key is passed over; "%PDF-" must start
// within the first 1024 bytes, not glued to a word.
#include "pdf/xref.h"

#include <cstdlib>
#include <cstring>

#include "pdf/lexer.h"

static constexpr int64_t k_header_window = 1024;  // "%PDF-" must start before
static constexpr int k_xref_max_hops = 32;        // xref-stream chain length
static constexpr int64_t k_subsection_max_count = 10000000;
static constexpr int64_t k_subsection_max_first = 8388608;
static constexpr int64_t k_xref_entry_len = 20;

static void xref_grow(pdf_xref *x, int64_t n) {
  if (x->capacity >= n || n <= 0) return;
  if ((uint64_t)n > SIZE_MAX / sizeof(int64_t)) return;
  int64_t *off = (int64_t *)realloc(x->offsets, (size_t)n * sizeof(int64_t));
  if (!off) return;
  x->offsets = off;
  int64_t *gen = (int64_t *)realloc(x->gens, (size_t)n * sizeof(int64_t));
  if (!gen) return;
  x->gens = gen;
  int32_t *use = (int32_t *)realloc(x->in_use, (size_t)n * sizeof(int32_t));
  if (!use) return;
  x->in_use = use;
  for (int64_t i = x->capacity; i < n; i++) {
    off[i] = -1;
    gen[i] = 0;
    use[i] = 0;
  }
  x->capacity = n;
}

void pdf_xref_free(pdf_xref *x) {
  free(x->offsets);
  free(x->gens);
  free(x->in_use);
  x->offsets = nullptr;
  x->gens = nullptr;
  x->in_use = nullptr;
}

static void parse_pdf_version(const uint8_t *data, int64_t size, int64_t off, char *dst16) {
  int n = 0;
  int64_t p = off;
  if (p >= 0 && p < size && pdf_is_digit(data[p])) dst16[n++] = (char)data[p++];
  if (p >= 0 && p < size && data[p] == '.') dst16[n++] = (char)data[p++];
  while (p >= 0 && p < size && n < 15 && pdf_is_digit(data[p])) dst16[n++] = (char)data[p++];
  dst16[n] = 0;
}

static void parse_classic_table(const uint8_t *data, int64_t size, int64_t xref_off, pdf_xref *x) {
  int64_t p = pdf_skip_ws(data, xref_off + 4, size);
  for (int sub = 0;; sub++) {
    if (p >= size || pdf_kw_at(data, p, size, "trailer")) return;
    int64_t first = pdf_parse_int_at(data, size, &p);
    int64_t count = pdf_parse_int_at(data, size, &p);
    if (count < 1 || count > k_subsection_max_count) return;
    if (count > (size - p) / 18 + 1) return;
    if (first < 0 || first > k_subsection_max_first) return;
    if (sub == 0) {
      x->has_table = 1;
      x->first_num = first;
      xref_grow(x, first + count);
    }
    p = pdf_skip_ws(data, p, size);
    for (int64_t j = 0; j < count; j++, p += k_xref_entry_len) {
      if (p + 19 >= size) return;
      const uint8_t *e = data + p;
      bool ok = pdf_is_ascii_ws(e[10]) && pdf_is_ascii_ws(e[16]) && (e[17] == 'n' || e[17] == 'f');
      for (int d = 0; d < 10 && ok; d++) ok = pdf_is_digit(e[d]);
      for (int d = 11; d < 16 && ok; d++) ok = pdf_is_digit(e[d]);
      int64_t num = first + j;
      if (!ok || sub != 0 || e[17] != 'n' || num >= x->capacity) continue;
      int64_t q = p, off = pdf_read_digits(data, p + 10, &q);
      q = p + 11;
      int64_t gen = pdf_read_digits(data, p + 16, &q);
      x->offsets[num] = off;
      x->gens[num] = gen;
      x->in_use[num] = 1;
    }
    p = pdf_skip_ws(data, p, size);
  }
}

// The first value >= 0 after an occurrence of /key (four letters) in
// [start, end), read from one byte past the key's end.
static int64_t trailer_int(const uint8_t *data, int64_t size, int64_t start, int64_t end,
                           const char *key, const pdf_pos_list *names) {
  for (int64_t k = pdf_name_list_find(names, data, size, start, end, key); k >= 0;
       k = pdf_find_name(data, size, k + 1, end, key)) {
    int64_t p = pdf_skip_ws(data, k + 6, end);
    int64_t val = pdf_parse_int_at(data, end, &p);
    if (val >= 0) return val;
  }
  return -1;
}

// The /Encrypt value whose key's '/' is at k, in the dictionary whose "<<"
// is at dict, kept as the newest one: a reference or a direct dictionary.
static void note_encrypt(const uint8_t *data, int64_t end, int64_t dict, int64_t k, pdf_xref *x) {
  x->encrypted = 1;
  x->encrypt_num = x->encrypt_at = -1;
  x->encrypt_dict = dict;
  int64_t p = pdf_skip_ws(data, k + 8, end);
  if (p + 1 < end && data[p] == '<' && data[p + 1] == '<') {
    x->encrypt_at = p;
    return;
  }
  pdf_text t = {data, p, end};
  int64_t n = pdf_read_ref(t, &p);
  if (n > 0) x->encrypt_num = n;
}

// Lists shared by every trailer of one parse.
struct trailer_lists {
  const pdf_pos_list *startxref, *root, *info, *encrypt;
};

static void trailer_dict(const uint8_t *data, int64_t size, int64_t off, pdf_xref *x,
                         const trailer_lists *t) {
  int64_t p = pdf_skip_ws(data, off + 7, size);
  if (p >= size) return;
  int64_t e = pdf_kw_list_find(t->startxref, data, size, p, "startxref");
  if (e < 0) e = size;
  if (p >= e || data[p] != '<') return;
  int64_t r = trailer_int(data, size, p, e, "Root", t->root);
  if (r >= 0) x->root = r;
  int64_t in = trailer_int(data, size, p, e, "Info", t->info);
  if (in >= 0) x->info = in;
  int64_t k = pdf_name_list_find(t->encrypt, data, size, p, e, "Encrypt");
  if (k >= 0) note_encrypt(data, e, p, k, x);  // trailers in file order: the last wins
}

void pdf_xref_parse(const pdf_scan_ctx *sc, pdf_xref *x) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  memset(x, 0, sizeof *x);
  x->startxref = x->root = x->info = -1;
  x->encrypt_num = x->encrypt_at = x->encrypt_dict = -1;
  trailer_lists t = {&ix->word[k_pdf_word_startxref], &ix->name[k_pdf_name_root],
                     &ix->name[k_pdf_name_info], &ix->name[k_pdf_name_encrypt]};
  const pdf_pos_list *trailers = &ix->word[k_pdf_word_trailer];
  int64_t last = -1;
  if (t.startxref->ok && t.startxref->n > 0)
    last = t.startxref->pos[t.startxref->n - 1];
  else if (!t.startxref->ok)
    for (int64_t k = pdf_find_kw(data, size, 0, "startxref"); k >= 0;
         k = pdf_find_kw(data, size, k + 9, "startxref"))
      last = k;
  if (last >= 0) {
    int64_t p = last + 9;
    int64_t off = pdf_parse_int_at(data, size, &p);
    if (off >= 0 && off < size) {
      x->startxref = off;
      x->has_startxref = 1;
      int hops = 0;
      while (hops < k_xref_max_hops) {
        int64_t q = pdf_skip_ws(data, off, size);
        if (q >= size) break;
        if (pdf_kw_at(data, q, size, "xref")) {
          parse_classic_table(data, size, q, x);
          for (int64_t k = pdf_kw_list_find(trailers, data, size, off + 4, "trailer"); k >= 0;
               k = pdf_kw_list_find(trailers, data, size, k + 1, "trailer"))
            trailer_dict(data, size, k, x, &t);
          break;
        }
        if (!pdf_is_digit(data[q])) break;
        while (q < size && pdf_is_digit(data[q])) q++;
        q = pdf_skip_ws(data, q, size);
        if (q < size && pdf_is_digit(data[q])) pdf_parse_int_at(data, size, &q);
        q = pdf_skip_ws(data, q, size);
        hops++;
        if (!pdf_kw_at(data, q, size, "obj")) break;
        q = pdf_skip_ws(data, q + 3, size);
        int64_t dend = size;
        if (q < size && data[q] == '<') {
          int64_t k = pdf_dict_stream_kw(data, size, q);
          if (k >= 0) dend = k;
        }
        int64_t next = -1;
        int64_t k = pdf_find_name(data, size, q, dend, "Prev");
        if (k >= 0) {
          int64_t r = pdf_skip_ws(data, k + 5, dend);
          int64_t val = pdf_parse_int_at(data, size, &r);
          if (val >= 0 && val < size) next = val;
        }
        k = pdf_find_name(data, size, q, dend, "Root");
        if (k >= 0 && x->root == -1) {
          int64_t r = pdf_skip_ws(data, k + 6, dend);
          int64_t val = pdf_parse_int_at(data, size, &r);
          if (val >= 0) x->root = val;
        }
        k = pdf_find_name(data, size, q, dend, "Encrypt");
        if (k >= 0 && !x->encrypted) note_encrypt(data, dend, q, k, x);  // newest first
        if (next < 0) break;
        off = next;
      }
    }
  }
  for (int64_t i = 0; i + 7 < size && i < k_header_window; i++) {
    if (memcmp(data + i, "%PDF-", 5) == 0 && (i == 0 || !pdf_is_word(data[i - 1]))) {
      x->has_header = 1;
      parse_pdf_version(data, size, i + 5, x->version);
      break;
    }
  }
}

// ---------------------------------------------------------------------------
