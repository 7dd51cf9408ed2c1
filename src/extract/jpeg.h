// jpeg: the record of an image whose data are a JPEG or JPEG 2000 file,
// written as stored.
#ifndef QUARROW_EXTRACT_JPEG_H
#define QUARROW_EXTRACT_JPEG_H

#include <cstdint>

#include "extract/image_list.h"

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

#endif
