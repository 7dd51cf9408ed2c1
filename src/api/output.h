// api/output: the output directory and the image files written into it.
#ifndef QUARROW_API_OUTPUT_H
#define QUARROW_API_OUTPUT_H

#include <cstddef>
#include <cstdint>

constexpr size_t k_out_dir_max = 1024;  // output directory paths are shorter

// Creates path and its parents (mode 0755): 0 when it is a directory
// afterwards, -1 otherwise (also for paths of k_out_dir_max bytes or more).
int out_mkdir_p(const char *path);
// The file name prefix: output_dir without its trailing separators.
void out_prefix(const char *output_dir, char prefix[k_out_dir_max]);
// Writes len bytes as the file <prefix>/image_NNN.<ext>. 1 on success; on
// failure nothing of the file stays, the error text names it, and 0.
int out_write_image(const char *prefix, int32_t n, const char *ext, const uint8_t *data,
                    uint64_t len);

#endif
