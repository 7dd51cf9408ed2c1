// overlap: one large Flate image on every thread its encoder may use.
//
// Algorithm: DEFLATE data decode only in order, and a PNG predictor's row
// needs the row above, so the inflater and the predictor run on the
// calling thread; the rest is row by row. The inflater tells of its output
// as it grows (inflate_watch); behind it, out of the reach of its
// back-references (32 KiB), the predictor is undone in place, and each
// row that is then final is counted on a mark (qk_mark). The PNG encoder
// runs beside it on a thread of its own, its deflater on the threads it
// starts: whichever thread codes a part asks for the part's scanlines,
// which wait on the mark for their rows and convert them there
// (ex_pixel_rows_make), so colour conversion and the alpha merge are
// split with the deflate parts. The deflater cuts the stream where it
// always does, so the file is the same byte for byte on any thread count,
// and the same as decoding everything first.
//
// What the one-thread path judges from all the pixels is judged early
// where it can be. RGBA pixels are written grey when every one is opaque
// grey: the calling thread converts the rows as they come until one pixel
// is not, and only then starts the encoder (its scanlines' length depends
// on it); an image that stays grey to its last row is encoded after the
// decode. Rows the data fall short of read as zero samples as ever: their
// count is known at the end, where a count past the call's allowance
// throws the file away (the encoder is told to make zeros), as does data
// that fail to decode: the same answer as the path that decodes first.
//
// Threads: from six threads on, the decode and `threads` - 1 deflating
// threads while the data decode, which is the share of the work the
// decode takes there (the inflater and the predictor are about a seventh
// of one thread's time on a photograph); the calling thread waits for the
// encoder once it is done. Below six, where the deflate is the longer
// chain, the thread that would wait so long costs more than the decode
// sharing a processor with the deflaters for its while: there the
// deflater has all `threads` (at -j4 on the 64-megapixel image 0.86 s
// against 1.11 s; at -j6 on one without predictors, whose decode is the
// bound, 0.78 s against 0.71 s). The decode is the longest chain of work,
// and a sixth of its time went to the first touch of each page of its
// buffer: one more thread, mostly in the kernel for a few tens of
// milliseconds, makes the pages present ahead of the inflater
// (codec_pages_prefault), and is waited for before the buffer can go.
#include "extract/overlap.h"

#include <cstdlib>
#include <cstring>

#include "codec/deflate.h"
#include "codec/deflate_constants.h"
#include "codec/inflate.h"
#include "codec/pages.h"
#include "codec/threads.h"
#include "extract/pixels.h"
#include "pdf/filters.h"
#include "png/png_encode.h"

namespace {

// ---- Limits ----
constexpr uint64_t k_ov_step = 262144;  // decoded bytes between two reports of the inflater
constexpr uint64_t k_ov_run = 64;       // pixels converted at once for the grey decision
constexpr int k_ov_spare_from = 6;      // from this many threads one is left to the decode

// ---- Records ----

// One image in flight. The fields up to mark are set before the decode
// starts; the block after it is the calling thread's; d is written before
// the first raise of the mark, dlen and failed before its last (to h + 1),
// and the encoder's result is read after its join.
struct ov_state {
  ex_pixel_rows pr;
  uint64_t w, h;
  int threads;
  qk_mark mark;  // rows final; h + 1 once the decode is over

  pdf_predictor_run pred;
  uint64_t checked;  // rows the grey decision looked at
  bool decided;      // the PNG's layout is known
  bool grey;         // 4 channels written grey
  bool started;      // the encoder thread runs
  qk_thread encoder;
  int deflate_threads;

  uint8_t *d;     // the decoded samples, the inflater's buffer
  uint64_t dlen;  // their final length, the predictor undone
  bool failed;    // nothing to convert: zeros are made

  uint8_t *png;
  size_t png_len;

  uint64_t fault_len;  // bytes of d the inflater will write, made present ahead of it
  bool faulting;       // the thread doing so runs
  qk_thread faulter;
};

// ---- The encoder's side ----

// Pixels x0..x1-1 of row y, once the row is final (codec's qk_png_rows).
void ov_make(void *ctx, uint64_t y, uint64_t x0, uint64_t x1, uint8_t *px) {
  ov_state *st = static_cast<ov_state *>(ctx);
  const uint64_t v = qk_mark_wait(&st->mark, y + 1);
  uint64_t len = v * st->pr.row_bytes;  // the rows before v are whole
  if (v > st->h) {
    if (st->failed) {
      memset(px, 0, size_t((x1 - x0) * uint64_t(st->pr.channels)));
      return;
    }
    len = st->dlen;
  }
  ex_pixel_rows_make(st->pr, st->d, len, y, x0, x1, px);
}

void *ov_encode(void *arg) {
  ov_state *st = static_cast<ov_state *>(arg);
  const qk_png_rows rows = {int32_t(st->w), int32_t(st->h), st->pr.channels, st->grey, ov_make, st};
  st->png = qk_png_encode_made(&rows, st->deflate_threads, &st->png_len);
  return nullptr;
}

// Starts the encoder beside the decode: threads - 1 deflating threads, or
// `threads` of them below six (see the head).
void ov_start(ov_state *st) {
  st->decided = true;
  st->deflate_threads = st->threads >= k_ov_spare_from ? st->threads - 1 : st->threads;
  st->started = qk_thread_start(&st->encoder, ov_encode, st);
}

// ---- The decoding side ----

// Looks at rows checked..rows-1 of the samples d[0..len) for a pixel that
// is not opaque grey: true, the PNG decided RGBA, at the first one.
bool ov_not_grey(ov_state *st, uint64_t rows, uint64_t len) {
  uint8_t tmp[4 * k_ov_run];
  for (; st->checked < rows; st->checked++) {
    for (uint64_t x = 0; x < st->w; x += k_ov_run) {
      const uint64_t e = st->w - x < k_ov_run ? st->w : x + k_ov_run;
      ex_pixel_rows_make(st->pr, st->d, len, st->checked, x, e, tmp);
      if (!qk_png_opaque_grey(tmp, e - x)) {
        st->grey = false;
        st->decided = true;
        return true;
      }
    }
  }
  return false;
}

void *ov_fault(void *arg) {
  ov_state *st = static_cast<ov_state *>(arg);
  codec_pages_prefault(st->d, size_t(st->fault_len));
  return nullptr;
}

// Waits for the thread making d's pages present, if it runs.
void ov_fault_join(ov_state *st) {
  if (st->faulting) qk_thread_join(&st->faulter);
  st->faulting = false;
}

// The decode is over without samples to convert; once the encoder has
// ended (making zeros), no thread reads the samples.
void ov_stop(ov_state *st) {
  ov_fault_join(st);
  if (!st->failed) {
    st->failed = true;
    qk_mark_raise(&st->mark, st->h + 1);
  }
  if (st->started) {
    qk_thread_join(&st->encoder);
    st->started = false;
    free(st->png);
    st->png = nullptr;
  }
}

// The inflater's report (inflate_watch): out[0..n) are final.
void ov_grown(void *ctx, uint8_t *out, uint64_t n, uint64_t cap) {
  ov_state *st = static_cast<ov_state *>(ctx);
  if (!out) {  // the buffer is about to be released: the data failed
    ov_stop(st);
    return;
  }
  if (!st->d) {
    st->d = st->pred.d = out;
    // The pages the samples will fill, their faults taken off this thread.
    if (st->fault_len > cap) st->fault_len = cap;
    if (st->fault_len > SIZE_MAX) st->fault_len = 0;
    st->faulting = qk_thread_start(&st->faulter, ov_fault, st);
  }
  const uint64_t done =
      pdf_predictor_step(&st->pred, n > k_deflate_window ? n - k_deflate_window : 0);
  uint64_t rows = done / st->pr.row_bytes;
  if (rows > st->h) rows = st->h;
  if (!st->decided && ov_not_grey(st, rows, rows * st->pr.row_bytes)) ov_start(st);
  qk_mark_raise(&st->mark, rows);
}

}  // namespace

bool ex_overlap_fits(const ex_image_params &ip, int n, int threads) {
  if (threads < 2 || ip.width <= 0 || ip.height <= 0 || ip.filters.bad ||
      pdf_filters_last(ip.filters) != pdf_filter_flate)
    return false;
  // The component count, and the colour key's alpha, need no samples.
  if (ex_component_count(ip, 0) != n || ex_component_count(ip, UINT64_MAX) != n) return false;
  if (ip.smask <= 0 && !ip.image_mask && ip.mask <= 0 && ip.key_count > 0) return false;
  if (ex_needs_general(ip, n)) return false;
  // RGBA scanlines that reach the threaded deflater (grey ones: below).
  return (4 * uint64_t(ip.width) + 1) * uint64_t(ip.height) >= k_deflate_threads_min_input;
}

int ex_overlap_png(const ex_image_params &ip, int n, const uint8_t *src, uint64_t len,
                   const uint8_t *alpha, const ex_image_params &mask, int threads,
                   uint64_t pad_allow, uint8_t **png, size_t *png_len, uint64_t *padded) {
  if (alpha && ip.smask > 0 && mask.matte_count > 0) return ex_overlap_declined;
  ov_state *st = static_cast<ov_state *>(calloc(1, sizeof(ov_state)));
  if (!st) return ex_overlap_declined;
  // Grey known from the dictionary deflates on one thread below the
  // threaded deflater's size: nothing to overlap there.
  const bool rows = ex_pixel_rows_of(ip, n, alpha, &st->pr);
  if (!rows ||
      (st->pr.channels == 1 &&
       (uint64_t(ip.width) + 1) * uint64_t(ip.height) < k_deflate_threads_min_input) ||
      !qk_mark_init(&st->mark)) {
    free(st);
    return ex_overlap_declined;
  }
  st->w = uint64_t(ip.width);
  st->h = uint64_t(ip.height);
  st->threads = threads;
  st->fault_len = st->h * (st->pr.row_bytes + 1);  // a row and its filter byte
  ex_image_predictor_start(ip, n, nullptr, &st->pred);
  st->grey = true;
  if (st->pr.channels == 1) ov_start(st);  // grey from the dictionary alone

  const inflate_watch watch = {ov_grown, st, k_ov_step};
  uint64_t dlen = 0;
  bool dct;
  uint8_t *samples =
      pdf_filters_run_watched(ip.filters, src, len, ex_image_chain_size(ip), &watch, &dlen, &dct);
  int result = ex_overlap_failed;
  ov_fault_join(st);
  if (!samples) {
    ov_stop(st);
  } else {
    if (!st->d) st->d = st->pred.d = samples;
    dlen = pdf_predictor_finish(&st->pred, dlen);
    const uint64_t row = ex_packed_row(uint64_t(n), ip.width, ex_layout_bpc(ip.bpc));
    const uint64_t rows_there = row ? dlen / row : 0;
    *padded = rows_there >= st->h ? 0 : (st->h - rows_there) * st->w;
    st->dlen = dlen;
    if (*padded > pad_allow) {
      result = ex_overlap_over_pad;
      ov_stop(st);
    } else {
      if (!st->decided) st->grey = !ov_not_grey(st, st->h, dlen);
      qk_mark_raise(&st->mark, st->h + 1);
      if (st->started) {
        qk_thread_join(&st->encoder);
      } else {  // grey to the end, or no thread to be had: encoded now
        st->deflate_threads = threads;
        ov_encode(st);
      }
      if (st->png) {
        *png = st->png;
        *png_len = st->png_len;
        result = ex_overlap_made;
      }
    }
    free(samples);
  }
  qk_mark_free(&st->mark);
  free(st);
  return result;
}
