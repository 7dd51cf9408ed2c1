// grow: the one growth rule of the codec and PNG buffers.
#ifndef QUARROW_CODEC_GROW_H
#define QUARROW_CODEC_GROW_H

#include <cstddef>
#include <cstdint>

// Makes the malloc'd buffer *buf of *cap bytes (null and 0 for none yet)
// hold at least need bytes. The capacity doubles, starting from first when
// it is 0, until it reaches need; where doubling would pass PTRDIFF_MAX it
// becomes need itself. Contents are kept. Returns true, or false with *buf
// and *cap unchanged when memory runs out or need is above PTRDIFF_MAX.
bool codec_grow(uint8_t **buf, size_t *cap, size_t need, size_t first);

#endif
