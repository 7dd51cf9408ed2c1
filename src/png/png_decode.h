// png_decode: a PNG file decoder offered as a service. No call uses
// writable static storage: calls may run on several threads at once.
#ifndef QUARROW_PNG_DECODE_H
#define QUARROW_PNG_DECODE_H

#include <cstdint>

// Reads the non-interlaced PNG file at path (colour types 0, 2, 3, 4 and 6 at
// their standard depths) and returns its pixels as a malloc'd array of
// width x height x 4 bytes (red, green, blue, alpha; rows top first), to be
// released with free. *width_out and *height_out are set to 0 at once and to
// the size on success. *error_out is always written: the empty text on
// success, otherwise a message beginning "png: " that stays valid until the
// next failing call (each message is in fact a constant text, valid for the
// life of the program). Returns null on failure. Null out pointers are not
// written. Chunk CRCs are not checked; the zlib Adler-32 is.
uint8_t *qk_png_decode(const char *path, int32_t *width_out, int32_t *height_out,
                       const char **error_out);

#endif
