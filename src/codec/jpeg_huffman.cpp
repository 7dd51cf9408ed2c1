// jpeg_huffman: Huffman-coded scans.
//
// Entropy-coded data are bytes in which FF is followed by a stuffed 00;
// an FF followed by anything else is a marker and ends the data (fill FFs
// before it are skipped). Bits are read most significant first. A block
// is a DC difference (a size category, then that many bits, sign by the
// top bit: EXTEND of F.2.2.1) and run/size pairs for the AC terms in
// zigzag order (00 ends the block, F0 skips 16 zeros). Progressive scans
// (G.1.2) send either the DC terms (first pass: the difference shifted
// left by Al; refinement: one bit each) or a band Ss..Se of one
// component's AC terms (first pass with runs of whole empty blocks, EOBRUN;
// refinement with correction bits for terms already nonzero).
//
// Running out of data follows libjpeg: past a marker or the end, the
// reader gives zero bits; the MCU during which real bits ran out is kept,
// and the MCUs after it are left as they are (zero in a sequential scan)
// until a restart marker lets decoding resume. Restart markers out of
// order are resynchronised by libjpeg's rules (jpeg_resync_to_restart).
#include "codec/jpeg_huffman.h"

#include "codec/jpeg_color.h"

#include <cstdlib>
#include <cstring>

namespace {

struct bit_reader {
  const uint8_t *d;
  size_t len;
  size_t pos;
  uint64_t acc;     // the next bit is bit 63
  int n;            // bits in acc
  uint64_t loaded;  // bits put into acc since the last restart
  uint64_t real;    // of which came from the data (the rest are zero fill)
  int marker;       // marker met, 0 while data go on
};

void refill(bit_reader *br) {
  while (br->n <= 56) {
    uint64_t b = 0;
    if (!br->marker) {
      if (br->pos >= br->len) {
        br->marker = k_jpeg_eoi;
      } else if (br->d[br->pos] != 0xFF) {
        b = br->d[br->pos++];
        br->real += 8;
      } else {
        size_t j = br->pos + 1;
        while (j < br->len && br->d[j] == 0xFF) j++;
        if (j >= br->len) {
          br->pos = br->len;
          br->marker = k_jpeg_eoi;
        } else if (br->d[j] == 0) {
          b = 0xFF;
          br->pos = j + 1;
          br->real += 8;
        } else {
          br->marker = br->d[j];
          br->pos = j + 1;
        }
      }
    }
    br->acc |= b << (56 - br->n);
    br->n += 8;
    br->loaded += 8;
  }
}

// Refill to at least 32 bits, enough for a code and its extra bits: eight
// bytes at once when none of them is FF.
inline void fill(bit_reader *br) {
  if (br->n >= 32) return;
  if (!br->marker && br->len - br->pos >= 8) {
    uint64_t w;
    memcpy(&w, br->d + br->pos, 8);
    // No byte of w is FF: the classic has-zero-byte test on ~w.
    const uint64_t nw = ~w;
    if (!((nw - 0x0101010101010101ull) & ~nw & 0x8080808080808080ull)) {
      const int take = (63 - br->n) >> 3;  // whole bytes that fit
      const uint64_t be = __builtin_bswap64(w);
      br->acc |= (be >> (64 - 8 * take)) << (64 - br->n - 8 * take);
      br->n += 8 * take;
      br->pos += (size_t)take;
      br->loaded += 8 * (uint64_t)take;
      br->real += 8 * (uint64_t)take;
      return;
    }
  }
  refill(br);
}

// s bits (1..16) the reader holds already.
inline uint32_t take_bits(bit_reader *br, int s) {
  const uint32_t v = (uint32_t)(br->acc >> (64 - s));
  br->acc <<= s;
  br->n -= s;
  return v;
}

inline uint32_t get_bits(bit_reader *br, int s) {
  fill(br);
  const uint32_t v = (uint32_t)(br->acc >> (64 - s));
  br->acc <<= s;
  br->n -= s;
  return v;
}

inline int get_bit(bit_reader *br) { return (int)get_bits(br, 1); }

inline int32_t extend(uint32_t v, int s) {
  return v < (uint32_t(1) << (s - 1)) ? (int32_t)v - (int32_t(1) << s) + 1 : (int32_t)v;
}

// A symbol from the 17 bits or more the reader holds.
inline int take_huff(bit_reader *br, const jpeg_huff *h) {
  const uint32_t f = h->fast[br->acc >> (64 - k_jpeg_fast_bits)];
  if (f) {
    const int l = (int)(f >> 8);
    br->acc <<= l;
    br->n -= l;
    return (int)(f & 255);
  }
  // Figure F.16 from the first length past the lookahead; a sequence that
  // is no code stops at the sentinel length 17 and gives symbol 0, as in
  // libjpeg.
  const uint32_t bits17 = (uint32_t)(br->acc >> (64 - 17));
  int l = k_jpeg_fast_bits + 1;
  int32_t code = (int32_t)(bits17 >> (17 - l));
  while (code > h->maxcode[l]) {
    l++;
    code = (int32_t)(bits17 >> (17 - l));
  }
  br->acc <<= l;
  br->n -= l;
  if (l > 16) return 0;
  return h->values[(code + h->valoffset[l]) & 0xFF];
}

inline int decode_huff(bit_reader *br, const jpeg_huff *h) {
  fill(br);
  return take_huff(br, h);
}

struct scan_ctx {
  jpeg_state *s;
  const jpeg_scan *sc;
  bit_reader br;
  jpeg_huff dc[4];  // [scan component]
  jpeg_huff ac[4];
  bool insufficient;  // real bits ran out: MCUs are skipped until a restart
  uint32_t eobrun;
  int32_t todo;  // MCUs before the next restart marker
};

// libjpeg's jpeg_resync_to_restart: which marker to take as the restart
// expected (desired), leaving a marker unread to make the segments up to
// it empty.
int resync(jpeg_state *s, int marker, int desired) {
  for (;;) {
    int action;
    if (marker < k_jpeg_sof0) {
      action = 2;  // not a valid marker: search on
    } else if (marker < k_jpeg_rst0 || marker > k_jpeg_rst0 + 7) {
      action = 3;  // a marker of another kind: stop before it
    } else if (marker == k_jpeg_rst0 + ((desired + 1) & 7) ||
               marker == k_jpeg_rst0 + ((desired + 2) & 7)) {
      action = 3;  // one of the next two restarts: a segment is missing
    } else if (marker == k_jpeg_rst0 + ((desired - 1) & 7) ||
               marker == k_jpeg_rst0 + ((desired - 2) & 7)) {
      action = 2;  // an earlier restart: search on
    } else {
      action = 1;  // the one wanted, or too far off to tell: take it
    }
    if (action == 1) return 0;
    if (action == 3) return marker;
    marker = jpeg_next_marker(s);
  }
}

void restart(scan_ctx *c) {
  jpeg_state *s = c->s;
  bit_reader *br = &c->br;
  s->pos = br->pos;
  int marker = br->marker ? br->marker : jpeg_next_marker(s);
  if (marker != k_jpeg_rst0 + s->next_restart) {
    s->damaged = 1;
    marker = resync(s, marker, s->next_restart);
  } else {
    marker = 0;
  }
  s->next_restart = (s->next_restart + 1) & 7;
  br->pos = s->pos;
  br->marker = marker;
  br->acc = 0;
  br->n = 0;
  br->loaded = br->real = 0;
  for (int i = 0; i < c->sc->n; i++) s->comp[c->sc->comp[i]].dc_pred = 0;
  c->eobrun = 0;
  c->todo = s->restart_interval;
  // Resume only when the restart marker was found; before another marker
  // the segments up to it are empty.
  if (marker == 0) c->insufficient = false;
}

inline int16_t *block_at(jpeg_component *cp, int32_t bx, int32_t by) {
  return cp->coef + ((size_t)by * (size_t)cp->bw + (size_t)bx) * 64;
}

// A sequential block. The reader is copied to a local so that its fields
// stay in registers; each term starts with 32 bits or more in hand, which
// a code (16 bits at most) and its extra bits (15) need. Returns whether
// an AC term was set.
bool decode_sequential(bit_reader *br, const jpeg_huff *dc, const jpeg_huff *ac, int32_t *pred,
                       int16_t *blk) {
  bit_reader b = *br;
  fill(&b);
  const int s0 = take_huff(&b, dc);
  uint32_t diff = 0;
  if (s0) diff = (uint32_t)extend(take_bits(&b, s0), s0);
  const uint32_t v = (uint32_t)*pred + diff;  // wraps on damaged data, as libjpeg's int does
  *pred = (int32_t)v;
  blk[0] = (int16_t)v;
  bool any = false;
  for (int k = 1; k < 64; k++) {
    fill(&b);
    const int fa = ac->fast_ac[b.acc >> (64 - k_jpeg_fast_bits)];
    if (fa) {
      const int run = (fa >> 4) & 15, used = fa & 15;
      b.acc <<= used;
      b.n -= used;
      if ((fa >> 8) == 0) {
        if (run != 15) break;
        k += 15;
        continue;
      }
      k += run;
      blk[jpeg_natural_order[k]] = (int16_t)(fa >> 8);
      any = true;
      continue;
    }
    const int rs = take_huff(&b, ac);
    const int r = rs >> 4, sz = rs & 15;
    if (sz) {
      k += r;
      blk[jpeg_natural_order[k]] = (int16_t)extend(take_bits(&b, sz), sz);
      any = true;
    } else {
      if (r != 15) break;
      k += 15;
    }
  }
  *br = b;
  return any;
}

void dc_first(scan_ctx *c, int i, int16_t *blk) {
  jpeg_component *cp = &c->s->comp[c->sc->comp[i]];
  const int s0 = decode_huff(&c->br, &c->dc[i]);
  uint32_t diff = 0;
  if (s0) diff = (uint32_t)extend(get_bits(&c->br, s0), s0);
  const uint32_t v = (uint32_t)cp->dc_pred + diff;
  cp->dc_pred = (int32_t)v;
  blk[0] = (int16_t)(v << c->sc->al);
}

void dc_refine(scan_ctx *c, int16_t *blk) {
  if (get_bit(&c->br)) blk[0] = (int16_t)(blk[0] | (1 << c->sc->al));
}

void ac_first(scan_ctx *c, int16_t *blk) {
  if (c->eobrun > 0) {
    c->eobrun--;
    return;
  }
  const int al = c->sc->al, se = c->sc->se;
  for (int k = c->sc->ss; k <= se; k++) {
    const int rs = decode_huff(&c->br, &c->ac[0]);
    int r = rs >> 4;
    const int sz = rs & 15;
    if (sz) {
      k += r;
      const int32_t v = extend(get_bits(&c->br, sz), sz);
      blk[jpeg_natural_order[k]] = (int16_t)((uint32_t)v << al);
    } else if (r == 15) {
      k += 15;
    } else {
      c->eobrun = uint32_t(1) << r;
      if (r) c->eobrun += get_bits(&c->br, r);
      c->eobrun--;
      break;
    }
  }
}

void refine_nonzero(scan_ctx *c, int16_t *coef, int p1, int m1) {
  if (get_bit(&c->br) && (*coef & p1) == 0) *coef = (int16_t)(*coef + (*coef >= 0 ? p1 : m1));
}

void ac_refine(scan_ctx *c, int16_t *blk) {
  const int se = c->sc->se;
  const int p1 = 1 << c->sc->al;
  const int m1 = (int)((unsigned)-1 << c->sc->al);
  int k = c->sc->ss;
  if (c->eobrun == 0) {
    for (; k <= se; k++) {
      const int rs = decode_huff(&c->br, &c->ac[0]);
      int r = rs >> 4, sz = rs & 15;
      int v = 0;
      if (sz) {
        if (sz != 1) c->s->damaged = 1;  // a new term always has size 1
        v = get_bit(&c->br) ? p1 : m1;
      } else if (r != 15) {
        c->eobrun = uint32_t(1) << r;
        if (r) c->eobrun += get_bits(&c->br, r);
        break;  // the rest of the block is the end-of-band's
      }
      // Past the terms already nonzero (each takes a correction bit) and r
      // zero terms, to the zero term that becomes v.
      do {
        int16_t *t = blk + jpeg_natural_order[k];
        if (*t != 0) {
          refine_nonzero(c, t, p1, m1);
        } else if (--r < 0) {
          break;
        }
        k++;
      } while (k <= se);
      if (v) blk[jpeg_natural_order[k]] = (int16_t)v;
    }
  }
  if (c->eobrun > 0) {
    for (; k <= se; k++) {
      int16_t *t = blk + jpeg_natural_order[k];
      if (*t != 0) refine_nonzero(c, t, p1, m1);
    }
    c->eobrun--;
  }
}

// One block of the scan: component index i in the scan, block (bx, by).
void do_block(scan_ctx *c, int i, int32_t bx, int32_t by) {
  jpeg_state *s = c->s;
  const jpeg_scan *sc = c->sc;
  jpeg_component *cp = &s->comp[sc->comp[i]];
  if (!s->buffered) {
    alignas(32) int16_t blk[64];
    memset(blk, 0, sizeof blk);
    bool ac = false;
    if (!c->insufficient) ac = decode_sequential(&c->br, &c->dc[i], &c->ac[i], &cp->dc_pred, blk);
    const size_t stride = (size_t)cp->bw * 8;
    uint8_t *dst = cp->plane + (size_t)((by * 8) % cp->ring) * stride + (size_t)bx * 8;
    if (ac)
      s->idct(blk, cp->quant, dst, stride);
    else
      jpeg_idct_dc(blk[0], cp->quant[0], dst, stride);
    return;
  }
  if (c->insufficient) return;
  int16_t *blk = block_at(cp, bx, by);
  if (!s->progressive) {
    memset(blk, 0, 64 * sizeof *blk);
    decode_sequential(&c->br, &c->dc[i], &c->ac[i], &cp->dc_pred, blk);
  } else if (sc->ss == 0) {
    if (sc->ah == 0)
      dc_first(c, i, blk);
    else
      dc_refine(c, blk);
  } else if (sc->ah == 0) {
    ac_first(c, blk);
  } else {
    ac_refine(c, blk);
  }
}

// Bookkeeping after an MCU of iMCU row row: whether real bits ran out
// during it (it is then the last row decoded from them, until a restart
// lets decoding resume; jpeg_decode_scan sets the scan's last row when
// they never did).
inline void mcu_done(scan_ctx *c, int32_t row) {
  if (!c->insufficient && c->br.loaded - (uint64_t)c->br.n > c->br.real) {
    c->insufficient = true;
    c->s->damaged = 1;
    c->s->last_good_row = row;
  }
  if (c->s->restart_interval) c->todo--;
}

inline void mcu_start(scan_ctx *c) {
  if (c->s->restart_interval && c->todo == 0) restart(c);
}

}  // namespace

int jpeg_decode_scan(jpeg_state *s, const jpeg_scan *sc) {
  scan_ctx *c = (scan_ctx *)malloc(sizeof(scan_ctx));
  if (!c) {
    s->error = "out of memory";
    return -1;
  }
  c->s = s;
  c->sc = sc;
  c->br = bit_reader{s->data, s->len, s->pos, 0, 0, 0, 0, 0};
  c->insufficient = false;
  c->eobrun = 0;
  c->todo = s->restart_interval;
  s->next_restart = 0;
  const bool need_dc = !s->progressive || (sc->ss == 0 && sc->ah == 0);
  const bool need_ac = !s->progressive || sc->ss != 0;
  int rc = 0;
  for (int i = 0; i < sc->n && rc == 0; i++) {
    if (need_dc && jpeg_build_huff(s, 0, sc->td[i], &c->dc[i]) < 0) rc = -1;
    if (rc == 0 && need_ac && jpeg_build_huff(s, 1, sc->ta[i], &c->ac[i]) < 0) rc = -1;
    s->comp[sc->comp[i]].dc_pred = 0;
  }
  if (rc == 0) {
    if (sc->n == 1) {
      jpeg_component *cp = &s->comp[sc->comp[0]];
      for (int32_t by = 0; by < cp->hblocks; by++) {
        for (int32_t bx = 0; bx < cp->wblocks; bx++) {
          mcu_start(c);
          do_block(c, 0, bx, by);
          mcu_done(c, by / cp->v);
        }
        if (!s->buffered && ((by + 1) % cp->v == 0 || by == cp->hblocks - 1))
          jpeg_out_rows(s->out, s, by / cp->v);
      }
    } else {
      for (int32_t my = 0; my < s->mcuy; my++) {
        for (int32_t mx = 0; mx < s->mcux; mx++) {
          mcu_start(c);
          for (int i = 0; i < sc->n; i++) {
            const jpeg_component *cp = &s->comp[sc->comp[i]];
            for (int v = 0; v < cp->v; v++)
              for (int h = 0; h < cp->h; h++) do_block(c, i, mx * cp->h + h, my * cp->v + v);
          }
          mcu_done(c, my);
        }
        if (!s->buffered) jpeg_out_rows(s->out, s, my);
      }
    }
    if (!c->insufficient)
      s->last_good_row =
          sc->n == 1 ? (s->comp[sc->comp[0]].hblocks - 1) / s->comp[sc->comp[0]].v : s->mcuy - 1;
    s->pos = c->br.pos;
    s->unread_marker = c->br.marker;
  }
  free(c);
  return rc;
}
