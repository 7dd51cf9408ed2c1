// listing: a document's image list read from dictionaries alone: what each
// image is, what extraction would write for it, or why it is left out.
#ifndef QUARROW_EXTRACT_LISTING_H
#define QUARROW_EXTRACT_LISTING_H

#include <cstdint>

#include "extract/plan.h"
#include "pdf/pdfcore.h"

// One entry of the list. Texts are NUL-terminated and cut to fit.
struct ex_image_meta {
  int32_t page;     // 1-based page of first use; 0 for the whole-file fallback
  int64_t obj_num;  // the image object; 0 for an inline image
  int32_t width, height, bpc, components;  // -1 (0 for components) when unknown
  char colorspace[32];                     // family name, "" for image masks and unknown
  char filters[64];                        // long names, space separated
  char type[8];                            // "jpeg", "jpx", "png", or "" when left out
  char skipped[k_ex_reason_max];           // why it is left out, or ""
  int32_t skip_code;                       // ex_skip: ex_skip_none, or why it is left out
  int32_t has_alpha;                       // the PNG written carries alpha (ex_image_has_alpha)
  int32_t is_inline;
  int32_t inline_index;    // an inline image's ordinal on its page (ex_inline_ref), else -1
  uint64_t stored_size;    // bytes of the stream in the file; an inline image's data bytes
  int32_t jpeg_decode;     // a JPEG image's least ex_jpeg_mode that decodes it (0: none does)
  int32_t jpeg_has_alpha;  // the PNG that decoding it gives carries alpha
  int32_t annotation;      // first met in an annotation's appearance (after its page's own)
  int64_t inline_form;     // an inline image: the Form whose content holds it, 0 for the page's
  int32_t content_index;   // an inline image: its place among its content's inline images, else -1
  int32_t native_colour;   // the native mode's PNG colour type (ex_native_form_of), -1: no PNG
  int32_t native_depth;    // ... and its bit depth, 0: no PNG
  // A call in a JPEG mode leaves this entry out, "work budget exceeded":
  // the masks of the JPEG images it decodes, or their frames' padding,
  // took the work the default leaves for it. Judged by the png mode's
  // budget: the masked mode spends the same on masks, and on frames only
  // those of the images it decodes (at most as much).
  int32_t jpeg_over;
};

// Why a call of jpeg_mode (ex_jpeg_mode) leaves out entry m, which the
// list gives a type, when it writes no file for it: the budget of a JPEG
// mode (ex_skip_work), else data that turn out not to decode.
inline int ex_unwritten_code(const ex_image_meta &m, int jpeg_mode) {
  return jpeg_mode != 0 && m.jpeg_over ? ex_skip_work : ex_skip_undecodable;
}

// Describes image object obj_num, shown first on page (0 for the fallback),
// as ex_plan_image judges it with its stored bytes: what extraction writes,
// or why it leaves the image out. 1 when the object is an image stream,
// else 0 (*m then says why).
int ex_describe_image(const pdfcore_doc *doc, int64_t obj_num, int32_t page, ex_image_meta *m);
// Describes an inline image as the walk hands it on (always 1).
struct ex_inline_ref;
int ex_describe_inline(const pdfcore_doc *doc, const ex_inline_ref *ref, ex_image_meta *m);

// The list: the images the pages show, each once, in page order, with those
// left out where the walk met them (each once), each page's inline images
// after its image objects (every time they are met), then those of its
// annotation appearances (annotation set); when no page shows an image
// that extraction without annotations would write, every image object of
// the file (page 0), those already listed excepted. *items is malloc'd (null when empty); 0,
// or -1 when memory runs out.
int ex_list_images(const pdfcore_doc *doc, ex_image_meta **items, int32_t *count);

#endif
