// decrypt: finding, reading and applying a document's encryption.
//
// Algorithm: the /Encrypt dictionary is the cross-reference data's newest
// /Encrypt entry; when the table is damaged (no usable startxref), the last
// /Encrypt entry anywhere in the file that names a dictionary, else the last
// object that is a standard security-handler dictionary. Its values go to
// the security handler, which checks them and turns the password into the
// file key. Streams are then decrypted in place in the file buffer, once, so
// every later reader (object streams, images, content, colour spaces) sees
// plaintext; strings are few and are decrypted where they are read.
//
// Format corners relied on: the /Encrypt dictionary itself, cross-reference
// streams and object-stream members are not encrypted (the members are
// covered by their stream); /StmF and /StrF name a crypt filter of /CF or
// the predefined /Identity, and are /Identity when absent; under /V 4 the
// crypt filter's /Length (bits, or bytes when 5 to 16) is the RC4 key's
// length where it has one, the dictionary's elsewhere; /CF, a crypt
// filter and its /CFM may be indirect objects; a /CFM absent from a crypt
// filter is /None; a file whose streams and strings are both /Identity or
// /None (only its embedded files are encrypted) needs no key and opens
// without authentication; /EncryptMetadata false leaves /Type
// /Metadata streams in clear; the key names of the dictionary are read at
// its top level only (/CF's filters carry a /Length of their own).
#include "pdf/decrypt.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/threads.h"
#include "codec/wipe.h"

#include "pdf/error.h"
#include "pdf/dict.h"
#include "pdf/document.h"

static constexpr uint64_t k_crypt_value_cap = 256;      // bytes kept of /O /U /OE /UE /Perms /ID
static constexpr uint64_t k_crypt_name_cap = 64;        // bytes kept of the /Filter name
static constexpr int64_t k_crypt_id_window = 65536;     // a trailer's /ID is looked for this far
static constexpr int64_t k_crypt_dict_max = 65536;      // a handler dictionary found by its
                                                        //   objects is read this far
static constexpr int64_t k_crypt_scan_extra = 1 << 20;  // bytes read looking for one:
static constexpr int64_t k_crypt_scan_factor = 4;       //   4 x size + 1 MiB
static constexpr uint64_t k_crypt_parallel_min = 16 << 20;  // stream bytes per decrypting thread
static constexpr uint64_t k_crypt_max_threads = 8;          //   and at most this many
static constexpr size_t k_crypt_stack_wipe = 4096;          // stack cleared below a decryption

// ---------------------------------------------------------------------------
// Reading the dictionary

// The values' storage behind a pdf_sec_params.
struct crypt_values {
  uint8_t filter[k_crypt_name_cap];
  uint8_t o[k_crypt_value_cap], u[k_crypt_value_cap], oe[k_crypt_value_cap], ue[k_crypt_value_cap],
      perms[k_crypt_value_cap], id0[k_crypt_value_cap];
};

// The text of the dictionary whose "<<" is at at: to its ">>" (included),
// or to end when it does not close.
static pdf_text dict_text(const uint8_t *data, int64_t at, int64_t end) {
  int64_t c = pdf_find_dict_close(data, end, at, end);
  return {data, at, c < 0 ? end : c + 2};
}

// Position of the value of key /name of the dictionary t (t.pos at its
// "<<"), or -1.
static int64_t top_value(const pdf_text &t, const char *name) {
  int64_t p = pdf_dict_get(t, name);
  return p < t.end ? p : -1;
}

static int64_t top_int(const pdf_text &t, const char *name, int64_t dflt) {
  int64_t p = top_value(t, name);
  if (p < 0) return dflt;
  int64_t q = p;
  int64_t v = pdf_parse_int_at(t.p, t.end, &q);
  return q == p ? dflt : v;
}

// A key length: as top_int, INT64_MIN for digits past 64 bits (which the
// integer reader would wrap into a plausible number).
static int64_t top_bits(const pdf_text &t, const char *name) {
  int64_t p = top_value(t, name);
  if (p < 0) return 0;
  int64_t q = p;
  if (q < t.end && (t.p[q] == '-' || t.p[q] == '+')) q++;
  int64_t digits = 0;
  while (q + digits < t.end && pdf_is_digit(t.p[q + digits])) digits++;
  if (digits > 18) return INT64_MIN;
  q = p;
  const int64_t v = pdf_parse_int_at(t.p, t.end, &q);
  return q == p ? 0 : v;
}

// A string value of key /name into out (at most cap bytes); its length.
static size_t top_string(const pdf_text &t, const char *name, uint8_t *out, uint64_t cap) {
  int64_t p = top_value(t, name);
  if (p < 0) return 0;
  if (t.p[p] == '(') return (size_t)pdf_read_literal(t, p, out, cap);
  if (t.p[p] == '<' && !(p + 1 < t.end && t.p[p + 1] == '<'))
    return (size_t)pdf_read_hex_string(t, p, out, cap);
  return 0;
}

// The dictionary that key /name of d holds, inline or through references;
// its text closed at its ">>" (or at the end of its object's text).
static bool dict_entry(const pdfcore_doc *doc, const pdf_text &d, const char *name, pdf_text *out) {
  if (top_value(d, name) < 0 || !pdf_dict_entry(doc, d, name, out)) return false;
  *out = dict_text(out->p, out->pos, out->end);
  return true;
}

// The method of the crypt filter that /StmF or /StrF (key) names; *bits is
// the filter's /Length (0 when it has none).
static pdf_sec_method filter_method(const pdfcore_doc *doc, const pdf_text &enc, const char *key,
                                    int64_t *bits) {
  *bits = 0;
  int64_t p = top_value(enc, key);
  if (p < 0) return pdf_sec_identity;
  if (enc.p[p] != '/') return pdf_sec_unknown;
  if (pdf_name_is(enc, p, "Identity")) return pdf_sec_identity;
  int64_t n = pdf_name_len(enc, p + 1);
  if (n <= 0 || (uint64_t)n >= k_crypt_name_cap) return pdf_sec_unknown;
  char fname[k_crypt_name_cap];
  memcpy(fname, enc.p + p + 1, (size_t)n);
  fname[n] = 0;
  pdf_text cft, ft, m;
  if (!dict_entry(doc, enc, "CF", &cft) || !dict_entry(doc, cft, fname, &ft))
    return pdf_sec_unknown;
  *bits = top_bits(ft, "Length");
  int64_t at = top_value(ft, "CFM");
  if (at < 0) return pdf_sec_none;
  if (!pdf_resolve(doc, {ft.p, at, ft.end}, &m)) return pdf_sec_unknown;
  if (pdf_name_is(m, m.pos, "None")) return pdf_sec_none;
  if (pdf_name_is(m, m.pos, "V2")) return pdf_sec_v2;
  if (pdf_name_is(m, m.pos, "AESV2")) return pdf_sec_aesv2;
  if (pdf_name_is(m, m.pos, "AESV3")) return pdf_sec_aesv3;
  return pdf_sec_unknown;
}

// The handler's values from the /Encrypt dictionary enc and the first /ID
// string of the dictionary id (id.p null: none).
static void read_params(const pdfcore_doc *doc, const pdf_text &enc, const pdf_text &id,
                        crypt_values *s, pdf_sec_params *p) {
  memset(p, 0, sizeof *p);
  int64_t f = top_value(enc, "Filter");
  if (f >= 0 && enc.p[f] == '/') {
    int64_t n = pdf_name_len(enc, f + 1);
    if ((uint64_t)n > k_crypt_name_cap) n = (int64_t)k_crypt_name_cap;
    memcpy(s->filter, enc.p + f + 1, (size_t)n);
    p->filter = s->filter;
    p->filter_len = (size_t)n;
  }
  p->v = top_int(enc, "V", 0);
  p->r = top_int(enc, "R", 0);
  p->length = top_bits(enc, "Length");
  p->length_given = top_value(enc, "Length") >= 0;
  p->p = (int32_t)(uint32_t)(uint64_t)top_int(enc, "P", 0);
  p->encrypt_metadata = pdf_text_is(enc, top_value(enc, "EncryptMetadata"), "false") ? 0 : 1;
  p->o_len = top_string(enc, "O", s->o, k_crypt_value_cap);
  p->u_len = top_string(enc, "U", s->u, k_crypt_value_cap);
  p->oe_len = top_string(enc, "OE", s->oe, k_crypt_value_cap);
  p->ue_len = top_string(enc, "UE", s->ue, k_crypt_value_cap);
  p->perms_len = top_string(enc, "Perms", s->perms, k_crypt_value_cap);
  p->o = s->o;
  p->u = s->u;
  p->oe = s->oe;
  p->ue = s->ue;
  p->perms = s->perms;
  int64_t stm_bits, str_bits;
  p->stm_method = filter_method(doc, enc, "StmF", &stm_bits);
  p->str_method = filter_method(doc, enc, "StrF", &str_bits);
  // Under /V 4 an RC4 key is as long as its crypt filter's /Length says,
  // where it says (as MuPDF and pdf.js read it), else the dictionary's.
  const int64_t cf_bits = p->stm_method == pdf_sec_v2   ? stm_bits
                          : p->str_method == pdf_sec_v2 ? str_bits
                                                        : 0;
  if (p->v == 4 && cf_bits != 0) {
    p->length = cf_bits;
    p->length_given = 1;
  }
  p->id0 = s->id0;
  if (id.p) {
    int64_t a = top_value(id, "ID");
    if (a >= 0 && id.p[a] == '[') {
      pdf_text v = {id.p, pdf_skip_ws(id.p, a + 1, id.end), id.end};
      if (v.pos < v.end && (v.p[v.pos] == '(' || v.p[v.pos] == '<'))
        p->id0_len =
            (size_t)(v.p[v.pos] == '(' ? pdf_read_literal(v, v.pos, s->id0, k_crypt_value_cap)
                                       : pdf_read_hex_string(v, v.pos, s->id0, k_crypt_value_cap));
    }
  }
}

// ---------------------------------------------------------------------------
// Finding the dictionary

// Whether the in-file object o is a standard security-handler dictionary
// (/Filter /Standard with /O and /U); its text in *t.
static bool is_handler_dict(const pdfcore_doc *doc, const pdf_scan_ctx *sc, const pdfcore_obj *o,
                            pdf_text *t, int64_t *work) {
  if (o->in_objstm || o->has_stream || o->dict_off < 0) return false;
  if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_endobj, t)) return false;
  if (!pdf_text_is(*t, t->pos, "<<")) return false;
  // Most objects are no handler dictionary: one without the name /Standard
  // anywhere in its text (the key scan's list) is not read.
  if (pdf_name_list_find(&sc->keys.name[k_pdf_name_standard], doc->data, doc->size, t->pos, t->end,
                         "Standard") < 0)
    return false;
  const int64_t end = t->end - t->pos > k_crypt_dict_max ? t->pos + k_crypt_dict_max : t->end;
  *t = dict_text(doc->data, t->pos, end);
  *work += end - t->pos;
  return pdf_name_is(*t, top_value(*t, "Filter"), "Standard") && top_value(*t, "O") >= 0 &&
         top_value(*t, "U") >= 0;
}

// The dictionary that an /Encrypt value at p names: a direct one, or the
// object it refers to (which must be a dictionary). *num is the object's
// number, -1 for a direct one.
static bool encrypt_value(const pdfcore_doc *doc, int64_t p, int64_t end, pdf_text *t,
                          int64_t *num) {
  const uint8_t *data = doc->data;
  if (p < 0 || p >= end) return false;
  if (p + 1 < end && data[p] == '<' && data[p + 1] == '<') {
    *t = dict_text(data, p, doc->size);
    *num = -1;
    return true;
  }
  pdf_text r = {data, p, end};
  int64_t n = pdf_read_ref(r, &p);
  const pdfcore_obj *o = n > 0 ? pdf_obj_find(&doc->objs, n) : nullptr;
  if (!o || o->has_stream || !pdf_obj_text(data, doc->size, o, pdf_until_endobj, t) ||
      !pdf_text_is(*t, t->pos, "<<"))
    return false;
  *t = dict_text(data, t->pos, t->end);
  *num = n;
  return true;
}

// The dictionary of the last trailer (or, failing that, cross-reference
// stream) in the file that has an /ID; id->p null when none.
static void find_id(const pdfcore_doc *doc, const pdf_scan_ctx *sc, pdf_text *id) {
  const uint8_t *data = doc->data;
  int64_t size = doc->size;
  *id = {nullptr, 0, 0};
  const pdf_pos_list *tr = &sc->keys.word[k_pdf_word_trailer];
  for (int64_t k = tr->ok ? tr->n - 1 : -1; k >= 0; k--) {
    int64_t p = pdf_skip_ws(data, tr->pos[k] + 7, size);
    if (!pdf_text_is({data, p, size}, p, "<<")) continue;
    int64_t end = size - p > k_crypt_id_window ? p + k_crypt_id_window : size;
    pdf_text t = dict_text(data, p, end);
    if (top_value(t, "ID") >= 0) {
      *id = t;
      return;
    }
  }
  int64_t best = -1;
  for (int32_t i = 0; i < doc->objs.count; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    if (!o->has_stream || o->in_objstm || o->dict_off <= best) continue;
    pdf_text t = {data, o->dict_off, pdf_dict_end(o, size)};
    if (pdf_name_is(t, top_value(t, "Type"), "XRef") && top_value(t, "ID") >= 0) {
      best = o->dict_off;
      *id = t;
    }
  }
}

// The /Encrypt dictionary and the dictionary holding /ID; false when the
// file shows no encryption.
static bool find_encrypt(const pdfcore_doc *doc, const pdf_scan_ctx *sc, pdf_text *enc,
                         int64_t *num, pdf_text *id, bool *missing) {
  const uint8_t *data = doc->data;
  int64_t size = doc->size;
  const pdf_xref *x = &doc->xref;
  *missing = false;
  if (x->encrypted) {
    bool ok = false;
    if (x->encrypt_at >= 0) {
      ok = encrypt_value(doc, x->encrypt_at, size, enc, num);
    } else if (x->encrypt_num > 0) {
      const pdfcore_obj *o = pdf_obj_find(&doc->objs, x->encrypt_num);
      pdf_text t;
      if (o && !o->has_stream && pdf_obj_text(data, size, o, pdf_until_endobj, &t) &&
          pdf_text_is(t, t.pos, "<<")) {
        *enc = dict_text(data, t.pos, t.end);
        *num = x->encrypt_num;
        ok = true;
      }
    }
    if (ok) {
      if (x->encrypt_dict >= 0) {
        int64_t end =
            size - x->encrypt_dict > k_crypt_id_window ? x->encrypt_dict + k_crypt_id_window : size;
        *id = dict_text(data, x->encrypt_dict, end);
        if (top_value(*id, "ID") < 0) find_id(doc, sc, id);
      } else {
        find_id(doc, sc, id);
      }
      return true;
    }
  }
  // Damaged cross-reference data: the last /Encrypt entry anywhere that
  // names a dictionary.
  const pdf_pos_list *names = &sc->keys.name[k_pdf_name_encrypt];
  if (names->ok) {
    for (int64_t k = names->n - 1; k >= 0; k--) {
      int64_t p = pdf_skip_ws(data, names->pos[k] + 8, size);
      if (encrypt_value(doc, p, size, enc, num)) {
        find_id(doc, sc, id);
        return true;
      }
    }
  }
  // Else the last object that is a standard security-handler dictionary,
  // within a budget of bytes read (a hostile file names /Standard in every
  // object).
  const pdfcore_obj *last = nullptr;
  const int64_t budget = size > (INT64_MAX - k_crypt_scan_extra) / k_crypt_scan_factor
                             ? INT64_MAX
                             : size * k_crypt_scan_factor + k_crypt_scan_extra;
  int64_t work = 0;
  // A file without the name /Standard holds no such dictionary: its objects
  // are not read at all (each read maps pages of a file of gigabytes).
  const pdf_pos_list *standard = &sc->keys.name[k_pdf_name_standard];
  if (standard->ok && standard->n == 0) work = budget + 1;
  for (int32_t i = 0; i < doc->objs.count && work <= budget; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    pdf_text t;
    if ((!last || o->hdr_off > last->hdr_off) && is_handler_dict(doc, sc, o, &t, &work)) {
      last = o;
      *enc = t;
    }
  }
  if (last) {
    *num = last->num;
    find_id(doc, sc, id);
    return true;
  }
  // An /Encrypt entry that names nothing usable.
  *missing = x->encrypted != 0;
  return x->encrypted != 0;
}

// ---------------------------------------------------------------------------
// Opening

int pdf_crypt_open(pdfcore_doc *doc, const pdf_scan_ctx *sc, const char *password, const char *name,
                   pdf_error *err) {
  pdf_text enc, id;
  int64_t num = -1;
  bool missing = false;
  if (!find_encrypt(doc, sc, &enc, &num, &id, &missing)) return 0;
  if (missing) {
    pdf_error_set(err, pdf_err_encryption, "unsupported encryption (%s): no /Encrypt dictionary",
                  name);
    return -1;
  }
  crypt_values vals;
  pdf_sec_params params;
  read_params(doc, enc, id, &vals, &params);
  char why[pdf_sec_msg_cap];
  if (pdf_sec_check(&params, why, sizeof why) != 0) {
    pdf_error_set(err, pdf_err_encryption, "unsupported encryption (%s): %s", name, why);
    return -1;
  }
  pdf_crypt *c = &doc->crypt;
  const pdf_sec_method stm = pdf_sec_stream_method(&params), str = pdf_sec_string_method(&params);
  if ((stm == pdf_sec_identity || stm == pdf_sec_none) &&
      (str == pdf_sec_identity || str == pdf_sec_none)) {
    // Nothing the extraction reads is encrypted: no key, no password.
    c->on = 1;
    c->stm = stm;
    c->str = str;
    c->encrypt_metadata = params.encrypt_metadata;
    c->encrypt_num = num;
    return 1;
  }
  // The key goes straight into the document's record: no copy of it is
  // left in this frame.
  const char *pw = password ? password : "";
  pdf_sec_result r = pdf_sec_authenticate(&params, (const uint8_t *)pw, strlen(pw), &c->key);
  if (r == pdf_sec_zero_length) {
    pdf_error_set(err, pdf_err_encryption, "unsupported encryption (%s): key length 0 bits", name);
    return -1;
  }
  if (r == pdf_sec_needs_password) {
    pdf_error_set(err, pdf_err_needs_password, "PDF needs a password: %s", name);
    return -1;
  }
  if (r == pdf_sec_wrong_password) {
    pdf_error_set(err, pdf_err_wrong_password, "wrong password: %s", name);
    return -1;
  }
  if (r != pdf_sec_user && r != pdf_sec_owner) {
    pdf_error_set(err, pdf_err_encryption, "unsupported encryption (%s): rejected by the handler",
                  name);
    return -1;
  }
  c->on = 1;
  c->stm = stm;
  c->str = str;
  c->encrypt_metadata = params.encrypt_metadata;
  c->encrypt_num = num;
  return 1;
}

// ---------------------------------------------------------------------------
// Streams and strings

// Decrypts buf[0..len) in place under method m for object (num, gen).
static bool crypt_bytes(const pdf_crypt *c, pdf_sec_method m, int64_t num, int64_t gen,
                        uint8_t *buf, uint64_t len, uint64_t *out_len) {
  *out_len = len;
  if (m == pdf_sec_identity || m == pdf_sec_none) return true;
  uint8_t okey[pdf_sec_max_key];
  size_t klen = 0;
  if (pdf_sec_object_key(&c->key, m, num, gen, okey, &klen) != 0) return false;
  size_t n = 0;
  int rc = pdf_sec_decrypt(m, okey, klen, buf, (size_t)len, buf, &n);
  codec_wipe(okey, sizeof okey);
  // The object key's MD5 holds the file key; the registers the compiler
  // spilled in its frames may too.
  codec_wipe_stack(k_crypt_stack_wipe);
  if (rc < 0) return false;
  *out_len = n;
  return true;
}

// Whether entry o's stream data are decrypted at load.
static bool crypts_stream(const pdfcore_doc *doc, const pdfcore_obj *o) {
  const pdf_crypt *c = &doc->crypt;
  if (!o->has_stream || o->in_objstm || o->num == c->encrypt_num || o->data_off < 0 ||
      o->data_end > doc->size || o->data_end <= o->data_off || o->dict_off < 0)
    return false;
  pdf_text d = {doc->data, o->dict_off, pdf_dict_end(o, doc->size)};
  int64_t type = top_value(d, "Type");
  if (pdf_name_is(d, type, "XRef")) return false;
  return c->encrypt_metadata || !pdf_name_is(d, type, "Metadata");
}

static void crypt_one(pdfcore_doc *doc, pdfcore_obj *o) {
  uint64_t n = 0;
  if (crypt_bytes(&doc->crypt, doc->crypt.stm, o->num, o->gen, doc->data + o->data_off,
                  (uint64_t)(o->data_end - o->data_off), &n)) {
    o->data_end = o->data_off + (int64_t)n;
    o->data_len = (int64_t)n;
  }
}

// The streams to decrypt, shared by the threads: each takes the next.
struct crypt_work {
  pdfcore_doc *doc;
  const int32_t *todo;  // object table indices
  size_t n;
  std::atomic<size_t> next;
};

static void *crypt_worker(void *arg) {
  crypt_work *w = static_cast<crypt_work *>(arg);
  for (size_t k; (k = w->next.fetch_add(1)) < w->n;)
    crypt_one(w->doc, &w->doc->objs.items[w->todo[k]]);
  return nullptr;
}

void pdf_crypt_streams(pdfcore_doc *doc) {
  const pdf_crypt *c = &doc->crypt;
  if (!c->on || c->stm == pdf_sec_identity || c->stm == pdf_sec_none) return;
  int32_t *todo = (int32_t *)malloc(((size_t)doc->objs.count + 1) * sizeof *todo);
  if (!todo) {  // out of memory: one stream after the other
    for (int32_t i = 0; i < doc->objs.count; i++)
      if (crypts_stream(doc, &doc->objs.items[i])) crypt_one(doc, &doc->objs.items[i]);
    return;
  }
  size_t n = 0;
  uint64_t total = 0;
  for (int32_t i = 0; i < doc->objs.count; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    if (!crypts_stream(doc, o)) continue;
    todo[n++] = i;
    total += (uint64_t)(o->data_end - o->data_off);
  }
  // Streams lie apart in the buffer: workers take them one by one.
  crypt_work w = {doc, todo, n, {0}};
  uint64_t by_size = total / k_crypt_parallel_min;
  unsigned workers = (unsigned)(by_size < k_crypt_max_threads ? by_size : k_crypt_max_threads);
  if (workers > qk_cpu_count()) workers = qk_cpu_count();
  qk_thread pool[k_crypt_max_threads];
  unsigned started = 0;
  // No more threads: the calling thread does the rest.
  while (started + 1 < workers && qk_thread_start(&pool[started], crypt_worker, &w)) started++;
  crypt_worker(&w);
  for (unsigned t = 0; t < started; t++) qk_thread_join(&pool[t]);
  free(todo);
}

static int owner_cmp(const void *a, const void *b) {
  int64_t x = ((const pdf_crypt_owner *)a)->begin, y = ((const pdf_crypt_owner *)b)->begin;
  return x < y ? -1 : (x > y ? 1 : 0);
}

int pdf_crypt_index(pdfcore_doc *doc) {
  pdf_crypt *c = &doc->crypt;
  if (!c->on) return 0;
  free(c->owners);
  c->owners = nullptr;
  c->owner_count = 0;
  size_t n = (size_t)doc->objs.count;
  c->owners = (pdf_crypt_owner *)malloc((n ? n : 1) * sizeof *c->owners);
  if (!c->owners) return -1;
  for (int32_t i = 0; i < doc->objs.count; i++) {
    const pdfcore_obj *o = &doc->objs.items[i];
    if (o->in_objstm || o->hdr_off < 0) continue;
    int64_t end = o->end_off > 0 ? o->end_off : (o->data_end > 0 ? o->data_end : doc->size);
    c->owners[c->owner_count++] = {o->hdr_off, end, o->num, o->gen};
  }
  qsort(c->owners, (size_t)c->owner_count, sizeof *c->owners, owner_cmp);
  return 0;
}

void pdf_crypt_free(pdf_crypt *c) {
  free(c->owners);
  codec_wipe(c, sizeof *c);
}

bool pdf_decrypt_string(const pdfcore_doc *doc, const pdfcore_obj *o, uint8_t *buf, uint64_t len,
                        uint64_t *out_len) {
  *out_len = len;
  const pdf_crypt *c = &doc->crypt;
  if (!c->on || !o || o->in_objstm) return true;
  return crypt_bytes(c, c->str, o->num, o->gen, buf, len, out_len);
}

// The owner span holding offset pos, or null.
static const pdf_crypt_owner *owner_at(const pdf_crypt *c, int64_t pos) {
  int64_t lo = 0, hi = c->owner_count;  // first span beginning after pos
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (c->owners[mid].begin <= pos)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return nullptr;
  const pdf_crypt_owner *w = &c->owners[lo - 1];
  return pos < w->end ? w : nullptr;
}

static uint64_t plain_string(const pdf_text &t, uint8_t *out, uint64_t cap) {
  if (t.pos < 0 || t.pos >= t.end) return 0;
  if (t.p[t.pos] == '(') return pdf_read_literal(t, t.pos, out, cap);
  if (t.p[t.pos] == '<' && !(t.pos + 1 < t.end && t.p[t.pos + 1] == '<'))
    return pdf_read_hex_string(t, t.pos, out, cap);
  return 0;
}

uint64_t pdf_read_string_data(const pdfcore_doc *doc, const pdf_text &t, uint8_t *out,
                              uint64_t cap) {
  const pdf_crypt *c = &doc->crypt;
  if (!c->on || t.p != doc->data || c->str == pdf_sec_identity || c->str == pdf_sec_none)
    return plain_string(t, out, cap);
  const pdf_crypt_owner *w = owner_at(c, t.pos);
  if (!w) return plain_string(t, out, cap);
  // The whole ciphertext first: AES data are longer than the plaintext that
  // the caller's cap is made for. It is no longer than its text.
  if (t.pos < 0 || t.pos >= t.end) return 0;
  uint64_t whole = (uint64_t)(t.end - t.pos);
  uint8_t *tmp = (uint8_t *)malloc((size_t)whole);
  if (!tmp) return 0;
  uint64_t n = plain_string(t, tmp, whole);
  uint64_t m = 0;
  if (!crypt_bytes(c, c->str, w->num, w->gen, tmp, n, &m)) m = 0;
  if (m > cap) m = cap;
  if (m) memcpy(out, tmp, (size_t)m);
  free(tmp);
  return m;
}
