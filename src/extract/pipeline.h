// quarrow (internal): the image pipeline behind the seven exported operations.
#ifndef QUARROW_INTERNAL_H
#define QUARROW_INTERNAL_H

#include <cstdint>

#include "pdf/pdfcore.h"

// One found image. A caller zeroes the record before extract_single_image;
// a rejected one is left untouched. A filled record's bytes are its own heap
// block (owned), or, for JPEG data passed through unchanged, the document's
// file bytes (owned null): such a record is valid while the document is.
struct extracted_image {
  int32_t page;     // 1-based page of first use (1 for the whole-file fallback)
  int64_t obj_num;  // image XObject
  int32_t width;    // pixels; 0 only for pass-through JPEG without a size
  int32_t height;
  char type[16];        // "jpeg" or "png", NUL-padded
  uint64_t size;        // encoded bytes, the JSON "size"
  const uint8_t *data;  // the encoded file: JPEG bytes or a complete PNG file
  uint64_t data_len;    // always equal to size
  uint8_t *owned;       // the heap block behind data, or null when data are borrowed
};

// Growable array of records; it owns each record's owned block. What an
// append keeps depends on the mode, so that each image's bytes are let go as
// soon as the record is final instead of all of them waiting in the list:
//   default    - the whole record, bytes included;
//   meta_only  - the record without its bytes (data and owned null);
//   sink       - nothing but the count: the record is handed to the sink at
//                once with its 1-based place in the list; a sink that fails
//                (0) has set the error text and ends the operation.
struct image_list {
  extracted_image *items;  // null while empty (always null when writing)
  int32_t count;           // records appended (files written when writing)
  int32_t capacity;
  int (*sink)(void *user, int32_t n, const extracted_image *rec);  // or null
  void *sink_user;
  int write_failed;  // the sink failed: error text set, nothing more taken
  int meta_only;
};

// Every image the pages show, each once, in page order (page of first use);
// every image object of the file when the pages show none.
void collect_all_images(const pdfcore_doc *doc, image_list *list);
// The images of one page (0-based index), without cross-page de-duplication.
void collect_page_images(const pdfcore_doc *doc, int page_index, image_list *list);
// Turns image XObject obj_num into *rec: 1 filled, 0 left out.
int extract_single_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page,
                         extracted_image *rec);
// Frees every record's owned block and the array; the list becomes empty.
void image_list_free(image_list *list);

// ASCIIHexDecode and ASCII85Decode: a new malloc'd buffer with *out_len
// bytes, or null when memory runs out.
uint8_t *decode_hex(const uint8_t *src, uint64_t len, uint64_t *out_len);
uint8_t *decode_a85(const uint8_t *src, uint64_t len, uint64_t *out_len);

#endif
