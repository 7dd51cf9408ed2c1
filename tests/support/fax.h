// fax: libtiff as the CCITT fax encoder of the tests: the strip it writes
// for a 1-bit image, kept in memory.
#ifndef QUARROW_TEST_FAX_H
#define QUARROW_TEST_FAX_H

#include <cstdint>
#include <string>

namespace pdfw {

// The fax strip libtiff writes for the w x h image bits (rows packed to
// whole bytes, most significant bit first, 1 black): compression
// COMPRESSION_CCITTFAX3 or COMPRESSION_CCITTFAX4, the Group 3 options (for
// Group 3) and the fax mode (FAXMODE_*, or -1 for libtiff's default). ""
// when libtiff fails.
std::string tiff_fax_strip(const std::string &bits, int w, int h, int compression,
                           uint32_t g3_options, int fax_mode = -1);

}  // namespace pdfw

#endif
