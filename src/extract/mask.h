// mask: an image's transparency as 8-bit alpha: its soft mask, else its
// /Mask (a stencil mask image, or a colour key).
#ifndef QUARROW_EXTRACT_MASK_H
#define QUARROW_EXTRACT_MASK_H

#include <cstdint>

#include "extract/params.h"
#include "pdf/pdfcore.h"

// How an image reaches its mask's samples, as the call's budget decides
// (extract/budget): decoded for it alone, decoded and kept in the call's
// store for the images after it, or taken from the store (decoded there by
// whichever image needs it first, if the one that was to keep it has not).
enum ex_mask_way { ex_mask_decode = 0, ex_mask_keep, ex_mask_kept };

// The masks one call keeps, each decoded once; filled and read by any of
// the call's threads at once.
struct ex_mask_store;
// Null when memory runs out (every mask is then decoded for its image).
ex_mask_store *ex_mask_store_new();
void ex_mask_store_free(ex_mask_store *s);
// The key of mask object num read as a stencil or as a soft mask (the two
// read its samples differently).
inline int64_t ex_mask_key(int64_t num, bool stencil) { return num * 2 + (stencil ? 1 : 0); }

// One image's way to its mask: store null decodes it for the image alone.
struct ex_mask_use {
  ex_mask_store *store = nullptr;
  int way = ex_mask_decode;
};

// Soft mask object num as 8-bit alpha of w x h bytes, decoded as an image
// is: samples of 1 to 16 bits scaled to 0..255, or through its /Decode
// (16-bit ones by their high byte), a mask of another size scaled to w x h
// by nearest neighbour as a stencil is. Null when it is missing or cannot
// be decoded. The mask's dictionary goes to *mask (null: not wanted), so
// that its /Matte need not be read again.
uint8_t *ex_soft_mask_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h,
                            ex_image_params *mask, const ex_mask_use &use = {});

// Alpha of a stencil /Mask: the image-mask stream object num scaled to
// w x h by nearest neighbour (mask column floor(x * mask width / w), rows
// likewise); 0 where the mask's sample after its /Decode is 1, 255
// elsewhere. Null when it is missing or cannot be decoded.
uint8_t *ex_stencil_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h,
                          const ex_mask_use &use = {});

// Alpha of a colour-key /Mask over the image's raw samples d[0..len) of n
// components: 0 where every component's value (before /Decode; an Indexed
// image's index) lies in its [min, max], else 255. Null when the key does
// not give a pair for every component.
uint8_t *ex_colour_key_alpha(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len);

// The image's alpha (w * h bytes, malloc'd) or null when it is opaque: the
// /SMask when there is one (a soft mask that cannot be decoded, such as a
// DCT one, leaves the image opaque), else a stencil or colour-key /Mask.
// *matte gets the soft mask's /Matte (matte_count 0 when there is none).
// use says how the soft or stencil mask's samples are had.
uint8_t *ex_image_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n, const uint8_t *d,
                        uint64_t len, ex_image_params *matte, const ex_mask_use &use = {});

// Whether the image's PNG carries alpha, judged from dictionaries as
// ex_image_alpha and the pixel conversion give it: an image mask's own, or
// a soft mask, stencil /Mask or colour key that can be used (a mask whose
// samples cannot be decoded here leaves the image opaque; a colour key
// needs a pair for each of the n components, n 0 when not known). A mask's
// data that turn out short or corrupt are not foreseen.
bool ex_image_has_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n);

// Undoes a soft mask's /Matte in place on the samples d[0..len) (n
// components, eight bits, rows without padding) with the image's alpha: a
// colour c' stored pre-blended with the matte colour m is c = m + (c' - m)
// / alpha, clipped. Left as stored: pixels of alpha 0 or 255, images whose
// samples are not their colour values (a /Decode, a palette, Lab, other
// depths), and a /Matte that does not give one number a component. mask is
// the soft mask's dictionary as ex_image_alpha gives it.
void ex_unblend_matte(const ex_image_params &ip, const ex_image_params &mask, int n, uint8_t *d,
                      uint64_t len, const uint8_t *alpha);

#endif
