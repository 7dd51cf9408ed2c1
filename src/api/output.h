// api/output: the output directory and the image files written into it.
#ifndef QUARROW_API_OUTPUT_H
#define QUARROW_API_OUTPUT_H

#include <cstddef>
#include <cstdint>

constexpr size_t k_out_dir_max = 1024;   // output directory paths are shorter
constexpr size_t k_out_name_max = 2048;  // one file's path, final or temporary

// Creates path and its parents (mode 0755 less the umask). 1 when path is a
// directory afterwards; otherwise 0 with the error text set ("output
// directory path too long: ..." or "Failed to create output directory:
// PATH: REASON").
int out_make_dir(const char *path);
// The file name prefix: output_dir without its trailing separators.
void out_prefix(const char *output_dir, char prefix[k_out_dir_max]);
// Writes len bytes as the file <prefix>/<name>NNN.<ext> (name "image_" for
// the seven operations), the call's file number n (from 1: the files of the
// call are written one after the other in their order, so n - 1 were
// written before it). The bytes go to a new temporary file of the
// directory, which is renamed onto the final name once complete: a link or
// FIFO planted at the final name is replaced, never followed, and no
// partial file ever carries a final name. 1 on success; on failure nothing
// of the file stays, the error text names the file, the reason and the
// files written before it ("Failed to write image file: DIR/image_003.png:
// No space left on device (2 files written before it)"), and 0.
int out_write_image(const char *prefix, const char *name, int32_t n, const char *ext,
                    const uint8_t *data, uint64_t len);
// As out_write_image for bytes that are also the file src_fd's from offset
// src_off on (src_off -1: they are not): the kernel copies them
// (copy_file_range; a file system that shares extents copies nothing), and
// where it cannot, they are written from data in one write.
int out_write_image_from(const char *prefix, const char *name, int32_t n, const char *ext,
                         const uint8_t *data, uint64_t len, int src_fd, int64_t src_off);
// A file's bytes written ahead of their turn into a temporary file of the
// directory, which out_commit_image later gives its final name: writers on
// several threads write side by side while the files still take their
// names one after the other, in order.
struct out_staged {
  char tmp[k_out_name_max];  // the temporary file's path
};
// Writes len bytes as out_write_image_from does (the kernel copying them
// from src_fd at src_off when that is not -1) into a new temporary file of
// the directory prefix: true, its path in st; false when any step failed,
// nothing of the file then stays, and the caller writes the bytes in their
// turn with out_write_image_from, so that a failure is reported by the same
// call as with one writer. Calls may run on several threads at once.
bool out_stage(const char *prefix, const uint8_t *data, uint64_t len, int src_fd, int64_t src_off,
               out_staged *st);
// Gives the file staged in st its final name <prefix>/<name>NNN.<ext>; the
// results and error texts of out_write_image for that name, and the
// temporary file never stays.
int out_commit_image(const char *prefix, const char *name, int32_t n, const char *ext,
                     const out_staged *st);
// Removes a staged file that is not to be committed.
void out_discard(const out_staged *st);
// As out_write_image for the file final_name (a path) made through a
// temporary file of directory dir; the error text "Failed to write file:
// PATH: REASON".
int out_write_file(const char *dir, const char *final_name, const uint8_t *data, uint64_t len);
#endif
