// wipe: clearing secrets (passwords, keys, hashes of them) from memory that
// is about to be released or left behind, with stores the compiler keeps.
// A plain memset before a buffer goes out of scope or is freed is a dead
// store that the optimiser may drop.
#ifndef QUARROW_CODEC_WIPE_H
#define QUARROW_CODEC_WIPE_H

#include <cstddef>

// The most of the calling thread's stack below the caller that
// codec_wipe_stack clears: more than the deepest the security handler and
// the hashes it calls reach (opening a revision 6 file, all of it, touches
// 15 KiB of stack in a Release build and 19 KiB in a Debug build under
// AddressSanitizer), small enough for a thread of 64 KiB.
constexpr size_t codec_wipe_stack_bytes = 32 * 1024;

// Sets p[0..n) to zero; the stores are never removed. p may be null when n
// is 0.
void codec_wipe(void *p, size_t n);

// Clears bytes (at most codec_wipe_stack_bytes) of the stack right below
// the caller's frame, where the frames of the functions it has called lay:
// their locals and the registers the compiler spilled there (a key held in
// a register across a call, working words of a hash) that no named buffer
// holds. Never inlined, so its frame lies below the caller's.
void codec_wipe_stack(size_t bytes);

#endif
