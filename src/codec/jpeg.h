// jpeg: the JPEG decoder: baseline, extended and progressive Huffman-coded
// JPEG (SOF0, SOF1, SOF2) of 8-bit samples and 1 to 4 components, with
// restart markers, DNL, JFIF and the Adobe APP14 transform. The pixels
// are those of libjpeg-turbo's default decompression (the integer "ISLOW"
// inverse DCT, fancy upsampling); arithmetic coding, 12-bit samples,
// lossless and hierarchical JPEG are reported as not supported. No call
// uses writable static storage: calls may run on several threads at once.
#ifndef QUARROW_CODEC_JPEG_H
#define QUARROW_CODEC_JPEG_H

#include <cstddef>
#include <cstdint>

// Working memory a decoding may take when the caller gives no cap (planes,
// coefficients and output together).
constexpr uint64_t k_codec_jpeg_max_bytes = uint64_t(1) << 32;

// What the headers say, and how a decoding went.
struct codec_jpeg_info {
  int32_t width, height;  // pixels (the height from DNL when the frame gives 0)
  int components;         // samples a pixel, 1 to 4, as in the file
  int transform;          // colour transform applied: 0 none, 1 YCbCr to RGB, 2 YCCK to CMYK
  int adobe;              // an Adobe APP14 segment was seen
  int adobe_transform;    // its transform byte (0 none, 1 YCbCr, 2 YCCK)
  int progressive;        // SOF2
  int damaged;            // libjpeg would warn: data cut short, out of order, bytes skipped
  int unsupported;        // after a failure: a kind of JPEG not decoded, not damage
  const char *error;      // after a failure: why (a constant text)
};

// Reads the headers of data[0..len) (a JPEG file from its SOI) up to the
// first scan into *info. color_transform is what the container says of
// the colour transform (PDF's /ColorTransform: 0 or 1, -1 when it says
// nothing); it decides only when there is no Adobe segment, and -1 lets
// libjpeg's rules decide (JFIF, then the component identifiers). Returns
// 0, or -1 with info->error set (info->unsupported for a kind of JPEG not
// decoded, fractional sampling ratios included).
int codec_jpeg_read_info(const uint8_t *data, size_t len, int color_transform,
                         codec_jpeg_info *info);

// Decodes data[0..len) into a malloc'd block of width x height pixels of
// info->components samples each (rows packed, no padding), stored in
// *pixels; the caller frees it. max_bytes caps the working memory (0:
// k_codec_jpeg_max_bytes). Damaged data decode as libjpeg decodes them
// (info->damaged set): what was decoded, the rest grey; a progressive
// file whose first terms are not all exact (cut short, or never refined)
// is smoothed from its DC terms, as libjpeg-turbo 2.1 smooths it by
// default. Returns 0, or -1
// with *pixels null and info->error set (info->unsupported for a kind of
// JPEG not decoded).
int codec_jpeg_decode(const uint8_t *data, size_t len, int color_transform, uint64_t max_bytes,
                      uint8_t **pixels, codec_jpeg_info *info);

#endif
