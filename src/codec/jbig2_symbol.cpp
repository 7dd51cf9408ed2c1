// jbig2_symbol: symbol dictionary decoding.
//
// Format: the flags say Huffman or arithmetic coding (SDHUFF), refinement
// and aggregation (SDREFAGG), the Huffman tables of heights, widths, bitmap
// sizes and aggregate counts, whether the generic and refinement contexts
// start as those of the last dictionary referred to and whether they are
// kept, and the templates; then the adaptive pixels, the number of
// exported and of new symbols. New symbols come in height classes: a height
// step (DH), then widths steps (DW) until OOB. Each symbol is a generic
// region (arithmetic), a refinement of one known symbol (a count of 1), or
// a text region of several (aggregation) over the symbols so far; with
// Huffman coding and no refinement, the class is one collective bitmap of
// all its symbols side by side, MMR-coded or stored uncompressed (a size of
// 0), cut by the widths. Last, run lengths over input and new symbols flag
// the exported ones, alternately not exported and exported.
#include <cstdlib>
#include <cstring>

#include "codec/jbig2_text.h"

// New symbols accepted per byte of data (and a little more): a symbol
// cannot take much less than a bit.
static constexpr uint64_t k_symbols_per_byte = 32;
static constexpr uint64_t k_symbols_extra = 256;
// Height classes without a symbol accepted in one dictionary.
static constexpr uint32_t k_empty_classes_max = 64;

void jbig2_dict_free(jbig2_dict *d) {
  for (uint32_t i = 0; i < d->n; i++) jbig2_bitmap_free(&d->syms[i]);
  std::free(d->syms);
  std::free(d->gb_cx);
  std::free(d->gr_cx);
  *d = jbig2_dict{nullptr, 0, nullptr, nullptr};
}

namespace {

struct dict_state {
  // flags
  int huff, refagg, tmpl, rtmpl, ctx_used, ctx_kept;
  int8_t at[8], rat[4];
  uint32_t nin, nnew;
  const jbig2_bitmap *const *in;
  // symbols so far: input, then new (owned in news)
  const jbig2_bitmap **all;
  jbig2_bitmap *news;
  uint32_t made;
  // decoding
  jbig2_mq mq;
  jbig2_bits bits;
  jbig2_ia iadh, iadw, iaex, iaai;
  jbig2_text_cx tcx;
  uint8_t *gb;
  int codelen;
  jbig2_htable dh, dw, bmsize, agg, b1, b6, b8, b11, b15;
  const jbig2_htable *pdh, *pdw, *pbmsize, *pagg;
  uint64_t *budget;
};

bool dict_int(dict_state &s, jbig2_ia *ia, const jbig2_htable *t, int32_t *v, int *oob) {
  int r;
  if (!s.huff) {
    r = jbig2_ia_decode(&s.mq, ia, v);
    if (s.mq.overrun > k_jbig2_overrun_max) return false;
  } else {
    r = jbig2_huff_decode(&s.bits, t, v);
    if (r < 0) return false;
  }
  *oob = r == 0;
  return true;
}

bool charge(dict_state &s, uint64_t area) {
  if (area + 1 > *s.budget) return false;
  *s.budget -= area + 1;
  return true;
}

// Symbol s.made of w x h by aggregation or refinement.
bool refagg_symbol(dict_state &s, int32_t w, int32_t h, jbig2_bitmap *out) {
  int32_t n;
  int oob;
  if (!dict_int(s, &s.iaai, s.pagg, &n, &oob) || oob || n < 1) return false;
  if (!jbig2_bitmap_new(out, w, h, 0)) return false;
  const uint32_t nsyms = s.nin + s.made;
  jbig2_text_src src = {s.huff ? nullptr : &s.mq, s.huff ? &s.bits : nullptr};
  if (n > 1) {
    jbig2_text p = {};
    p.huff = s.huff;
    p.refine = 1;
    p.refcorner = 1;  // TOPLEFT
    p.combop = jbig2_or;
    p.rtemplate = s.rtmpl;
    std::memcpy(p.rat, s.rat, 4);
    p.instances = uint32_t(n);
    p.syms = s.all;
    p.nsyms = nsyms;
    p.codelen = s.codelen;
    p.t = {&s.b6, &s.b8, &s.b11, &s.b15, &s.b15, &s.b15, &s.b15, &s.b1, nullptr};
    return jbig2_text_decode(p, src, &s.tcx, out, s.budget) == 0;
  }
  uint32_t id;
  int32_t rdx, rdy, size = 0;
  if (s.huff) {
    id = jbig2_bits_read(&s.bits, s.codelen);
    if (jbig2_huff_decode(&s.bits, &s.b15, &rdx) != 1 ||
        jbig2_huff_decode(&s.bits, &s.b15, &rdy) != 1 ||
        jbig2_huff_decode(&s.bits, &s.b1, &size) != 1 || size < 0)
      return false;
    jbig2_bits_align(&s.bits);
  } else {
    id = jbig2_iaid_decode(&s.mq, s.tcx.iaid, s.codelen);
    if (!dict_int(s, &s.tcx.iardx, nullptr, &rdx, &oob) || oob ||
        !dict_int(s, &s.tcx.iardy, nullptr, &rdy, &oob) || oob)
      return false;
  }
  if (id >= nsyms) return false;
  jbig2_refine r = {s.rtmpl, 0, {s.rat[0], s.rat[1], s.rat[2], s.rat[3]}, s.all[id], rdx, rdy};
  if (!s.huff) {
    jbig2_refine_decode(&s.mq, s.tcx.gr, r, out);
    return true;
  }
  const uint64_t at = jbig2_bits_byte(&s.bits);
  if (at > s.bits.len || uint64_t(size) > s.bits.len - at) return false;
  jbig2_mq mq;
  jbig2_mq_init(&mq, s.bits.p + at, uint64_t(size));
  jbig2_refine_decode(&mq, s.tcx.gr, r, out);
  s.bits.pos = (at + uint64_t(size)) * 8;
  return true;
}

// The collective bitmap of a height class: symbols first .. s.made - 1 of
// height h, their widths already set in news[].w.
bool collective(dict_state &s, uint32_t first, int32_t h, uint64_t totw) {
  int32_t size;
  if (jbig2_huff_decode(&s.bits, s.pbmsize, &size) != 1 || size < 0) return false;
  jbig2_bits_align(&s.bits);
  const uint64_t at = jbig2_bits_byte(&s.bits);
  if (totw > uint64_t(k_jbig2_max_side) || at > s.bits.len) return false;
  jbig2_bitmap all;
  if (!charge(s, totw * uint64_t(h)) || !jbig2_bitmap_new(&all, int32_t(totw), h, 0)) return false;
  bool ok = true;
  uint64_t used = 0;
  if (size == 0) {  // stored: rows of whole bytes
    used = uint64_t(all.stride) * uint64_t(h);
    if (used > s.bits.len - at) {
      used = s.bits.len - at;
      ok = false;
    }
    if (all.data) std::memcpy(all.data, s.bits.p + at, used);
    if (totw & 7)
      for (int32_t y = 0; y < h; y++)
        all.data[uint64_t(y) * all.stride + all.stride - 1] &= uint8_t(0xFF << (8 - (totw & 7)));
  } else {
    used = uint64_t(size);
    if (used > s.bits.len - at) {
      used = s.bits.len - at;
      ok = false;
    }
    uint64_t took;
    jbig2_mmr_decode(s.bits.p + at, used, false, &all, &took);
  }
  s.bits.pos = (at + used) * 8;
  int64_t x = 0;
  for (uint32_t i = first; i < s.made; i++) {
    const int32_t w = s.news[i].w;
    ok = jbig2_bitmap_crop(&all, x, 0, w, h, &s.news[i]) && ok;
    x += w;
  }
  jbig2_bitmap_free(&all);
  return ok;
}

// The height classes. False on damage.
bool height_classes(dict_state &s) {
  int64_t hcheight = 0;
  // A class without symbols is allowed but makes no progress: a few.
  uint32_t empty = 0;
  while (s.made < s.nnew) {
    int32_t dh, dw;
    int oob;
    if (!dict_int(s, &s.iadh, s.pdh, &dh, &oob) || oob) return false;
    hcheight += dh;
    if (hcheight < 0 || hcheight > k_jbig2_max_side) return false;
    int64_t symw = 0;
    uint64_t totw = 0;
    const uint32_t first = s.made;
    for (;;) {
      if (!dict_int(s, &s.iadw, s.pdw, &dw, &oob)) return false;
      if (oob) break;
      if (s.made >= s.nnew) return false;
      symw += dw;
      if (symw < 0 || symw > k_jbig2_max_side) return false;
      totw += uint64_t(symw);
      const int32_t w = int32_t(symw), h = int32_t(hcheight);
      jbig2_bitmap *b = &s.news[s.made];
      if (s.huff && !s.refagg) {
        b->w = w;  // cut from the collective bitmap below
      } else {
        if (!charge(s, uint64_t(w) * uint64_t(h))) return false;
        if (s.refagg) {
          if (!refagg_symbol(s, w, h, b)) return false;
        } else {
          if (!jbig2_bitmap_new(b, w, h, 0)) return false;
          jbig2_generic g = {s.tmpl, 0, {}, nullptr};
          for (int i = 0; i < 8; i++) g.at[i] = s.at[i];
          jbig2_generic_decode(&s.mq, s.gb, g, b);
        }
      }
      s.all[s.nin + s.made] = b;
      s.made++;
    }
    if (s.made == first && ++empty > k_empty_classes_max) return false;
    if (s.huff && !s.refagg && s.made > first) {
      if (!collective(s, first, int32_t(hcheight), totw)) return false;
    } else if (s.huff && !s.refagg) {
      int32_t size;  // an empty class still has its size
      if (jbig2_huff_decode(&s.bits, s.pbmsize, &size) != 1) return false;
      jbig2_bits_align(&s.bits);
      s.bits.pos += uint64_t(size < 0 ? 0 : size) * 8;
    }
  }
  return true;
}

// The export flags, into out: 0, 1 when damaged (every symbol is
// exported), -1 when memory fails.
int exports(dict_state &s, uint32_t nex, bool whole, jbig2_dict *out) {
  const uint32_t total = s.nin + s.made;
  uint8_t *flag = static_cast<uint8_t *>(std::calloc(total ? total : 1, 1));
  if (!flag) return -1;
  uint32_t i = 0, cur = 0;
  bool ok = whole;
  while (ok && i < total) {
    int32_t run;
    int oob;
    if (!dict_int(s, &s.iaex, &s.b1, &run, &oob) || oob || run < 0 || uint32_t(run) > total - i) {
      ok = false;
      break;
    }
    for (int32_t k = 0; k < run; k++) flag[i++] = uint8_t(cur);
    cur ^= 1;
  }
  uint32_t n = 0;
  for (uint32_t k = 0; k < total; k++) n += flag[k];
  const bool damaged = !ok || n != nex;
  if (damaged) {  // every symbol
    std::memset(flag, 1, total);
    n = total;
  }
  ok = true;
  out->syms = static_cast<jbig2_bitmap *>(std::calloc(n ? n : 1, sizeof(jbig2_bitmap)));
  if (!out->syms) {
    std::free(flag);
    return -1;
  }
  for (uint32_t k = 0, j = 0; k < total; k++) {
    if (!flag[k]) continue;
    if (k >= s.nin) {  // a new symbol moves over
      out->syms[j++] = s.news[k - s.nin];
      s.news[k - s.nin] = jbig2_bitmap{0, 0, 0, nullptr};
    } else if (!jbig2_bitmap_crop(s.in[k], 0, 0, s.in[k]->w, s.in[k]->h, &out->syms[j++])) {
      ok = false;
    }
  }
  out->n = n;
  std::free(flag);
  return ok ? (damaged ? 1 : 0) : -1;
}

const jbig2_htable *pick(int code, const jbig2_htable *a, const jbig2_htable *b,
                         const jbig2_htable *const *tables, int ntables, int *next) {
  if (code == 0) return a;
  if (code == 1 && b) return b;
  if (code == 3 && *next < ntables) return tables[(*next)++];
  return nullptr;
}

}  // namespace

int jbig2_dict_decode(const uint8_t *src, uint64_t len, const jbig2_bitmap *const *in, uint32_t nin,
                      const jbig2_htable *const *tables, int ntables, const jbig2_dict *last,
                      jbig2_dict *out, uint64_t *budget) {
  *out = jbig2_dict{nullptr, 0, nullptr, nullptr};
  if (len < 2) return -1;
  dict_state s = {};
  const uint32_t f = uint32_t(src[0]) << 8 | src[1];
  s.huff = f & 1;
  s.refagg = (f >> 1) & 1;
  s.ctx_used = (f >> 8) & 1;
  s.ctx_kept = (f >> 9) & 1;
  s.tmpl = (f >> 10) & 3;
  s.rtmpl = (f >> 12) & 1;
  uint64_t p = 2;
  if (!s.huff) {
    const int n = s.tmpl == 0 ? 8 : 2;
    if (len < p + uint64_t(n)) return -1;
    for (int i = 0; i < n; i++) s.at[i] = int8_t(src[p + uint64_t(i)]);
    p += uint64_t(n);
  }
  if (s.refagg && s.rtmpl == 0) {
    if (len < p + 4) return -1;
    for (int i = 0; i < 4; i++) s.rat[i] = int8_t(src[p + uint64_t(i)]);
    p += 4;
  }
  if (len < p + 8) return -1;
  const uint32_t nex =
      uint32_t(src[p]) << 24 | uint32_t(src[p + 1]) << 16 | uint32_t(src[p + 2]) << 8 | src[p + 3];
  s.nnew = uint32_t(src[p + 4]) << 24 | uint32_t(src[p + 5]) << 16 | uint32_t(src[p + 6]) << 8 |
           src[p + 7];
  p += 8;
  const uint64_t most = (len - p) * k_symbols_per_byte + k_symbols_extra;
  if (uint64_t(s.nnew) > most || uint64_t(nin) + s.nnew > k_jbig2_max_symbols) return -1;
  s.nin = nin;
  s.in = in;
  s.budget = budget;
  s.codelen = jbig2_ceil_log2(nin + s.nnew);
  s.all = static_cast<const jbig2_bitmap **>(std::calloc(nin + s.nnew + 1, sizeof *s.all));
  s.news = static_cast<jbig2_bitmap *>(std::calloc(s.nnew + 1, sizeof *s.news));
  s.gb = static_cast<uint8_t *>(std::calloc(k_jbig2_gb_contexts, 1));
  bool ok = s.all && s.news && s.gb && jbig2_text_cx_new(&s.tcx, s.codelen);
  int next = 0;
  if (ok && s.huff) {
    ok = jbig2_htable_standard(4, &s.dh) && jbig2_htable_standard(5, &s.agg) &&
         jbig2_htable_standard(2, &s.dw) && jbig2_htable_standard(3, &s.bmsize) &&
         jbig2_htable_standard(1, &s.b1) && jbig2_htable_standard(6, &s.b6) &&
         jbig2_htable_standard(8, &s.b8) && jbig2_htable_standard(11, &s.b11) &&
         jbig2_htable_standard(15, &s.b15);
    // s.agg holds B.5 and s.bmsize B.3 for the choices below.
    s.pdh = pick((f >> 2) & 3, &s.dh, &s.agg, tables, ntables, &next);
    s.pdw = pick((f >> 4) & 3, &s.dw, &s.bmsize, tables, ntables, &next);
    s.pbmsize = pick((f >> 6) & 1 ? 3 : 0, &s.b1, nullptr, tables, ntables, &next);
    s.pagg = pick((f >> 7) & 1 ? 3 : 0, &s.b1, nullptr, tables, ntables, &next);
    ok = ok && s.pdh && s.pdw && s.pbmsize && s.pagg;
  }
  int status = -1;
  if (ok) {
    for (uint32_t i = 0; i < nin; i++) s.all[i] = in[i];
    if (s.ctx_used && last && last->gb_cx) std::memcpy(s.gb, last->gb_cx, k_jbig2_gb_contexts);
    if (s.ctx_used && last && last->gr_cx) std::memcpy(s.tcx.gr, last->gr_cx, k_jbig2_gr_contexts);
    if (s.huff)
      s.bits = jbig2_bits{src + p, len - p, 0, 0};
    else
      jbig2_mq_init(&s.mq, src + p, len - p);
    const bool whole = height_classes(s);
    const int r = exports(s, nex, whole, out);
    status = r < 0 ? -1 : whole && r == 0 ? 0 : 1;
    if (status >= 0 && s.ctx_kept) {
      out->gb_cx = s.gb;
      out->gr_cx = s.tcx.gr;
      s.gb = nullptr;
      s.tcx.gr = nullptr;
    }
    if (status < 0) jbig2_dict_free(out);
  }
  if (s.news)
    for (uint32_t i = 0; i < s.nnew; i++) jbig2_bitmap_free(&s.news[i]);
  std::free(s.news);
  std::free(s.all);
  std::free(s.gb);
  jbig2_text_cx_free(&s.tcx);
  jbig2_htable *own[] = {&s.dh, &s.dw, &s.bmsize, &s.agg, &s.b1, &s.b6, &s.b8, &s.b11, &s.b15};
  for (jbig2_htable *t : own) jbig2_htable_free(t);
  return status;
}
