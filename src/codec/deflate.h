// deflate: the zlib-stream encoder behind the PNG encoder, on one thread or
// on several with the same bytes.
#ifndef QUARROW_CODEC_DEFLATE_H
#define QUARROW_CODEC_DEFLATE_H

#include <cstddef>
#include <cstdint>

// Compresses in[0..in_len) into a new zlib stream (header 78 01, Adler-32
// trailer). On success *out owns a malloc'd buffer (release with free) whose
// first *out_len bytes are the stream; returns 0. Returns -1, leaving *out
// and *out_len unchanged, when memory runs out or an argument is null (in
// may be null when in_len is 0). Uses no writable static storage: calls may
// run on several threads at once.
int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len);

// Inputs below this many bytes take the one-thread path in
// qk_deflate_threads: there, starting threads costs more than they give.
constexpr size_t k_deflate_threads_min_input = 4194304;

// The same stream as qk_deflate, byte for byte, coded on up to `threads`
// threads: 0 means one per processor online (qk_cpu_count), 1 the calling
// thread alone. Inputs below
// k_deflate_threads_min_input, or of one block, take the one-thread path.
// Otherwise the input is cut at qk_deflate's own block boundaries into
// parts; the calling thread and the threads it starts code them apart and
// join their bits in order. The call returns once every thread it started
// has ended. Memory: the stream as qk_deflate grows it, plus at most two
// parts (each of at most 1 MiB of input, or one block) per thread taken
// and not yet joined, each in a buffer of about its input size or of what
// it needs, plus each thread's work areas as a qk_deflate call has them
// (384 KiB of hash chains, 4 bytes per byte of a block for its symbols).
// When a thread cannot be started the call goes on with fewer; when memory
// runs out on several threads it starts over on one. Returns 0, or -1 as
// qk_deflate does, and also when threads is negative. Throws nothing;
// calls may run on several threads at once.
int qk_deflate_threads(const uint8_t *in, size_t in_len, int threads, uint8_t **out,
                       size_t *out_len);

// qk_deflate_threads with the one-thread limit given: from min_input bytes
// on (0: any input of two blocks or more) threads are used. For the tests
// and benchmarks, which need the parallel path on small inputs.
int codec_deflate_threads(const uint8_t *in, size_t in_len, int threads, size_t min_input,
                          uint8_t **out, size_t *out_len);

// Where codec_deflate_framed reads its len input bytes: in[0..len), or,
// when in is null, what fill writes: fill(ctx, pos, n, dst) stores the
// input bytes pos..pos+n-1 at dst[0..n). Each byte is asked for once, in
// pieces of up to 1 MiB, from any of the call's threads and several at
// once, so fill may only read what it shares. fill cannot fail; it may
// wait for its bytes to be made by another thread, which must not wait for
// the stream. Lets a caller make its input piece by piece (the PNG encoder
// its scanlines, from rows a decoder is still making) on the threads that
// code it, without the whole input in memory.
struct codec_deflate_source {
  const uint8_t *in;
  void (*fill)(void *ctx, uint64_t pos, size_t n, uint8_t *dst);
  void *ctx;
  size_t len;
};

// What a caller framing the stream asks for (the PNG encoder's IDAT chunk).
struct codec_deflate_frame {
  size_t head;    // bytes of room left before the stream
  size_t tail;    // bytes of room left after it
  bool want_crc;  // continue crc over the stream's bytes
  uint32_t crc;   // CRC-32 to continue from; on success, continued over the stream
};

// codec_deflate_threads on a source, with room around the stream and its
// CRC-32 when frame asks for them (frame may be null: none). On success
// *out owns a malloc'd buffer of frame->head + *out_len + frame->tail bytes
// whose stream, the bytes of qk_deflate on the same input, starts at
// *out + frame->head; the bytes of room are not written. Returns 0, or -1
// (nothing handed over, frame->crc unchanged) when memory runs out, src,
// out or out_len is null, src has neither in nor fill with len above 0, or
// threads is negative. Throws nothing.
int codec_deflate_framed(const codec_deflate_source *src, int threads, size_t min_input,
                         codec_deflate_frame *frame, uint8_t **out, size_t *out_len);

// The parses a stream may be made with: the greedy one above (what every
// function here without a parse argument writes), or lazy matching over
// 4-byte hash chains (deflate_lazy.h) in blocks of 256 KiB: smaller streams
// of filtered image rows at about the same speed. Parts and the threaded
// path are the same for both, and so is the rule that a stream's bytes do
// not depend on the thread count.
enum codec_deflate_parse { codec_deflate_greedy = 0, codec_deflate_lazy = 1 };

// codec_deflate_framed with the parse given; also -1 for a parse not in
// codec_deflate_parse.
int codec_deflate_framed_as(const codec_deflate_source *src, int parse, int threads,
                            size_t min_input, codec_deflate_frame *frame, uint8_t **out,
                            size_t *out_len);

#endif
