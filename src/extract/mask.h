// mask: an image's transparency as 8-bit alpha: its soft mask, else its
// /Mask (a stencil mask image, or a colour key).
#ifndef QUARROW_EXTRACT_MASK_H
#define QUARROW_EXTRACT_MASK_H

#include <cstdint>

#include "extract/params.h"
#include "pdf/pdfcore.h"

// Soft mask object num as 8-bit alpha of w x h bytes, decoded as an image
// is: samples of 1 to 16 bits scaled to 0..255, or through its /Decode
// (16-bit ones by their high byte), a mask of another size scaled to w x h
// by nearest neighbour as a stencil is. Null when it is missing or cannot
// be decoded. The mask's dictionary goes to *mask (null: not wanted), so
// that its /Matte need not be read again.
// With jpeg, a mask of DCT data is decoded too (the JPEG modes).
uint8_t *ex_soft_mask_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h,
                            ex_image_params *mask, bool jpeg = false);

// Alpha of a stencil /Mask: the image-mask stream object num scaled to
// w x h by nearest neighbour (mask column floor(x * mask width / w), rows
// likewise); 0 where the mask's sample after its /Decode is 1, 255
// elsewhere. Null when it is missing or cannot be decoded.
uint8_t *ex_stencil_alpha(const pdfcore_doc *doc, int64_t num, int32_t w, int32_t h);

// Alpha of a colour-key /Mask over the image's raw samples d[0..len) of n
// components: 0 where every component's value (before /Decode; an Indexed
// image's index) lies in its [min, max], else 255. Null when the key does
// not give a pair for every component.
uint8_t *ex_colour_key_alpha(const ex_image_params &ip, int n, const uint8_t *d, uint64_t len);

// The image's alpha (w * h bytes, malloc'd) or null when it is opaque: the
// /SMask when there is one (a soft mask that cannot be decoded, such as a
// DCT one, leaves the image opaque), else a stencil or colour-key /Mask.
// *matte gets the soft mask's /Matte (matte_count 0 when there is none).
// jpeg: a soft mask of DCT data is used too (for a JPEG image a JPEG mode
// decodes).
uint8_t *ex_image_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n, const uint8_t *d,
                        uint64_t len, ex_image_params *matte, bool jpeg = false);

// Whether the image's PNG carries alpha, judged from dictionaries as
// ex_image_alpha and the pixel conversion give it: an image mask's own, or
// a soft mask, stencil /Mask or colour key that can be used (a mask whose
// samples cannot be decoded here leaves the image opaque; a colour key
// needs a pair for each of the n components, n 0 when not known). A mask's
// data that turn out short or corrupt are not foreseen.
// jpeg as for ex_image_alpha.
bool ex_image_has_alpha(const pdfcore_doc *doc, const ex_image_params &ip, int n,
                        bool jpeg = false);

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
