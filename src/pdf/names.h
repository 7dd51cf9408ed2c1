// names: the names PDF gives filters and colour-space families, with the
// abbreviations inline images may use, in one table each.
#ifndef QUARROW_PDF_NAMES_H
#define QUARROW_PDF_NAMES_H

#include <cstdint>

enum pdf_filter_kind : uint8_t {
  pdf_filter_ahx,    // ASCIIHexDecode
  pdf_filter_a85,    // ASCII85Decode
  pdf_filter_flate,  // FlateDecode
  pdf_filter_lzw,    // LZWDecode
  pdf_filter_dct,    // DCTDecode: a JPEG file, last
  pdf_filter_rl,     // RunLengthDecode
  pdf_filter_ccitt,  // CCITTFaxDecode: last
  pdf_filter_jpx,    // JPXDecode: a JPEG 2000 file, last
  pdf_filter_jbig2,  // JBIG2Decode: last
  pdf_filter_crypt,  // Crypt: not decoded
  pdf_filter_unknown,
};

struct pdf_filter_name {
  const char *full;
  const char *abbr;  // the inline-image abbreviation, or null
  pdf_filter_kind kind;
};

// index: pdf_filter_kind (pdf_filter_unknown excluded)
constexpr pdf_filter_name k_pdf_filter_names[] = {
    {"ASCIIHexDecode", "AHx", pdf_filter_ahx},   {"ASCII85Decode", "A85", pdf_filter_a85},
    {"FlateDecode", "Fl", pdf_filter_flate},     {"LZWDecode", "LZW", pdf_filter_lzw},
    {"DCTDecode", "DCT", pdf_filter_dct},        {"RunLengthDecode", "RL", pdf_filter_rl},
    {"CCITTFaxDecode", "CCF", pdf_filter_ccitt}, {"JPXDecode", nullptr, pdf_filter_jpx},
    {"JBIG2Decode", nullptr, pdf_filter_jbig2},  {"Crypt", nullptr, pdf_filter_crypt},
};

// The filter a name (without its slash, n bytes) stands for, full or
// abbreviated; null for a name the table does not hold.
const pdf_filter_name *pdf_filter_lookup(const uint8_t *name, int64_t n);

enum pdf_cs_family : uint8_t {
  pdf_cs_device_gray,
  pdf_cs_device_rgb,
  pdf_cs_device_cmyk,
  pdf_cs_cal_gray,
  pdf_cs_cal_rgb,
  pdf_cs_cal_cmyk,
  pdf_cs_lab,
  pdf_cs_icc,
  pdf_cs_indexed,
  pdf_cs_separation,
  pdf_cs_devicen,
  pdf_cs_pattern,
};

struct pdf_cs_name {
  const char *full;
  const char *abbr;  // the inline-image abbreviation, or null
  pdf_cs_family family;
  int components;  // of a sample; 0 when the space itself says (ICCBased /N, DeviceN's names)
};

// index: pdf_cs_family
constexpr pdf_cs_name k_pdf_cs_names[] = {
    {"DeviceGray", "G", pdf_cs_device_gray, 1},
    {"DeviceRGB", "RGB", pdf_cs_device_rgb, 3},
    {"DeviceCMYK", "CMYK", pdf_cs_device_cmyk, 4},
    {"CalGray", nullptr, pdf_cs_cal_gray, 1},
    {"CalRGB", nullptr, pdf_cs_cal_rgb, 3},
    {"CalCMYK", nullptr, pdf_cs_cal_cmyk, 4},
    {"Lab", nullptr, pdf_cs_lab, 3},
    {"ICCBased", nullptr, pdf_cs_icc, 0},
    {"Indexed", "I", pdf_cs_indexed, 1},
    {"Separation", nullptr, pdf_cs_separation, 1},
    {"DeviceN", nullptr, pdf_cs_devicen, 0},
    {"Pattern", nullptr, pdf_cs_pattern, 0},
};

// The colour-space family a name (without its slash, n bytes) stands for,
// full or abbreviated; null for a name that is no family (a resource name).
const pdf_cs_name *pdf_cs_lookup(const uint8_t *name, int64_t n);

#endif
