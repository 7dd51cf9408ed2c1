// jpeg: the record of an image whose data are a JPEG or JPEG 2000 file,
// written as stored.
#ifndef QUARROW_EXTRACT_JPEG_H
#define QUARROW_EXTRACT_JPEG_H

#include <cstdint>

#include "extract/image_list.h"
#include "extract/params.h"

// What becomes of JPEG images: the values are quarrow.h's QUARROW_JPEG_*.
enum ex_jpeg_mode : int {
  ex_jpeg_keep = 0,    // written as stored
  ex_jpeg_masked = 1,  // decoded when the page gives them transparency or a decode map
  ex_jpeg_png = 2,     // every JPEG image decoded
};

// Offset of the JPEG file in data[0..len): its first FF D8, with at least
// four bytes from there; -1 when there is none (the data are no JPEG).
int64_t ex_jpeg_start(const uint8_t *data, uint64_t len);
// JPEG data from the first FF D8 of data[0..len) into rec, with width and
// height from the dictionary (when positive) or the first frame header.
// owned is a heap buffer holding data that the record takes over; null
// when data belong to the document, which the record then borrows (no copy
// of the image). 1 filled; 0 when there is no JPEG start (owned freed).
int ex_jpeg_record(const uint8_t *data, uint64_t len, uint8_t *owned, int32_t width, int32_t height,
                   int64_t obj_num, int32_t page, extracted_image *rec);
// JPEG 2000 data (a JP2 file or a raw codestream, as stored) data[0..len)
// into rec, type "jpx", with width and height from the dictionary (0 when
// not positive: the data are not read). owned as for ex_jpeg_record. 1
// filled; 0 for empty data (owned freed).
int ex_jpx_record(const uint8_t *data, uint64_t len, uint8_t *owned, int32_t width, int32_t height,
                  int64_t obj_num, int32_t page, extracted_image *rec);

// The least mode that decodes the JPEG image of dictionary ip whose file is
// file[0..len): ex_jpeg_masked for one with a soft mask, a stencil or
// colour-key /Mask, or a /Decode other than [0 1 ...]; ex_jpeg_png for any
// other; ex_jpeg_keep (0) when the decoder does not read the file's
// headers (a kind of JPEG it does not decode, or no frame): such an image
// stays as stored in every mode.
int ex_jpeg_decode_mode(const ex_image_params &ip, const uint8_t *file, uint64_t len);
// The samples of the JPEG file file[0..len) decoded (libjpeg's pixels,
// CMYK as stored): a malloc'd block of *w x *h pixels of *n 8-bit
// components, or null when it cannot be decoded (the caller then keeps
// the file as stored).
uint8_t *ex_jpeg_samples(const uint8_t *file, uint64_t len, int32_t *w, int32_t *h, int *n);

#endif
