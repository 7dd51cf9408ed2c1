// api: the seven exported operations, each a document handle used once:
// opened, extracted through quarrow_extract()'s own path (all pages, or one
// page), or walked for the records behind the count and the JSON listing,
// then closed. The error text and the JSON text are per thread, so any
// number of threads may call at once.
#include <quarrow.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/doc.h"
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

static bool json_add(pdf_buf *b, const char *text) {
  pdf_buf_str(b, text);
  return b->data != nullptr;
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

QUARROW_API int quarrow_last_error_code(void) { return api_error_code(); }

QUARROW_API int quarrow_all(const char *pdf_path, const char *output_dir) {
  api_clear_error();
  if (api_bad_str(pdf_path)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid input path (NULL or empty)");
    return -1;
  }
  if (api_bad_str(output_dir)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output directory (NULL or empty)");
    return -1;
  }
  quarrow_doc *doc = quarrow_open(pdf_path, nullptr);
  if (!doc) return -1;
  int n = api_extract(doc, output_dir, nullptr);
  quarrow_close(doc);
  return n;
}

QUARROW_API int quarrow_page(const char *pdf_path, int page_number, const char *output_dir) {
  api_clear_error();
  if (api_bad_str(pdf_path)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid input path (NULL or empty)");
    return -1;
  }
  if (page_number < 1) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid page number %d (pages are 1-based)",
                  page_number);
    return -1;
  }
  if (api_bad_str(output_dir)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output directory (NULL or empty)");
    return -1;
  }
  quarrow_doc *doc = quarrow_open(pdf_path, nullptr);
  if (!doc) return -1;
  quarrow_options opts = {};
  opts.size = sizeof opts;
  opts.threads = 1;
  opts.first_page = opts.last_page = page_number;
  int n = api_extract(doc, output_dir, &opts);
  quarrow_close(doc);
  return n;
}

// The images quarrow_all() writes, as records without their bytes.
static void list_written(const quarrow_doc *doc, image_list *list) {
  *list = {};
  list->meta_only = 1;  // the listing needs no bytes
  collect_all_images(api_doc_pdf(doc), list);
}

// The count's sink: nothing kept, the input's pages dropped as for writing.
struct count_sink {
  const pdfcore_doc *pdf;
  uint64_t unreleased;
};

static int count_one(void *user, int32_t, const extracted_image *r) {
  count_sink *c = (count_sink *)user;
  api_release_after(c->pdf, &c->unreleased, r->size + (uint64_t)r->width * (uint64_t)r->height);
  return 1;
}

// The number of images quarrow_all() writes: each PNG image decoded to know
// whether it comes out, none encoded.
static int doc_count(const quarrow_doc *doc) {
  if (!api_input_intact(doc)) return -1;
  count_sink c = {api_doc_pdf(doc), 0};
  image_list list = {};
  list.count_only = 1;
  list.sink = count_one;
  list.sink_user = &c;
  collect_all_images(api_doc_pdf(doc), &list);
  int n = api_broken_result(api_doc_pdf(doc), list.count);
  image_list_free(&list);
  return n;
}

// The JSON listing of doc, made the thread's text; null with the error set.
static const char *doc_info(const quarrow_doc *doc) {
  image_list list;
  list_written(doc, &list);
  if (api_broken_result(api_doc_pdf(doc), list.count) < 0) {
    image_list_free(&list);
    return nullptr;
  }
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
  if (!ok) {
    pdf_buf_free(&b);
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  pdf_buf_free(&t_info.b);
  t_info.b = b;
  return t_info.b.data;
}

QUARROW_API int quarrow_count(const char *pdf_path) {
  quarrow_doc *doc = quarrow_open(pdf_path, nullptr);  // checks the path, clears the error
  if (!doc) return -1;
  int n = doc_count(doc);
  quarrow_close(doc);
  return n;
}

QUARROW_API const char *quarrow_info(const char *pdf_path) {
  quarrow_doc *doc = quarrow_open(pdf_path, nullptr);  // checks the path, clears the error
  if (!doc) return nullptr;
  const char *json = doc_info(doc);
  quarrow_close(doc);
  return json;
}

QUARROW_API int quarrow_doc_count(const quarrow_doc *doc) {
  api_clear_error();
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return -1;
  }
  return doc_count(doc);
}

QUARROW_API const char *quarrow_doc_info(const quarrow_doc *doc) {
  api_clear_error();
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return nullptr;
  }
  return doc_info(doc);
}
