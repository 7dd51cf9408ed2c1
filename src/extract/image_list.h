// image_list: the records of found images and the list that takes them,
// keeping them, their metadata only, or handing each to a sink.
#ifndef QUARROW_EXTRACT_IMAGE_LIST_H
#define QUARROW_EXTRACT_IMAGE_LIST_H

#include <cstdint>

// One found image. A caller zeroes the record before ex_extract_image; a
// rejected one is left untouched. A filled record's bytes are its own heap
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
  uint64_t padded;      // pixels made from sample data that are not there
  // Set by the caller before the pipeline runs: an image bound for PNG
  // keeps its decoded pixels instead (type "pixels", data width x height x
  // channels bytes, rows top first); others come out as usual.
  int32_t want_pixels;
  int32_t channels;      // of "pixels": 1 grey or 4 RGBA, 8 bits each; in the native
                         // mode the native PNG's samples (ex_native_unpack)
  int32_t inline_index;  // an inline image's ordinal on its page (ex_inline_ref)
};

// Fills the record (padded excepted): the encoded file data[0..len) of the
// type ("jpeg", "png" or "jpx"), owned the heap block behind it (null when
// the data are borrowed), for image obj_num first used on page.
void ex_record_set(extracted_image *rec, const char *type, int64_t obj_num, int32_t page,
                   int32_t width, int32_t height, const uint8_t *data, uint64_t len,
                   uint8_t *owned);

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
  int count_only;  // PNGs decoded but not encoded: records of size 0, for counting
  int jpeg_mode;   // ex_jpeg_mode of the images collected into the list (0: as stored)
  int png_mode;    // ex_png_mode the images' PNGs are written in (0: RGBA)
};

// Appends rec, which is final: the list takes over its bytes and, in the
// writing and metadata modes, lets them go before returning. A record the
// list cannot take (a failed sink, no memory) is released.
void ex_list_push(image_list *list, const extracted_image *rec);
// Frees every record's owned block and the array; the list becomes empty.
void image_list_free(image_list *list);

#endif
