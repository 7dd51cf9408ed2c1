// budget: the work one call may do, shared by all its images and threads,
// and each image's share of it decided before any image is made: from the
// dictionaries and declared sizes alone, in the order the walk meets the
// images, on the calling thread, so that every thread count makes the same
// images.
#ifndef QUARROW_EXTRACT_BUDGET_H
#define QUARROW_EXTRACT_BUDGET_H

#include <cstdint>

#include "extract/mask.h"
#include "pdf/lexer.h"
#include "pdf/map.h"
#include "pdf/pdfcore.h"

// The kinds of work counted, each with its own allowance.
enum ex_work_kind {
  ex_work_pad,      // pixels made from sample data that are not there
  ex_work_fn,       // function evaluations times their cost (fn_cost)
  ex_work_mask,     // soft and stencil mask pixels decoded (each mask once a call)
  ex_work_forms,    // Forms entered by the walk
  ex_work_content,  // bytes of page and Form content decoded by the walk
  ex_work_kinds
};

// The reason of an image the budget leaves out (ex_skip_work).
constexpr const char *k_ex_work_reason = "work budget exceeded";

// Each kind's allowance: max(floor, per_byte x the file's size).
struct ex_work_rule {
  uint64_t floor;
  uint64_t per_byte;
};
// Index: ex_work_kind. The floors let a few KB of file make one 2^28-pixel
// image of padding, 2^30 steps of a tint transform (seconds), two
// 2^28-pixel masks, 2^22 Form visits and 1 GiB of content (each about a
// second or two of work on one core); per byte, more
// than the densest valid data give (Flate's 1032:1 at one bit a pixel for
// masks, and for content).
constexpr ex_work_rule k_ex_work_rules[ex_work_kinds] = {
    {1ull << 28, 64},    // pad
    {1ull << 30, 4096},  // fn
    {1ull << 29, 8192},  // mask
    {1ull << 22, 64},    // forms
    {1ull << 30, 1032},  // content
};

// The most pixels a JPEG file's bytes can code, per byte of the file (its
// headers counted: more coverage, never less). Every coded block of every
// component takes at least one bit of entropy data (a DC difference, of
// a one-bit code at the least; a sequential block two, its end of block
// too), and a frame's components hold at least half its pixels in blocks
// of 64 (one component: all; otherwise a component of the largest
// horizontal factor and one of the largest vertical, at worst 4 x 1 and
// 1 x 4 of 4 x 4), so a file whose scans code every component covers at
// most 1024 pixels a byte. Real files stay at half that or below (flat
// grey, one bit a block: 512; flat 4:2:0 sequential with the usual tables,
// six bits a luma block and four a chroma one: 64). What a frame holds
// beyond this is padding (data cut short, components no scan codes,
// filled as libjpeg fills them), charged as padding.
constexpr uint64_t k_ex_jpeg_px_per_byte = 1024;

// Decoded mask samples one call keeps for the images that share a mask.
constexpr uint64_t k_ex_masks_kept_max = 512ull << 20;

// Entries of the distinct-colour cache of a multi-component conversion
// (pixels.cpp): a function runs once per colour when the image can hold
// no more colours than this.
constexpr uint64_t k_ex_colour_cache = 1u << 16;

// What is left of one call's work (the walk spends the Form visits and
// content itself: ex_walk_pages).
struct ex_budget {
  uint64_t left[ex_work_kinds];
  // Masks met, by ex_mask_key (a JPEG mode's soft masks of JPEG images
  // apart, by ex_budget_jpeg_key, as the store keeps them): v1 the images
  // that used it, v2 1 when it is kept from its second use on (then decoded
  // once more at most).
  pdf_map masks;
  uint64_t kept_bytes;  // samples of the masks kept, at most k_ex_masks_kept_max
  int jpeg_mode;        // ex_jpeg_mode of the call: which JPEG images, and their masks, are decoded
  // Soft masks of DCT data a JPEG mode decodes, by ex_budget_jpeg_key: v1
  // their pixels from the file's frame, -1 when it does not decode; v2
  // the frame's padding (each file's header read once a call).
  pdf_map jpeg_sizes;
};

// The key of a JPEG mode's use of soft mask object num for a JPEG image
// (kept apart from other uses, as the mask store keeps it).
inline int64_t ex_budget_jpeg_key(int64_t num) {
  return ex_mask_key(num, false) | (int64_t(1) << 62);
}

// What the budget gives one image's making: the padding it may make when
// its data turn out shorter than their size promises (what was left before
// it), and how it reaches its mask; masks is the call's store of kept
// masks (set by the caller; null: every mask decoded for its image alone).
struct ex_admission {
  uint64_t pad_allow = UINT64_MAX;
  int mask_way = ex_mask_decode;
  ex_mask_store *masks = nullptr;
};

// The call's budget for doc (release with ex_budget_free), for a call
// whose JPEG images are treated as jpeg_mode (ex_jpeg_mode) says.
void ex_budget_init(ex_budget *b, const pdfcore_doc *doc, int jpeg_mode = 0);
void ex_budget_free(ex_budget *b);
// *dst as a copy of *src (to be spent apart from it) for a call of
// jpeg_mode: 0, or -1 when memory runs out (*dst then holds nothing).
int ex_budget_copy(ex_budget *dst, const ex_budget *src, int jpeg_mode);
// The allowance of kind for doc: max(floor, per_byte x size).
uint64_t ex_work_allowance(const pdfcore_doc *doc, int kind);

// One image's admission: its work from the dictionary text dict and the
// length of its stored bytes (padding the data cannot fill, evaluations of
// its tint transform, its mask's pixels each time the mask is decoded),
// taken from *b when every kind fits: 1, with *adm filled (masks excepted).
// Else 0, *b untouched: the image is left out, "work budget exceeded".
// Images that are not converted (JPEG, JPEG 2000, left out by their plan)
// cost nothing and are admitted, save that a JPEG image in a JPEG mode
// other than keep costs its soft or stencil mask's pixels (a soft mask of
// DCT data by its file's frame, and that frame's padding), as the mode
// decodes it with its mask when the file decodes, and, when the mode
// decodes the image itself, the padding of its frame (ex_budget_jpeg_pad). A mask is decoded for
// its first image alone, kept from its second (when the kept masks stay within
// k_ex_masks_kept_max), and taken as kept by the images after.
// src[0..len) are the stored bytes (read for a JPEG image's frame alone).
int ex_budget_admit(ex_budget *b, const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                    uint64_t len, ex_admission *adm);
// ex_budget_admit in two steps, for a caller that judges one image by
// several budgets: what the image costs, read from its dictionary once
// (the bill; b's JPEG mode decides what a JPEG image costs, and b keeps
// the frames of JPEG soft masks read), then a budget's judgement of it. A
// bill of an image that is no JPEG holds for every budget; a JPEG
// image's for the budgets of b's JPEG mode.
struct ex_bill {
  bool free = false;          // not converted: admitted at no cost
  uint64_t pad = 0, fn = 0;   // padding and function work
  int64_t mask_key = -1;      // its mask's key in the budget's record, -1 for none
  bool mask_decoded = false;  // the mask's samples are decoded (else it costs nothing)
  uint64_t mask_px = 0, mask_bytes = 0;
  uint64_t mask_pad = 0;  // a JPEG mask's frame padding, charged with its pixels
};
void ex_budget_bill(ex_budget *b, const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                    uint64_t len, ex_bill *bill);
int ex_budget_charge(ex_budget *b, const ex_bill &bill, ex_admission *adm);
// The padding of the frame of the JPEG image of dictionary dict and stored
// bytes src[0..len) when a call of jpeg_mode decodes it: the frame's
// pixels past what its file's bytes can code (k_ex_jpeg_px_per_byte); 0
// when the mode writes it as stored (keep, a kind of JPEG not decoded, a
// frame past k_ex_max_image_pixels, or in the masked mode an image
// without a mask or decode map).
uint64_t ex_budget_jpeg_pad(const pdfcore_doc *doc, const pdf_text &dict, const uint8_t *src,
                            uint64_t len, int jpeg_mode);
// The same for image object num (its dictionary and stored bytes); an
// object without an image stream is admitted (extraction leaves it out).
int ex_budget_admit_object(ex_budget *b, const pdfcore_doc *doc, int64_t num, ex_admission *adm);

#endif
