// jpeg_idct: the inverse DCT of the JPEG decoder, libjpeg's "ISLOW"
// integer algorithm, in portable code and with AVX2 instructions where the
// processor has them; both give the same samples.
#ifndef QUARROW_CODEC_JPEG_IDCT_H
#define QUARROW_CODEC_JPEG_IDCT_H

#include <cstddef>
#include <cstdint>

// Dequantises the 64 coefficients coef (natural order) by quant (natural
// order) and writes the 8x8 samples, rows stride bytes apart, to out.
typedef void (*jpeg_idct_fn)(const int16_t *coef, const uint16_t *quant, uint8_t *out,
                             size_t stride);

// The portable code.
void jpeg_idct_islow(const int16_t *coef, const uint16_t *quant, uint8_t *out, size_t stride);
// The fastest code this processor runs.
jpeg_idct_fn jpeg_idct_best(void);
// 1 when jpeg_idct_best uses AVX2.
int jpeg_idct_has_avx2(void);

#endif
