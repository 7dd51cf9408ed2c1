// jpeg_huffman: the entropy-coded data of a JPEG scan, sequential and
// progressive (ITU T.81 Annexes F and G), restart markers included.
#ifndef QUARROW_CODEC_JPEG_HUFFMAN_H
#define QUARROW_CODEC_JPEG_HUFFMAN_H

#include "codec/jpeg_markers.h"

// Decodes the scan sc whose header ends at s->pos. Unbuffered, each block
// goes through s->idct into its component's plane; buffered, the
// coefficients are added to the components' coef arrays. Leaves s->pos
// after the scan's data and s->unread_marker holding the marker met there
// (0 when the next marker is still to be searched for). Data that run out
// or are damaged are handled as libjpeg does: the MCUs after the point
// where bits ran out are left zero (grey) up to the next restart marker.
// Returns 0, or -1 with s->error set when a Huffman table is missing or
// invalid.
int jpeg_decode_scan(jpeg_state *s, const jpeg_scan *sc);

#endif
