// api: the seven exported operations. Each loads the document into a record
// of its own, lets the pipeline find and convert the images, and hands each
// final image to a sink: the file writer, or the record list behind the
// count and the JSON listing. The error text and the JSON text are per
// thread, so any number of threads may call at once.
#include <quarrow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/error.h"
#include "api/output.h"
#include "extract/extract.h"
#include "pdf/pdfcore.h"

static constexpr size_t k_json_obj_size = 256;  // one JSON object

// The JSON text of the calling thread's last successful quarrow_info().
// A pdf_buf frees nothing by itself, so the thread's last text stays until
// quarrow_cleanup(); thread exit releases it through this holder.
struct info_text {
  pdf_buf b;
  ~info_text() { pdf_buf_free(&b); }
};
static thread_local info_text t_info;

// Clears and loads doc; on failure copies the core's text and frees it.
static bool load_doc(const char *pdf_path, pdfcore_doc *doc) {
  memset(doc, 0, sizeof *doc);
  if (pdfcore_load(pdf_path, doc) == 1) return true;
  api_set_error("%s", pdfcore_last_error());
  pdfcore_doc_free(doc);
  return false;
}

static bool bad_str(const char *s) { return !s || !*s; }

static bool json_add(pdf_buf *b, const char *text) {
  pdf_buf_str(b, text);
  return b->data != nullptr;
}

// The sink of the writing operations: each final image becomes its file.
static int write_sink(void *user, int32_t n, const extracted_image *r) {
  const char *ext = strcmp(r->type, "jpeg") == 0 ? "jpg" : "png";
  return out_write_image((const char *)user, "image_", n, ext, r->data, r->data_len);
}

// Creates output_dir and fills prefix; false with the error set. Called
// only once the document has loaded, so that a failed load leaves no new
// directory behind.
static bool prepare_dir(const char *output_dir, char prefix[k_out_dir_max]) {
  if (!out_make_dir(output_dir)) return false;
  out_prefix(output_dir, prefix);
  return true;
}

// ---- exported operations ------------------------------------------------------

QUARROW_API int quarrow_init(void) {
  api_clear_error();
  return 1;
}

QUARROW_API void quarrow_cleanup(void) {
  api_clear_error();
  pdf_buf_free(&t_info.b);
}

QUARROW_API const char *quarrow_last_error(void) { return api_error_text(); }

QUARROW_API int quarrow_all(const char *pdf_path, const char *output_dir) {
  api_clear_error();
  if (bad_str(pdf_path)) {
    api_set_error("Invalid input path (NULL or empty)");
    return -1;
  }
  if (bad_str(output_dir)) {
    api_set_error("Invalid output directory (NULL or empty)");
    return -1;
  }
  pdfcore_doc doc;
  if (!load_doc(pdf_path, &doc)) return -1;
  char prefix[k_out_dir_max];
  if (!prepare_dir(output_dir, prefix)) {
    pdfcore_doc_free(&doc);
    return -1;
  }
  image_list list = {};
  list.sink = write_sink;  // each file written as its image is found
  list.sink_user = prefix;
  collect_all_images(&doc, &list);
  int n = list.write_failed ? -1 : list.count;
  image_list_free(&list);
  pdfcore_doc_free(&doc);
  return n;
}

QUARROW_API int quarrow_page(const char *pdf_path, int page_number, const char *output_dir) {
  api_clear_error();
  if (bad_str(pdf_path)) {
    api_set_error("Invalid input path (NULL or empty)");
    return -1;
  }
  if (page_number < 1) {
    api_set_error("Invalid page number %d (pages are 1-based)", page_number);
    return -1;
  }
  if (bad_str(output_dir)) {
    api_set_error("Invalid output directory (NULL or empty)");
    return -1;
  }
  pdfcore_doc doc;
  if (!load_doc(pdf_path, &doc)) return -1;
  char prefix[k_out_dir_max];
  if (doc.pages.count < page_number) {
    api_set_error("Page %d out of range (document has %d pages)", page_number,
                  (int)doc.pages.count);
    pdfcore_doc_free(&doc);
    return -1;
  }
  if (!prepare_dir(output_dir, prefix)) {
    pdfcore_doc_free(&doc);
    return -1;
  }
  image_list list = {};
  list.sink = write_sink;
  list.sink_user = prefix;
  collect_page_images(&doc, page_number - 1, &list);
  int n = list.write_failed ? -1 : list.count;
  image_list_free(&list);
  pdfcore_doc_free(&doc);
  return n;
}

QUARROW_API int quarrow_count(const char *pdf_path) {
  api_clear_error();
  if (bad_str(pdf_path)) {
    api_set_error("Invalid input path (NULL or empty)");
    return -1;
  }
  pdfcore_doc doc;
  if (!load_doc(pdf_path, &doc)) return -1;
  image_list list = {};
  list.meta_only = 1;  // the count alone is used
  collect_all_images(&doc, &list);
  int n = list.count;
  image_list_free(&list);
  pdfcore_doc_free(&doc);
  return n;
}

QUARROW_API const char *quarrow_info(const char *pdf_path) {
  api_clear_error();
  if (bad_str(pdf_path)) {
    api_set_error("Invalid input path (NULL or empty)");
    return nullptr;
  }
  pdfcore_doc doc;
  if (!load_doc(pdf_path, &doc)) return nullptr;
  image_list list = {};
  list.meta_only = 1;  // the listing needs no bytes
  collect_all_images(&doc, &list);
  // Built aside and swapped in only when complete, so that a failure leaves
  // the previous listing valid.
  pdf_buf b;
  memset(&b, 0, sizeof b);
  pdf_buf_init(&b);
  // A buffer that fails to grow empties itself and would take later
  // appends: check after every one.
  bool ok = b.data != nullptr;
  if (ok) ok = json_add(&b, "[");
  for (int32_t i = 0; ok && i < list.count; i++) {
    const extracted_image *r = &list.items[i];
    char obj[k_json_obj_size];
    snprintf(obj, sizeof obj,
             "{\"page\":%d,\"width\":%d,\"height\":%d,\"type\":\"%s\",\"size\":%zu}", (int)r->page,
             (int)r->width, (int)r->height, r->type, (size_t)r->size);
    ok = (i == 0 || json_add(&b, ",")) && json_add(&b, obj);
  }
  if (ok) ok = json_add(&b, "]");
  image_list_free(&list);
  pdfcore_doc_free(&doc);
  if (!ok) {
    pdf_buf_free(&b);
    api_set_error("out of memory");
    return nullptr;
  }
  pdf_buf_free(&t_info.b);
  t_info.b = b;
  return t_info.b.data;
}
