// jbig2: JBIG2 segments into a page.
//
// Format: data are segments, each a header and its data. The header: the
// segment number (4 bytes); flags (type in the low six bits, a 4-byte page
// association when bit 6 is set); the referred-to segment count in the top
// three bits of the next byte (7: a 29-bit count in four bytes, followed by
// retention bits) and the referred-to segment numbers, each 1, 2 or 4 bytes
// as the segment's own number is at most 256, 65536 or more; the page
// association (1 or 4 bytes); the data length (4 bytes; all ones for an
// immediate generic region whose end is found by its end marker and row
// count). PDF embeds the segments one after another, with no file header,
// the dictionaries shared by several images in a globals stream read first.
//
// Region segments start with their place on the page (width, height, x, y,
// combination operator). Immediate regions are drawn onto the page with
// their own operator; intermediate
// ones are kept for a refinement segment that refers to them (a refinement
// referring to none refines the page's pixels under it). The page
// information segment gives the page's size (height all ones: unknown, the
// page grows by stripes), its default pixel and operator; end of stripe,
// end of page and end of file mark the page's progress; profiles,
// extensions and unknown types are skipped by their length.
//
// Algorithm: segments are decoded as they come; the dictionaries, patterns,
// tables and intermediate regions are kept by segment number until the end.
// A page of unknown height is laid out at the image's height at once (rows
// below the image are never shown).
#include "codec/jbig2.h"

#include <cstdlib>
#include <cstring>

#include "codec/jbig2_halftone.h"
#include "codec/jbig2_text.h"

// Segments referred to by one segment, at most.
static constexpr uint32_t k_refs_max = 1u << 16;
// Pixels decoded or drawn in one call at most: 16 passes over the image and
// 4 Mi more (a shared dictionary of a few thousand symbols, a small image).
static constexpr uint64_t k_work_extra = uint64_t(1) << 22;
static constexpr uint64_t k_work_factor = 16;

enum seg_type : uint8_t {
  seg_symbols = 0,
  seg_text_mid = 4,
  seg_text = 6,
  seg_text_lossless = 7,
  seg_patterns = 16,
  seg_halftone_mid = 20,
  seg_halftone = 22,
  seg_halftone_lossless = 23,
  seg_generic_mid = 36,
  seg_generic = 38,
  seg_generic_lossless = 39,
  seg_refine_mid = 40,
  seg_refine = 42,
  seg_refine_lossless = 43,
  seg_page = 48,
  seg_end_page = 49,
  seg_end_stripe = 50,
  seg_end_file = 51,
  seg_profiles = 52,
  seg_tables = 53,
  seg_extension = 62,
};

static inline uint32_t be32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

namespace {

struct segment {
  uint32_t num;
  uint8_t type;
  uint32_t nrefs;
  uint32_t *refs;
  const uint8_t *data;
  uint64_t len;
  int64_t rows;  // the row count after an unknown-length generic region, else -1
};

// What a segment leaves for later ones.
struct kept {
  uint32_t num;
  uint8_t type;
  jbig2_dict dict;
  jbig2_patterns pats;
  jbig2_htable table;
  jbig2_bitmap region;
};

struct region_info {
  int32_t w, h;
  int64_t x, y;
  int op;
};

struct decoder {
  kept *kept_list;
  uint32_t nkept, capkept;
  jbig2_bitmap page;
  bool have_page, page_done;
  bool page_blank;  // nothing drawn yet on a page of default pixel 0
  int32_t out_w, out_h;
  uint64_t budget;
  int status;   // 1 once anything was damaged
  bool failed;  // memory
};

kept *find(decoder &d, uint32_t num) {
  for (uint32_t i = d.nkept; i-- > 0;)
    if (d.kept_list[i].num == num) return &d.kept_list[i];
  return nullptr;
}

kept *keep(decoder &d, uint32_t num, uint8_t type) {
  if (d.nkept == d.capkept) {
    const uint32_t cap = d.capkept ? d.capkept * 2 : 16;
    kept *k = static_cast<kept *>(std::realloc(d.kept_list, sizeof(kept) * cap));
    if (!k) {
      d.failed = true;
      return nullptr;
    }
    d.kept_list = k;
    d.capkept = cap;
  }
  kept *k = &d.kept_list[d.nkept++];
  std::memset(k, 0, sizeof *k);
  k->num = num;
  k->type = type;
  return k;
}

void kept_free(kept *k) {
  jbig2_dict_free(&k->dict);
  jbig2_patterns_free(&k->pats);
  jbig2_htable_free(&k->table);
  jbig2_bitmap_free(&k->region);
}

bool is_region(uint8_t t) {
  return t == seg_text_mid || t == seg_text || t == seg_text_lossless || t == seg_halftone_mid ||
         t == seg_halftone || t == seg_halftone_lossless || t == seg_generic_mid ||
         t == seg_generic || t == seg_generic_lossless || t == seg_refine_mid || t == seg_refine ||
         t == seg_refine_lossless;
}

bool is_intermediate(uint8_t t) {
  return t == seg_text_mid || t == seg_halftone_mid || t == seg_generic_mid || t == seg_refine_mid;
}

// A page of the image's size when no page information came first.
bool ensure_page(decoder &d) {
  if (d.have_page) return true;
  if (!jbig2_bitmap_new(&d.page, d.out_w, d.out_h, 0)) {
    d.failed = true;
    return false;
  }
  d.have_page = true;
  d.page_blank = true;
  return true;
}

void page_info(decoder &d, const segment &s) {
  if (d.have_page) {  // a second page: the image has one
    d.page_done = true;
    return;
  }
  if (s.len < 19) {
    d.status = 1;
    ensure_page(d);
    return;
  }
  uint32_t w = be32(s.data), h = be32(s.data + 4);
  const uint8_t flags = s.data[16];
  if (h == 0xFFFFFFFFu) h = uint32_t(d.out_h);  // grows by stripes: shown to the image's height
  // The page's pixels past the image are never shown.
  if (w > uint32_t(d.out_w)) w = uint32_t(d.out_w);
  if (h > uint32_t(d.out_h)) h = uint32_t(d.out_h);
  if (!jbig2_bitmap_new(&d.page, int32_t(w), int32_t(h), (flags >> 2) & 1)) {
    d.failed = true;
    return;
  }
  d.have_page = true;
  d.page_blank = !((flags >> 2) & 1);
}

bool read_region_info(const segment &s, region_info *r) {
  if (s.len < 17) return false;
  const uint32_t w = be32(s.data);
  uint32_t h = be32(s.data + 4);
  // An unknown-length region's height is its row count (the field may say more).
  if (s.rows >= 0 && uint64_t(s.rows) < h) h = uint32_t(s.rows);
  if (w > uint32_t(k_jbig2_max_side) || h > uint32_t(k_jbig2_max_side) ||
      uint64_t(w) * h > k_jbig2_max_pixels)
    return false;
  r->w = int32_t(w);
  r->h = int32_t(h);
  r->x = be32(s.data + 8);
  r->y = be32(s.data + 12);
  r->op = s.data[16] & 7;
  return true;
}

void draw(decoder &d, const region_info &r, const jbig2_bitmap *b) {
  if (!ensure_page(d)) return;
  d.page_blank = false;
  // The region's own operator: with the page's override flag clear the two
  // agree in any stream that follows the format.
  jbig2_compose(&d.page, b, r.x, r.y, r.op > 4 ? jbig2_or : r.op);
}

// The referred symbol dictionaries' exported symbols, in order.
const jbig2_bitmap **referred_symbols(decoder &d, const segment &s, uint32_t *n,
                                      const jbig2_dict **last) {
  uint64_t total = 0;
  *last = nullptr;
  for (uint32_t i = 0; i < s.nrefs; i++) {
    const kept *k = find(d, s.refs[i]);
    if (k && k->type == seg_symbols) total += k->dict.n;
  }
  if (total > k_jbig2_max_symbols) return nullptr;
  const jbig2_bitmap **syms =
      static_cast<const jbig2_bitmap **>(std::malloc(sizeof *syms * (total + 1)));
  if (!syms) return nullptr;
  uint32_t j = 0;
  for (uint32_t i = 0; i < s.nrefs; i++) {
    const kept *k = find(d, s.refs[i]);
    if (!k || k->type != seg_symbols) continue;
    for (uint32_t m = 0; m < k->dict.n; m++) syms[j++] = &k->dict.syms[m];
    *last = &k->dict;
  }
  *n = j;
  return syms;
}

// The referred table segments' tables, in order (at most 8 are used).
int referred_tables(decoder &d, const segment &s, const jbig2_htable **t) {
  int n = 0;
  for (uint32_t i = 0; i < s.nrefs && n < 8; i++) {
    const kept *k = find(d, s.refs[i]);
    if (k && k->type == seg_tables) t[n++] = &k->table;
  }
  return n;
}

void symbol_dict(decoder &d, const segment &s) {
  uint32_t nin = 0;
  const jbig2_dict *last;
  const jbig2_bitmap **in = referred_symbols(d, s, &nin, &last);
  if (!in) {
    d.status = 1;
    return;
  }
  const jbig2_htable *tables[8];
  const int nt = referred_tables(d, s, tables);
  jbig2_dict dict;
  const int r = jbig2_dict_decode(s.data, s.len, in, nin, tables, nt, last, &dict, &d.budget);
  std::free(in);
  if (r != 0) d.status = 1;
  if (r < 0) return;
  kept *k = keep(d, s.num, seg_symbols);
  if (!k) {
    jbig2_dict_free(&dict);
    return;
  }
  k->dict = dict;
}

// The symbol ID table of a Huffman text region, read at b (7.4.3.1.7): 35
// run-code lengths, then each symbol's code length in run codes.
bool symbol_id_table(jbig2_bits *b, uint32_t nsyms, jbig2_htable *out) {
  jbig2_hline runs[35];
  for (int i = 0; i < 35; i++)
    runs[i] = jbig2_hline{int32_t(jbig2_bits_read(b, 4)), 0, i, jbig2_line};
  jbig2_htable rt;
  if (b->over || !jbig2_htable_build(runs, 35, &rt)) return false;
  jbig2_hline *lines = static_cast<jbig2_hline *>(std::malloc(sizeof(jbig2_hline) * (nsyms + 1)));
  bool ok = lines != nullptr;
  uint32_t i = 0;
  int32_t prev = 0;
  while (ok && i < nsyms) {
    int32_t code;
    if (jbig2_huff_decode(b, &rt, &code) != 1) {
      ok = false;
      break;
    }
    int32_t len = code, times = 1;
    if (code == 32) {
      len = prev;
      times = 3 + int32_t(jbig2_bits_read(b, 2));
    } else if (code == 33) {
      len = 0;
      times = 3 + int32_t(jbig2_bits_read(b, 3));
    } else if (code == 34) {
      len = 0;
      times = 11 + int32_t(jbig2_bits_read(b, 7));
    }
    for (int32_t k = 0; k < times && i < nsyms; k++, i++)
      lines[i] = jbig2_hline{len, 0, int64_t(i), jbig2_line};
    prev = len;
  }
  jbig2_bits_align(b);
  ok = ok && !b->over && jbig2_htable_build(lines, int32_t(nsyms), out);
  std::free(lines);
  jbig2_htable_free(&rt);
  return ok;
}

// Decodes a text region segment into *out; false when nothing can be made.
bool text_region(decoder &d, const segment &s, const region_info &ri, jbig2_bitmap *out) {
  if (s.len < 19) return false;
  const uint8_t *p = s.data + 17;
  uint64_t left = s.len - 17;
  const uint32_t f = uint32_t(p[0]) << 8 | p[1];
  p += 2;
  left -= 2;
  jbig2_text t = {};
  t.huff = f & 1;
  t.refine = (f >> 1) & 1;
  t.logstrips = (f >> 2) & 3;
  t.refcorner = (f >> 4) & 3;
  t.transposed = (f >> 6) & 1;
  t.combop = (f >> 7) & 3;
  t.defpixel = (f >> 9) & 1;
  t.dsoffset = int32_t((f >> 10) & 31);
  if (t.dsoffset > 15) t.dsoffset -= 32;
  t.rtemplate = (f >> 15) & 1;
  uint32_t hf = 0;
  if (t.huff) {
    if (left < 2) return false;
    hf = uint32_t(p[0]) << 8 | p[1];
    p += 2;
    left -= 2;
  }
  if (t.refine && t.rtemplate == 0) {
    if (left < 4) return false;
    for (int i = 0; i < 4; i++) t.rat[i] = int8_t(p[i]);
    p += 4;
    left -= 4;
  }
  if (left < 4) return false;
  t.instances = be32(p);
  p += 4;
  left -= 4;
  const jbig2_dict *last;
  const jbig2_bitmap **syms = referred_symbols(d, s, &t.nsyms, &last);
  if (!syms) return false;
  t.syms = syms;
  t.codelen = jbig2_ceil_log2(t.nsyms);
  // A new bitmap, or the blank page's.
  t.blank = 1;
  if (!out->data && !jbig2_bitmap_new(out, ri.w, ri.h, 0)) {
    std::free(syms);
    return false;
  }
  // Every instance draws at least a pixel's worth of work.
  bool ok = true;
  jbig2_htable std_t[15] = {};
  for (int i = 0; ok && i < 15; i++) ok = jbig2_htable_standard(i + 1, &std_t[i]);
  jbig2_htable ids = {};
  jbig2_text_cx cx;
  ok = ok && jbig2_text_cx_new(&cx, t.huff ? 0 : t.codelen);
  int r = 1;
  if (ok) {
    jbig2_bits bits = {p, left, 0, 0};
    jbig2_mq mq;
    if (t.huff) {
      const jbig2_htable *custom[8];
      const int nc = referred_tables(d, s, custom);
      int next = 0;
      // index: the two-bit selector; -1 custom, 0 none
      auto sel = [&](int code, int a, int b, int c) -> const jbig2_htable * {
        const int which = code == 0 ? a : code == 1 ? b : code == 2 ? c : -1;
        if (which > 0) return &std_t[which - 1];
        if (which < 0 && next < nc) return custom[next++];
        return nullptr;
      };
      t.t.fs = sel(hf & 3, 6, 7, 0);
      t.t.ds = sel((hf >> 2) & 3, 8, 9, 10);
      t.t.dt = sel((hf >> 4) & 3, 11, 12, 13);
      t.t.rdw = sel((hf >> 6) & 3, 14, 15, 0);
      t.t.rdh = sel((hf >> 8) & 3, 14, 15, 0);
      t.t.rdx = sel((hf >> 10) & 3, 14, 15, 0);
      t.t.rdy = sel((hf >> 12) & 3, 14, 15, 0);
      t.t.rsize = sel((hf >> 14) & 1 ? 3 : 0, 1, 0, 0);
      t.t.ids = &ids;
      ok = t.t.fs && t.t.ds && t.t.dt && t.t.rdw && t.t.rdh && t.t.rdx && t.t.rdy && t.t.rsize &&
           symbol_id_table(&bits, t.nsyms, &ids);
      if (ok) r = jbig2_text_decode(t, {nullptr, &bits}, &cx, out, &d.budget);
    } else {
      jbig2_mq_init(&mq, p, left);
      r = jbig2_text_decode(t, {&mq, nullptr}, &cx, out, &d.budget);
    }
  }
  if (!ok || r != 0) d.status = 1;
  jbig2_text_cx_free(&cx);
  jbig2_htable_free(&ids);
  for (jbig2_htable &h : std_t) jbig2_htable_free(&h);
  std::free(syms);
  return true;
}

// The end of an immediate generic region of unknown length: its end marker
// (FF AC, or 00 00 with MMR) and row count. The data length, or 0.
uint64_t generic_unknown_length(const uint8_t *p, uint64_t left, uint64_t start, int mmr) {
  const uint8_t a = mmr ? 0x00 : 0xFF, b = mmr ? 0x00 : 0xAC;
  for (uint64_t i = start; i + 6 <= left; i++)
    if (p[i] == a && p[i + 1] == b) return i + 6;
  return 0;
}

bool generic_region(decoder &d, const segment &s, const region_info &ri, jbig2_bitmap *out) {
  if (s.len < 18) return false;
  const uint8_t f = s.data[17];
  const int mmr = f & 1, tmpl = (f >> 1) & 3, tpgdon = (f >> 3) & 1;
  uint64_t at = 18;
  jbig2_generic g = {tmpl, tpgdon, {}, nullptr};
  if (!mmr) {
    const int n = tmpl == 0 ? 8 : 2;
    if (s.len < at + uint64_t(n)) return false;
    for (int i = 0; i < n; i++) g.at[i] = int8_t(s.data[at + uint64_t(i)]);
    at += uint64_t(n);
  }
  int32_t h = ri.h;
  // Rows below the page are never shown (an intermediate region is kept whole).
  if (!is_intermediate(s.type) && d.have_page && ri.y >= 0 && ri.y < d.page.h &&
      int64_t(h) > d.page.h - ri.y)
    h = int32_t(d.page.h - ri.y);
  const uint64_t area = uint64_t(ri.w) * uint64_t(h);
  if (area + 1 > d.budget) return false;
  d.budget -= area + 1;
  if (!out->data && !jbig2_bitmap_new(out, ri.w, h, 0)) return false;
  if (mmr) {
    uint64_t used;
    jbig2_mmr_decode(s.data + at, s.len - at, false, out, &used);
    return true;
  }
  uint8_t *cx = static_cast<uint8_t *>(std::calloc(k_jbig2_gb_contexts, 1));
  if (!cx) return false;
  jbig2_mq mq;
  jbig2_mq_init(&mq, s.data + at, s.len - at);
  jbig2_generic_decode(&mq, cx, g, out);
  if (mq.overrun > k_jbig2_overrun_max) d.status = 1;
  std::free(cx);
  return true;
}

bool refine_region(decoder &d, const segment &s, const region_info &ri, jbig2_bitmap *out) {
  if (s.len < 18) return false;
  const uint8_t f = s.data[17];
  jbig2_refine r = {f & 1, (f >> 1) & 1, {}, nullptr, 0, 0};
  uint64_t at = 18;
  if (r.tmpl == 0) {
    if (s.len < 22) return false;
    for (int i = 0; i < 4; i++) r.at[i] = int8_t(s.data[at + uint64_t(i)]);
    at += 4;
  }
  jbig2_bitmap page_part = {0, 0, 0, nullptr};
  kept *k = nullptr;
  for (uint32_t i = 0; i < s.nrefs && !k; i++) {
    k = find(d, s.refs[i]);
    if (k && !is_intermediate(k->type)) k = nullptr;
  }
  if (k) {
    r.ref = &k->region;
  } else {
    if (!ensure_page(d) || !jbig2_bitmap_crop(&d.page, ri.x, ri.y, ri.w, ri.h, &page_part))
      return false;
    r.ref = &page_part;
  }
  const uint64_t area = uint64_t(ri.w) * uint64_t(ri.h);
  bool ok = area + 1 <= d.budget;
  uint8_t *cx = ok ? static_cast<uint8_t *>(std::calloc(k_jbig2_gr_contexts, 1)) : nullptr;
  if (cx && jbig2_bitmap_new(out, ri.w, ri.h, 0)) {
    d.budget -= area + 1;
    jbig2_mq mq;
    jbig2_mq_init(&mq, s.data + at, s.len - at);
    jbig2_refine_decode(&mq, cx, r, out);
  } else {
    ok = false;
  }
  std::free(cx);
  jbig2_bitmap_free(&page_part);
  return ok;
}

bool halftone_region(decoder &d, const segment &s, const region_info &ri, jbig2_bitmap *out) {
  const kept *k = nullptr;
  for (uint32_t i = 0; i < s.nrefs && !k; i++) {
    k = find(d, s.refs[i]);
    if (k && k->type != seg_patterns) k = nullptr;
  }
  if (!k || !jbig2_bitmap_new(out, ri.w, ri.h, 0)) return false;
  const int r = jbig2_halftone_decode(s.data + 17, s.len - 17, &k->pats, out, &d.budget);
  if (r != 0) d.status = 1;
  return r >= 0;
}

void region(decoder &d, const segment &s) {
  region_info ri;
  if (!read_region_info(s, &ri)) {
    d.status = 1;
    return;
  }
  jbig2_bitmap b = {0, 0, 0, nullptr};
  // A text or generic region that covers a blank page from its top left is
  // decoded straight into the page: drawn with OR, XOR or REPLACE there it
  // would give the same pixels.
  const bool text = s.type == seg_text || s.type == seg_text_lossless;
  const bool generic = s.type == seg_generic || s.type == seg_generic_lossless;
  const bool direct = (text || generic) && d.have_page && d.page_blank && ri.x == 0 && ri.y == 0 &&
                      ri.w == d.page.w && d.page.data &&
                      (ri.op == jbig2_or || ri.op == jbig2_xor || ri.op == jbig2_replace);
  if (direct) b = {d.page.w, ri.h < d.page.h ? ri.h : d.page.h, d.page.stride, d.page.data};
  bool ok;
  switch (s.type) {
    case seg_text_mid:
    case seg_text:
    case seg_text_lossless:
      ok = text_region(d, s, ri, &b);
      break;
    case seg_halftone_mid:
    case seg_halftone:
    case seg_halftone_lossless:
      ok = halftone_region(d, s, ri, &b);
      break;
    case seg_generic_mid:
    case seg_generic:
    case seg_generic_lossless:
      ok = generic_region(d, s, ri, &b);
      break;
    default:
      ok = refine_region(d, s, ri, &b);
      break;
  }
  if (direct) {  // the page's own pixels: not freed
    d.page_blank = false;
    if (!ok) d.status = 1;
    return;
  }
  if (!ok) {
    d.status = 1;
    jbig2_bitmap_free(&b);
    return;
  }
  if (is_intermediate(s.type)) {
    kept *k = keep(d, s.num, s.type);
    if (k) {
      k->region = b;
      return;
    }
  } else {
    draw(d, ri, &b);
  }
  jbig2_bitmap_free(&b);
}

void end_of_stripe(decoder &d, const segment &s) {
  if (s.len < 4) d.status = 1;  // the page was laid out at its full height already
}

void one_segment(decoder &d, const segment &s) {
  if (is_region(s.type)) {
    region(d, s);
    return;
  }
  switch (s.type) {
    case seg_symbols:
      symbol_dict(d, s);
      break;
    case seg_patterns: {
      jbig2_patterns pats;
      if (jbig2_patterns_decode(s.data, s.len, &pats, &d.budget) != 0) {
        d.status = 1;
        break;
      }
      kept *k = keep(d, s.num, seg_patterns);
      if (k)
        k->pats = pats;
      else
        jbig2_patterns_free(&pats);
      break;
    }
    case seg_tables: {
      jbig2_htable t;
      if (!jbig2_htable_segment(s.data, s.len, &t)) {
        d.status = 1;
        break;
      }
      kept *k = keep(d, s.num, seg_tables);
      if (k)
        k->table = t;
      else
        jbig2_htable_free(&t);
      break;
    }
    case seg_page:
      page_info(d, s);
      break;
    case seg_end_stripe:
      end_of_stripe(d, s);
      break;
    case seg_end_page:
    case seg_end_file:
      d.page_done = true;
      break;
    default:
      break;  // profiles, extensions, types not known: skipped
  }
}

// Reads the segment header at src[*pos..len) into *s (refs malloc'd).
// False at the end of the data or when the header is cut short.
bool read_header(const uint8_t *src, uint64_t len, uint64_t *pos, segment *s, bool *cut) {
  uint64_t p = *pos;
  *cut = false;
  if (p >= len) return false;
  *cut = true;
  if (len - p < 6) return false;
  s->num = be32(src + p);
  const uint8_t flags = src[p + 4];
  s->type = flags & 63;
  const bool page4 = (flags >> 6) & 1;
  p += 5;
  uint32_t nrefs = src[p] >> 5;
  if (nrefs == 7) {
    if (len - p < 4) return false;
    nrefs = be32(src + p) & 0x1FFFFFFF;
    p += 4 + (uint64_t(nrefs) + 8) / 8;
  } else {
    p += 1;
  }
  if (nrefs > k_refs_max || p > len) return false;
  const uint64_t rsize = s->num <= 256 ? 1 : s->num <= 65536 ? 2 : 4;
  if ((len - p) / rsize < nrefs) return false;
  s->refs = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * (nrefs + 1)));
  if (!s->refs) return false;
  for (uint32_t i = 0; i < nrefs; i++, p += rsize)
    s->refs[i] = rsize == 1   ? src[p]
                 : rsize == 2 ? uint32_t(src[p]) << 8 | src[p + 1]
                              : be32(src + p);
  s->nrefs = nrefs;
  const uint64_t tail = (page4 ? 4 : 1) + 4;
  if (len - p < tail) {
    std::free(s->refs);
    s->refs = nullptr;
    return false;
  }
  p += tail - 4;
  const uint32_t dlen = be32(src + p);
  p += 4;
  s->data = src + p;
  const uint64_t left = len - p;
  if (dlen == 0xFFFFFFFFu && s->type == seg_generic) {
    const uint64_t start =
        18 + ((left > 17 && !(src[p + 17] & 1)) ? ((src[p + 17] & 6) ? 2 : 8) : 0);
    const uint64_t n =
        left > 17 ? generic_unknown_length(s->data, left, start, src[p + 17] & 1) : 0;
    s->len = n ? n : left;
    if (n) s->rows = be32(s->data + n - 4);
  } else {
    s->len = dlen <= left ? dlen : left;
  }
  *cut = dlen != 0xFFFFFFFFu && dlen > left;
  *pos = p + s->len;
  return true;
}

void run_stream(decoder &d, const uint8_t *src, uint64_t len) {
  uint64_t pos = 0;
  while (!d.page_done && !d.failed) {
    segment s = {};
    s.rows = -1;
    bool cut;
    if (!read_header(src, len, &pos, &s, &cut)) {
      if (cut) d.status = 1;
      break;
    }
    if (cut) d.status = 1;
    one_segment(d, s);
    std::free(s.refs);
  }
}

}  // namespace

int codec_jbig2_decode(const uint8_t *globals, uint64_t globals_len, const uint8_t *src,
                       uint64_t src_len, int32_t w, int32_t h, uint8_t *out, uint64_t cap,
                       uint64_t work_pixels) {
  if (w < 1 || h < 1 || w > k_jbig2_max_side || h > k_jbig2_max_side ||
      uint64_t(w) * uint64_t(h) > k_jbig2_max_pixels || (!src && src_len) ||
      (!globals && globals_len) || !out)
    return -1;
  const uint64_t row = (uint64_t(w) + 7) / 8;
  if (row * uint64_t(h) > cap) return -1;
  decoder d = {};
  d.out_w = w;
  d.out_h = h;
  d.budget = work_pixels ? work_pixels : k_work_factor * uint64_t(w) * uint64_t(h) + k_work_extra;
  if (globals_len) run_stream(d, globals, globals_len);
  d.page_done = false;
  if (!d.failed) run_stream(d, src, src_len);
  if (!d.failed && !d.have_page) ensure_page(d);
  if (!d.failed) {
    // White (1 bits) outside the page; the page's bits inverted inside.
    const uint8_t tail = (w & 7) ? uint8_t(0xFF << (8 - (w & 7))) : 0xFF;
    const uint64_t copy = d.page.stride < row ? d.page.stride : row;
    // Columns past the page in its last byte are white.
    const uint8_t past = uint32_t(d.page.w) < uint32_t(w) && d.page.w > 0
                             ? uint8_t(0xFF >> (((d.page.w - 1) & 7) + 1))
                             : 0;
    for (int32_t y = 0; y < h; y++) {
      uint8_t *o = out + uint64_t(y) * row;
      uint64_t b = 0;
      if (y < d.page.h) {
        const uint8_t *p = d.page.data + uint64_t(y) * d.page.stride;
        for (; b < copy; b++) o[b] = uint8_t(~p[b]);
        if (past) o[copy - 1] |= past;
      }
      for (; b < row; b++) o[b] = 0xFF;
      o[row - 1] &= tail;
    }
  }
  for (uint32_t i = 0; i < d.nkept; i++) kept_free(&d.kept_list[i]);
  std::free(d.kept_list);
  jbig2_bitmap_free(&d.page);
  return d.failed ? -1 : d.status;
}
