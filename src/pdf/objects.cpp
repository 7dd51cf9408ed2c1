// objects: the object table and the readers of an entry's text.
//
// The table is an array of plain records; a hash index from object number
// to the first entry with it is kept once the table has 32 entries (smaller
// tables are scanned). The index remembers the array address and count it
// describes, so a table edited behind its back is looked up by scan rather
// than wrongly.
//
// An entry's text is either the member text of an object-stream member or
// a range of the file from the dictionary's '<': to the "stream" keyword
// (the dictionary's end) or to "endobj" (the whole body). Keys are found by
// name anywhere in that text, the first occurrence winning.
#include "pdf/objects.h"

#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "pdf/map.h"

static constexpr int32_t k_objvec_first = 128;  // first table capacity
static constexpr int32_t k_index_min = 32;      // smaller tables are scanned
static constexpr uint64_t k_index_first = 64;   // index slots at least

struct pdf_objvec_index {
  pdf_map map;               // object number -> first index
  const pdfcore_obj *items;  // the table state it describes
  int32_t count;
};

static inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

pdfcore_obj pdf_obj_blank(void) {
  pdfcore_obj o;
  memset(&o, 0, sizeof o);
  o.hdr_off = o.dict_off = o.stream_kw_off = o.data_off = o.data_end = -1;
  o.endobj_off = o.end_off = o.data_len = -1;
  o.objstm_text = nullptr;
  return o;
}

static void index_drop(pdf_objvec *v) {
  if (!v->index) return;
  pdf_map_free(&v->index->map);
  free(v->index);
  v->index = nullptr;
}

void pdf_objvec_reindex(pdf_objvec *v) {
  index_drop(v);
  if (v->count < k_index_min) return;
  pdf_objvec_index *ix = (pdf_objvec_index *)calloc(1, sizeof *ix);
  if (!ix) return;
  uint64_t cap = k_index_first;
  while (cap < (uint64_t)v->count * 2) cap *= 2;
  if (pdf_map_alloc(&ix->map, cap) != 0) {
    free(ix);
    return;
  }
  for (int32_t i = 0; i < v->count; i++) pdf_map_insert(&ix->map, v->items[i].num, i, 0);
  ix->items = v->items;
  ix->count = v->count;
  v->index = ix;
}

void pdf_objvec_free(pdf_objvec *v) {
  index_drop(v);
  free(v->items);
  v->items = nullptr;
  v->count = 0;
  v->capacity = 0;
}

void pdf_objvec_push(pdf_objvec *v, const pdfcore_obj *o) {
  bool fresh = v->index && v->index->items == v->items && v->index->count == v->count;
  if (!codec_grow_array(&v->items, &v->capacity, (size_t)v->count + 1, k_objvec_first)) return;
  v->items[v->count++] = *o;
  if (fresh) {
    if (pdf_map_put(&v->index->map, o->num, v->count - 1, 0) == 0) {
      v->index->items = v->items;
      v->index->count = v->count;
    } else {
      index_drop(v);
    }
  } else if (v->count >= k_index_min) {
    pdf_objvec_reindex(v);
  }
}

pdfcore_obj *pdf_obj_find(const pdf_objvec *v, int64_t num) {
  if (num <= 0) return nullptr;  // no entry has such a number
  const pdf_objvec_index *ix = v->index;
  if (ix && ix->items == v->items && ix->count == v->count) {
    int64_t s = pdf_map_find(&ix->map, num);
    return s < 0 ? nullptr : &v->items[ix->map.v1[s]];
  }
  for (int32_t i = 0; i < v->count; i++)
    if (v->items[i].num == num) return &v->items[i];
  return nullptr;
}

int64_t pdf_dict_end(const pdfcore_obj *o, int64_t size) {
  int64_t e = o->stream_kw_off > 0 ? o->stream_kw_off : (o->endobj_off > 0 ? o->endobj_off : size);
  return e > size ? size : e;
}

bool pdf_obj_text(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdf_text_until until,
                  pdf_text *t) {
  if (!o) return false;
  if (o->in_objstm) {
    if (!o->objstm_text || o->objstm_len <= 0) return false;
    *t = {o->objstm_text, 0, o->objstm_len};
    return true;
  }
  if (o->dict_off < 0 || o->dict_off >= size) return false;
  int64_t end;
  if (until == pdf_until_dict)
    end = pdf_dict_end(o, size);
  else
    end = o->endobj_off > 0 ? min64(o->endobj_off, size) : size;
  *t = {data, o->dict_off, end};
  return true;
}

bool pdf_obj_value(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdf_text *t) {
  if (!o) return false;
  if (o->in_objstm || o->dict_off >= 0) {
    if (!pdf_obj_text(data, size, o, pdf_until_dict, t)) return false;
    t->pos = pdf_skip_ws(t->p, t->pos, t->end);
    return t->pos < t->end;
  }
  if (o->hdr_off < 0 || o->hdr_off >= size) return false;
  int64_t end = pdf_dict_end(o, size);
  int64_t k = pdf_find_kw(data, end, o->hdr_off, "obj");
  if (k < 0) return false;
  *t = {data, pdf_skip_ws(data, k + 3, end), end};
  return t->pos < t->end;
}

int64_t pdf_obj_int(const uint8_t *data, int64_t size, int64_t hdr) {
  int64_t p = hdr;
  if (pdf_parse_int_at(data, size, &p) < 0) return -1;
  p = pdf_skip_ws(data, p, size);
  if (p < size && pdf_is_digit(data[p])) pdf_parse_int_at(data, size, &p);
  p = pdf_skip_ws(data, p, size);
  if (pdf_kw_at(data, p, size, "obj")) p = pdf_skip_ws(data, p + 3, size);
  return pdf_parse_int_at(data, size, &p);
}
