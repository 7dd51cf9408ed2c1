// objstm: object streams unpacked into the table, and the settling of the
// duplicates that scanning and unpacking leave.
//
// Algorithm: every scanned stream whose dictionary names /ObjStm is decoded
// (when it names /FlateDecode; otherwise its bytes are taken as they are)
// into a buffer that the document's arena keeps, and each member becomes a
// table entry pointing into that buffer. Then one entry per number is kept:
// a scanned object beats an object-stream copy, the later copy beats the
// earlier, numbers above 0x7FFFFF are dropped, and the object streams
// themselves leave the table.
//
// Format corners relied on: the decoded data start with /N pairs
// "num offset", offsets counted from /First; a member runs to the next
// member's offset (the last to the data's end), cut at the data's end;
// white space and comments may stand before a member's value.
#include "pdf/objstm.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "codec/inflate.h"
#include "pdf/lexer.h"
#include "pdf/dict.h"
#include "pdf/filters.h"
#include "pdf/stream.h"

static constexpr int32_t k_arena_first = 4;                   // first arena slots
static constexpr uint64_t k_objstm_max_raw = 0x10000000;      // raw object-stream bytes
static constexpr uint64_t k_objstm_retry_limit = 0x0FFFFFFF;  // sizing: x 4 while <=
static constexpr int64_t k_objstm_max_n = 100000;
static constexpr int64_t k_objstm_max_member = 1048576;
// Decoded object streams of one document hold at most max(256 MiB, 8 x the
// file size) together: a few MB of file can declare many streams that each
// inflate to hundreds of MB. Streams beyond the budget are not unpacked, as
// if damaged.
static constexpr uint64_t k_objstm_budget_min = 256ull << 20;
static constexpr uint64_t k_objstm_budget_factor = 8;

// ---------------------------------------------------------------------------
// Arena

bool pdf_arena_adopt(pdf_arena *a, uint8_t *p) {
  if (!codec_grow_array(&a->blocks, &a->capacity, (size_t)a->count + 1, k_arena_first)) {
    free(p);
    return false;
  }
  a->blocks[a->count++] = p;
  return true;
}

uint8_t *pdf_arena_alloc(pdf_arena *a, uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
  uint8_t *p = (uint8_t *)malloc(n ? (size_t)n : 1);
  if (!p) return nullptr;
  return pdf_arena_adopt(a, p) ? p : nullptr;
}

void pdf_arena_free(pdf_arena *a) {
  for (int32_t i = 0; i < a->count; i++) free(a->blocks[i]);
  free(a->blocks);
  a->blocks = nullptr;
  a->count = 0;
  a->capacity = 0;
}

// ---------------------------------------------------------------------------
// Object streams

int pdf_objstm_extract(const uint8_t *data, int64_t size, const pdfcore_obj *os, pdf_objvec *v,
                       pdf_arena *a) {
  // Everything is read before the first append moves the table.
  pdf_text dict = {data, os->dict_off, pdf_dict_end(os, size)};
  uint64_t raw = (uint64_t)(os->data_end - os->data_off);
  if (os->data_off < 0 || raw > k_objstm_max_raw) return 0;
  const uint8_t *src = data + os->data_off;
  uint8_t *dec;
  uint64_t dec_len = 0;
  uint64_t room = a->budget ? (a->used < a->budget ? a->budget - a->used : 0) : UINT64_MAX;
  if (room <= 1) return 0;  // the budget is spent
  const pdf_filters fc = pdf_filters_of(nullptr, dict);
  if (fc.bad) return 0;     // not decodable: as if damaged
  uint64_t cmax = raw + 1;  // stored bytes: a copy
  if (fc.count > 0 || fc.predictor > 1) {
    // The limit is the largest capacity that growing retries from
    // 8 x raw + 64 (x 4 each) would reach; one beyond the inflater's limit
    // would be refused too.
    cmax = 8 * raw + 64;
    while (cmax <= k_objstm_retry_limit) cmax *= 4;
    if (cmax > k_inflate_max_cap) return 0;
    if (cmax > room) cmax = room;
  } else if (cmax > room) {
    return 0;
  }
  dec = pdf_filters_decode(fc, src, raw, 0, cmax, &dec_len);
  if (!dec || !pdf_arena_adopt(a, dec)) return 0;
  a->used += dec_len + 1;
  int64_t n = pdf_dict_get_int(dict, "N", -1);
  int64_t first = pdf_dict_get_int(dict, "First", -1);
  if (first < 0) return 0;
  if (n < 1 || n > k_objstm_max_n) return 0;
  if ((int64_t)dec_len < first) return 0;
  int64_t *nums = (int64_t *)malloc((size_t)n * sizeof(int64_t));
  int64_t *offs = (int64_t *)malloc((size_t)n * sizeof(int64_t));
  if (!nums || !offs) {
    free(nums);
    free(offs);
    return 0;
  }
  int64_t pos = 0, dl = (int64_t)dec_len;
  for (int64_t j = 0; j < n; j++) {
    nums[j] = pdf_read_int_adv(dec, dl, &pos);
    offs[j] = pdf_read_int_adv(dec, dl, &pos);
    if (nums[j] < 0 || offs[j] < 0) {
      free(nums);
      free(offs);
      return 0;
    }
  }
  int added = 0;
  for (int64_t j = 0; j < n; j++) {
    if (offs[j] > dl - first) continue;  // starts past the decoded data
    int64_t start = first + offs[j];
    int64_t mlen = j + 1 < n ? offs[j + 1] - offs[j] : dl - start;
    if (nums[j] <= 0 || mlen < 1 || mlen > k_objstm_max_member) continue;
    if (mlen > dl - start) mlen = dl - start;  // cut at the end of the data
    // The member's text starts at its value: white space and comments
    // before it (some producers write "% 12 0 obj" lines there) are no part
    // of it, and every reader of an object expects the value first.
    const int64_t value = pdf_skip_space(dec, start, start + mlen);
    mlen -= value - start;
    start = value;
    if (mlen < 1) continue;
    pdfcore_obj m = pdf_obj_blank();
    m.num = nums[j];
    m.gen = 0;
    m.in_objstm = 1;
    m.objstm_text = dec + start;
    m.objstm_len = mlen;
    int32_t before = v->count;
    pdf_objvec_push(v, &m);
    if (v->count > before) added = 1;
  }
  free(nums);
  free(offs);
  return added;
}

static bool is_objstm_entry(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                            const pdf_pos_list *names) {
  if (o->in_objstm || !o->has_stream || o->dict_off < 0) return false;
  int64_t end = pdf_dict_end(o, size);
  return pdf_name_list_find(names, data, size, o->dict_off, end, "ObjStm") >= 0;
}

void pdf_objstm_unpack_all(const pdf_scan_ctx *sc, pdf_objvec *v, pdf_arena *a) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  uint64_t scaled = (uint64_t)size * k_objstm_budget_factor;
  a->budget = scaled > k_objstm_budget_min ? scaled : k_objstm_budget_min;
  for (int32_t i = 0; i < v->count; i++) {
    pdfcore_obj os = v->items[i];
    if (is_objstm_entry(data, size, &os, &ix->name[k_pdf_name_objstm]))
      pdf_objstm_extract(data, size, &os, v, a);
    pdf_scan_drop_every(sc, i);
  }
}

// ---------------------------------------------------------------------------
// De-duplication

static bool o_after(const pdf_objvec *v, int32_t i, int32_t j) {
  return v->items[i].hdr_off >= v->items[j].hdr_off;
}

void pdf_dedup(const pdf_scan_ctx *sc, pdf_objvec *v, int64_t *max_num) {
  const uint8_t *data = sc->data;
  int64_t size = sc->size;
  const pdf_key_index *ix = &sc->keys;
  const pdf_pos_list *names = &ix->name[k_pdf_name_objstm];
  int64_t M = 0;
  for (int32_t i = 0; i < v->count; i++) {
    int64_t n = v->items[i].num;
    if (n <= k_pdf_max_obj_num && n > M) M = n;
  }
  // Per entry: 0 member, 1 scanned object, 2 the object stream itself.
  uint8_t *kind = (uint8_t *)malloc((size_t)v->count + 1);
  int32_t *direct = (int32_t *)malloc((size_t)(M + 1) * sizeof(int32_t));
  int32_t *member = (int32_t *)malloc((size_t)(M + 1) * sizeof(int32_t));
  pdf_objvec out;
  memset(&out, 0, sizeof out);
  if (kind) {
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      kind[i] = o->in_objstm ? 0 : (is_objstm_entry(data, size, o, names) ? 2 : 1);
      pdf_scan_drop_every(sc, i);
    }
  }
  if (kind && direct && member) {
    for (int64_t n = 0; n <= M; n++) direct[n] = member[n] = -1;
    for (int32_t i = 0; i < v->count; i++) {
      int64_t n = v->items[i].num;
      if (n < 0 || n > M) continue;
      // Of scanned copies the one furthest into the file is the newest
      // revision: the table is in file order until pass 2's removals move
      // entries, so the order alone would keep an older one there.
      if (kind[i] == 0)
        member[n] = i;
      else if (kind[i] == 1 && (direct[n] < 0 || o_after(v, i, direct[n])))
        direct[n] = i;
    }
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->num < 0 || o->num > k_pdf_max_obj_num) continue;
      bool keep = kind[i] == 1 ? direct[o->num] == i
                               : kind[i] == 0 && direct[o->num] == -1 && member[o->num] == i;
      if (keep) pdf_objvec_push(&out, o);
    }
  } else {
    // Without the maps: scanned duplicates all stay; a member stays unless
    // a scanned copy exists.
    pdf_objvec_reindex(v);
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->num < 0 || o->num > k_pdf_max_obj_num) continue;
      bool os = kind ? kind[i] == 2 : is_objstm_entry(data, size, o, names);
      if (o->in_objstm) {
        bool scanned = false;
        for (int32_t j = 0; j < v->count && !scanned; j++)
          scanned = !v->items[j].in_objstm && v->items[j].num == o->num;
        if (!scanned) pdf_objvec_push(&out, o);
      } else if (!os) {
        pdf_objvec_push(&out, o);
      }
    }
  }
  free(kind);
  free(direct);
  free(member);
  pdf_objvec_free(v);
  *v = out;
  int64_t mx = 0;
  for (int32_t i = 0; i < v->count; i++)
    if (v->items[i].num > mx) mx = v->items[i].num;
  *max_num = mx;
}
