// api/manifest: the record of one extraction, as JSON (schema 1): the
// document, every file written and every image left out.
#ifndef QUARROW_API_MANIFEST_H
#define QUARROW_API_MANIFEST_H

#include <quarrow.h>

#include <cstdint>

constexpr int k_manifest_schema = 1;
constexpr size_t k_manifest_name_max = 320;  // a file name: prefix, page, number, extension

// One file an extraction wrote.
struct api_written {
  int32_t index;                   // in the handle's image list; -1 when not found there
  int64_t obj;                     // the image object; 0 for an inline image
  int32_t page;                    // page of first use in the extraction
  char name[k_manifest_name_max];  // the file's name in the output directory
  char type[16];
  int32_t width, height;
  uint64_t size;
};

// What the manifest covers.
struct api_manifest_in {
  const quarrow_doc *doc;
  const api_written *files;
  int32_t count;
  int first, last;    // 1-based page bounds of the extraction, 0: none
  bool annotations;   // annotation images were extracted
  int jpeg_mode = 0;  // the call's ex_jpeg_mode
};

// Writes the manifest to path (under a temporary name in its directory,
// then renamed). 1, or 0 with the error text set.
int api_manifest_write(const char *path, const api_manifest_in &in);

#endif
