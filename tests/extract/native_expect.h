// The check every encoding test makes of the native PNG mode: image index
// encoded natively holds the RGBA mode's pixels (rgba_file, expanded by
// libpng) and has the colour type and depth its listing (info) gives.
#ifndef QUARROW_TESTS_NATIVE_EXPECT_H
#define QUARROW_TESTS_NATIVE_EXPECT_H

#include <gtest/gtest.h>
#include <quarrow.h>

#include <cstring>
#include <string>

#include "pngread.h"

inline void expect_native(quarrow_doc *d, int index, const quarrow_image_info &info,
                          const std::string &rgba_file) {
  quarrow_options o;
  memset(&o, 0, sizeof o);
  o.size = sizeof o;
  o.png_mode = QUARROW_PNG_NATIVE;
  o.threads = 1;
  unsigned char *p = nullptr;
  size_t n = 0;
  ASSERT_EQ(quarrow_image_encode_with(d, index, &o, &p, &n), 0) << quarrow_last_error();
  const std::string file((const char *)p, n);
  quarrow_free(p);
  EXPECT_EQ(pngr::native_mismatch(rgba_file, file), "") << "image " << index;
  const pngr::raw_png raw = pngr::read_raw(file);
  EXPECT_EQ(raw.colour, info.native_color_type) << "image " << index;
  EXPECT_EQ(raw.depth, info.native_bit_depth) << "image " << index;
}

#endif
