// jpeg_smooth: block smoothing as libjpeg-turbo 2.1 applies it by default
// to progressive files (the pixels of a file cut short are then those the
// usual tools show).
//
// A term of a block is known to full precision once a scan with Al = 0 has
// sent it. While one of the first nine AC terms (zigzag 1..9) of some
// component is not, every block of the image is smoothed before its
// inverse DCT: each of those terms that is still zero and not exact is
// replaced by an estimate from the DC terms of the 5x5 blocks around it
// (the idea of T.81 K.8, in a wider window), a sum of weighted DC terms
// times the DC quantiser, divided by 256 times the term's quantiser and
// rounded to the nearest, its magnitude kept below 2^Al when Al > 0 (the
// refinement scans still to come can only add bits below Al). When no AC
// term of the component has been sent at all (only DC scans read), the
// estimates use a Gaussian-like kernel, reach four more terms (zigzag 6..9)
// and replace the DC term too.
//
// Corners the code follows libjpeg in:
//   - the status that counts for an iMCU row is that of the scans read
//     when the row's blocks were last decoded from real data: rows past
//     the point where the latest scan's data ran out take the status from
//     before each component's latest scan (after the first scan, 0: exact);
//   - the window's rows at the image's top and bottom repeat the nearest
//     row the buffer holds, looked up by block row and iMCU row as libjpeg
//     does (the block rows below an iMCU row's own are used only within the
//     next two iMCU rows); the columns at the edges repeat the edge
//     column, and in a plane of two block columns the window of the first
//     column is (c0 c0 c0 c1 c0).
#include "codec/jpeg_smooth.h"

#include <cstring>

namespace {

// Weights of the 5x5 DC terms [row * 5 + column, the block itself at 12]
// of each estimate.
using window = int8_t[25];

// [zigzag 1..9] with DC smoothing: the estimates of the AC terms ([0]
// unused), and of the DC term.
constexpr window k_dc_ac[10] = {
    {},
    {-1, -1, 0, 1, 1, -3, 13, 0, -13, 3, -3, 38, 0, -38, 3, -3, 13, 0, -13, 3, -1, -1, 0, 1, 1},
    {-1, -3, -3, -3, -1, -1, 13, 38, 13, -1, 0, 0, 0, 0, 0, 1, -13, -38, -13, 1, 1, 3, 3, 3, 1},
    {0, 0, 1, 0, 0, 0, 2, 7, 2, 0, 0, -5, -14, -5, 0, 0, 2, 7, 2, 0, 0, 0, 1, 0, 0},
    {-1, 0, 0, 0, 1, 0, 9, 0, -9, 0, 0, 0, 0, 0, 0, 0, -9, 0, 9, 0, 1, 0, 0, 0, -1},
    {0, 0, 0, 0, 0, 0, 2, -5, 2, 0, 1, 7, -14, 7, 1, 0, 2, -5, 2, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, 2, 0, -2, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, -3, 1, 0, 0, 0, 0, 0, 0, 0, -1, 3, -1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 0, -1, 0, 0, -3, 0, 3, 0, 0, 1, 0, -1, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, -1, -2, -1, 0, 0, 0, 0, 0, 0},
};
constexpr int16_t k_dc_dc[25] = {-2, -6, -8, -6, -2, -6, 6,  42, 6,  -6, -8, 42, 152,
                                 42, -8, -6, 6,  42, 6,  -6, -2, -6, -8, -6, -2};

// [zigzag 1..5] once AC data have come: the estimates of the AC terms.
constexpr window k_ac[6] = {
    {},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -7, 50, 0, -50, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, -7, 0, 0, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 0, 0, -50, 0, 0, 0, 0, 7, 0, 0},
    {0, 0, -1, 0, 0, 0, 0, 13, 0, 0, 0, 0, -24, 0, 0, 0, 0, 13, 0, 0, 0, 0, -1, 0, 0},
    {0, -1, 0, 1, 0, -1, 10, 0, -10, 1, 0, 0, 0, 0, 0, 1, -10, 0, 10, -1, 0, 1, 0, -1, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1, 13, -24, 13, -1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
};

template <typename W>
int64_t weigh(const W *w, const int *dc) {
  int64_t sum = 0;
  for (int i = 0; i < 25; i++) sum += (int64_t)w[i] * dc[i];
  return sum;
}

// The estimate num / (256 q) rounded to the nearest, its magnitude below
// 2^al when al > 0. The casts to int wrap as libjpeg's do on damaged data.
int estimate(int64_t num, int64_t q, int al) {
  const bool neg = num < 0;
  int pred = (int)(((q << 7) + (neg ? -num : num)) / (q << 8));
  if (al > 0 && pred >= (1 << al)) pred = (1 << al) - 1;
  return neg ? -pred : pred;
}

inline const int16_t *block_at(const jpeg_component *cp, int32_t bx, int32_t by) {
  return cp->coef + ((size_t)by * (size_t)cp->bw + (size_t)bx) * 64;
}

}  // namespace

void jpeg_smooth_scan_start(jpeg_state *s, const jpeg_scan *sc) {
  for (int i = 0; i < sc->n; i++) {
    int *bits = s->coef_bits[sc->comp[i]];
    int *prev = s->prev_bits[sc->comp[i]];
    for (int k = sc->ss < 1 ? sc->ss : 1; k < k_jpeg_smooth_terms; k++)
      prev[k] = s->scans > 1 ? bits[k] : 0;
    for (int k = sc->ss; k <= sc->se && k < k_jpeg_smooth_terms; k++) bits[k] = sc->al;
  }
}

void jpeg_smooth_decide(const jpeg_state *s, jpeg_smooth_plan *plan) {
  memset(plan, 0, sizeof *plan);
  if (!s->progressive) return;
  bool useful = false;
  for (int c = 0; c < s->ncomp; c++) {
    const jpeg_component *cp = &s->comp[c];
    if (!cp->latched) return;
    for (int k = 0; k < k_jpeg_smooth_terms; k++)
      if (cp->quant[jpeg_natural_order[k]] == 0) return;
    if (s->coef_bits[c][0] < 0) return;
    for (int k = 1; k < k_jpeg_smooth_terms; k++) {
      plan->bits[0][c][k] = s->coef_bits[c][k];
      plan->bits[1][c][k] = s->scans > 1 ? s->prev_bits[c][k] : -1;
      if (s->coef_bits[c][k] != 0) useful = true;
    }
  }
  plan->on = useful;
}

void jpeg_smooth_row(const jpeg_state *s, const jpeg_smooth_plan *plan, int c, int32_t my) {
  const jpeg_component *cp = &s->comp[c];
  const int32_t last_row = s->mcuy - 1;
  const int v = cp->v;
  int rows = v;
  if (my == last_row && cp->hblocks % v) rows = cp->hblocks % v;
  const int *bits = plan->bits[my > s->last_good_row ? 1 : 0][c];
  bool change_dc = true;
  for (int k = 1; k < k_jpeg_smooth_terms; k++) change_dc = change_dc && bits[k] == -1;
  const int terms = change_dc ? 9 : 5;
  const int64_t q00 = cp->quant[0];
  const size_t stride = (size_t)cp->bw * 8;
  const int32_t last_col = cp->wblocks - 1;
  for (int br = 0; br < rows; br++) {
    const int32_t by = my * v + br;
    // The window's rows: two above, the block's own, two below.
    int32_t wy[5];
    wy[2] = by;
    wy[1] = br > 0 || my > 0 ? by - 1 : by;
    wy[0] = br > 1 || my > 1 ? by - 2 : wy[1];
    wy[3] = br < rows - 1 || my < last_row ? by + 1 : by;
    wy[4] = br < rows - 2 || my + 1 < last_row ? by + 2 : wy[3];
    int dc[25];
    for (int r = 0; r < 5; r++)
      for (int k = 0; k < 5; k++) dc[r * 5 + k] = block_at(cp, 0, wy[r])[0];
    uint8_t *dst = cp->plane + (size_t)((by * 8) % cp->ring) * stride;
    for (int32_t bx = 0; bx <= last_col; bx++) {
      if (bx == 0 && bx < last_col)
        for (int r = 0; r < 5; r++) dc[r * 5 + 3] = block_at(cp, 1, wy[r])[0];
      if (bx + 1 < last_col)
        for (int r = 0; r < 5; r++) dc[r * 5 + 4] = block_at(cp, bx + 2, wy[r])[0];
      alignas(32) int16_t ws[64];
      memcpy(ws, block_at(cp, bx, by), sizeof ws);
      for (int k = 1; k <= terms; k++) {
        const int pos = jpeg_natural_order[k];
        if (bits[k] == 0 || ws[pos] != 0) continue;
        const int64_t num = q00 * (change_dc ? weigh(k_dc_ac[k], dc) : weigh(k_ac[k], dc));
        ws[pos] = (int16_t)estimate(num, cp->quant[pos], bits[k]);
      }
      if (change_dc) ws[0] = (int16_t)estimate(q00 * weigh(k_dc_dc, dc), q00, 0);
      s->idct(ws, cp->quant, dst + (size_t)bx * 8, stride);
      for (int r = 0; r < 5; r++)
        for (int k = 0; k < 4; k++) dc[r * 5 + k] = dc[r * 5 + k + 1];
    }
  }
}
