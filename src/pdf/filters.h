// filters: a stream's filter chain, from its stored bytes to its decoded
// bytes, for every stream that has filters: images, page and Form content,
// object streams and inline images. The /Filter chain (ASCIIHex, ASCII85,
// Flate, LZW, RunLength, a final CCITTFax or JBIG2; a final DCT or JPX left
// to the caller, whose data are a JPEG or JPEG 2000 file) and the
// /DecodeParms of its stages: the CCITT parameters, the JBIG2 globals and
// the predictor (PNG and TIFF).
#ifndef QUARROW_PDF_FILTERS_H
#define QUARROW_PDF_FILTERS_H

#include <cstdint>

#include "codec/ccitt.h"
#include "pdf/lexer.h"
#include "pdf/names.h"
#include "pdf/objects.h"

struct pdfcore_doc;
struct inflate_watch;

constexpr int k_pdf_max_filters = 8;            // filters in one /Filter chain
constexpr int k_pdf_filter_text = 64;           // bytes of the names text, NUL included
constexpr uint64_t k_pdf_content_factor = 20;   // a content stage read without a budget is
constexpr uint64_t k_pdf_content_extra = 4096;  //   accepted up to 20 x its input + 4096 bytes

struct pdf_filters {
  int count;
  int bad;                        // a filter the library cannot decode, or an unreadable /Filter
  uint8_t f[k_pdf_max_filters];   // pdf_filter_kind, in decoding order
  char names[k_pdf_filter_text];  // the chain as long names, space separated (cut to fit)
  char unsupported[32];           // the first name the library cannot decode, or ""
  int32_t unsupported_kind;       // its pdf_filter_kind (pdf_filter_unknown for other names)
  codec_ccitt_params ccitt;       // the CCITTFaxDecode stage's /DecodeParms (defaults without)
  // The predictor from /DecodeParms (the dictionary, or the first of an
  // array that holds a /Predictor): 1 when none; its row layout 0 where not
  // given there.
  int predictor;
  int32_t pred_colors, pred_bpc, pred_columns;
  // The JBIG2Decode stage's /JBIG2Globals stream: its object number (-1
  // when none) in the document the chain was read from (null when none).
  int64_t jbig2_globals;
  int32_t dct_color_transform;  // DCTDecode's /ColorTransform: 0 or 1, -1 when not given
  const pdfcore_doc *doc;
};

// What a caller knows of the decoded size of each Flate, LZW or RunLength
// stage: the bytes an image of w x h pixels of bpc bits needs (w, h -1 when
// unknown), or, for content, object and function streams, a limit per stage
// of factor x its input + extra bytes (factor 0: extra bytes). comps is
// the image's components when known (0: planned as four).
struct pdf_chain_size {
  int32_t w, h, bpc;
  uint64_t factor, extra;
  int32_t comps;
};

// The /Filter chain of the dictionary text dict (its "<<" at dict.pos): a
// name, an array of names, or a reference to either, followed; with the
// /DecodeParms of its stages read at their dictionaries' own level. doc may
// be null (then references lead nowhere).
pdf_filters pdf_filters_of(const pdfcore_doc *doc, const pdf_text &dict);
// The last stage's kind, or -1 for an empty chain.
inline int pdf_filters_last(const pdf_filters &fc) {
  return fc.count > 0 ? fc.f[fc.count - 1] : -1;
}
// The most bytes the chain's stages before a DCT or JPX one can decode
// src bytes into (each stage at its densest: Flate 1032 per byte, LZW 3,840
// a 9-bit code, RunLength 64, ASCII85 4, ASCIIHex a half), UINT64_MAX when
// that is not bounded (a CCITT stage, whose rows are laid out to the
// image's height) or past 2^64.
uint64_t pdf_filters_max_out(const pdf_filters &fc, uint64_t len);
// Applies the chain up to (not including) a DCTDecode or JPXDecode, which
// must be last, as must CCITTFaxDecode and JBIG2Decode. An image's Flate
// and LZW stages are planned at four components of its depth, and grown up
// to its exact size at sz.comps components when that is more. Returns a new
// malloc'd buffer (a copy of src for an empty chain), or null. *dct is set
// when the chain ends in DCTDecode or JPXDecode: the rest is passed through,
// not decoded. A CCITTFaxDecode stage gives exactly h rows of w 1-bit
// samples when both are known (rows the data lack, and columns past
// /Columns, white), else the rows decoded at /Columns. A JBIG2Decode stage
// (its globals decoded first) gives exactly h rows of w 1-bit samples, and
// needs both. The predictor is not undone here.
uint8_t *pdf_filters_run(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                         const pdf_chain_size &sz, uint64_t *out_len, bool *dct);
// pdf_filters_run with the last stage watched as its output grows when it
// is a Flate one (pdf_decode_watched; null: none). The same result.
uint8_t *pdf_filters_run_watched(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                                 const pdf_chain_size &sz, const inflate_watch *watch,
                                 uint64_t *out_len, bool *dct);

// The chain and then its predictor (with the /DecodeParms layout: 1 colour,
// 8 bits, 1 column where not given) over src[0..len): a new malloc'd block
// of *out_len bytes and a NUL after them, or null when a stage fails or
// gives more than factor x its input + extra bytes (factor 0: extra bytes),
// or the chain ends in DCT or JPX data.
uint8_t *pdf_filters_decode(const pdf_filters &fc, const uint8_t *src, uint64_t len,
                            uint64_t factor, uint64_t extra, uint64_t *out_len);
// The decoded bytes of stream object o: pdf_filters_decode of its stored
// bytes by its dictionary's chain; null too when o has no stream or the
// chain holds a filter the library cannot decode.
uint8_t *pdf_stream_decode(const pdfcore_doc *doc, const pdfcore_obj *o, uint64_t factor,
                           uint64_t extra, uint64_t *out_len);

// A content stream (a page's or a Form's) decoded: pdf_stream_decode with
// each stage's output grown as far as it needs up to limit bytes, so that
// valid content compressing far better than usual comes out; the caller's
// limit is what its call has left of its content budget. Limit 0: each
// stage up to 20 x its input + 4096 bytes, for a reader without a budget.
uint8_t *pdf_content_decode(const pdfcore_doc *doc, const pdfcore_obj *o, uint64_t limit,
                            uint64_t *out_len);

// Undoes /Predictor in place for rows of w pixels of n components of bpc
// bits, h rows: PNG predictors (10 and above) pack the rows without their
// filter bytes, TIFF predictor 2 (8 and 16 bits) adds the differences.
// Returns the new length.
uint64_t pdf_undo_predictor(uint8_t *d, uint64_t len, int predictor, int n, int32_t w, int32_t h,
                            int32_t bpc);

// The same in steps, behind a decoder writing d: pdf_predictor_start, then
// pdf_predictor_step each time more bytes are final (avail: d[0..avail)
// may be read and rewritten), then pdf_predictor_finish with the data's
// length, which returns what pdf_undo_predictor does, with the same bytes.
// A step returns the length of the bytes final in their undone place from
// d on (PNG rows packed, without their filter bytes).
struct pdf_predictor_run {
  uint8_t *d;
  int predictor;
  int32_t bpc;    // TIFF: 8 or 16
  uint64_t row;   // bytes of a row (PNG: without its filter byte); 0: nothing to undo
  uint64_t bpp;   // PNG: bytes back to the pixel to the left; TIFF: bytes of a pixel
  uint64_t rows;  // PNG: the most rows undone (the height)
  uint64_t done;  // rows undone
};
void pdf_predictor_start(pdf_predictor_run *r, uint8_t *d, int predictor, int n, int32_t w,
                         int32_t h, int32_t bpc);
uint64_t pdf_predictor_step(pdf_predictor_run *r, uint64_t avail);
uint64_t pdf_predictor_finish(pdf_predictor_run *r, uint64_t len);

#endif
