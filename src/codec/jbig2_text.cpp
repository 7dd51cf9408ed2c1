// jbig2_text: text region decoding.
//
// Format: a text region places symbols of the dictionaries it refers to.
// Instances come in strips of SBSTRIPS rows (T, across the text) and along a
// strip (S): each strip starts with a T step (DT, times SBSTRIPS), its
// first instance's S is a step (FS) from the previous strip's first, the
// following ones a step (DS, plus SBDSOFFSET) past the previous instance's
// far edge; an OOB DS ends the strip. Each instance has a T offset inside
// its strip (IT), a symbol ID and, with refinement, a flag saying whether
// the symbol is refined (by RDW, RDH, RDX, RDY: the size change and offset,
// the offset counted from half the size change). REFCORNER says which corner
// of the symbol sits at (S, T); TRANSPOSED swaps S and T for columns of
// text. The symbols are drawn with SBCOMBOP onto a region of SBDEFPIXEL.
// With Huffman coding each value has its table, IT is LOGSBSTRIPS plain
// bits, the refinement flag one bit, and a refinement is a size in bytes
// (RSIZE) and that many bytes of arithmetic data from the next byte on.
#include "codec/jbig2_text.h"

#include <cstdlib>
#include <cstring>

bool jbig2_text_cx_new(jbig2_text_cx *c, int codelen) {
  std::memset(c, 0, sizeof *c);
  if (codelen < 0 || codelen > 24) return false;
  c->iaid = static_cast<uint8_t *>(std::calloc(size_t(1) << (codelen + 1), 1));
  c->gr = static_cast<uint8_t *>(std::calloc(k_jbig2_gr_contexts, 1));
  if (!c->iaid || !c->gr) {
    jbig2_text_cx_free(c);
    return false;
  }
  return true;
}

void jbig2_text_cx_free(jbig2_text_cx *c) {
  std::free(c->iaid);
  std::free(c->gr);
  c->iaid = c->gr = nullptr;
}

// One integer of the region: arithmetic in ia, or Huffman in t. 1 with *v,
// 0 for OOB, -1 on damage.
static int text_int(jbig2_text_src s, jbig2_ia *ia, const jbig2_htable *t, int32_t *v) {
  if (s.mq) {
    const int r = jbig2_ia_decode(s.mq, ia, v);
    return s.mq->overrun > k_jbig2_overrun_max ? -1 : r;
  }
  if (!t) return -1;
  return jbig2_huff_decode(s.bits, t, v);
}

// The value of an integer that may not be OOB, or false.
static bool text_value(jbig2_text_src s, jbig2_ia *ia, const jbig2_htable *t, int32_t *v) {
  return text_int(s, ia, t, v) == 1;
}

static int64_t floor_half(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// The refined bitmap of an instance: *ib from symbol base refined by the
// deltas read now. False on damage.
static bool refine_instance(const jbig2_text &p, jbig2_text_src s, jbig2_text_cx *cx,
                            const jbig2_bitmap *base, jbig2_bitmap *ib, uint64_t *budget) {
  int32_t rdw, rdh, rdx, rdy;
  if (!text_value(s, &cx->iardw, p.t.rdw, &rdw) || !text_value(s, &cx->iardh, p.t.rdh, &rdh) ||
      !text_value(s, &cx->iardx, p.t.rdx, &rdx) || !text_value(s, &cx->iardy, p.t.rdy, &rdy))
    return false;
  int32_t size = 0;
  if (!s.mq) {
    if (jbig2_huff_decode(s.bits, p.t.rsize, &size) != 1 || size < 0) return false;
    jbig2_bits_align(s.bits);
  }
  const int64_t w = int64_t(base->w) + rdw, h = int64_t(base->h) + rdh;
  if (w < 0 || h < 0 || w > k_jbig2_max_side || h > k_jbig2_max_side) return false;
  const uint64_t area = uint64_t(w) * uint64_t(h);
  if (area > *budget) return false;
  *budget -= area;
  if (!jbig2_bitmap_new(ib, int32_t(w), int32_t(h), 0)) return false;
  jbig2_refine r = {p.rtemplate,
                    0,
                    {p.rat[0], p.rat[1], p.rat[2], p.rat[3]},
                    base,
                    int32_t(floor_half(rdw) + rdx),
                    int32_t(floor_half(rdh) + rdy)};
  if (s.mq) {
    jbig2_refine_decode(s.mq, cx->gr, r, ib);
    return true;
  }
  const uint64_t at = jbig2_bits_byte(s.bits);
  if (at > s.bits->len || uint64_t(size) > s.bits->len - at) return false;
  jbig2_mq mq;
  jbig2_mq_init(&mq, s.bits->p + at, uint64_t(size));
  jbig2_refine_decode(&mq, cx->gr, r, ib);
  s.bits->pos = (at + uint64_t(size)) * 8;
  return true;
}

// The symbol ID of an instance, or false.
static bool symbol_id(const jbig2_text &p, jbig2_text_src s, jbig2_text_cx *cx, uint32_t *id) {
  if (s.mq) {
    *id = jbig2_iaid_decode(s.mq, cx->iaid, p.codelen);
  } else if (p.t.ids) {
    int32_t v;
    if (jbig2_huff_decode(s.bits, p.t.ids, &v) != 1) return false;
    *id = uint32_t(v);
  } else {
    *id = jbig2_bits_read(s.bits, p.codelen);
    if (s.bits->over) return false;
  }
  return *id < p.nsyms;
}

int jbig2_text_decode(const jbig2_text &p, jbig2_text_src s, jbig2_text_cx *cx, jbig2_bitmap *out,
                      uint64_t *budget) {
  if (p.defpixel || !p.blank) jbig2_bitmap_fill(out, p.defpixel);
  const int64_t strips = int64_t(1) << p.logstrips;
  const bool right = p.refcorner == 2 || p.refcorner == 3;   // TOPRIGHT, BOTTOMRIGHT
  const bool bottom = p.refcorner == 0 || p.refcorner == 2;  // BOTTOMLEFT, BOTTOMRIGHT
  int32_t v;
  if (!text_value(s, &cx->iadt, p.t.dt, &v)) return 1;
  int64_t stript = -int64_t(v) * strips, firsts = 0;
  uint32_t done = 0;
  while (done < p.instances) {
    if (!text_value(s, &cx->iadt, p.t.dt, &v)) return 1;
    stript += int64_t(v) * strips;
    int64_t curs = 0;
    for (bool first = true;; first = false) {
      if (first) {
        if (!text_value(s, &cx->iafs, p.t.fs, &v)) return 1;
        firsts += v;
        curs = firsts;
      } else {
        const int r = text_int(s, &cx->iads, p.t.ds, &v);
        if (r < 0) return 1;
        if (r == 0) break;  // the strip's end
        curs += int64_t(v) + p.dsoffset;
      }
      if (done >= p.instances) return 1;  // more instances than declared
      int64_t curt = 0;
      if (strips > 1) {
        if (s.mq) {
          if (!text_value(s, &cx->iait, nullptr, &v)) return 1;
          curt = v;
        } else {
          curt = jbig2_bits_read(s.bits, p.logstrips);
        }
      }
      const int64_t t = stript + curt;
      uint32_t id;
      if (!symbol_id(p, s, cx, &id)) return 1;
      int ri = 0;
      if (p.refine) {
        if (s.mq) {
          if (!text_value(s, &cx->iari, nullptr, &v)) return 1;
          ri = v != 0;
        } else {
          ri = int(jbig2_bits_read(s.bits, 1));
        }
      }
      jbig2_bitmap refined = {0, 0, 0, nullptr};
      const jbig2_bitmap *ib = p.syms[id];
      if (ri) {
        if (!refine_instance(p, s, cx, ib, &refined, budget)) {
          jbig2_bitmap_free(&refined);
          return 1;
        }
        ib = &refined;
      }
      const int64_t wi = ib->w, hi = ib->h;
      if (!p.transposed && right)
        curs += wi - 1;
      else if (p.transposed && bottom)
        curs += hi - 1;
      int64_t x, y;
      if (!p.transposed) {
        x = right ? curs - wi + 1 : curs;
        y = bottom ? t - hi + 1 : t;
      } else {
        x = right ? t - wi + 1 : t;
        y = bottom ? curs - hi + 1 : curs;
      }
      const uint64_t area = uint64_t(wi) * uint64_t(hi) + 1;
      if (area > *budget) {
        jbig2_bitmap_free(&refined);
        return 1;
      }
      *budget -= area;
      jbig2_compose(out, ib, x, y, p.combop);
      jbig2_bitmap_free(&refined);
      if (!p.transposed && !right)
        curs += wi - 1;
      else if (p.transposed && !bottom)
        curs += hi - 1;
      done++;
      if (s.bits && s.bits->over) return 1;
    }
  }
  return 0;
}
