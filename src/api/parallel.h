// api/parallel: extraction on a pool of worker threads.
#ifndef QUARROW_API_PARALLEL_H
#define QUARROW_API_PARALLEL_H

#include <cstdint>

#include "extract/extract.h"
#include "pdf/pdfcore.h"

// The images of pages first..last (0-based, inclusive), each once, decoded
// and encoded on `threads` workers (at least 2) and handed to sink on the
// calling thread in discovery order, numbered from 1: the same calls with
// the same records that the one-thread walk makes (JPEG images as
// jpeg_mode, an ex_jpeg_mode, says). With fallback, a walk
// that gives no image takes every image object of the file, as page 1;
// with annotations, the images of the pages' annotation appearances too.
// PNGs are written in png_mode (ex_png_mode).
// Returns the number handed on, or -1 when the sink failed (error text set
// by it) or memory ran out (error text set).
int api_extract_parallel(const pdfcore_doc *doc, int first, int last, bool fallback, int threads,
                         int jpeg_mode, int png_mode,
                         int (*sink)(void *user, int32_t n, const extracted_image *rec), void *user,
                         bool annotations = false);

#endif
