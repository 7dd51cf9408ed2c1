// api/parallel: extraction on a pool of worker threads.
#ifndef QUARROW_API_PARALLEL_H
#define QUARROW_API_PARALLEL_H

#include <cstdint>

#include "api/output.h"
#include "extract/extract.h"
#include "pdf/pdfcore.h"

// What a commit may ask for when a write fails: clear(ctx) ends the
// writing ahead, waits for the writes under way and removes every file
// written ahead and not yet named; true when there had been writing ahead,
// so that a write that failed for want of room is worth one more try.
struct api_parallel_room {
  bool (*clear)(void *ctx);
  void *ctx;
};

// Where the images go. commit takes each on the calling thread in
// discovery order, numbered from 1: the same calls with the same records
// that the one-thread walk makes. stage, when set, runs first on the worker
// that made the image, as soon as it is made (for files of 256 KiB and
// more: smaller ones are written in their turn), and may write the image's
// bytes ahead into a temporary file (out_stage): commit then gets st (else
// null), and the record with its bytes in either case, and room (null
// without stage). A commit that fails (0, error text set) ends the run;
// files staged and not committed are removed.
struct api_parallel_sink {
  bool (*stage)(void *user, const extracted_image *rec, out_staged *st);
  int (*commit)(void *user, int32_t n, const extracted_image *rec, const out_staged *st,
                const api_parallel_room *room);
  void *user;  // both calls get it; stage on several threads at once
};

// The images of pages first..last (0-based, inclusive), each once, decoded
// and encoded on `threads` workers (at least 2) and handed to sink (JPEG
// images as jpeg_mode, an ex_jpeg_mode, says). With fallback, a walk that
// gives no image takes every image object of the file, as page 1; with
// annotations, the images of the pages' annotation appearances too. PNGs
// are written in png_mode (ex_png_mode). Returns the number handed on, or
// -1 when a commit failed (error text set by it) or memory ran out (error
// text set).
int api_extract_parallel(const pdfcore_doc *doc, int first, int last, bool fallback, int threads,
                         int jpeg_mode, int png_mode, const api_parallel_sink *sink,
                         bool annotations = false);

#endif
