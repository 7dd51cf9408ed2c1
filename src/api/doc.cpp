// api/doc: document handles. A handle owns one loaded document; its image
// list is made on first use (dictionaries only, nothing decoded) and then
// shared by every thread that reads it. The seven operations are this
// interface used once: open, extract or list, close.
#include <quarrow.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/doc.h"
#include "api/error.h"
#include "api/manifest.h"
#include "api/output.h"
#include "api/parallel.h"
#include "codec/grow.h"
#include "codec/threads.h"
#include "extract/listing.h"
#include "extract/extract.h"
#include "extract/collect.h"
#include "extract/jpeg.h"
#include "extract/native.h"
#include "extract/place_table.h"
#include "extract/plan.h"
#include "pdf/input.h"
#include "pdf/map.h"
#include "pdf/pdfcore.h"

static constexpr size_t k_prefix_max = 255;          // bytes of a file name prefix
static constexpr uint64_t k_release_step = 8 << 20;  // bytes written between drops of the
                                                     //   input's pages read so far
static constexpr uint64_t k_release_images = 256;    // or images, when they are small
static_assert(QUARROW_THREADS_MAX >= 1, "one worker at least");
// quarrow_options.first_number's most: the list's numbers (below 2^31 / 2)
// added to it stay an int.
static constexpr int k_first_number_max = 1 << 30;

// The extraction layer's reasons are the header's codes.
static constexpr bool same_code(ex_skip e, int code) { return (int)e == code; }
static_assert(same_code(ex_skip_none, QUARROW_SKIP_NONE) &&
                  same_code(ex_skip_jbig2, QUARROW_SKIP_JBIG2) &&
                  same_code(ex_skip_filter, QUARROW_SKIP_FILTER) &&
                  same_code(ex_skip_bad_filter, QUARROW_SKIP_BAD_FILTER) &&
                  same_code(ex_skip_filter_order, QUARROW_SKIP_FILTER_ORDER) &&
                  same_code(ex_skip_no_size, QUARROW_SKIP_NO_SIZE) &&
                  same_code(ex_skip_too_large, QUARROW_SKIP_TOO_LARGE) &&
                  same_code(ex_skip_no_stream, QUARROW_SKIP_NO_STREAM) &&
                  same_code(ex_skip_not_jpeg, QUARROW_SKIP_NOT_JPEG) &&
                  same_code(ex_skip_undecodable, QUARROW_SKIP_UNDECODABLE) &&
                  same_code(ex_skip_budget, QUARROW_SKIP_BUDGET),
              "ex_skip and quarrow_skip_code differ");
static_assert((int)ex_jpeg_keep == (int)QUARROW_JPEG_KEEP &&
                  (int)ex_jpeg_masked == (int)QUARROW_JPEG_MASKED &&
                  (int)ex_jpeg_png == (int)QUARROW_JPEG_PNG,
              "ex_jpeg_mode and quarrow_jpeg_mode differ");
static_assert(sizeof(ex_image_meta::skipped) == sizeof(quarrow_image_info::skipped),
              "a reason's text fits the record");

struct quarrow_doc {
  pdfcore_doc pdf;
  // The image list is made once, by whichever call needs it first, under
  // list_mu; listed says it was tried.
  pthread_mutex_t list_mu;
  int listed;
  ex_image_meta *images;
  int32_t count;
  int list_failed;  // the list could not be made (out of memory)
  // The placements, read on first use under list_mu as the list is.
  int placed;
  int place_failed;
  ex_place_table places;
  char *path;  // as opened; null for a document in memory
};

quarrow_doc *api_doc_new(void) {
  // Zeroed memory means listed is 0 and images is null, so quarrow_close works on a handle that
  // never made its list.
  quarrow_doc *d = (quarrow_doc *)calloc(1, sizeof(quarrow_doc));
  if (d && pthread_mutex_init(&d->list_mu, nullptr) != 0) {
    // Not quarrow_close, which would destroy a mutex that was never initialised.
    free(d);
    return nullptr;
  }
  return d;
}

const pdfcore_doc *api_doc_pdf(const quarrow_doc *doc) { return &doc->pdf; }

int api_broken_result(const pdfcore_doc *pdf, int n) {
  if (n != 0 || !pdf->pages_broken) return n;
  api_set_error(QUARROW_ERR_DAMAGED, "%s", pdf->pages_error);
  return -1;
}

bool api_input_intact(const quarrow_doc *doc) {
  if (pdf_input_intact(&doc->pdf)) return true;
  api_set_error(QUARROW_ERR_IO,
                "input file truncated while open: it is shorter than its %lld bytes when opened",
                (long long)doc->pdf.size);
  return false;
}

bool api_record_in(const void *rec, size_t size, void *own, size_t own_size, const char *name) {
  // A size that is not a whole number of words cannot be a record's sizeof,
  // and could end inside a pointer field.
  if (size < sizeof(size_t) || size % sizeof(size_t) != 0) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid record size %zu (set %s.size to its sizeof)",
                  size, name);
    return false;
  }
  memset(own, 0, own_size);
  memcpy(own, rec, size < own_size ? size : own_size);
  return true;
}

void api_record_out(void *rec, size_t size, const void *full, size_t full_size) {
  // The size field is the caller's and stays as it was.
  const size_t head = sizeof(size_t);
  uint8_t *out = (uint8_t *)rec;
  const size_t n = size < full_size ? size : full_size;
  memcpy(out + head, (const uint8_t *)full + head, n - head);
  if (size > full_size) memset(out + full_size, 0, size - full_size);
}

// Makes the list on first use; false (error set) when it cannot be had.
static bool ensure_list(const quarrow_doc *cdoc) {
  quarrow_doc *doc = const_cast<quarrow_doc *>(cdoc);  // the list is a cache of the document
  pthread_mutex_lock(&doc->list_mu);
  if (!doc->listed && !api_input_intact(doc)) {
    pthread_mutex_unlock(&doc->list_mu);
    return false;
  }
  if (!doc->listed && ex_list_images(&doc->pdf, &doc->images, &doc->count) != 0)
    doc->list_failed = 1;
  doc->listed = 1;
  const int failed = doc->list_failed;
  pthread_mutex_unlock(&doc->list_mu);
  if (failed) {
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return false;
  }
  return true;
}

const char *api_doc_path(const quarrow_doc *doc) { return doc->path; }

const ex_image_meta *api_doc_list(const quarrow_doc *doc, int32_t *count) {
  if (!ensure_list(doc)) return nullptr;
  *count = doc->count;
  return doc->images;
}

const ex_place_table *api_doc_places(const quarrow_doc *cdoc) {
  if (!ensure_list(cdoc)) return nullptr;
  quarrow_doc *doc = const_cast<quarrow_doc *>(cdoc);  // a cache of the document, as the list
  pthread_mutex_lock(&doc->list_mu);
  if (!doc->placed && ex_place_table_make(&doc->pdf, doc->images, doc->count, &doc->places) != 0)
    doc->place_failed = 1;
  doc->placed = 1;
  const int failed = doc->place_failed;
  pthread_mutex_unlock(&doc->list_mu);
  if (failed) {
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  return &doc->places;
}

QUARROW_API quarrow_doc *quarrow_open(const char *path, const char *password) {
  api_clear_error();
  if (api_bad_str(path)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid input path (NULL or empty)");
    return nullptr;
  }
  quarrow_doc *d = api_doc_new();
  if (!d) {
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  pdf_error e;
  if (pdf_load_file(path, password, &d->pdf, &e) != 1) {
    api_set_error(api_code_of_pdf(e.code), "%s", e.text);
    quarrow_close(d);
    return nullptr;
  }
  d->path = strdup(path);  // for the manifest; none when memory runs out
  return d;
}

QUARROW_API quarrow_doc *quarrow_open_memory(const void *data, size_t size, const char *password) {
  api_clear_error();
  if (!data) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid input data (NULL)");
    return nullptr;
  }
  quarrow_doc *d = api_doc_new();
  if (!d) {
    api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
    return nullptr;
  }
  pdf_error e;
  if (pdf_load_bytes((const uint8_t *)data, (int64_t)size, password, &d->pdf, &e) != 1) {
    api_set_error(api_code_of_pdf(e.code), "%s", e.text);
    quarrow_close(d);
    return nullptr;
  }
  return d;
}

QUARROW_API void quarrow_close(quarrow_doc *doc) {
  if (!doc) return;
  pdfcore_doc_free(&doc->pdf);
  free(doc->images);
  ex_place_table_free(&doc->places);
  free(doc->path);
  pthread_mutex_destroy(&doc->list_mu);
  free(doc);
}

QUARROW_API int quarrow_page_count(const quarrow_doc *doc) {
  api_clear_error();
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return -1;
  }
  return (int)doc->pdf.pages.count;
}

QUARROW_API int quarrow_image_count(const quarrow_doc *doc) {
  api_clear_error();
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return -1;
  }
  if (!ensure_list(doc)) return -1;
  return (int)doc->count;
}

// The entry at index, or null with the error set.
static const ex_image_meta *entry_at(const quarrow_doc *doc, int index) {
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return nullptr;
  }
  if (!ensure_list(doc)) return nullptr;
  if (index < 0 || index >= doc->count) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Image index %d out of range (document has %d images)",
                  index, (int)doc->count);
    return nullptr;
  }
  return &doc->images[index];
}

// The text src (NUL-terminated within src_cap bytes, else cut there) into
// dst, cut to fit, as snprintf's "%s" would: one call for each field of
// each record the listing hands out.
static void copy_text(char *dst, size_t cap, const char *src, size_t src_cap) {
  size_t n = strnlen(src, src_cap);
  if (n > cap - 1) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
}

QUARROW_API int quarrow_image_get(const quarrow_doc *doc, int index, quarrow_image_info *out) {
  api_clear_error();
  if (!out) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output record (NULL)");
    return -1;
  }
  const size_t size = out->size;
  if (size < sizeof out->size) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                  "Invalid record size %zu (set quarrow_image_info.size to its sizeof)", size);
    return -1;
  }
  const ex_image_meta *m = entry_at(doc, index);
  if (!m) return -1;
  quarrow_image_info r;
  memset(&r, 0, sizeof r);
  r.index = index;
  r.page = m->page;
  r.object = m->obj_num;
  r.width = m->width;
  r.height = m->height;
  r.bits_per_component = m->bpc;
  r.components = m->components;
  copy_text(r.colorspace, sizeof r.colorspace, m->colorspace, sizeof m->colorspace);
  copy_text(r.filters, sizeof r.filters, m->filters, sizeof m->filters);
  copy_text(r.type, sizeof r.type, m->type, sizeof m->type);
  copy_text(r.skipped, sizeof r.skipped, m->skipped, sizeof m->skipped);
  r.has_alpha = m->has_alpha;
  r.is_inline = m->is_inline;
  r.stored_size = m->stored_size;
  r.skip_code = m->skip_code;
  r.jpeg_decode = m->jpeg_decode;
  r.jpeg_has_alpha = m->jpeg_has_alpha;
  r.annotation = m->annotation;
  r.native_color_type = m->native_colour;
  r.native_bit_depth = m->native_depth;
  r.jpeg_work_over = m->jpeg_over;
  api_record_out(out, size, &r, sizeof r);
  return 0;
}

// A png_mode of the options is one the library knows; else false with the
// error set.
static bool png_mode_ok(const quarrow_options *opts) {
  if (!opts || opts->png_mode == QUARROW_PNG_RGBA || opts->png_mode == QUARROW_PNG_NATIVE)
    return true;
  api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                "Invalid PNG mode %d (QUARROW_PNG_RGBA or QUARROW_PNG_NATIVE)", opts->png_mode);
  return false;
}

static void threads_error(int requested);

// The options a call works with: the caller's fields within its size (the
// defaults past it) copied to *own, *opts pointing at them (NULL for no
// record), and the thread count, JPEG and PNG modes checked. False with
// the reason when any is refused.
static bool options_in(const quarrow_options *given, quarrow_options *own,
                       const quarrow_options **opts, int *threads) {
  *opts = nullptr;
  if (given) {
    if (!api_record_in(given, given->size, own, sizeof *own, "quarrow_options")) return false;
    *opts = own;
  }
  *threads = api_threads_for(given ? own->threads : 1);
  if (*threads < 0) {
    threads_error(own->threads);
    return false;
  }
  const int jpeg_mode = given ? own->jpeg : QUARROW_JPEG_KEEP;
  if (jpeg_mode < QUARROW_JPEG_KEEP || jpeg_mode > QUARROW_JPEG_PNG) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid JPEG mode %d (0 keep, 1 masked, 2 png)",
                  jpeg_mode);
    return false;
  }
  return png_mode_ok(*opts);
}

// quarrow_image_encode_with() after the error text is cleared.
static int encode_with(const quarrow_doc *doc, int index, const quarrow_options *given,
                       unsigned char **data, size_t *size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!data || !size) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output pointers (NULL)");
    return -1;
  }
  quarrow_options own;
  const quarrow_options *opts;
  int threads;
  if (!options_in(given, &own, &opts, &threads)) return -1;
  const ex_image_meta *m = entry_at(doc, index);
  if (!m || !api_input_intact(doc)) return -1;
  if (!m->type[0]) {
    api_set_error(QUARROW_ERR_LEFT_OUT, "Image %d is left out: %s", index, m->skipped);
    return -1;
  }
  extracted_image rec;
  memset(&rec, 0, sizeof rec);
  const int jpeg_mode = opts ? opts->jpeg : QUARROW_JPEG_KEEP;
  if (!ex_extract_entry(&doc->pdf, m, &rec, jpeg_mode, opts ? opts->png_mode : QUARROW_PNG_RGBA,
                        threads)) {
    api_set_error(QUARROW_ERR_UNDECODABLE, "Image %d: undecodable data", index);
    return -1;
  }
  uint8_t *block = rec.owned;
  if (!block) {  // bytes borrowed from the document: the caller gets a copy of its own
    block = (uint8_t *)malloc(rec.data_len ? (size_t)rec.data_len : 1);
    if (!block) {
      api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
      return -1;
    }
    memcpy(block, rec.data, (size_t)rec.data_len);
  }
  *data = block;
  *size = (size_t)rec.data_len;
  return 0;
}

QUARROW_API int quarrow_image_encode(const quarrow_doc *doc, int index, unsigned char **data,
                                     size_t *size) {
  api_clear_error();
  return encode_with(doc, index, nullptr, data, size);
}

QUARROW_API int quarrow_image_encode_with(const quarrow_doc *doc, int index,
                                          const quarrow_options *opts, unsigned char **data,
                                          size_t *size) {
  api_clear_error();
  return encode_with(doc, index, opts, data, size);
}

// Hands the caller the layout r; with a buffer of r.bytes or more, makes
// image m's pixels into *rec (the caller frees rec->owned). 0 when no
// buffer was given, 1 when *rec is made, or -1 with the reason.
static int pixels_of(const quarrow_doc *doc, const ex_image_meta *m, int index,
                     const quarrow_pixels_info &r, quarrow_pixels_info *info, const void *buffer,
                     size_t buffer_size, int jpeg_mode, int png_mode, extracted_image *rec) {
  api_record_out(info, info->size, &r, sizeof r);
  if (!buffer) return 0;
  if (buffer_size < r.bytes) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Buffer of %zu bytes for %zu bytes of pixels",
                  buffer_size, r.bytes);
    return -1;
  }
  memset(rec, 0, sizeof *rec);
  rec->want_pixels = 1;
  if (!ex_extract_entry(&doc->pdf, m, rec, jpeg_mode, png_mode) ||
      strcmp(rec->type, "pixels") != 0 || rec->width != r.width || rec->height != r.height) {
    free(rec->owned);
    api_set_error(QUARROW_ERR_UNDECODABLE, "Image %d: undecodable data", index);
    return -1;
  }
  return 1;
}

// quarrow_image_pixels() in QUARROW_PIXELS_NATIVE: the layout from the
// listed native form, then the samples of the native image.
static int native_pixels(const quarrow_doc *doc, const ex_image_meta *m, int index, void *buffer,
                         size_t buffer_size, quarrow_pixels_info *info) {
  if (strcmp(m->type, "png") != 0 || m->native_colour < 0) {
    api_set_error(QUARROW_ERR_UNSUPPORTED,
                  "Image %d is %s data: no native samples (QUARROW_PIXELS_RGBA8 has its pixels)",
                  index, strcmp(m->type, "jpeg") == 0 ? "JPEG" : "JPEG 2000");
    return -1;
  }
  const int c = m->native_colour;
  quarrow_pixels_info r;
  memset(&r, 0, sizeof r);
  r.width = m->width;
  r.height = m->height;
  r.channels = c == 2 ? 3 : c == 4 ? 2 : c == 6 ? 4 : 1;
  r.depth = m->native_depth == 16 ? 16 : m->native_depth == 1 ? 1 : 8;
  r.layout = QUARROW_PIXELS_NATIVE;
  r.stride = (size_t)r.width * (size_t)r.channels * (r.depth == 16 ? 2 : 1);
  r.bytes = r.stride * (size_t)r.height;
  extracted_image rec;
  const int made =
      pixels_of(doc, m, index, r, info, buffer, buffer_size, ex_jpeg_keep, ex_png_native, &rec);
  if (made <= 0) return made;
  if (rec.data_len != r.bytes) {
    free(rec.owned);
    api_set_error(QUARROW_ERR_UNDECODABLE, "Image %d: undecodable data", index);
    return -1;
  }
  memcpy(buffer, rec.data, r.bytes);
  free(rec.owned);
  return 0;
}

QUARROW_API int quarrow_image_pixels(const quarrow_doc *doc, int index, int layout, void *buffer,
                                     size_t buffer_size, quarrow_pixels_info *info) {
  api_clear_error();
  if (!info || info->size < sizeof info->size) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                  "Invalid pixels record (NULL, or its size not set to its sizeof)");
    return -1;
  }
  if (layout != QUARROW_PIXELS_RGBA8 && layout != QUARROW_PIXELS_NATIVE) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid pixel layout %d", layout);
    return -1;
  }
  const ex_image_meta *m = entry_at(doc, index);
  if (!m) return -1;
  if (!m->type[0]) {
    api_set_error(QUARROW_ERR_LEFT_OUT, "Image %d is left out: %s", index, m->skipped);
    return -1;
  }
  if (layout == QUARROW_PIXELS_NATIVE)
    return native_pixels(doc, m, index, buffer, buffer_size, info);
  // A JPEG image the decoder reads gives the pixels of the PNG that
  // QUARROW_JPEG_PNG writes of it.
  const bool jpeg = strcmp(m->type, "jpeg") == 0;
  if (strcmp(m->type, "png") != 0 && !(jpeg && m->jpeg_decode != 0)) {
    api_set_error(QUARROW_ERR_UNSUPPORTED, "Image %d is %s data, whose pixels are not decoded",
                  index, jpeg ? "JPEG" : "JPEG 2000");
    return -1;
  }
  // A PNG-bound image has its size (at most 2^28 pixels): no overflow.
  quarrow_pixels_info r;
  memset(&r, 0, sizeof r);
  r.width = m->width;
  r.height = m->height;
  r.channels = 4;
  r.depth = 8;
  r.layout = layout;
  r.stride = (size_t)r.width * 4;
  r.bytes = r.stride * (size_t)r.height;
  extracted_image rec;
  const int made = pixels_of(doc, m, index, r, info, buffer, buffer_size,
                             jpeg ? ex_jpeg_png : ex_jpeg_keep, ex_png_rgba, &rec);
  if (made <= 0) return made;
  uint8_t *out = (uint8_t *)buffer;
  const uint8_t *px = rec.data;
  const size_t pixels = (size_t)r.width * (size_t)r.height;
  if (rec.channels == 4) {
    memcpy(out, px, pixels * 4);
  } else {  // grey: as the PNG holds it, in all three colours, opaque
    for (size_t i = 0; i < pixels; i++) {
      out[4 * i] = out[4 * i + 1] = out[4 * i + 2] = px[i];
      out[4 * i + 3] = 255;
    }
  }
  free(rec.owned);
  return 0;
}

QUARROW_API void quarrow_free(void *p) { free(p); }

// ---- extraction ---------------------------------------------------------------

void api_release_after(const pdfcore_doc *pdf, uint64_t *unreleased, uint64_t bytes) {
  // Each image also maps the pages around the objects read for it: count
  // it as a step of its own at least.
  *unreleased +=
      bytes > k_release_step / k_release_images ? bytes : k_release_step / k_release_images;
  if (*unreleased < k_release_step) return;
  pdf_input_release(pdf);
  *unreleased = 0;
}

// Which images of the list extraction wrote, so that those it met but could
// not make (their data do not decode) are named afterwards. Records come
// in the walk's order, which within a page need not be the list's (image
// objects before inline images), so an image object is found by its number
// and an inline image by its page and ordinal there.
struct written_marks {
  uint8_t *seen;        // per list entry: its file was written
  int32_t *by_object;   // indices of the typed image-object entries, by object number
  int32_t objects;      // entries in by_object
  int32_t inline_from;  // where the search for the next inline entry starts
};

static bool marks_init(const quarrow_doc *doc, written_marks *w) {
  *w = {};
  const size_t n = doc->count > 0 ? (size_t)doc->count : 1;
  w->seen = (uint8_t *)calloc(n, 1);
  w->by_object = (int32_t *)malloc(n * sizeof *w->by_object);
  if (!w->seen || !w->by_object) return false;
  for (int32_t i = 0; i < doc->count; i++)
    if (doc->images[i].type[0] && !doc->images[i].is_inline) w->by_object[w->objects++] = i;
  const ex_image_meta *im = doc->images;
  std::sort(w->by_object, w->by_object + w->objects,
            [im](int32_t a, int32_t b) { return im[a].obj_num < im[b].obj_num; });
  return true;
}

static void marks_free(written_marks *w) {
  free(w->seen);
  free(w->by_object);
}

// Marks the list entry of a written record; returns its index, or -1.
static int32_t marks_note(const quarrow_doc *doc, written_marks *w, const extracted_image *r) {
  const ex_image_meta *im = doc->images;
  if (r->obj_num != 0) {
    const int32_t *begin = w->by_object, *end = begin + w->objects;
    const int32_t *at = std::lower_bound(
        begin, end, r->obj_num, [im](int32_t i, int64_t num) { return im[i].obj_num < num; });
    if (at == end || im[*at].obj_num != r->obj_num) return -1;
    w->seen[*at] = 1;
    return *at;
  }
  for (int32_t i = w->inline_from; i < doc->count; i++) {
    if (im[i].is_inline && im[i].page == r->page && im[i].inline_index == r->inline_index) {
      w->seen[i] = 1;
      w->inline_from = i + 1;
      return i;
    }
  }
  return -1;
}

// The sink of quarrow_extract(): each final image becomes its file, and the
// progress callback hears of it.
struct extract_sink {
  char dir[k_out_dir_max];
  const char *prefix;
  const quarrow_options *opts;
  int total;
  const pdfcore_doc *pdf;
  uint64_t unreleased;  // bytes written since the input's pages were last dropped
  const quarrow_doc *doc;
  written_marks *marks;  // null unless opts->left_out is set
  int number_base;       // added to the list's numbers in file names
  // Page names and the manifest.
  bool page_names;
  bool record;                   // the files written are kept for the manifest
  const ex_place_table *places;  // page names: the pages of the placements
  api_written *files;
  size_t file_count, file_cap;
  bool files_failed;
};

static constexpr size_t k_files_first = 64;  // first room for the manifest's files

// The threaded extraction's stage: the image's bytes into a temporary file
// of the directory on the worker that made it (a file passed through as
// stored is the input's own bytes: the kernel copies them).
static bool extract_stage(void *user, const extracted_image *r, out_staged *st) {
  const extract_sink *s = (const extract_sink *)user;
  int src_fd = -1;
  const int64_t src_off = r->owned ? -1 : pdf_input_offset(s->pdf, r->data, r->data_len, &src_fd);
  return out_stage(s->dir, r->data, r->data_len, src_fd, src_off, st);
}

// Writes the image's file (or names the one staged in st), in order. A
// write that fails while files written ahead of it may hold the room it
// needs is tried once more after room cleared them: the file that fails is
// the one that fails with one writer.
static int extract_commit(void *user, int32_t n, const extracted_image *r, const out_staged *st,
                          const api_parallel_room *room) {
  extract_sink *s = (extract_sink *)user;
  const char *ext = strcmp(r->type, "jpeg") == 0  ? "jpg"
                    : strcmp(r->type, "jpx") == 0 ? "jp2"
                                                  : "png";
  const int32_t entry = s->marks ? marks_note(s->doc, s->marks, r) : -1;
  char name[k_prefix_max + 32];  // PREFIX-PPP-
  const char *stem = s->prefix;
  if (s->page_names) {
    // The page of the image's first placement, else of its first use.
    int32_t page = r->page;
    if (s->places && entry >= 0 && entry < s->places->images &&
        s->places->image_first[entry] < s->places->image_first[entry + 1])
      page = s->places->rows[s->places->by_image[s->places->image_first[entry]]].page;
    snprintf(name, sizeof name, "%s-%03d-", s->prefix, (int)page);
    stem = name;
  }
  const int32_t number = n + s->number_base;
  bool ok = st && out_commit_image(s->dir, stem, number, ext, st);
  for (int tries = 0; !ok && tries < 2; tries++) {
    if (tries > 0 && !(room && room->clear(room->ctx))) break;
    // A file passed through as stored is the input's own bytes: the kernel
    // copies them.
    int src_fd = -1;
    const int64_t src_off = r->owned ? -1 : pdf_input_offset(s->pdf, r->data, r->data_len, &src_fd);
    ok = out_write_image_from(s->dir, stem, number, ext, r->data, r->data_len, src_fd, src_off);
  }
  if (!ok) return 0;
  api_release_after(s->pdf, &s->unreleased, r->data_len + (uint64_t)r->width * (uint64_t)r->height);
  if (s->record && !s->files_failed) {
    if (codec_grow_array(&s->files, &s->file_cap, s->file_count + 1, k_files_first)) {
      api_written *w = &s->files[s->file_count++];
      memset(w, 0, sizeof *w);
      w->index = entry;
      w->obj = r->obj_num;
      w->page = r->page;
      snprintf(w->name, sizeof w->name, "%s%03d.%s", stem, (int)number, ext);
      snprintf(w->type, sizeof w->type, "%s", r->type);
      w->width = r->width;
      w->height = r->height;
      w->size = r->size;
    } else {
      s->files_failed = true;
    }
  }
  if (s->opts && s->opts->progress) s->opts->progress(s->opts->user, n, s->total);
  return 1;
}

// The one-thread walk's sink: each image written in its turn.
static int extract_write(void *user, int32_t n, const extracted_image *r) {
  return extract_commit(user, n, r, nullptr, nullptr);
}

// Whether list entry m is one of the chosen pages' images.
// Whether extraction of pages first..last (with annotations or without)
// takes the list entry m.
static bool in_pages(const ex_image_meta *m, int first, int last, bool annotations) {
  return (!first || m->page >= first) && (!last || m->page <= last) &&
         (annotations || !m->annotation);
}

int api_threads_for(int requested) {
  if (requested < 0 || requested > QUARROW_THREADS_MAX) return -1;
  if (requested > 0) return requested;
  const unsigned cores = qk_cpu_count();
  return cores > (unsigned)QUARROW_THREADS_MAX ? QUARROW_THREADS_MAX : (int)cores;
}

static void threads_error(int requested) {
  api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                "Invalid thread count %d (0 for one per core, or 1 to %d)", requested,
                QUARROW_THREADS_MAX);
}

QUARROW_API int quarrow_threads(int requested) {
  api_clear_error();
  const int n = api_threads_for(requested);
  if (n < 0) threads_error(requested);
  return n;
}

int api_extract(const quarrow_doc *doc, const char *dir, const quarrow_options *given) {
  if (!doc) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid document (NULL)");
    return -1;
  }
  if (api_bad_str(dir)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid output directory (NULL or empty)");
    return -1;
  }
  quarrow_options own;
  const quarrow_options *opts;
  int threads;
  if (!options_in(given, &own, &opts, &threads)) return -1;
  const int jpeg_mode = opts ? opts->jpeg : QUARROW_JPEG_KEEP;
  int first = opts ? opts->first_page : 0, last = opts ? opts->last_page : 0;
  const bool annotations = opts && opts->annotations;
  const bool page_names = opts && opts->page_names;
  const char *manifest = opts ? opts->manifest : nullptr;
  const char *prefix = opts && opts->prefix ? opts->prefix : page_names ? "image" : "image_";
  if (first < 0 || last < 0) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                  "Invalid page bounds %d to %d (pages are 1-based, 0 for no bound)", first, last);
    return -1;
  }
  if (first && last && first > last) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT,
                  "Invalid page bounds: first page %d comes after last page %d", first, last);
    return -1;
  }
  if (opts && (opts->first_number < 0 || opts->first_number > k_first_number_max)) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid first file number %d (0 to %d)",
                  opts->first_number, k_first_number_max);
    return -1;
  }
  if (strchr(prefix, '/') || strlen(prefix) > k_prefix_max || !strcmp(prefix, ".") ||
      !strcmp(prefix, "..")) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid file name prefix: %s", prefix);
    return -1;
  }
  int pages = (int)doc->pdf.pages.count;
  bool bounded = first || last;
  if (bounded && doc->pdf.pages_broken) {  // a damaged file: its images, but no pages
    api_set_error(QUARROW_ERR_DAMAGED, "%s", doc->pdf.pages_error);
    return -1;
  }
  if (bounded) {
    int want = first ? first : 1;
    if (want > pages) {
      api_set_error(QUARROW_ERR_PAGE_OUT_OF_RANGE, "Page %d out of range (document has %d pages)",
                    want, pages);
      return -1;
    }
  }
  if (manifest && !*manifest) {
    api_set_error(QUARROW_ERR_BAD_ARGUMENT, "Invalid manifest path (empty)");
    return -1;
  }
  if (!api_input_intact(doc)) return -1;
  extract_sink sink = {};
  sink.prefix = prefix;
  sink.opts = opts;
  sink.total = 0;
  sink.pdf = &doc->pdf;
  sink.unreleased = 0;
  sink.number_base = opts && opts->first_number > 1 ? opts->first_number - 1 : 0;
  sink.doc = doc;
  sink.marks = nullptr;
  if (opts && opts->progress && ensure_list(doc)) {
    for (int32_t i = 0; i < doc->count; i++)
      if (doc->images[i].type[0] && in_pages(&doc->images[i], first, last, annotations))
        sink.total++;
  }
  if (doc->pdf.pages_broken && ensure_list(doc)) {
    // A damaged file with no image to recover fails before any directory
    // is made.
    int32_t typed = 0;
    for (int32_t i = 0; i < doc->count; i++) typed += doc->images[i].type[0] != 0;
    if (typed == 0) return api_broken_result(&doc->pdf, 0);
  }
  sink.page_names = page_names;
  sink.record = manifest != nullptr;
  if (page_names && !(sink.places = api_doc_places(doc))) return -1;
  if (!out_make_dir(dir)) return -1;
  out_prefix(dir, sink.dir);
  written_marks marks = {};
  if ((opts && opts->left_out) || page_names || manifest) {
    if (!ensure_list(doc)) return -1;
    if (!marks_init(doc, &marks)) {
      marks_free(&marks);
      api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
      return -1;
    }
    sink.marks = &marks;
  }
  int lo = bounded ? (first ? first : 1) - 1 : 0;
  int hi = bounded && last && last < pages ? last - 1 : pages - 1;
  int n;
  if (threads > 1) {
    const api_parallel_sink to_files = {extract_stage, extract_commit, &sink};
    n = api_extract_parallel(&doc->pdf, lo, hi, !bounded, threads, jpeg_mode,
                             opts ? opts->png_mode : QUARROW_PNG_RGBA, &to_files, annotations);
  } else {
    image_list list = {};
    list.png_mode = opts ? opts->png_mode : QUARROW_PNG_RGBA;
    list.sink = extract_write;
    list.sink_user = &sink;
    list.jpeg_mode = jpeg_mode;
    if (!bounded)
      collect_all_images(&doc->pdf, &list, annotations);
    else
      collect_range_images(&doc->pdf, lo, hi, &list, annotations);
    n = list.write_failed ? -1 : list.count;
    image_list_free(&list);
  }
  if (n >= 0 && opts && opts->left_out) {
    for (int32_t i = 0; i < doc->count; i++) {
      const ex_image_meta *m = &doc->images[i];
      if (m->type[0] && !marks.seen[i] && in_pages(m, first, last, annotations))
        opts->left_out(opts->user, i, ex_unwritten_code(*m, jpeg_mode));
    }
  }
  n = api_broken_result(&doc->pdf, n);
  if (n >= 0 && manifest) {
    if (sink.files_failed) {
      api_set_error(QUARROW_ERR_OUT_OF_MEMORY, "out of memory");
      n = -1;
    } else {
      const api_manifest_in in = {doc,         sink.files, (int32_t)sink.file_count, first, last,
                                  annotations, jpeg_mode};
      if (!api_manifest_write(manifest, in)) n = -1;
    }
  }
  free(sink.files);
  marks_free(&marks);
  return n;
}

QUARROW_API int quarrow_extract(const quarrow_doc *doc, const char *dir,
                                const quarrow_options *opts) {
  api_clear_error();
  return api_extract(doc, dir, opts);
}
