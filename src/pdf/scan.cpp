// scan: the two object-scanning passes of loading.
//
// Objects are found by scanning the bytes for "obj" preceded by an object
// number and a generation, not through the cross-reference data. Pass 1
// records every candidate with its dictionary, "stream" keyword and
// "endobj"; pass 2 settles each stream's extent (/Length checked against
// "endstream", else a search) and removes the candidates whose header lies
// inside some stream's data (sorted ranges with running maxima, one binary
// search per header).
//
// Pass 1 scans each dictionary to its close with the plain scan until the
// total work passes 4 x size + 1 MiB; hostile input (a file of repeated
// "1 0 obj <<") then switches it to the dictionary close index below, which
// answers the same question in O(log n), and a memo of the keyword after
// each close.
//
// Format corners relied on: a header is "num gen obj" with ASCII whitespace
// between, the number not glued to a letter before it; "stream" is followed
// by CR LF or LF (spaces and tabs before the end of line tolerated, other
// bytes taken as one end-of-line byte); a /Length may be direct, an array
// (its last number) or a reference "n g R" to an object holding an integer;
// a wrong /Length is repaired by the "endstream" search, the end of line
// before "endstream" not being data.
#include "pdf/scan.h"

#include <cstdlib>
#include <cstring>

#include "pdf/lexer.h"
#include "pdf/map.h"

static constexpr int64_t k_scan_budget_extra = 1 << 20;  // plain dict scans allowed:
static constexpr int64_t k_scan_budget_factor = 4;       //   4 x size + 1 MiB

// ---------------------------------------------------------------------------
// Dictionary close index: pdf_find_dict_close(data, size, s, size) for any s in
// O(log n). Only the bytes < > ( ) and backslash change the scan, so the scan
// is summarised at those positions, right to left:
//   F[i]  the first ">>" that takes the depth, counted from pos[i] at 0, to -1
//   O[i]  the first "<<" met at depth 0 (from pos[i])
//   SF[i] inside a literal string, the ')' that takes the level to -1
// A scan from s at depth 0 ends at F just after O(s)'s "<<".

void pdf_close_index_free(pdf_close_index *ci) {
  free(ci->pos);
  free(ci->f);
  free(ci->o);
  free(ci->sf);
  memset(ci, 0, sizeof *ci);
}

static inline bool is_scan_byte(uint8_t c) {
  return c == '<' || c == '>' || c == '(' || c == ')' || c == '\\';
}

// First index >= j whose position is >= q.
static inline int64_t ci_from(const pdf_close_index *ci, int64_t j, int64_t q) {
  while (j < ci->n && (int64_t)ci->pos[j] < q) j++;
  return j;
}

int pdf_close_index_build(pdf_close_index *ci, const uint8_t *data, int64_t size) {
  memset(ci, 0, sizeof *ci);
  if (size <= 0 || (uint64_t)size > UINT32_MAX) return -1;
  int64_t n = 0;
  for (int64_t p = 0; p < size; p++) n += is_scan_byte(data[p]);
  if (n >= INT32_MAX) return -1;
  size_t m = (size_t)(n ? n : 1);
  ci->pos = (uint32_t *)malloc(m * sizeof(uint32_t));
  ci->f = (int32_t *)malloc(m * sizeof(int32_t));
  ci->o = (int32_t *)malloc(m * sizeof(int32_t));
  ci->sf = (int32_t *)malloc(m * sizeof(int32_t));
  if (!ci->pos || !ci->f || !ci->o || !ci->sf) {
    pdf_close_index_free(ci);
    return -1;
  }
  for (int64_t p = 0, j = 0; p < size; p++)
    if (is_scan_byte(data[p])) ci->pos[j++] = (uint32_t)p;
  ci->n = n;
  int32_t *F = ci->f, *O = ci->o, *SF = ci->sf;
  auto at = [n](const int32_t *t, int64_t j) -> int32_t { return j < n ? t[j] : -1; };
  for (int64_t i = n - 1; i >= 0; i--) {
    int64_t p = ci->pos[i];
    uint8_t c = data[p];
    bool last = p + 1 >= size;
    // String mode.
    if (c == '\\') {
      SF[i] = at(SF, ci_from(ci, i + 1, p + 2));
    } else if (c == '(') {
      int32_t s = at(SF, i + 1);
      SF[i] = s < 0 ? -1 : at(SF, ci_from(ci, s + 1, (int64_t)ci->pos[s] + 1));
    } else if (c == ')') {
      SF[i] = (int32_t)i;
    } else {
      SF[i] = at(SF, i + 1);
    }
    // Normal mode.
    if (c == '<') {
      if (last) {
        F[i] = O[i] = -1;
      } else if (data[p + 1] == '<') {
        O[i] = (int32_t)i;
        int32_t f = at(F, ci_from(ci, i + 1, p + 2));
        F[i] = f < 0 ? -1 : at(F, ci_from(ci, f + 1, (int64_t)ci->pos[f] + 2));
      } else {
        F[i] = at(F, i + 1);
        O[i] = at(O, i + 1);
      }
    } else if (c == '>') {
      if (last) {
        F[i] = O[i] = -1;
      } else if (data[p + 1] == '>') {
        F[i] = (int32_t)i;
        int32_t q = at(O, ci_from(ci, i + 1, p + 2));
        O[i] = q < 0 ? -1 : at(O, ci_from(ci, q + 1, (int64_t)ci->pos[q] + 2));
      } else {
        F[i] = at(F, i + 1);
        O[i] = at(O, i + 1);
      }
    } else if (c == '(') {
      int32_t s = at(SF, i + 1);
      if (last || s < 0) {
        F[i] = O[i] = -1;
      } else {
        int64_t j = ci_from(ci, s + 1, (int64_t)ci->pos[s] + 1);
        F[i] = at(F, j);
        O[i] = at(O, j);
      }
    } else {
      F[i] = at(F, i + 1);
      O[i] = at(O, i + 1);
    }
  }
  return 0;
}

int64_t pdf_close_index_query(const pdf_close_index *ci, int64_t start) {
  int64_t lo = 0, hi = ci->n;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if ((int64_t)ci->pos[mid] < start)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= ci->n) return -1;
  int32_t q = ci->o[lo];
  if (q < 0) return -1;
  int64_t j = ci_from(ci, q + 1, (int64_t)ci->pos[q] + 2);
  if (j >= ci->n) return -1;
  int32_t r = ci->f[j];
  return r < 0 ? -1 : (int64_t)ci->pos[r];
}

// ---------------------------------------------------------------------------
// Object scanning, pass 1

int64_t pdf_parse_obj_head(const uint8_t *data, int64_t obj_kw_off, int64_t *num, int64_t *gen) {
  int64_t p = obj_kw_off - 1;
  if (p <= 0) return -1;
  while (pdf_is_ascii_ws(data[p])) {
    p--;
    if (p == 0) return -1;
  }
  if (!pdf_is_digit(data[p])) return -1;
  int64_t gen_end = p + 1;
  while (p > 0 && pdf_is_digit(data[p - 1])) p--;
  int64_t gen_start = p;
  if (gen_start == 0) return -1;
  p = gen_start - 1;
  if (!pdf_is_ascii_ws(data[p]) || p == 0) return -1;
  while (p > 0 && pdf_is_ascii_ws(data[p])) p--;
  int64_t num_start, num_end = p + 1;
  if (p == 0) {
    if (!pdf_is_digit(data[0])) return -1;
    num_start = 0;
  } else {
    if (!pdf_is_digit(data[p])) return -1;
    while (p > 0 && pdf_is_digit(data[p - 1])) p--;
    num_start = p;
    if (num_start > 0 && pdf_is_letter(data[num_start - 1])) return -1;
  }
  int64_t q = num_start;
  int64_t n = pdf_read_digits(data, num_end, &q);
  q = gen_start;
  int64_t g = pdf_read_digits(data, gen_end, &q);
  if (n <= 0) return -1;
  if (num) *num = n;
  if (gen) *gen = g;
  return num_start;
}

// First byte of stream data after the "stream" keyword at k.
static int64_t stream_data_start(const uint8_t *data, int64_t size, int64_t k) {
  int64_t q = k + 6;
  if (q >= size) return k + 6;
  while (q < size && (data[q] == ' ' || data[q] == '\t')) q++;
  if (q < size && data[q] == '\r') return (q + 1 < size && data[q + 1] == '\n') ? q + 2 : q + 1;
  if (q < size && data[q] == '\n') return q + 1;
  return k + 7;
}

// Pass 1 state: plain dictionary scans until their total work passes a
// budget, then the close index and a memo of the keyword after each close.
struct scan1_ctx {
  const uint8_t *data;
  int64_t size;
  int64_t work;
  int64_t budget;
  int indexed;  // 0 plain, 1 index built, -1 index unavailable
  pdf_close_index ci;
  pdf_map memo;  // close offset -> ("stream" offset or -1, data_off)
  const pdf_pos_list *endobj;
};

static void s1_stream(scan1_ctx *x, int64_t dict_off, int64_t *kw, int64_t *doff) {
  const uint8_t *data = x->data;
  int64_t size = x->size;
  *kw = -1;
  *doff = -1;
  if (x->indexed == 1) {
    int64_t c = pdf_close_index_query(&x->ci, dict_off);
    if (c < 0) return;
    int64_t s = pdf_map_find(&x->memo, c);
    if (s >= 0) {
      *kw = x->memo.v1[s];
      *doff = x->memo.v2[s];
      return;
    }
    int64_t p = pdf_skip_space(data, c + 2, size);
    if (pdf_kw_at(data, p, size, "stream")) {
      *kw = p;
      *doff = stream_data_start(data, size, p);
    }
    pdf_map_put(&x->memo, c, *kw, *doff);
    return;
  }
  int64_t c = pdf_find_dict_close(data, size, dict_off, size);
  x->work += (c < 0 ? size : c) - dict_off;
  if (c >= 0) {
    int64_t p = pdf_skip_space(data, c + 2, size);
    x->work += p - c;
    if (pdf_kw_at(data, p, size, "stream")) {
      *kw = p;
      *doff = stream_data_start(data, size, p);
      x->work += *doff - p;
    }
  }
  if (x->indexed == 0 && x->work > x->budget)
    x->indexed = pdf_close_index_build(&x->ci, data, size) == 0 ? 1 : -1;
}

// One "obj" candidate at i: its entry, when the header and the body hold.
static void scan1_candidate(scan1_ctx *x, int64_t i, pdf_objvec *v) {
  const uint8_t *data = x->data;
  int64_t size = x->size;
  int64_t num, gen;
  int64_t hdr = pdf_parse_obj_head(data, i, &num, &gen);
  if (hdr < 0) return;
  pdfcore_obj o = pdf_obj_blank();
  o.num = num;
  o.gen = gen;
  o.hdr_off = hdr;
  int64_t p = pdf_skip_ws(data, i + 3, size);
  int64_t from = i + 3;
  if (p < size && data[p] == '<') {
    o.dict_off = p;
    int64_t kw, doff;
    s1_stream(x, p, &kw, &doff);
    if (kw >= 0) {
      o.stream_kw_off = kw;
      o.has_stream = 1;
      o.data_off = doff;
      pdf_objvec_push(v, &o);
      return;
    }
    from = p;
  }
  int64_t e = pdf_kw_list_find(x->endobj, data, size, from, "endobj");
  if (e < 0) return;
  o.endobj_off = e;
  o.end_off = e + 6;
  pdf_objvec_push(v, &o);
}

void pdf_scan_pass1(const pdf_scan_ctx *sc, pdf_objvec *v) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  if (size <= 3) return;
  scan1_ctx x;
  memset(&x, 0, sizeof x);
  x.data = data;
  x.size = size;
  x.budget = size > (INT64_MAX - k_scan_budget_extra) / k_scan_budget_factor
                 ? INT64_MAX
                 : size * k_scan_budget_factor + k_scan_budget_extra;
  x.endobj = &ix->word[k_pdf_word_endobj];
  const pdf_pos_list *objs = &ix->word[k_pdf_word_obj];
  if (objs->ok) {
    // Candidates stop 3 bytes before the end, as the plain search does.
    for (int64_t j = 0; j < objs->n && objs->pos[j] < size - 3; j++) {
      scan1_candidate(&x, objs->pos[j], v);
      pdf_scan_drop_every(sc, j);
    }
  } else {
    for (int64_t i = 0; i < size - 3; i++) {
      const void *hit = memchr(data + i, 'o', (size_t)(size - 3 - i));
      if (!hit) break;
      i = (const uint8_t *)hit - data;
      if (pdf_kw_at(data, i, size, "obj")) scan1_candidate(&x, i, v);
    }
  }
  pdf_close_index_free(&x.ci);
  pdf_map_free(&x.memo);
}

// ---------------------------------------------------------------------------
// Object scanning, pass 2

void pdf_parse_length(const uint8_t *data, int64_t len, int64_t start, int64_t end, int64_t *direct,
                      int64_t *ref_num) {
  *direct = -1;
  *ref_num = -1;
  for (int64_t b = pdf_find_name(data, len, start, end, "Length"); b >= 0;
       b = pdf_find_name(data, len, b + 1, end, "Length")) {
    int64_t p = b + 8;
    if (p >= end) return;
    p = pdf_skip_ws(data, p, end);
    if (p >= end) return;
    uint8_t c = data[p];
    if (c == '[') {
      int64_t q = p + 1, last = -1;
      while (q < end && data[q] != ']') {
        int64_t before = q;
        int64_t val = pdf_parse_int_at(data, end, &q);
        if (q == before)
          q++;
        else if (val >= 0)
          last = val;
      }
      if (last >= 0) {
        *direct = last;
        return;
      }
    } else if (pdf_is_digit(c) || c == '-') {
      int64_t q = p;
      int64_t val = pdf_parse_int_at(data, len, &q);
      if (val < 0) continue;
      q = pdf_skip_ws(data, q, end);
      if (q < end && pdf_is_digit(data[q])) {
        pdf_parse_int_at(data, end, &q);
        q = pdf_skip_ws(data, q, end);
        if (q < end && data[q] == 'R' && !(q + 1 < end && pdf_is_word(data[q + 1]))) {
          *ref_num = val;
          return;
        }
      }
      *direct = val;
      return;
    }
  }
}

// 1 when the bytes from e, after ASCII whitespace, start "endstream" with its
// last byte inside the data.
static bool endstream_follows(const pdf_endstream_runs *r, const uint8_t *data, int64_t size,
                              int64_t e) {
  if (!r->ok) {
    int64_t q = e;
    while (q < size && pdf_is_ascii_ws(data[q])) q++;
    return q + 8 < size && memcmp(data + q, "endstream", 9) == 0;
  }
  int64_t i = pdf_list_lower(&r->at, e);
  if (i >= r->at.n) return false;
  return r->ws_start.pos[i] <= e && r->at.pos[i] + 8 < size;
}

// Ranges [start, end) ordered by start.
static int rng_cmp(const void *a, const void *b) {
  int64_t x = ((const int64_t *)a)[0], y = ((const int64_t *)b)[0];
  return x < y ? -1 : (x > y ? 1 : 0);
}

void pdf_scan_pass2(const pdf_scan_ctx *sc, pdf_objvec *v) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  const pdf_pos_list *endstream = &ix->word[k_pdf_word_endstream],
                     *endobj = &ix->word[k_pdf_word_endobj];
  const pdf_pos_list *lengths = &ix->name[k_pdf_name_length];
  const pdf_endstream_runs *runs = &ix->runs;
  pdf_map ref_memo;  // referenced object number -> its integer value
  memset(&ref_memo, 0, sizeof ref_memo);

  // Extents.
  for (int32_t i = 0; i < v->count; i++) {
    pdfcore_obj *o = &v->items[i];
    if (!o->has_stream) continue;
    pdf_scan_drop_every(sc, i);
    int64_t L = -1, ref = -1;
    int64_t first =
        pdf_name_list_find(lengths, data, size, o->dict_off, o->stream_kw_off, "Length");
    if (first >= 0) pdf_parse_length(data, size, first, o->stream_kw_off, &L, &ref);
    if (L < 0 && ref >= 0) {
      int64_t s = pdf_map_find(&ref_memo, ref);
      if (s >= 0) {
        L = ref_memo.v1[s];
      } else {
        const pdfcore_obj *r = pdf_obj_find(v, ref);
        if (r && !r->has_stream) L = pdf_obj_int(data, size, r->hdr_off);
        pdf_map_put(&ref_memo, ref, L, 0);
      }
      o = &v->items[i];
    }
    int64_t end = -1;
    if (L >= 0 && L < size - o->data_off) {
      int64_t e = o->data_off + L;
      if (endstream_follows(runs, data, size, e)) end = e;
    }
    if (end < 0) {
      // No usable length, or a wrong one: the "endstream" search.
      int64_t s = pdf_kw_list_find(endstream, data, size, o->data_off + 1, "endstream");
      if (s < 0) {
        end = size;
      } else {
        end = s;
        if (data[end - 1] == '\n') {
          end--;
          if (end - 1 >= o->data_off && data[end - 1] == '\r') end--;
        } else if (data[end - 1] == '\r') {
          end--;
        }
      }
    }
    if (end < o->data_off) end = o->data_off;
    o->data_end = end;
    o->data_len = end - o->data_off;
    o->endobj_off = pdf_kw_list_find(endobj, data, size, end + 1, "endobj");
    o->end_off = o->endobj_off >= 0 ? o->endobj_off + 6 : -1;
  }
  pdf_map_free(&ref_memo);

  // Ranges, sorted by start, with running maxima of their ends.
  int64_t nr = 0;
  int64_t *rng = (int64_t *)malloc(((size_t)v->count + 1) * 2 * sizeof(int64_t));
  int64_t *maxend = (int64_t *)malloc(((size_t)v->count + 1) * sizeof(int64_t));
  bool sorted = rng && maxend;
  if (sorted) {
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->has_stream && o->data_off >= 0 && o->data_off < o->data_end) {
        rng[2 * nr] = o->data_off;
        rng[2 * nr + 1] = o->data_end;
        nr++;
      }
    }
    if (nr > 0) {
      qsort(rng, (size_t)nr, 2 * sizeof(int64_t), rng_cmp);
      maxend[0] = rng[1];
      for (int64_t k = 1; k < nr; k++)
        maxend[k] = rng[2 * k + 1] > maxend[k - 1] ? rng[2 * k + 1] : maxend[k - 1];
    }
  }

  // Removal: the last entry moves into the freed slot.
  int32_t i = 0;
  while (i < v->count) {
    const pdfcore_obj *o = &v->items[i];
    bool drop = o->has_stream && o->endobj_off < 0;
    if (!drop && sorted) {
      int64_t lo = 0, hi = nr;  // first range starting after hdr_off
      while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (rng[2 * mid] <= o->hdr_off)
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo > 0 && o->hdr_off < maxend[lo - 1]) drop = true;
    } else if (!drop) {
      for (int32_t j = 0; j < v->count && !drop; j++) {
        const pdfcore_obj *s = &v->items[j];
        if (s->has_stream && s->data_off >= 0 && s->data_off <= o->hdr_off &&
            o->hdr_off < s->data_end)
          drop = true;
      }
    }
    if (drop) {
      v->items[i] = v->items[v->count - 1];
      v->count--;
    } else {
      i++;
    }
  }
  free(rng);
  free(maxend);
  pdf_objvec_reindex(v);
}
