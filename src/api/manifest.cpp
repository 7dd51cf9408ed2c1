// api/manifest: the JSON record of an extraction.
//
// Schema 1 (the manual page documents it field by field):
//   {"schema":1,
//    "document":{"path":P|null,"pages":N,"encryption":null|"RC4-40".."RC4-128"|"AES-128"|"AES-256"},
//    "files":[{"name","index","page","object","type","width","height","colorspace",
//              "bits_per_component","size","placements":[PLACEMENT...]}...],
//    "left_out":[{"index","page","object","code","reason"}...]}
//   PLACEMENT: {"page","matrix":[6 numbers],"bbox":[4 numbers],"x_ppi","y_ppi","annotation"}
// A file's placements are those of its image in the whole document; an
// image left out is one of the extraction's pages that the list says is
// not written, or one whose data turned out not to decode (code 9).
#include "api/manifest.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/doc.h"
#include "api/error.h"
#include "api/output.h"
#include "extract/budget.h"
#include "pdf/buf.h"

// Builds the JSON text of one extraction in a growing buffer and hands it to out_write_file() only
// when complete. The put functions append without reporting failure, so api_manifest_write() tests
// the buffer once, after the last append. It takes the image list and the placements from the
// document handle, writes the files in the order given while flagging their list indexes, then
// walks the list and records as left out the images in the extraction's scope that have no flag.
static constexpr size_t k_num_max = 64;  // one formatted number

static void put(pdf_buf *b, const char *s) { pdf_buf_str(b, s); }

static void put_int(pdf_buf *b, int64_t v) { pdf_buf_int(b, v); }

// A number as JSON: null when it is not finite.
static void put_num(pdf_buf *b, double v) {
  char s[k_num_max];
  // JSON has no literal for NaN or infinity, and printf would give "nan" or "inf", which a parser
  // rejects.
  if (!std::isfinite(v)) {
    put(b, "null");
    return;
  }
  // Ten significant digits: 1/3 becomes 0.3333333333, and 612.00000000001 becomes 612.
  snprintf(s, sizeof s, "%.10g", v == 0 ? 0.0 : v);  // no "-0"
  put(b, s);
}

// Appends s as a quoted JSON string; s must not be null, so callers write null themselves.
static void put_str(pdf_buf *b, const char *s) {
  put(b, "\"");
  for (; *s; s++) {
    const unsigned char c = (unsigned char)*s;
    char esc[8];
    if (c == '"' || c == '\\') {
      esc[0] = '\\';
      esc[1] = (char)c;
      esc[2] = 0;
    } else if (c < 0x20) {
      snprintf(esc, sizeof esc, "\\u%04x", c);
    } else {
      esc[0] = (char)c;
      esc[1] = 0;
    }
    put(b, esc);
  }
  put(b, "\"");
}

// Null means not encrypted, which the caller writes as JSON null. The RC4 name is built in buf, so
// buf must outlive the use of the result.
static const char *encryption_of(const pdfcore_doc *pdf, char *buf, size_t n) {
  if (!pdf->crypt.on) return nullptr;
  switch (pdf->crypt.stm) {
    case pdf_sec_aesv2:
      return "AES-128";
    case pdf_sec_aesv3:
      return "AES-256";
    case pdf_sec_v2:
      // The key length is in bytes: 5 gives RC4-40, 16 gives RC4-128.
      snprintf(buf, n, "RC4-%u", (unsigned)pdf->crypt.key.len * 8);
      return buf;
    default:
      return "none";
  }
}

static void put_placements(pdf_buf *b, const ex_place_table *t, int32_t image) {
  put(b, "[");
  // An image index of -1 (a file not found in the list) gives an empty array.
  if (t && image >= 0 && image < t->images) {
    // image_first holds offsets into by_image, which holds row numbers. With offsets 0, 2, 2, 5,
    // image 0 has entries 0 and 1, image 1 has none, and image 2 has entries 2 to 4. The read at
    // image + 1 needs one offset more than there are images.
    for (int32_t i = t->image_first[image]; i < t->image_first[image + 1]; i++) {
      const ex_place_row &r = t->rows[t->by_image[i]];
      put(b, i > t->image_first[image] ? ",{\"page\":" : "{\"page\":");
      put_int(b, r.page);
      put(b, ",\"matrix\":[");
      for (int k = 0; k < 6; k++) {
        if (k) put(b, ",");
        put_num(b, r.m.v[k]);
      }
      put(b, "],\"bbox\":[");
      for (int k = 0; k < 4; k++) {
        if (k) put(b, ",");
        put_num(b, r.bbox[k]);
      }
      put(b, "],\"x_ppi\":");
      put_int(b, r.x_ppi);
      put(b, ",\"y_ppi\":");
      put_int(b, r.y_ppi);
      put(b, r.annotation ? ",\"annotation\":true}" : ",\"annotation\":false}");
    }
  }
  put(b, "]");
}

// The caller keeps first across calls: its loop skips images, so the index cannot tell whether a
// comma is due.
static void put_left_out(pdf_buf *b, bool *first, int32_t index, const ex_image_meta &m, int code,
                         const char *reason) {
  put(b, *first ? "{\"index\":" : ",{\"index\":");
  *first = false;
  put_int(b, index);
  put(b, ",\"page\":");
  put_int(b, m.page);
  put(b, ",\"object\":");
  put_int(b, m.obj_num);
  put(b, ",\"code\":");
  put_int(b, code);
  put(b, ",\"reason\":");
  put_str(b, reason);
  put(b, "}");
}

int api_manifest_write(const char *path, const api_manifest_in &in) {
  int32_t count = 0;
  const ex_image_meta *list = api_doc_list(in.doc, &count);
  // A null list with no error text is taken as a document without images, so this test relies on
  // no older text being left in the thread's buffer.
  if (!list && count == 0 && quarrow_last_error()[0]) return 0;
  const ex_place_table *t = api_doc_places(in.doc);
  if (!t) return 0;
  const pdfcore_doc *pdf = api_doc_pdf(in.doc);
  pdf_buf b;
  memset(&b, 0, sizeof b);
  pdf_buf_init(&b);
  put(&b, "{\"schema\":");
  put_int(&b, k_manifest_schema);
  put(&b, ",\"document\":{\"path\":");
  const char *doc_path = api_doc_path(in.doc);
  if (doc_path)
    put_str(&b, doc_path);
  else
    put(&b, "null");
  put(&b, ",\"pages\":");
  put_int(&b, pdf->pages.count);
  put(&b, ",\"encryption\":");
  char enc[32];
  const char *e = encryption_of(pdf, enc, sizeof enc);
  if (e)
    put_str(&b, e);
  else
    put(&b, "null");
  put(&b, "},\"files\":[");
  // One flag per listed image. The extra byte keeps the request above zero, for which calloc may
  // return null and an empty list would look like a failed allocation.
  uint8_t *written = (uint8_t *)calloc((size_t)count + 1, 1);
  for (int32_t i = 0; i < in.count; i++) {
    const api_written &w = in.files[i];
    // A file without a list entry is still recorded, with an empty colorspace, -1 bits and no
    // placements.
    const ex_image_meta *m = w.index >= 0 && w.index < count ? &list[w.index] : nullptr;
    if (m && written) written[w.index] = 1;
    put(&b, i ? ",{\"name\":" : "{\"name\":");
    put_str(&b, w.name);
    put(&b, ",\"index\":");
    put_int(&b, w.index);
    put(&b, ",\"page\":");
    put_int(&b, w.page);
    put(&b, ",\"object\":");
    put_int(&b, w.obj);
    put(&b, ",\"type\":");
    put_str(&b, w.type);
    put(&b, ",\"width\":");
    put_int(&b, w.width);
    put(&b, ",\"height\":");
    put_int(&b, w.height);
    put(&b, ",\"colorspace\":");
    put_str(&b, m ? m->colorspace : "");
    put(&b, ",\"bits_per_component\":");
    put_int(&b, m ? m->bpc : -1);
    put(&b, ",\"size\":");
    put_int(&b, (int64_t)w.size);
    put(&b, ",\"placements\":");
    put_placements(&b, t, w.index);
    put(&b, "}");
  }
  put(&b, "],\"left_out\":[");
  bool first = true;
  // Without the flags nothing can be told apart, so the loop is skipped and the test after it
  // reports the failure.
  for (int32_t i = 0; written && i < count; i++) {
    const ex_image_meta &m = list[i];
    if (written[i] || (m.annotation && !in.annotations)) continue;
    const int32_t page = m.page > 0 ? m.page : 1;  // the fallback's images count as page 1
    // A bound of 0 is open: with first 2 and last 0, page 5 is kept and page 1 is passed over.
    if ((in.first && page < in.first) || (in.last && page > in.last)) continue;
    // A non-empty type marks an image the list expected to be written, so the reason is worked out
    // here: the work limit, or else data that did not decode. Without a type, the list's own code
    // and reason are used.
    if (m.type[0] && ex_unwritten_code(m, in.jpeg_mode) == ex_skip_work)
      put_left_out(&b, &first, i, m, ex_skip_work, k_ex_work_reason);
    else if (m.type[0])
      put_left_out(&b, &first, i, m, QUARROW_SKIP_UNDECODABLE, "undecodable data");
    else
      put_left_out(&b, &first, i, m, m.skip_code, m.skipped);
  }
  put(&b, "]}\n");
  const bool ok = b.data != nullptr && written != nullptr;
  free(written);
  if (!ok) {
    pdf_buf_free(&b);
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return 0;
  }
  // The temporary file goes beside the manifest.
  char dir[k_out_dir_max];
  // The rename needs both names on one file system, hence the manifest's own directory: "a/m.json"
  // gives "a", "/m.json" gives "/", and "m.json" gives ".".
  const char *slash = strrchr(path, '/');
  if (!slash)
    snprintf(dir, sizeof dir, ".");
  else if (slash == path)
    snprintf(dir, sizeof dir, "/");
  else
    snprintf(dir, sizeof dir, "%.*s", (int)(slash - path), path);
  const int r = out_write_file(dir, path, (const uint8_t *)b.data, b.len);
  pdf_buf_free(&b);
  return r;
}
