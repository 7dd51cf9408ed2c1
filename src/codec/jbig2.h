// jbig2: the decoder of JBIG2 data as PDF embeds them (JBIG2Decode): the
// segments of an optional globals stream, then those of the image's stream,
// into the 1-bit rows of one page.
#ifndef QUARROW_JBIG2_H
#define QUARROW_JBIG2_H

#include <cstdint>

// Decodes the segments of globals[0..globals_len) (null when none) and then
// of src[0..src_len), sequentially organised without a file header, into
// h rows of (w + 7) / 8 bytes at out[0..cap): one bit a pixel, most
// significant first, 0 for black and 1 for white (the samples of a 1-bit
// DeviceGray image with Decode [0 1]); bits past column w are 0. The page
// (its first page information segment) is laid at the top left; rows and
// columns past it are white.
//
// Work is bounded: at most work_pixels pixels are decoded or drawn in all
// (0: 16 x w x h + 2^22); what is left after that stays as it is.
// Damaged data never fail the call: the region or dictionary where the data
// are damaged keeps what was decoded, regions after it are decoded as far
// as they can be, and pixels nothing decoded are the page's default.
//
// Returns 0 when every segment decoded whole, 1 when some part was damaged,
// missing or beyond the bounds, -1 when w or h is below 1 or above 2^24, w x
// h above 2^28, the rows do not fit in cap, an input is null with a length
// above 0, or memory fails. Uses no writable static storage.
int codec_jbig2_decode(const uint8_t *globals, uint64_t globals_len, const uint8_t *src,
                       uint64_t src_len, int32_t w, int32_t h, uint8_t *out, uint64_t cap,
                       uint64_t work_pixels);

#endif
