// jbig2enc: the tests' JBIG2 encoder (see jbig2enc.h).
#include "jbig2enc.h"

namespace jbig2w {

namespace {

// Builds JBIG2 segment data from bitmaps and numbers, with arithmetic or Huffman coding. The
// region and dictionary builders write big-endian header fields first, then run an mq_encoder or a
// bit_writer over the payload and append what it produced; segment() puts the segment header in
// front of finished data. Adaptive statistics live in the context vectors the caller passes in, so
// reusing a vector continues its learning and a fresh one starts over. Values have to be coded in
// the order a decoder reads them, because both sides adapt in step.
struct qe_row {
  uint16_t qe;
  uint8_t nmps, nlps, sw;
};
// index: the state
constexpr qe_row k_qe[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},
    {0x0521, 5, 29, 0},  {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},
    {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0}, {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0},
    {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1}, {0x5401, 16, 14, 0},
    {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0},
    {0x1C01, 25, 22, 0}, {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0},
    {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0}, {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0},
    {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0}, {0x02A1, 36, 33, 0},
    {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0},
    {0x0005, 45, 42, 0}, {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

}  // namespace

// Rows start on byte boundaries and the padding bits stay 0. With w = 10 the stride is 2, and
// pixel x = 9 sets 0x80 >> 1 = 0x40 in the row's second byte.
std::string pack(const bitmap &b) {
  const size_t stride = (size_t(b.w) + 7) / 8;
  std::string s(stride * size_t(b.h), '\0');
  for (int y = 0; y < b.h; y++)
    for (int x = 0; x < b.w; x++)
      if (b.at(x, y)) s[size_t(y) * stride + size_t(x) / 8] |= char(0x80 >> (x & 7));
  return s;
}

// The same arguments give the same picture, since the randomness comes from a xorshift state
// derived from seed alone. w and h must be positive: they are divisors in the loop below.
bitmap random_bitmap(int w, int h, uint32_t seed, int density_percent) {
  bitmap b(w, h);
  uint32_t s = seed * 2654435761u + 1;
  auto next = [&] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  // Blobs (letters and specks) of a few pixels to a few dozen.
  const long blobs = long(w) * h * density_percent / 100 / 40 + 1;
  // A 100 x 100 bitmap at 20 percent gets 100 * 100 * 20 / 100 / 40 + 1 = 51 blobs; the + 1 leaves
  // one blob even at density 0. Blobs are clipped at the right and bottom edges, and about one
  // pixel in eight is skipped to roughen them.
  for (long i = 0; i < blobs; i++) {
    const int cx = int(next() % uint32_t(w)), cy = int(next() % uint32_t(h));
    const int rw = int(next() % 7) + 1, rh = int(next() % 9) + 1;
    for (int y = cy; y < cy + rh && y < h; y++)
      for (int x = cx; x < cx + rw && x < w; x++)
        if (next() % 8) b.set(x, y, 1);
  }
  return b;
}

// out_ starts with a placeholder byte so that byteout() has a previous byte to look at before
// anything is written; finish() drops it.
mq_encoder::mq_encoder() : a_(0x8000), c_(0), ct_(12), out_(1, 0) {}

// Moves the top bits of c_ to the output and sets ct_ to the number of shifts until the next byte
// is due. After an 0xFF byte only seven new bits are taken, which leaves the top bit of the next
// byte for a carry; this keeps carries from running back through a row of 0xFF bytes.
void mq_encoder::byteout() {
  if (out_.back() == 0xFF) {
    out_.push_back(uint8_t(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
    return;
  }
  // Bit 27 is the carry. While it is clear, bits 19 to 26 are a finished byte.
  if (c_ < 0x8000000) {
    out_.push_back(uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
    return;
  }
  // The carry goes into the previous byte. That byte is not 0xFF here, so the increment cannot
  // overflow, but it may become 0xFF, and then the next byte must be of the seven-bit kind.
  out_.back()++;
  if (out_.back() == 0xFF) {
    c_ &= 0x7FFFFFF;
    out_.push_back(uint8_t(c_ >> 20));
    c_ &= 0xFFFFF;
    ct_ = 7;
  } else {
    // The cast drops the carry, which has just been added to the previous byte, and the mask below
    // clears it from c_.
    out_.push_back(uint8_t(c_ >> 19));
    c_ &= 0x7FFFF;
    ct_ = 8;
  }
}

// Doubles a_ until bit 15 is set again, shifting c_ along with it. The loop tests at the end
// because encode() calls it only with a_ below 0x8000.
void mq_encoder::renorm() {
  do {
    a_ <<= 1;
    c_ <<= 1;
    if (--ct_ == 0) byteout();
  } while (!(a_ & 0x8000));
}

// A context byte holds the state index in its upper bits and the more probable symbol in bit 0, so
// a zeroed context means state 0 expecting 0. The caller's byte is updated only when the interval
// is renormalised.
void mq_encoder::encode(uint8_t *cx, int bit) {
  const unsigned i = *cx >> 1, mps = *cx & 1;
  const qe_row &q = k_qe[i];
  if (unsigned(bit) == mps) {
    a_ -= q.qe;
    if (a_ & 0x8000) {
      c_ += q.qe;
      return;
    }
    // The more probable symbol gets the larger part of the interval, even when the estimate says
    // otherwise. A first 0 in a fresh context leaves a_ = 0x8000 - 0x5601 = 0x29FF, less than
    // 0x5601, so a_ becomes 0x5601 and c_ stays; the context moves to state 1 and one shift makes
    // a_ 0xAC02.
    if (a_ < q.qe)
      a_ = q.qe;
    else
      c_ += q.qe;
    *cx = uint8_t(q.nmps << 1 | mps);
    renorm();
  } else {
    // The less probable symbol gets the other part, by the same exchange. In the states with sw
    // set (0, 6 and 14) it also flips which symbol is expected.
    a_ -= q.qe;
    if (a_ < q.qe)
      c_ += q.qe;
    else
      a_ = q.qe;
    *cx = uint8_t(q.nlps << 1 | (mps ^ q.sw));
    renorm();
  }
}

// Picks a value inside the final interval that ends in as many 1 bits as possible, then flushes it
// with two byteouts. With c_ = 0 and a_ = 0x8000, c_ becomes 0xFFFF, which is past the end, and
// drops to 0x7FFF. The registers are used up afterwards, so no more symbols can be coded.
std::string mq_encoder::finish() {
  const uint32_t temp = c_ + a_;
  c_ |= 0xFFFF;
  if (c_ >= temp) c_ -= 0x8000;
  c_ <<= ct_;
  byteout();
  c_ <<= ct_;
  byteout();
  std::string s(out_.begin() + 1, out_.end());
  // The closing marker FF AC brings its own FF, so one already at the end is removed.
  if (!s.empty() && uint8_t(s.back()) == 0xFF) s.pop_back();
  s += "\xFF\xAC";
  return s;
}

// prev is the context: a leading 1 followed by the bits coded so far. From 256 on it keeps just
// the last eight bits under a fixed top bit, so the index stays below 512.
static void int_bit(mq_encoder &e, std::vector<uint8_t> &cx, uint32_t *prev, int b) {
  e.encode(&cx[*prev], b);
  *prev = *prev < 256 ? (*prev << 1 | uint32_t(b)) : (((*prev << 1 | uint32_t(b)) & 511) | 256);
}

// Codes a sign, a class prefix, then the offset within the class. For -25 the sign is 1, the
// magnitude 25 falls in class 2 (20 to 83), the prefix is 110 and the offset 5 takes six bits,
// 000101. The out-of-band mark is written as minus zero, a pattern no real value produces.
void encode_int(mq_encoder &e, std::vector<uint8_t> &cx, int64_t v, bool oob) {
  cx.resize(512);
  uint32_t prev = 1;
  const int s = oob || v < 0;
  const uint64_t m = oob ? 0 : uint64_t(v < 0 ? -v : v);
  static const int bits[6] = {2, 4, 6, 8, 12, 32};
  static const uint64_t lo[6] = {0, 4, 20, 84, 340, 4436};
  int cls = 0;
  while (cls < 5 && m >= lo[cls + 1]) cls++;
  int_bit(e, cx, &prev, s);
  for (int i = 0; i < cls; i++) int_bit(e, cx, &prev, 1);
  // Five ones already identify the last class, so it has no closing 0.
  if (cls < 5) int_bit(e, cx, &prev, 0);
  const uint64_t r = m - lo[cls];
  for (int i = bits[cls] - 1; i >= 0; i--) int_bit(e, cx, &prev, int((r >> i) & 1));
}

// The context is the prefix of the id read so far, behind a leading 1: with codelen 3, id 5 (101)
// uses contexts 1, 3 and 6. With codelen 0, as for a single symbol, nothing is coded.
void encode_iaid(mq_encoder &e, std::vector<uint8_t> &cx, int codelen, uint32_t id) {
  cx.resize(size_t(2) << codelen);
  uint32_t prev = 1;
  for (int i = codelen - 1; i >= 0; i--) {
    const int b = int((id >> i) & 1);
    e.encode(&cx[prev], b);
    prev = prev << 1 | uint32_t(b);
  }
}

// The context of pixel (x, y) of b, bit for bit as the format's figures
// number the pixels of each template.
static uint32_t generic_context(const bitmap &b, int x, int y, int tmpl, const int *at) {
  // Near the edges this asks for coordinates outside the bitmap, so the result depends on what
  // at() returns there. It has to be 0 or 1, since one bit of the context is reserved for each
  // pixel.
  auto p = [&](int dx, int dy) { return uint32_t(b.at(x + dx, y + dy)); };
  switch (tmpl) {
    case 0:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
             p(2, -1) << 5 | p(1, -1) << 6 | p(0, -1) << 7 | p(-1, -1) << 8 | p(-2, -1) << 9 |
             p(at[2], at[3]) << 10 | p(at[4], at[5]) << 11 | p(1, -2) << 12 | p(0, -2) << 13 |
             p(-1, -2) << 14 | p(at[6], at[7]) << 15;
    case 1:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(at[0], at[1]) << 3 | p(2, -1) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(2, -2) << 9 |
             p(1, -2) << 10 | p(0, -2) << 11 | p(-1, -2) << 12;
    case 2:
      return p(-1, 0) | p(-2, 0) << 1 | p(at[0], at[1]) << 2 | p(1, -1) << 3 | p(0, -1) << 4 |
             p(-1, -1) << 5 | p(-2, -1) << 6 | p(1, -2) << 7 | p(0, -2) << 8 | p(-1, -2) << 9;
    default:
      return p(-1, 0) | p(-2, 0) << 1 | p(-3, 0) << 2 | p(-4, 0) << 3 | p(at[0], at[1]) << 4 |
             p(1, -1) << 5 | p(0, -1) << 6 | p(-1, -1) << 7 | p(-2, -1) << 8 | p(-3, -1) << 9;
  }
}

// 65536 contexts cover the 16 context bits of template 0; the other templates use 13 or 10 bits
// and so only the low part. The resize keeps what earlier calls learned, which lets a dictionary
// share one vector among its symbols.
void encode_generic(mq_encoder &e, std::vector<uint8_t> &cx, const bitmap &b, int tmpl,
                    const int *at, bool tpgdon) {
  cx.resize(65536);
  static const uint32_t sltp[4] = {0x9B25, 0x0795, 0x00E5, 0x0195};
  int ltp = 0;
  for (int y = 0; y < b.h; y++) {
    if (tpgdon) {
      bool same = true;
      for (int x = 0; x < b.w && same; x++) same = b.at(x, y) == b.at(x, y - 1);
      // The flag codes a change from the previous row's state, not the state itself: rows that are
      // same, same, different give 1, 0, 1. A repeated row has no pixels coded after its flag.
      e.encode(&cx[sltp[tmpl]], int(same) ^ ltp);
      ltp = same;
      if (same) continue;
    }
    for (int x = 0; x < b.w; x++) e.encode(&cx[generic_context(b, x, y, tmpl, at)], b.at(x, y));
  }
}

void encode_refine(mq_encoder &e, std::vector<uint8_t> &cx, const bitmap &b, const bitmap &ref,
                   int dx, int dy, int tmpl, const int *at, bool tpgron) {
  cx.resize(8192);
  auto c = [&](int x, int y) {
    auto p = [&](int i, int j) { return uint32_t(b.at(x + i, y + j)); };
    // (dx, dy) is where the reference's origin lies in b: with dx = 2, pixel x = 5 is compared
    // with reference column 3.
    auto r = [&](int i, int j) { return uint32_t(ref.at(x - dx + i, y - dy + j)); };
    if (tmpl == 0)
      return p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(at[0], at[1]) << 3 | r(1, 1) << 4 |
             r(0, 1) << 5 | r(-1, 1) << 6 | r(1, 0) << 7 | r(0, 0) << 8 | r(-1, 0) << 9 |
             r(1, -1) << 10 | r(0, -1) << 11 | r(at[2], at[3]) << 12;
    return p(-1, 0) | p(1, -1) << 1 | p(0, -1) << 2 | p(-1, -1) << 3 | r(1, 1) << 4 | r(0, 1) << 5 |
           r(1, 0) << 6 | r(0, 0) << 7 | r(-1, 0) << 8 | r(0, -1) << 9;
  };
  // A pixel is typical when its reference neighbourhood is of one colour
  // and it has that colour; a row is typical when all such pixels are.
  auto uniform = [&](int x, int y) {
    const int v = ref.at(x - dx, y - dy);
    for (int j = -1; j <= 1; j++)
      for (int i = -1; i <= 1; i++)
        if (ref.at(x - dx + i, y - dy + j) != v) return -1;
    return v;
  };
  int ltp = 0;
  for (int y = 0; y < b.h; y++) {
    if (tpgron) {
      bool typical = true;
      for (int x = 0; x < b.w && typical; x++) {
        const int u = uniform(x, y);
        typical = u < 0 || u == b.at(x, y);
      }
      // The flag uses the context in which only the reference pixel under the current one is set:
      // bit 8 of template 0, bit 7 of the other. As in encode_generic, it codes a change of state.
      e.encode(&cx[tmpl == 0 ? 0x100 : 0x080], int(typical) ^ ltp);
      ltp = typical;
    }
    for (int x = 0; x < b.w; x++) {
      // In a typical row these pixels follow from the reference alone. Without tpgron ltp stays 0
      // and every pixel is coded.
      if (ltp && uniform(x, y) >= 0) continue;
      e.encode(&cx[c(x, y)], b.at(x, y));
    }
  }
}

std::string be32(uint32_t v) {
  return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Bit 0x40 of the type byte announces a four-byte page number and must agree with the width chosen
// at the end. The count of references sits in the top three bits of its byte, so two references
// give 0x40.
std::string segment(uint32_t num, int type, const std::vector<uint32_t> &refs, uint32_t page,
                    const std::string &data) {
  std::string s = be32(num);
  s += char(type | (page > 255 ? 0x40 : 0));
  s += char(refs.size() << 5);
  // The width of a reference depends on this segment's own number, since references point to lower
  // numbers: segment 256 can refer to 255 at most, which fits one byte.
  for (uint32_t r : refs) {
    if (num <= 256)
      s += char(r);
    else if (num <= 65536)
      s += std::string{char(r >> 8), char(r)};
    else
      s += be32(r);
  }
  s += page > 255 ? be32(page) : std::string(1, char(page));
  return s + be32(uint32_t(data.size())) + data;
}

std::string page_info(uint32_t w, uint32_t h, uint8_t flags, uint16_t striping) {
  return be32(w) + be32(h) + be32(0) + be32(0) + char(flags) + char(striping >> 8) + char(striping);
}

std::string region_info(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op) {
  return be32(w) + be32(h) + be32(x) + be32(y) + char(op);
}

// The at offsets go into the header as signed bytes (-1 becomes 0xFF) and also drive the contexts,
// so both uses must see the same values. Template 0 takes four x, y pairs, the others one.
std::string generic_region(const bitmap &b, uint32_t x, uint32_t y, uint8_t op, int tmpl,
                           const int *at, bool tpgdon) {
  std::string s = region_info(uint32_t(b.w), uint32_t(b.h), x, y, op);
  s += char(tmpl << 1 | (tpgdon ? 8 : 0));
  for (int i = 0; i < (tmpl == 0 ? 8 : 2); i++) s += char(at[i]);
  mq_encoder e;
  std::vector<uint8_t> cx;
  encode_generic(e, cx, b, tmpl, at, tpgdon);
  return s + e.finish();
}

// The reference is aligned with b at (0, 0). Only template 0 has adaptive pixels: the first pair
// is looked up in b, the second in ref.
std::string refine_region(const bitmap &b, const bitmap &ref, uint32_t x, uint32_t y, uint8_t op,
                          int tmpl, const int *at, bool tpgron) {
  std::string s = region_info(uint32_t(b.w), uint32_t(b.h), x, y, op);
  s += char(tmpl | (tpgron ? 2 : 0));
  if (tmpl == 0)
    for (int i = 0; i < 4; i++) s += char(at[i]);
  mq_encoder e;
  std::vector<uint8_t> cx;
  encode_refine(e, cx, b, ref, 0, 0, tmpl, at, tpgron);
  return s + e.finish();
}

static const int k_nominal[4][8] = {{3, -1, -3, -1, 2, -2, -2, -2}, {3, -1}, {2, -1}, {2, -1}};

// Each run of neighbouring symbols of equal height forms a height class, and the order given is
// kept. Sizes are coded as differences: heights 10, 10, 12 give 10 and then 2, and widths 5 and 8
// in the first class give 5, 3 and the out-of-band mark that closes it.
std::string symbol_dict(const std::vector<bitmap> &syms, int tmpl) {
  std::string s{char(0), char(0)};
  s[0] = char(tmpl << 2);  // bits 10-11 of the flags
  for (int i = 0; i < (tmpl == 0 ? 8 : 2); i++) s += char(k_nominal[tmpl][i]);
  s += be32(uint32_t(syms.size())) + be32(uint32_t(syms.size()));
  mq_encoder e;
  std::vector<uint8_t> gb, iadh, iadw, iaex;
  size_t i = 0;
  int h = 0;
  while (i < syms.size()) {
    encode_int(e, iadh, syms[i].h - h);
    h = syms[i].h;
    int w = 0;
    for (; i < syms.size() && syms[i].h == h; i++) {
      encode_int(e, iadw, syms[i].w - w);
      w = syms[i].w;
      encode_generic(e, gb, syms[i], tmpl, k_nominal[tmpl], false);
    }
    encode_int(e, iadw, 0, true);
  }
  // Export flags are run lengths starting with the symbols not exported: none of those, then all
  // of them.
  encode_int(e, iaex, 0);
  encode_int(e, iaex, int64_t(syms.size()));
  return s + e.finish();
}

// 5 gives 3; both 0 and 1 give 0.
static int ceil_log2(size_t n) {
  int k = 0;
  while ((size_t(1) << k) < n) k++;
  return k;
}

std::string text_region(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                        const text_options &o, int32_t dt0, const std::vector<strip> &strips,
                        const std::vector<bitmap> &syms) {
  std::string s = region_info(w, h, x, y, op);
  // dsoffset is a signed five-bit field, so -1 is stored as 31.
  const uint32_t f = (o.refine ? 2u : 0u) | uint32_t(o.logstrips) << 2 |
                     uint32_t(o.refcorner) << 4 | uint32_t(o.transposed) << 6 |
                     uint32_t(o.combop) << 7 | uint32_t(o.defpixel) << 9 |
                     (uint32_t(o.dsoffset) & 31) << 10 | uint32_t(o.rtemplate) << 15;
  s += char(f >> 8);
  s += char(f);
  static const int rat[4] = {-1, -1, -1, -1};
  if (o.refine && o.rtemplate == 0)
    for (int r : rat) s += char(r);
  uint32_t n = 0;
  for (const strip &st : strips) n += uint32_t(st.items.size());
  s += be32(n);
  mq_encoder e;
  std::vector<uint8_t> iadt, iafs, iads, iait, iaid, iari, iardw, iardh, iardx, iardy, gr;
  const int codelen = ceil_log2(syms.size());
  encode_int(e, iadt, dt0);
  for (const strip &st : strips) {
    encode_int(e, iadt, st.dt);
    for (size_t k = 0; k < st.items.size(); k++) {
      const instance &in = st.items[k];
      encode_int(e, k == 0 ? iafs : iads, in.step);
      if (o.logstrips) encode_int(e, iait, in.t);
      encode_iaid(e, iaid, codelen, in.id);
      if (o.refine) encode_int(e, iari, in.refine);
      // An instance may ask for refinement only when o.refine is set; otherwise these values would
      // follow without the flag that announces them.
      if (in.refine) {
        encode_int(e, iardw, in.rdw);
        encode_int(e, iardh, in.rdh);
        encode_int(e, iardx, in.rdx);
        encode_int(e, iardy, in.rdy);
        // Halves rounding down, where plain division rounds towards zero: -3 gives -2, not -1.
        auto half = [](int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
        encode_refine(e, gr, in.refined, syms[in.id], half(in.rdw) + in.rdx, half(in.rdh) + in.rdy,
                      o.rtemplate, rat, false);
      }
    }
    // The mark goes through the step coder of the later instances, because that is where a decoder
    // looks for either another instance or the end of the strip.
    encode_int(e, iads, 0, true);
  }
  return s + e.finish();
}

// ---- Huffman coding ----

void bit_writer::put(uint64_t v, int n) {
  for (int i = n - 1; i >= 0; i--) {
    // used counts the bits taken in the last byte; at 8 a new zero byte is appended. Bits go in
    // from the top, so 101 in a new byte gives 0xA0.
    if (used == 8) {
      bytes += '\0';
      used = 0;
    }
    if ((v >> i) & 1) bytes.back() = char(bytes.back() | (0x80 >> used));
    used++;
  }
}

namespace {

enum { k_line, k_lower, k_upper, k_oob };
// A line has a prefix code of preflen bits followed by rangelen offset bits. low is the smallest
// value of a line, except for k_lower, where it is the largest and the offset counts downwards.
struct hline {
  int32_t preflen, rangelen;
  int64_t low;
  int kind;
};
#define L(p, r, low) \
  { p, r, low, k_line }
#define LO(p, low) \
  { p, 32, low, k_lower }
#define UP(p, low) \
  { p, 32, low, k_upper }
#define OOB(p) \
  { p, 0, 0, k_oob }
// The standard tables as the format lists them.
const hline k_b1[] = {L(1, 4, 0), L(2, 8, 16), L(3, 16, 272), UP(3, 65808)};
const hline k_b2[] = {L(1, 0, 0),  L(2, 0, 1), L(3, 0, 2), L(4, 3, 3),
                      L(5, 6, 11), UP(6, 75),  OOB(6)};
// Line order matters, because codes of equal length are handed out in table order: here the first
// line gets 11111110 and the lower range 11111111.
const hline k_b3[] = {L(8, 8, -256), L(1, 0, 0),  L(2, 0, 1), L(3, 0, 2), L(4, 3, 3),
                      L(5, 6, 11),   LO(8, -257), UP(7, 75),  OOB(6)};
// This table starts at 1 and has no lower range, so as the height table of a dictionary it needs
// strictly increasing heights; k_b5 also takes negative differences.
const hline k_b4[] = {L(1, 0, 1), L(2, 0, 2), L(3, 0, 3), L(4, 3, 4), L(5, 6, 12), UP(5, 76)};
const hline k_b5[] = {L(7, 8, -255), L(1, 0, 1),  L(2, 0, 2),  L(3, 0, 3),
                      L(4, 3, 4),    L(5, 6, 12), LO(7, -256), UP(6, 76)};
const hline k_b6[] = {L(5, 10, -2048), L(4, 9, -1024), L(4, 8, -512), L(4, 7, -256), L(5, 6, -128),
                      L(5, 5, -64),    L(4, 5, -32),   L(2, 7, 0),    L(3, 7, 128),  L(3, 8, 256),
                      L(4, 9, 512),    L(4, 10, 1024), LO(6, -2049),  UP(6, 2048)};
const hline k_b7[] = {L(4, 9, -1024), L(3, 8, -512), L(4, 7, -256),  L(5, 6, -128), L(5, 5, -64),
                      L(4, 5, -32),   L(4, 5, 0),    L(5, 5, 32),    L(5, 6, 64),   L(4, 7, 128),
                      L(3, 8, 256),   L(3, 9, 512),  L(3, 10, 1024), LO(5, -1025),  UP(5, 2048)};
const hline k_b8[] = {
    L(8, 3, -15), L(9, 1, -7),  L(8, 1, -5),  L(9, 0, -3),   L(7, 0, -2), L(4, 0, -1), L(2, 1, 0),
    L(5, 0, 2),   L(6, 0, 3),   L(3, 4, 4),   L(6, 1, 20),   L(4, 4, 22), L(4, 5, 38), L(5, 6, 70),
    L(5, 7, 134), L(6, 7, 262), L(7, 8, 390), L(6, 10, 646), LO(9, -16),  UP(9, 1670), OOB(2)};
const hline k_b9[] = {L(8, 4, -31), L(9, 2, -15), L(8, 2, -11), L(9, 1, -7),    L(7, 1, -5),
                      L(4, 1, -3),  L(3, 1, -1),  L(3, 1, 1),   L(5, 1, 3),     L(6, 1, 5),
                      L(3, 5, 7),   L(6, 2, 39),  L(4, 5, 43),  L(4, 6, 75),    L(5, 7, 139),
                      L(5, 8, 267), L(6, 8, 523), L(7, 9, 779), L(6, 11, 1291), LO(9, -32),
                      UP(9, 3339),  OOB(2)};
const hline k_b10[] = {L(7, 4, -21), L(8, 0, -5),    L(7, 0, -4),    L(5, 0, -3),  L(2, 2, -2),
                       L(5, 0, 2),   L(6, 0, 3),     L(7, 0, 4),     L(8, 0, 5),   L(2, 6, 6),
                       L(5, 5, 70),  L(6, 5, 102),   L(6, 6, 134),   L(6, 7, 198), L(6, 8, 326),
                       L(6, 9, 582), L(6, 10, 1094), L(7, 11, 2118), LO(8, -22),   UP(8, 4166),
                       OOB(2)};
const hline k_b11[] = {L(1, 0, 1),  L(2, 1, 2),  L(4, 0, 4),  L(4, 1, 5),  L(5, 1, 7),
                       L(5, 2, 9),  L(6, 2, 13), L(7, 2, 17), L(7, 3, 21), L(7, 4, 29),
                       L(7, 5, 45), L(7, 6, 77), UP(7, 141)};
const hline k_b12[] = {L(1, 0, 1),  L(2, 0, 2),  L(3, 1, 3),  L(5, 0, 5),  L(5, 1, 6),
                       L(6, 1, 8),  L(7, 0, 10), L(7, 1, 11), L(7, 2, 13), L(7, 3, 17),
                       L(7, 4, 25), L(8, 5, 41), UP(8, 73)};
const hline k_b13[] = {L(1, 0, 1),  L(3, 0, 2),  L(4, 0, 3),  L(5, 0, 4),  L(4, 1, 5),
                       L(3, 3, 7),  L(6, 1, 15), L(6, 2, 17), L(6, 3, 21), L(6, 4, 29),
                       L(6, 5, 45), L(7, 6, 77), UP(7, 141)};
// Only -2 to 2 can be coded here; larger refinement differences need k_b15.
const hline k_b14[] = {L(3, 0, -2), L(3, 0, -1), L(1, 0, 0), L(3, 0, 1), L(3, 0, 2)};
const hline k_b15[] = {L(7, 4, -24), L(6, 2, -8), L(5, 1, -4), L(4, 0, -2), L(3, 0, -1),
                       L(1, 0, 0),   L(3, 0, 1),  L(4, 0, 2),  L(5, 1, 3),  L(6, 2, 5),
                       L(7, 4, 9),   LO(7, -25),  UP(7, 25)};

#undef L
#undef LO
#undef UP
#undef OOB

struct table_ref {
  const hline *lines;
  size_t n;
};
#define T(t) \
  { t, sizeof t / sizeof t[0] }
const table_ref k_tables[15] = {T(k_b1),  T(k_b2),  T(k_b3),  T(k_b4),  T(k_b5),
                                T(k_b6),  T(k_b7),  T(k_b8),  T(k_b9),  T(k_b10),
                                T(k_b11), T(k_b12), T(k_b13), T(k_b14), T(k_b15)};
#undef T

// The canonical codes of a list of prefix lengths (0: no code).
std::vector<uint32_t> canonical(const std::vector<int> &len) {
  int most = 0;
  for (int l : len) most = l > most ? l : most;
  std::vector<uint32_t> count(size_t(most) + 1, 0), code(len.size(), 0);
  for (int l : len)
    if (l) count[size_t(l)]++;
  // first is the lowest code of the current length: the one after the last shorter code, with a 0
  // appended. Lengths 1, 2, 3, 3 give 0, 10, 110 and 111.
  uint32_t first = 0;
  for (int l = 1; l <= most; l++) {
    first = (first + (l > 1 ? count[size_t(l) - 1] : 0)) << 1;
    if (l == 1) first = 0;
    uint32_t next = first;
    for (size_t i = 0; i < len.size(); i++)
      if (len[i] == l) code[i] = next++;
  }
  return code;
}

}  // namespace

// which counts from 1. In table 1 the value 20 falls in the line from 16, so it is written as
// prefix 10 and then offset 4 in eight bits. With oob set v is ignored, and a table without such a
// line writes nothing.
void huff_put(bit_writer &b, int which, int64_t v, bool oob) {
  const table_ref &t = k_tables[which - 1];
  std::vector<int> len;
  for (size_t i = 0; i < t.n; i++) len.push_back(t.lines[i].preflen);
  const std::vector<uint32_t> code = canonical(len);
  for (size_t i = 0; i < t.n; i++) {
    const hline &l = t.lines[i];
    bool hit = false;
    uint64_t off = 0;
    if (oob)
      hit = l.kind == k_oob;
    else if (l.kind == k_line && v >= l.low && v < l.low + (int64_t(1) << l.rangelen))
      hit = true, off = uint64_t(v - l.low);
    else if (l.kind == k_lower && v <= l.low)
      hit = true, off = uint64_t(l.low - v);
    else if (l.kind == k_upper && v >= l.low)
      hit = true, off = uint64_t(v - l.low);
    if (!hit) continue;
    b.put(code[i], l.preflen);
    b.put(off, l.rangelen);
    return;
  }
  b.put(0, 0);  // not codable: the tests never ask
}

std::string symbol_dict_huffman(const std::vector<bitmap> &syms, int dh_table, int dw_table) {
  // The flags distinguish only height tables 4 and 5 and width tables 2 and 3, so the arguments
  // must be among these for the header to match the coding.
  const uint32_t f =
      1u | uint32_t(dh_table == 5 ? 1 : 0) << 2 | uint32_t(dw_table == 3 ? 1 : 0) << 4;
  std::string s{char(f >> 8), char(f)};
  s += be32(uint32_t(syms.size())) + be32(uint32_t(syms.size()));
  bit_writer b;
  size_t i = 0;
  int h = 0;
  while (i < syms.size()) {
    huff_put(b, dh_table, syms[i].h - h);
    h = syms[i].h;
    int w = 0, total = 0;
    const size_t first = i;
    for (; i < syms.size() && syms[i].h == h; i++) {
      huff_put(b, dw_table, syms[i].w - w);
      w = syms[i].w;
      total += w;
    }
    huff_put(b, dw_table, 0, true);
    huff_put(b, 1, 0);  // BMSIZE 0: stored
    b.align();
    // The symbols of a class are stored as one picture, side by side: widths 5 and 8 make it 13
    // wide, two bytes a row. A decoder cuts it up again by the widths coded before it.
    bitmap all(total, h);
    int x = 0;
    for (size_t k = first; k < i; k++) {
      for (int yy = 0; yy < h; yy++)
        for (int xx = 0; xx < syms[k].w; xx++) all.set(x + xx, yy, syms[k].at(xx, yy));
      x += syms[k].w;
    }
    b.bytes += pack(all);
    b.align();
  }
  huff_put(b, 1, 0);
  huff_put(b, 1, int64_t(syms.size()));
  return s + b.bytes;
}

std::string text_region_huffman(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                                const text_options &o, const huff_tables &t, int32_t dt0,
                                const std::vector<strip> &strips, const std::vector<bitmap> &syms) {
  std::string s = region_info(w, h, x, y, op);
  const uint32_t f = 1u | (o.refine ? 2u : 0u) | uint32_t(o.logstrips) << 2 |
                     uint32_t(o.refcorner) << 4 | uint32_t(o.transposed) << 6 |
                     uint32_t(o.combop) << 7 | uint32_t(o.defpixel) << 9 |
                     (uint32_t(o.dsoffset) & 31) << 10 | uint32_t(o.rtemplate) << 15;
  s += char(f >> 8);
  s += char(f);
  // Each field holds the table number less the first one allowed for it: fs 7, ds 10 and dt 12
  // give 1 + 8 + 16 = 25. Bit 14 stays 0 and selects table 1, which codes the refinement sizes
  // below.
  const uint32_t hf = uint32_t(t.fs - 6) | uint32_t(t.ds - 8) << 2 | uint32_t(t.dt - 11) << 4 |
                      uint32_t(t.rdw - 14) << 6 | uint32_t(t.rdh - 14) << 8 |
                      uint32_t(t.rdx - 14) << 10 | uint32_t(t.rdy - 14) << 12;
  s += char(hf >> 8);
  s += char(hf);
  static const int rat[4] = {-1, -1, -1, -1};
  if (o.refine && o.rtemplate == 0)
    for (int r : rat) s += char(r);
  uint32_t n = 0;
  for (const strip &st : strips) n += uint32_t(st.items.size());
  s += be32(n);
  bit_writer b;
  std::vector<uint8_t> gr;  // the region's refinement contexts, kept across instances
  // The symbol ID table: every symbol's code len bits long, the lengths
  // coded by a run-code table whose only code (one bit) is len.
  int len = 1;
  while ((size_t(1) << len) < syms.size()) len++;
  // len is at least 1, even for a single symbol, because a code length of 0 would mean that the
  // symbol has no code.
  for (int i = 0; i < 35; i++) b.put(i == len ? 1 : 0, 4);
  for (size_t i = 0; i < syms.size(); i++) b.put(0, 1);
  b.align();
  huff_put(b, t.dt, dt0);
  for (const strip &st : strips) {
    huff_put(b, t.dt, st.dt);
    for (size_t k = 0; k < st.items.size(); k++) {
      const instance &in = st.items[k];
      huff_put(b, k == 0 ? t.fs : t.ds, in.step);
      if (o.logstrips) b.put(uint64_t(in.t), o.logstrips);
      // With equal lengths the canonical codes are 0, 1, 2 and so on, so a symbol's code is simply
      // its id.
      b.put(in.id, len);
      if (o.refine) b.put(in.refine ? 1 : 0, 1);
      if (in.refine) {
        huff_put(b, t.rdw, in.rdw);
        huff_put(b, t.rdh, in.rdh);
        huff_put(b, t.rdx, in.rdx);
        huff_put(b, t.rdy, in.rdy);
        auto half = [](int32_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
        // Each refined bitmap is a separate arithmetic-coded block between Huffman codes, so it
        // needs a new coder, while gr carries the statistics on. Coding it first gives the byte
        // count that must precede it.
        mq_encoder e;
        encode_refine(e, gr, in.refined, syms[in.id], half(in.rdw) + in.rdx, half(in.rdh) + in.rdy,
                      o.rtemplate, rat, false);
        const std::string coded = e.finish();
        huff_put(b, 1, int64_t(coded.size()));
        b.align();
        b.bytes += coded;
      }
    }
    huff_put(b, t.ds, 0, true);
  }
  return s + b.bytes;
}

}  // namespace jbig2w
