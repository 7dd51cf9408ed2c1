// wipe: clearing secrets (passwords, keys, hashes of them) from memory that
// is about to be released or left behind, with stores the compiler keeps.
// A plain memset before a buffer goes out of scope or is freed is a dead
// store that the optimiser may drop.
#ifndef QUARROW_CODEC_WIPE_H
#define QUARROW_CODEC_WIPE_H

#include <cstddef>

// Bytes of the calling thread's stack below the caller that codec_wipe_stack
// clears: more than the deepest the security handler and the hashes it
// calls reach, sanitizer builds included.
constexpr size_t codec_wipe_stack_bytes = 48 * 1024;

// Sets p[0..n) to zero; the stores are never removed. p may be null when n
// is 0.
void codec_wipe(void *p, size_t n);

// Clears codec_wipe_stack_bytes of the stack below the caller's frame, where
// the frames of the functions it has called lay: their locals and register
// spills (working words of a hash, a key schedule) that no named buffer
// holds. Never inlined, so its frame lies below the caller's.
void codec_wipe_stack(void);

#endif
