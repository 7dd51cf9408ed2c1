// function_load: function objects read into fn_function records.
//
// Algorithm: the /FunctionType picks the reader; every array is read at the
// dictionary's own level (a reference followed), checked for its count, and
// handed to the matching fn_init_* call, which checks the values. Type 0
// and type 4 read their stream through the image filter chain (a DCT stage
// fails); the decoded sample bytes stay with the loaded record, which type 0
// borrows. Type 3 reads its /Functions one by one, recursively, with the
// stitching depth and the total of records bounded while loading, so a
// hostile tree fails before it costs memory. fn_check runs once at the end.
//
// Format corners relied on: /Range is optional for types 2 and 3; /Encode
// and /Decode of type 0 default to [0 Size-1] and the Range; type 2's /C0
// and /C1 default to [0] and [1], and the output count is the length of
// whichever is given; /N is the exponent of type 2.
#include "extract/function_load.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdf/filters.h"

namespace {

// Per-load state: the records made so far.
struct load_ctx {
  const pdfcore_doc *doc;
  fnl_loaded *l;
  int nodes;
  pdf_error *err;
};

int fail(load_ctx &c, const char *msg) {
  pdf_error_set(c.err, pdf_err_malformed, "%s", msg);
  return -1;
}

// The numbers of key /name of dictionary d: count, 0 when the key is missing,
// -1 when it is no array of at most max numbers.
int key_numbers(load_ctx &c, const pdf_text &d, const char *name, float *out, int max) {
  int64_t v = pdf_dict_get(d, name);
  if (v < 0) return 0;
  int n = pdf_read_numbers(c.doc, {d.p, v, d.end}, out, max);
  return n == 0 ? -1 : n;
}

// A number of key /name: false when missing or not a number (a reference
// followed).
bool key_number(load_ctx &c, const pdf_text &d, const char *name, double *out) {
  int64_t v = pdf_dict_get(d, name);
  pdf_text t;
  if (v < 0 || !pdf_resolve(c.doc, {d.p, v, d.end}, &t)) return false;
  int64_t q = t.pos;
  return pdf_read_number(t.p, t.end, &q, out);
}

// The decoded bytes of stream object o, kept in the loaded record.
uint8_t *stream_data(load_ctx &c, const pdfcore_obj *o, const pdf_text &d, uint64_t *len) {
  const uint8_t *src;
  uint64_t slen;
  if (c.l->nbuf >= k_fnl_max_buffers || !pdf_stream_bytes(c.doc->data, c.doc->size, o, &src, &slen))
    return nullptr;
  pdf_filters fc = pdf_filters_of(c.doc, d);
  bool dct = false;
  // Grown as far as the largest program or sample table needs.
  uint8_t *b = pdf_filters_run(fc, src, slen, {-1, -1, 8, 0, k_fnl_stream_max, 0}, len, &dct);
  if (b && dct) {
    free(b);
    return nullptr;
  }
  if (b) c.l->buf[c.l->nbuf++] = b;
  return b;
}

int load_rec(load_ctx &c, pdf_text t, fn_function *f, int depth);

int load_stitching(load_ctx &c, const pdf_text &d, fn_function *f, int depth) {
  float domain[2], range[2 * fn_max_io];
  if (key_numbers(c, d, "Domain", domain, 2) != 2)
    return fail(c, "stitching function without a Domain");
  int64_t v = pdf_dict_get(d, "Functions");
  pdf_text a;
  if (v < 0 || !pdf_resolve(c.doc, {d.p, v, d.end}, &a) || a.p[a.pos] != '[')
    return fail(c, "stitching function without its Functions");
  // Count the pieces first: the arrays are sized by them.
  int k = 0;
  for (int64_t q = a.pos + 1;;) {
    q = pdf_skip_ws(a.p, q, a.end);
    if (q >= a.end) return fail(c, "unclosed Functions array");
    if (a.p[q] == ']') break;
    q = pdf_value_end(a, q);
    if (q < 0 || ++k > fn_max_pieces) return fail(c, "bad Functions array");
  }
  if (k < 1) return fail(c, "stitching function of no pieces");
  float *bounds = (float *)malloc(sizeof(float) * (size_t)k);
  float *encode = (float *)malloc(sizeof(float) * 2 * (size_t)k);
  if (!bounds || !encode) {
    free(bounds);
    free(encode);
    return fail(c, "out of memory");
  }
  int nb = key_numbers(c, d, "Bounds", bounds, k);
  int ne = key_numbers(c, d, "Encode", encode, 2 * k);
  int r = -1;
  if ((k > 1 && nb != k - 1) || (k == 1 && nb > 0) || ne != 2 * k) {
    fail(c, "stitching function with wrong Bounds or Encode");
  } else {
    r = fn_init_stitching(f, k, domain, k > 1 ? bounds : nullptr, encode, c.err);
  }
  free(bounds);
  free(encode);
  if (r < 0) return -1;
  int64_t q = a.pos + 1;
  for (int i = 0; i < k; i++) {
    q = pdf_skip_ws(a.p, q, a.end);
    if (load_rec(c, {a.p, q, a.end}, &f->pieces[i], depth + 1) < 0) return -1;
    q = pdf_value_end(a, q);
  }
  f->n = f->pieces[0].n;
  int nr = key_numbers(c, d, "Range", range, 2 * fn_max_io);
  if (nr < 0 || nr % 2) return fail(c, "stitching function with a bad Range");
  if (nr > 0) {
    if (nr != 2 * f->n) return fail(c, "stitching function whose Range does not fit its pieces");
    memcpy(f->range, range, sizeof(float) * (size_t)nr);
    f->has_range = 1;
  }
  return 0;
}

int load_rec(load_ctx &c, pdf_text t, fn_function *f, int depth) {
  fn_init(f);
  if (depth > fn_max_depth + 1 || ++c.nodes > fn_max_nodes)
    return fail(c, "function tree too deep or too large");
  // A reference to a stream gives its dictionary and its data.
  t.pos = pdf_skip_ws(t.p, t.pos, t.end);
  const pdfcore_obj *o = nullptr;
  int64_t q = t.pos;
  int64_t num = pdf_read_ref(t, &q);
  pdf_text d;
  if (num >= 0) {
    o = pdf_obj_find(&c.doc->objs, num);
    if (!o) return fail(c, "function reference leads nowhere");
    if (o->has_stream == 1) {
      if (!pdf_obj_text(c.doc->data, c.doc->size, o, pdf_until_dict, &d))
        return fail(c, "function stream without a dictionary");
    } else {
      o = nullptr;
      if (!pdf_resolve(c.doc, t, &d)) return fail(c, "function reference leads nowhere");
    }
  } else {
    d = t;
  }
  int64_t type = pdf_dict_get_int(d, "FunctionType", -1);
  float domain[2 * fn_max_io], range[2 * fn_max_io];
  int nd = key_numbers(c, d, "Domain", domain, 2 * fn_max_io);
  int nr = key_numbers(c, d, "Range", range, 2 * fn_max_io);
  if (nd < 0 || nd % 2 || nr < 0 || nr % 2) return fail(c, "function with a bad Domain or Range");
  if (type == fn_type_exponential) {
    float c0[fn_max_io], c1[fn_max_io];
    double e;
    int n0 = key_numbers(c, d, "C0", c0, fn_max_io);
    int n1 = key_numbers(c, d, "C1", c1, fn_max_io);
    if (nd != 2 || n0 < 0 || n1 < 0 || (n0 && n1 && n0 != n1) || !key_number(c, d, "N", &e))
      return fail(c, "exponential function with bad keys");
    int n = n0 ? n0 : n1 ? n1 : 1;
    if (nr && nr != 2 * n) return fail(c, "exponential function whose Range does not fit");
    return fn_init_exponential(f, n, domain, n0 ? c0 : nullptr, n1 ? c1 : nullptr, (float)e,
                               nr ? range : nullptr, c.err);
  }
  if (type == fn_type_stitching) return load_stitching(c, d, f, depth);
  if (type != fn_type_sampled && type != fn_type_postscript)
    return fail(c, "unknown function type");
  if (!o) return fail(c, "sampled or PostScript function that is no stream");
  if (nd == 0 || nr == 0) return fail(c, "function without a Domain or Range");
  uint64_t len = 0;
  uint8_t *data = stream_data(c, o, d, &len);
  if (!data) return fail(c, "function stream that does not decode");
  if (type == fn_type_postscript)
    return fn_init_postscript(f, nd / 2, nr / 2, domain, range, (const char *)data, (size_t)len,
                              c.err);
  float size_f[fn_max_io], encode[2 * fn_max_io], decode[2 * fn_max_io];
  int size[fn_max_io];
  int ns = key_numbers(c, d, "Size", size_f, fn_max_io);
  int ne = key_numbers(c, d, "Encode", encode, 2 * fn_max_io);
  int nde = key_numbers(c, d, "Decode", decode, 2 * fn_max_io);
  int64_t bits = pdf_dict_get_int(d, "BitsPerSample", -1);
  if (ns != nd / 2 || (ne && ne != nd) || (nde && nde != nr) || bits < 1 || bits > 32)
    return fail(c, "sampled function with bad keys");
  for (int i = 0; i < ns; i++) {
    if (!(size_f[i] >= 1 && size_f[i] <= (float)fn_max_samples))
      return fail(c, "sampled function with a bad Size");
    size[i] = (int)size_f[i];
  }
  if (fn_init_sampled(f, nd / 2, nr / 2, domain, range, size, (int)bits, ne ? encode : nullptr,
                      nde ? decode : nullptr, data, len, c.err) < 0)
    return -1;
  if (pdf_dict_get_int(d, "Order", 1) == 3) f->order = 3;
  return 0;
}

}  // namespace

int fnl_load(const pdfcore_doc *doc, pdf_text t, fnl_loaded *out, pdf_error *err) {
  memset(out, 0, sizeof *out);
  fn_init(&out->fn);
  load_ctx c = {doc, out, 0, err};
  if (load_rec(c, t, &out->fn, 0) < 0 || fn_check(&out->fn, err) < 0) {
    fnl_free(out);
    return -1;
  }
  return 0;
}

void fnl_free(fnl_loaded *l) {
  if (!l) return;
  fn_free(&l->fn);
  for (int i = 0; i < l->nbuf; i++) free(l->buf[i]);
  l->nbuf = 0;
}
