// keyscan: the one pass over a document's bytes that finds, together, every
// keyword and key name the loading passes search the whole file for, and
// the scan context that carries those lists through the passes.
#ifndef QUARROW_PDF_KEYSCAN_H
#define QUARROW_PDF_KEYSCAN_H

#include <cstdint>

// Ascending positions. A list that could not grow is not ok: its searches
// are then the plain ones over the bytes.
struct pdf_pos_list {
  int64_t *pos;
  int64_t n;
  int64_t cap;
  bool ok;
};

// Index of the first element >= x (n when none).
inline int64_t pdf_list_lower(const pdf_pos_list *l, int64_t x) {
  int64_t lo = 0, hi = l->n;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (l->pos[mid] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// pdf_find_kw(data, size, start, kw), answered from the list of kw.
int64_t pdf_kw_list_find(const pdf_pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                         const char *kw);
// pdf_find_name(data, size, start, end, name), answered from the list of
// name.
int64_t pdf_name_list_find(const pdf_pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                           int64_t end, const char *name);

// Raw occurrences of "endstream", each with the start of the ASCII
// whitespace run in front of it: "the first non-whitespace byte from e is
// an endstream" in one binary search.
struct pdf_endstream_runs {
  pdf_pos_list at;
  pdf_pos_list ws_start;
  bool ok;
};

enum pdf_key_word {
  k_pdf_word_obj,
  k_pdf_word_endobj,
  k_pdf_word_endstream,
  k_pdf_word_startxref,
  k_pdf_word_trailer,
  k_pdf_word_count
};
enum pdf_key_name {
  k_pdf_name_length,
  k_pdf_name_objstm,
  k_pdf_name_root,
  k_pdf_name_catalog,
  k_pdf_name_info,
  k_pdf_name_encrypt,
  k_pdf_name_standard,
  k_pdf_name_count
};
constexpr const char *k_pdf_key_words[k_pdf_word_count] = {  // index: pdf_key_word
    "obj", "endobj", "endstream", "startxref", "trailer"};
constexpr const char *k_pdf_key_names[k_pdf_name_count] = {  // index: pdf_key_name
    "Length", "ObjStm", "Root", "Catalog", "Info", "Encrypt", "Standard"};

// The lists of one document's bytes.
struct pdf_key_index {
  pdf_pos_list word[k_pdf_word_count];  // whole-word occurrences (pdf_kw_at)
  pdf_pos_list name[k_pdf_name_count];  // the '/' of each key where the name rule holds up to size
  pdf_endstream_runs runs;              // every "endstream", whole word or not
};

// What the loading passes share: the bytes and their key index, built once.
struct pdf_scan_ctx {
  const uint8_t *data;
  int64_t size;
  pdf_key_index keys;
  bool drop;  // data is a read-only file mapping whose pages may be dropped (pdf/input)
};

constexpr int64_t k_pdf_drop_objects = 256;  // objects read by a pass between drops

// Called by a pass for its i-th object: every k_pdf_drop_objects, the
// mapping's pages read so far are dropped from the process. Each object
// read maps the pages around it (the kernel's fault-around, 64 KiB), so
// the objects of a file of many gigabytes would otherwise hold hundreds of
// megabytes.
void pdf_scan_drop_every(const pdf_scan_ctx *sc, int64_t i);

constexpr int64_t k_pdf_scan_window = 128 << 10;   // bytes a key scan reads at a time
constexpr int64_t k_pdf_scan_piece_min = 8 << 20;  // bytes of the file for each thread of a scan
constexpr int k_pdf_scan_threads_max = 8;          // threads of one scan, at most
constexpr int64_t k_pdf_scan_chunk_min = 2 << 20;  // bytes of a chunk of a scan on several threads

// Builds the key index of data[0..size) (lists that run out of memory are
// left not ok). With drop, data is a read-only file mapping whose pages
// are dropped from the process behind the scan (pdf/input), so that the
// scan of a large file does not hold it all. With fd (not -1), data is a
// read-only mapping of that whole file, unwritten, and the scan reads the
// file in windows of k_pdf_scan_window bytes instead of touching the
// mapping; the lists are the same.
void pdf_scan_init(pdf_scan_ctx *sc, const uint8_t *data, int64_t size, bool drop = false,
                   int fd = -1);
void pdf_scan_free(pdf_scan_ctx *sc);

#endif
