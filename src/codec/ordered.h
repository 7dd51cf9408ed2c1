// ordered: items made on several threads and handed on one at a time in
// their order, with a bounded number in flight (the threaded deflater's
// parts, the extraction pool's images).
#ifndef QUARROW_CODEC_ORDERED_H
#define QUARROW_CODEC_ORDERED_H

#include <cstddef>

// Who hands the items on.
enum codec_ordered_mode {
  // The threads started make the items; the calling thread hands each on
  // in turn, so every hand call runs on it.
  codec_ordered_caller_hands,
  // The calling thread makes items beside the threads started; whichever
  // thread made the next item in order hands it, and every made item after
  // it, on (one thread at a time).
  codec_ordered_maker_hands,
};

enum codec_ordered_result {
  codec_ordered_done,       // every item made and handed on
  codec_ordered_stopped,    // a call returned false; nothing was handed on after it
  codec_ordered_no_thread,  // no thread could be started (or none was asked for); nothing ran
  codec_ordered_no_memory,  // the run's own records could not be had; nothing ran
};

// A run over count items, taken in order from 0. At most window items are
// taken and not yet handed on: a caller keeps item k's result in slot
// k % window of a ring of window slots of its own, item k's alone from its
// make to the end of its hand. With a budget, the results made and waiting
// for their turn are bounded by bytes too: an item is taken only while
// those waiting hold fewer than budget bytes (as held says), or when none
// is in flight at all, so that the made results hold less than budget plus
// one result per making thread, and a slow item lets the others run on
// until then. Every call gets ctx first.
struct codec_ordered {
  size_t count;
  size_t window;   // at least 1
  size_t threads;  // threads to start
  codec_ordered_mode mode;
  size_t budget;  // bytes of made results waiting to be handed on; 0: no bound but window
  // The bytes item k's result holds, asked once it is made (on its making
  // thread); may be null when there is no budget.
  size_t (*held)(void *ctx, size_t k);
  void *ctx;
  // A making thread's work area (*area starts null), made before it takes
  // an item; false stops the run. close gets the area whatever open
  // returned, when the thread ends. Either may be null: no area.
  bool (*open)(void *ctx, void **area);
  void (*close)(void *ctx, void *area);
  // Makes item k on a making thread, several at once; false stops the run
  // (make leaves nothing of item k to release).
  bool (*make)(void *ctx, void *area, size_t k);
  // Hands item k on and owns it from then on, whatever it returns; false
  // stops the run.
  bool (*hand)(void *ctx, size_t k);
  // Releases item k, made but never handed on, on the calling thread once
  // every thread has ended; may be null when nothing needs releasing.
  void (*drop)(void *ctx, size_t k);
};

// Runs o and returns once every thread it started has ended. A thread that
// cannot be started means fewer; with none, nothing runs and the caller
// takes its own one-thread path. Once the run stopped no item is taken;
// the makes and hands under way end, then come the drops.
codec_ordered_result codec_ordered_run(const codec_ordered *o);

#endif
