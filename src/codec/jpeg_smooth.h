// jpeg_smooth: libjpeg-turbo's block smoothing of progressive files whose
// low-frequency terms are not yet known to full precision (a file cut
// short, or one whose scans never refine them): the first AC terms, and
// with no AC data the DC term too, estimated from the DC terms of the
// neighbouring blocks before the inverse DCT.
#ifndef QUARROW_CODEC_JPEG_SMOOTH_H
#define QUARROW_CODEC_JPEG_SMOOTH_H

#include "codec/jpeg_markers.h"

// What the latest scans said of each component's terms, latched when the
// data end, and whether smoothing applies at all.
struct jpeg_smooth_plan {
  int on;  // 1 when the blocks are smoothed
  // [0: the scans read, 1: those before each component's latest scan]
  // [component][zigzag 1..k_jpeg_smooth_terms-1]: the Al of the last
  // scan that sent the term, 0 once exact, -1 before any scan sent it.
  int bits[2][k_jpeg_max_components][k_jpeg_smooth_terms];
};

// Records the progression status that scan sc (whose header was just
// read, s->scans counting it) gives its components.
void jpeg_smooth_scan_start(jpeg_state *s, const jpeg_scan *sc);
// Decides after the last scan whether the blocks are smoothed, as libjpeg
// does: a progressive file, every component's quantisation table latched
// with its first ten terms nonzero, every DC term partly known, and some
// of the first nine AC terms of some component not exact.
void jpeg_smooth_decide(const jpeg_state *s, jpeg_smooth_plan *plan);
// The inverse DCT of component c's blocks of iMCU row my into its plane,
// each block smoothed from the DC terms of the 5x5 blocks around it.
void jpeg_smooth_row(const jpeg_state *s, const jpeg_smooth_plan *plan, int c, int32_t my);

#endif
