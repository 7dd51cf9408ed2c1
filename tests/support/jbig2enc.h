// jbig2enc: the tests' JBIG2 encoder: the MQ coder, the integer and symbol
// ID coders, generic regions (templates 0-3, adaptive pixels, typical
// prediction), refinement, symbol dictionaries and text regions, and the
// segment headers, all arithmetic. The pixel contexts are formed the plain
// way, pixel by pixel from the format's figures, so the library's decoder
// (which shifts them) is checked against them.
#ifndef QUARROW_TEST_JBIG2ENC_H
#define QUARROW_TEST_JBIG2ENC_H

#include <cstdint>
#include <string>
#include <vector>

namespace jbig2w {

// A bitmap of one byte a pixel, 1 for black; pixels outside read as 0.
struct bitmap {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  bitmap() = default;
  bitmap(int w_, int h_) : w(w_), h(h_), px(size_t(w_) * size_t(h_), 0) {}
  int at(int x, int y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * w + x];
  }
  void set(int x, int y, int v) { px[size_t(y) * w + x] = uint8_t(v); }
};

// Rows of (w + 7) / 8 bytes, most significant bit first, 1 for black.
std::string pack(const bitmap &b);
// A bitmap of scan-like content: random blobs and strokes, seeded.
bitmap random_bitmap(int w, int h, uint32_t seed, int density_percent);

class mq_encoder {
 public:
  mq_encoder();
  void encode(uint8_t *cx, int bit);
  // The coded bytes, flushed and ended with the FF AC marker.
  std::string finish();

 private:
  void byteout();
  void renorm();
  uint32_t a_, c_;
  int ct_;
  std::vector<uint8_t> out_;  // out_[0] is the byte before the first
};

// IAx: v, or OOB when oob.
void encode_int(mq_encoder &e, std::vector<uint8_t> &cx, int64_t v, bool oob = false);
void encode_iaid(mq_encoder &e, std::vector<uint8_t> &cx, int codelen, uint32_t id);

// The generic region coder of template tmpl with adaptive pixels at (pairs
// x, y; four for template 0, one else) and typical prediction. cx holds
// 65536 contexts.
void encode_generic(mq_encoder &e, std::vector<uint8_t> &cx, const bitmap &b, int tmpl,
                    const int *at, bool tpgdon);
// Refinement of b against ref shifted by (dx, dy); at: four values
// (template 0). cx holds 8192 contexts.
void encode_refine(mq_encoder &e, std::vector<uint8_t> &cx, const bitmap &b, const bitmap &ref,
                   int dx, int dy, int tmpl, const int *at, bool tpgron);

// Segment header and data.
std::string segment(uint32_t num, int type, const std::vector<uint32_t> &refs, uint32_t page,
                    const std::string &data);
std::string be32(uint32_t v);
// Page information data: w x h (0xFFFFFFFF: unknown height), flags,
// striping field.
std::string page_info(uint32_t w, uint32_t h, uint8_t flags = 0, uint16_t striping = 0);
std::string region_info(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op);
// An immediate generic region's data (arithmetic).
std::string generic_region(const bitmap &b, uint32_t x, uint32_t y, uint8_t op, int tmpl,
                           const int *at, bool tpgdon);
// A refinement region's data, refining the page's pixels under it (or the
// region referred to) into b.
std::string refine_region(const bitmap &b, const bitmap &ref, uint32_t x, uint32_t y, uint8_t op,
                          int tmpl, const int *at, bool tpgron);

// A symbol dictionary of syms (arithmetic, generic template tmpl with its
// nominal adaptive pixels), exporting them all in the order given (the
// symbols must come sorted by height).
std::string symbol_dict(const std::vector<bitmap> &syms, int tmpl);

// One instance of a text region: a symbol, optionally refined into
// `refined` by the size and offset steps rdw, rdh, rdx, rdy.
struct instance {
  int32_t step;  // FS for a strip's first instance, else DS
  int32_t t;     // offset in the strip (with more than one strip)
  uint32_t id;
  bool refine = false;
  int32_t rdw = 0, rdh = 0, rdx = 0, rdy = 0;
  bitmap refined;
};
struct strip {
  int32_t dt;
  std::vector<instance> items;
};
struct text_options {
  int logstrips = 0, refcorner = 1, transposed = 0, combop = 0, defpixel = 0, dsoffset = 0;
  bool refine = false;
  int rtemplate = 0;
};
// A text region's data (arithmetic) over nsyms symbols (syms: their bitmaps,
// for refinements), the strips' first DT being dt0.
std::string text_region(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                        const text_options &o, int32_t dt0, const std::vector<strip> &strips,
                        const std::vector<bitmap> &syms);

// ---- Huffman coding ----

// Bits most significant first.
struct bit_writer {
  std::string bytes;
  int used = 8;  // bits used in the last byte
  void put(uint64_t v, int n);
  void align() { used = 8; }
};

// v in standard table B.which (1..15), or its OOB.
void huff_put(bit_writer &b, int which, int64_t v, bool oob = false);

// A symbol dictionary (Huffman: heights by B.4 or B.5 as dh_table says,
// widths by B.2 or B.3, each height class one uncompressed collective
// bitmap), exporting every symbol in the order given (sorted by height).
std::string symbol_dict_huffman(const std::vector<bitmap> &syms, int dh_table, int dw_table);

// A text region (Huffman): the tables FS (6, 7), DS (8, 9, 10), DT (11,
// 12, 13) and, with refinement, RDW, RDH, RDX, RDY (14, 15); symbol IDs of
// one length; refinements of template rtemplate in arithmetic data sized by
// B.1.
struct huff_tables {
  int fs = 6, ds = 8, dt = 11, rdw = 15, rdh = 15, rdx = 15, rdy = 15;
};
std::string text_region_huffman(uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t op,
                                const text_options &o, const huff_tables &t, int32_t dt0,
                                const std::vector<strip> &strips, const std::vector<bitmap> &syms);

}  // namespace jbig2w

#endif
