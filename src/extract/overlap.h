// overlap: one large Flate image decoded on one thread while the threads
// of its PNG encoder deflate the rows already decoded.
#ifndef QUARROW_EXTRACT_OVERLAP_H
#define QUARROW_EXTRACT_OVERLAP_H

#include <cstddef>
#include <cstdint>

#include "extract/params.h"
#include "extract/plan.h"

// What ex_overlap_png did.
enum ex_overlap_result {
  ex_overlap_declined = -1,  // not this image: nothing done, decode it as usual
  ex_overlap_failed = 0,     // the data do not decode, or memory ran out
  ex_overlap_made = 1,       // *png holds the file
  ex_overlap_over_pad = 2,   // more missing pixels than pad_allow: no file
};

// Whether the image, of n components, may take ex_overlap_png with
// `threads` encoder threads, judged from its dictionary: a Flate stream
// (its last filter), components known without the data's length, no
// colour key (whose alpha needs the samples), no general conversion, and
// RGBA scanlines enough for the threaded deflater (k_deflate_threads_min_input;
// ex_overlap_png declines grey ones known short of it).
bool ex_overlap_fits(const ex_image_params &ip, int n, int threads);

// The PNG ex_convert_pixels and qk_png_encode_threads make of the image's
// stored data src[0..len) (after ex_overlap_fits), with its alpha (w * h
// bytes or null, and the soft mask's dictionary as ex_image_alpha gave
// them; the caller keeps both), byte for byte, with the rows converted
// and deflated on up to `threads` threads while the data are decoded and
// the predictor undone on the calling thread. Declines, with nothing done,
// a /Matte to undo, a conversion that does not go row by row, and grey
// pixels (known from the dictionary) too few for the threaded deflater. On
// ex_overlap_made, *png (malloc'd) and *png_len hold the file and *padded
// the pixels filled in past the data; ex_overlap_over_pad when those are
// more than pad_allow. Memory: the decoded samples, as the one-thread path
// holds them, and the PNG as the deflater grows it; no pixel buffer.
int ex_overlap_png(const ex_image_params &ip, int n, const uint8_t *src, uint64_t len,
                   const uint8_t *alpha, const ex_image_params &mask, int threads,
                   uint64_t pad_allow, uint8_t **png, size_t *png_len, uint64_t *padded);

#endif
