// load: pdfcore_load and pdfcore_doc_free, the loading steps in order.
//
// Algorithm: the whole file is mapped (pdf/input; read where mapping fails)
// and never tokenised. One key scan of the bytes builds the
// scan context; then the cross-reference summary, the two object-scan
// passes, the object streams and the de-duplication fill the object table,
// the catalog is chosen and the page tree is walked into the page list.
// Each step reads the context's lists instead of searching the file again.
//
// Format corners relied on: the catalog is the trailer's /Root when the
// table holds it, else the first entry whose text (stream data included)
// names /Catalog, else object 1; a catalog that is itself a /Page or /Pages
// node is the root of the tree. An encrypted document is authenticated after
// the object scan and its streams decrypted in place before the object
// streams are unpacked, so every later step reads plaintext. A catalog or
// page tree that cannot be resolved, has an inline page dictionary in
// /Kids or holds no page leaves a document of no pages (a truncated file's
// images are still found by the whole-file walk).
#include "pdf/load.h"

#include "pdf/decrypt.h"
#include "pdf/input.h"
#include "pdf/objstm.h"
#include "pdf/pages.h"
#include "pdf/xref.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdf/error.h"
#include "pdf/keyscan.h"
#include "pdf/lexer.h"
#include "pdf/scan.h"

static void doc_free(pdfcore_doc *doc) {
  pdf_input_close(doc);
  pdf_crypt_free(&doc->crypt);
  pdf_arena_free(&doc->arena);
  pdf_objvec_free(&doc->objs);
  free(doc->pages.items);
  pdf_xref_free(&doc->xref);
  memset(doc, 0, sizeof *doc);
}

void pdfcore_doc_free(pdfcore_doc *doc) {
  if (doc) doc_free(doc);
}

// The catalog: the trailer's /Root when the table holds it, else the first
// entry mentioning /Catalog, else object 1.
static int64_t choose_catalog(const pdfcore_doc *doc, const pdf_key_index *ix) {
  const pdf_objvec *v = &doc->objs;
  if (doc->xref.root >= 0 && pdf_obj_find(v, doc->xref.root)) return doc->xref.root;
  const pdf_pos_list *names = &ix->name[k_pdf_name_catalog];
  int64_t found = 1;
  for (int32_t i = 0; i < v->count; i++) {
    const pdfcore_obj *o = &v->items[i];
    pdf_text t;
    if (!pdf_obj_text(doc->data, doc->size, o, pdf_until_endobj, &t)) continue;
    bool hit = t.p == doc->data
                   ? pdf_name_list_find(names, doc->data, doc->size, t.pos, t.end, "Catalog") >= 0
                   : pdf_find_name(t.p, t.end, t.pos, t.end, "Catalog") >= 0;
    if (hit) {
      found = o->num;
      break;
    }
  }
  return found;
}

// A catalog or page tree that cannot be resolved: the load goes on with no
// pages, keeping why.
__attribute__((format(printf, 2, 3))) static void pages_broken(pdfcore_doc *doc, const char *fmt,
                                                               ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(doc->pages_error, sizeof doc->pages_error, fmt, ap);
  va_end(ap);
  doc->pages_broken = 1;
  doc->pages.count = 0;
}

// An encrypted document's bytes must be its own: decryption writes over them.
static int own_bytes(pdfcore_doc *doc, pdf_scan_ctx *sc, pdf_error *err) {
  if (pdf_input_writable(doc) != 0) {
    pdf_error_set(err, pdf_err_memory, "out of memory");
    return -1;
  }
  sc->data = doc->data;  // same offsets: the key index stays valid
  sc->drop = false;      // a written page dropped would read as the file's again
  return 0;
}

// Loading steps after the read, on the scan context of the file's bytes;
// -1 with the reason in err.
static int doc_parse(const char *path, const char *password, pdfcore_doc *doc, pdf_scan_ctx *sc,
                     pdf_error *err) {
  pdf_xref_parse(sc, &doc->xref);
  pdf_scan_pass1(sc, &doc->objs);
  pdf_scan_pass2(sc, &doc->objs);
  if (doc->objs.count > 0) {
    int enc = pdf_crypt_open(doc, sc, password, path, err);
    if (enc < 0) return -1;
    if (enc == 1) {
      if (own_bytes(doc, sc, err) != 0) return -1;
      pdf_crypt_streams(doc);
    }
  }
  const uint8_t *data = doc->data;
  int64_t size = doc->size;
  pdf_objstm_unpack_all(sc, &doc->objs, &doc->arena);
  pdf_dedup(sc, &doc->objs, &doc->max_num);
  if (doc->objs.count == 0) {
    pdf_error_set(err, pdf_err_not_pdf, "no PDF objects found \xE2\x80\x94 not a PDF: %s", path);
    return -1;
  }
  if (pdf_crypt_index(doc) != 0) {
    pdf_error_set(err, pdf_err_memory, "out of memory");
    return -1;
  }
  doc->catalog = choose_catalog(doc, &sc->keys);
  doc->info = doc->xref.info >= 0 && pdf_obj_find(&doc->objs, doc->xref.info) ? doc->xref.info : -1;
  doc->loaded = 1;
  const pdfcore_obj *cat = pdf_obj_find(&doc->objs, doc->catalog);
  if (!cat) {
    pages_broken(doc, "catalog (obj %ld) has no /Pages reference", (long)doc->catalog);
    return 0;
  }
  int64_t root;
  int t = pdf_obj_type(data, size, cat);
  if (t == 1 || t == 2)
    root = doc->catalog;
  else
    root = pdf_pages_ref(data, size, cat);
  if (root < 0) {
    pages_broken(doc, "catalog (obj %ld) has no /Pages reference", (long)doc->catalog);
    return 0;
  }
  uint8_t *visited = (uint8_t *)calloc((size_t)doc->max_num + 1, 1);
  if (!visited) {
    doc->loaded = 0;
    pdf_error_set(err, pdf_err_memory, "out of memory");
    return -1;
  }
  int64_t r = pdf_pages_resolve(sc, &doc->objs, root, doc->max_num, &doc->pages, visited, 0);
  free(visited);
  if (r == -2) {
    pages_broken(doc,
                 "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be "
                 "indirect objects");
    return 0;
  }
  if (r < 0) {
    pages_broken(doc,
                 "could not resolve the page tree (obj %ld is not a /Pages or /Page object, or "
                 "tree is broken)",
                 (long)root);
    return 0;
  }
  if (r == 0) pages_broken(doc, "document has no pages");
  return 0;
}

static void doc_clear(pdfcore_doc *doc) {
  memset(doc, 0, sizeof *doc);
  doc->xref.root = doc->xref.info = -1;
  doc->catalog = -1;
}

// The loading steps on bytes already in doc; name is what messages call
// the input.
static int doc_scan(const char *name, const char *password, pdfcore_doc *doc, pdf_error *err) {
  pdf_scan_ctx sc;
  const bool file = doc->mapped && !doc->written;
  pdf_scan_init(&sc, doc->data, doc->size, file, file && doc->has_fd ? doc->fd : -1);
  int rc = doc_parse(name, password, doc, &sc, err);
  pdf_scan_free(&sc);
  return rc;
}

int pdf_load_file(const char *path, const char *password, pdfcore_doc *doc, pdf_error *err) {
  doc_clear(doc);
  if (!path) {
    pdf_error_set(err, pdf_err_argument, "NULL path argument");
    return 0;
  }
  if (pdf_input_open(path, doc, err) == 0 && doc_scan(path, password, doc, err) == 0) {
    pdf_input_release(doc);  // the loading passes' pages: read again when needed
    return 1;
  }
  doc->loaded = 0;
  return 0;
}

int pdf_load_bytes(const uint8_t *data, int64_t size, const char *password, pdfcore_doc *doc,
                   pdf_error *err) {
  doc_clear(doc);
  if (!data || size <= 0) {
    pdf_error_set(err, pdf_err_not_pdf, "empty input data");
    return 0;
  }
  // The caller's bytes are only read; the record marks them as not its own
  // (an encrypted file's are copied before they are decrypted).
  doc->data = const_cast<uint8_t *>(data);
  doc->size = size;
  doc->borrowed = 1;
  if (doc_scan("(data in memory)", password, doc, err) == 0) return 1;
  doc->loaded = 0;
  return 0;
}

int pdfcore_load_ex(const char *path, const char *password, pdfcore_doc *doc) {
  pdf_error e;
  if (pdf_load_file(path, password, doc, &e)) return 1;
  pdf_set_error("%s", e.text);
  return 0;
}

int pdfcore_load(const char *path, pdfcore_doc *doc) { return pdfcore_load_ex(path, nullptr, doc); }

int pdfcore_load_memory_ex(const uint8_t *data, int64_t size, const char *password,
                           pdfcore_doc *doc) {
  pdf_error e;
  if (pdf_load_bytes(data, size, password, doc, &e)) return 1;
  pdf_set_error("%s", e.text);
  return 0;
}

int pdfcore_load_memory(const uint8_t *data, int64_t size, pdfcore_doc *doc) {
  return pdfcore_load_memory_ex(data, size, nullptr, doc);
}

// ---------------------------------------------------------------------------
// Stream data and page content
