// deflate: the zlib-stream encoder behind the PNG encoder. It turns a byte
// buffer, or bytes a caller makes piece by piece, into one zlib stream, on
// one thread or on several with the same bytes.
//
// Algorithm: a greedy LZ77 parse (deflate_greedy.cpp: runs, repeated
// pixels, then the longest of up to 128 candidates of a 3-byte hash chain),
// one dynamic-Huffman block per 64 KiB of input (1 MiB when the input
// exceeds 64 MiB). Chains restart with every block, so no match crosses a
// block boundary. The codes come from the length-limited Huffman builder
// (huffman.cpp). The chains are the call's own, allocated per call.
// A caller may ask for the lazy parse of deflate_lazy.cpp instead: the
// same codes and threading around other symbols, in blocks of 256 KiB.
//
// Format corners relied on:
// - zlib header 78 01 (deflate, 32 KiB window, no dictionary, check bits),
//   Adler-32 trailer most significant byte first.
// - Bits leave least significant first; Huffman codes are stored reversed
//   so they go out through the same bit writer.
// - Blocks are not byte aligned; only the end of the stream is padded.
// - Code lengths are sent run-length coded with symbols 16 (repeat the
//   previous length 3-6 times), 17 (3-10 zeros) and 18 (11-138 zeros).
//
// Speed without changing a single output bit: the bit writer keeps 64
// bits and stores whole words, with room for a block reserved up front;
// each symbol goes out in one put, its extra bits folded into its code.
// The plain algorithm lives on as the reference in the module's tests,
// which check bit identity.
//
// Several cores, the same bytes: a block's bits depend on its own input
// bytes and on whether it is the last, nothing else (fresh chains, no match
// reaches back past its start; the bit offset it starts at only shifts it).
// Block boundaries are fixed by the input length alone, so the input is cut
// up front into parts of whole blocks. Each thread takes the next part,
// codes it into a buffer of its own from bit 0 and takes the Adler-32 of
// its input; whichever thread finishes the part next in order appends it
// and every finished part after it to the stream (part 0's buffer, which
// starts with the zlib header) at the running bit offset (bitjoin.cpp) and
// combines its Adler-32 into the running one. A thread takes a part only
// while fewer than a window of parts wait to be appended, so the buffers
// in flight stay bounded (the ordered window, codec/ordered.cpp); their
// slots are reused with their memory. Any failure there (no thread, no
// memory) falls back to the one-thread path, which writes the same bytes.
// A caller may hand over a fill function instead of a buffer; each thread
// then fills its part's input into a buffer of its own just before coding
// it. The thread appending also takes the CRC-32 of the bytes that became
// final, for a caller framing the stream in a chunk (the PNG encoder's
// IDAT).
#include "codec/deflate.h"

#include <cstdlib>
#include <cstring>

#include "codec/bitjoin.h"
#include "codec/checksum.h"
#include "codec/deflate_constants.h"
#include "codec/deflate_greedy.h"
#include "codec/deflate_lazy.h"
#include "codec/grow.h"
#include "codec/huffman.h"
#include "codec/ordered.h"
#include "codec/threads.h"

namespace {

// ---- Limits ----
constexpr size_t k_out_initial = 1048576;  // first output buffer
constexpr size_t k_block = 65536;          // input bytes per block
constexpr size_t k_big_block = 1048576;    // ... when the input is large
constexpr size_t k_lazy_block = 262144;    // ... of the lazy parse, up to a large input
constexpr size_t k_big_input = 67108864;   // above this, big blocks
constexpr uint32_t k_min_match = k_deflate_min_match;
constexpr uint32_t k_max_match = k_deflate_max_match;
constexpr int k_lit_leaves = k_deflate_lit_codes;  // literals, end of block, lengths
constexpr int k_dist_leaves = k_deflate_dist_codes;
constexpr int k_bl_leaves = k_deflate_cl_codes;
constexpr int k_max_bits = k_deflate_max_bits;        // literal/length and distance codes
constexpr int k_max_bl_bits = k_deflate_max_cl_bits;  // code-length codes
constexpr size_t k_slack = 8;                         // room for one whole-word store
constexpr size_t k_part_max = 1048576;                // input bytes per part, or one block
constexpr size_t k_parts_per_thread = 4;              // parts per thread at least, for balance
constexpr size_t k_window_per_thread = 2;             // parts taken, not yet appended
constexpr int k_max_threads = 256;                    // threads of one call at most

// ---- Records ----

// Output bit writer of one call.
struct d_stream {
  uint64_t acc;   // pending bits, next to go out in bit 0
  int32_t nbits;  // valid bits in acc; below 8 between symbols
  uint8_t *data;  // output buffer (malloc)
  size_t len;     // bytes written
  size_t cap;     // bytes allocated
};

// One parsed symbol: a literal (length 0, value = byte) or a match
// (length 3..258, value = distance 1..32767).
using d_sym = codec_lz_sym;

// ---- Bit writer ----

// Makes room for `bytes` more output bytes plus one whole-word store.
static bool ds_reserve(d_stream *s, size_t bytes) {
  if (s->cap - s->len >= bytes + k_slack) return true;
  if (bytes > SIZE_MAX - k_slack - s->len) return false;
  return codec_grow(&s->data, &s->cap, s->len + bytes + k_slack, k_out_initial);
}

// Appends the low `count` bits of value; nbits + count must stay within 64.
static inline void ds_put(d_stream *s, uint64_t value, int count) {
  s->acc |= value << s->nbits;
  s->nbits += count;
}

// Moves the whole bytes of acc to the buffer (room reserved beforehand).
static inline void ds_flush(d_stream *s) {
  uint64_t a = s->acc;
  std::memcpy(s->data + s->len, &a, 8);
  int whole = s->nbits >> 3;
  s->len += (size_t)whole;
  s->acc = a >> (whole * 8);  // callers keep nbits below 64
  s->nbits &= 7;
}

// ---- Block writer ----

// One code-length symbol with its extra bits: counted into bl's
// frequencies when s is null, else written.
static inline void d_run_sym(d_stream *s, huff_node *bl, int sym, uint32_t extra, int extra_bits) {
  if (!s) {
    bl[sym].freq++;
    return;
  }
  ds_put(s, bl[sym].code | (uint64_t)extra << bl[sym].len, bl[sym].len + extra_bits);
  ds_flush(s);
}

// The run-length coding of the code lengths of leaves 0..max_code, walked
// once to count its symbols (s null) and once more to write them.
static void d_tree_runs(d_stream *s, const huff_node *tree, int max_code, huff_node *bl) {
  int prevlen = -1, nextlen = tree[0].len, count = 0;
  int max_count = 7, min_count = 4;
  if (nextlen == 0) max_count = 138, min_count = 3;
  for (int n = 0; n <= max_code; n++) {
    int curlen = nextlen;
    nextlen = tree[n + 1].len;
    if (++count < max_count && curlen == nextlen) continue;
    if (count < min_count) {
      while (count-- > 0) d_run_sym(s, bl, curlen, 0, 0);
    } else if (curlen != 0) {
      if (curlen != prevlen) {
        d_run_sym(s, bl, curlen, 0, 0);
        count--;
      }
      d_run_sym(s, bl, 16, (uint32_t)(count - 3), 2);
    } else if (count <= 10) {
      d_run_sym(s, bl, 17, (uint32_t)(count - 3), 3);
    } else {
      d_run_sym(s, bl, 18, (uint32_t)(count - 11), 7);
    }
    count = 0;
    prevlen = curlen;
    if (nextlen == 0)
      max_count = 138, min_count = 3;
    else if (curlen == nextlen)
      max_count = 6, min_count = 3;
    else
      max_count = 7, min_count = 4;
  }
}

// Encodes blk[0..n) as one dynamic-Huffman block; sym has room for n
// symbols. Returns false when the output cannot grow.
static bool d_emit_block(d_stream *s, codec_greedy_chains *ch, codec_lz_chains *lz,
                         const uint8_t *blk, uint32_t n, int final, d_sym *sym) {
  huff_node lit[572], dist[61], bl[39];
  huff_heap work;
  std::memset(lit, 0, sizeof lit);
  std::memset(dist, 0, sizeof dist);
  std::memset(bl, 0, sizeof bl);

  codec_lz_freqs f;
  std::memset(&f, 0, sizeof f);
  f.lit[256] = 1;
  size_t ns;
  if (lz) {  // the size-tuned parse: its symbols counted here
    ns = codec_lz_parse(lz, blk, n, sym);
    for (size_t k = 0; k < ns; k++) {
      if (sym[k].length == 0) {
        f.lit[sym[k].value]++;
      } else {
        f.lit[257 + deflate_len_code.v[sym[k].length]]++;
        f.dist[deflate_dist_code(sym[k].value)]++;
      }
    }
  } else {
    ns = codec_greedy_parse(ch, blk, n, sym, &f);
  }
  for (int k = 0; k < k_lit_leaves; k++) lit[k].freq = f.lit[k];
  for (int k = 0; k < k_dist_leaves; k++) dist[k].freq = f.dist[k];

  int max_lit = huff_build(&work, lit, k_lit_leaves, k_max_bits);
  int max_dist = huff_build(&work, dist, k_dist_leaves, k_max_bits);
  lit[max_lit + 1].len = -1;
  dist[max_dist + 1].len = -1;
  d_tree_runs(nullptr, lit, max_lit, bl);
  d_tree_runs(nullptr, dist, max_dist, bl);
  huff_build(&work, bl, k_bl_leaves, k_max_bl_bits);
  int n_bl = 4;
  for (int k = 18; k >= 4; k--) {
    if (bl[deflate_cl_order[k]].len != 0) {
      n_bl = k + 1;
      break;
    }
  }

  // Room for the whole block: header and trees at most 3 + 14 + 19 * 3 +
  // 316 * (7 + 7) bits, then every symbol's code and extra bits.
  uint64_t bits = 3 + 14 + 19 * 3 + 316 * 14;
  for (int k = 0; k < k_lit_leaves; k++)
    bits +=
        (uint64_t)f.lit[k] * (uint64_t)(lit[k].len + (k > 256 ? deflate_len_extra[k - 257] : 0));
  for (int k = 0; k < k_dist_leaves; k++)
    bits += (uint64_t)f.dist[k] * (uint64_t)(dist[k].len + deflate_dist_extra[k]);
  if (!ds_reserve(s, (size_t)(bits / 8 + 2))) return false;

  ds_put(s,
         (uint64_t) final | 2u << 1 | (uint64_t)(max_lit - 256) << 3 | (uint64_t)max_dist << 8 |
             (uint64_t)(n_bl - 4) << 13,
         17);
  ds_flush(s);
  for (int k = 0; k < n_bl; k++) {
    ds_put(s, (uint64_t)bl[deflate_cl_order[k]].len, 3);
    ds_flush(s);
  }
  d_tree_runs(s, lit, max_lit, bl);
  d_tree_runs(s, dist, max_dist, bl);

  // Codes with their extra bits folded in, so each symbol is one put.
  uint32_t lit_bits[256];
  uint8_t lit_n[256];
  for (int k = 0; k < 256; k++) {
    lit_bits[k] = lit[k].code;
    lit_n[k] = (uint8_t)lit[k].len;
  }
  uint32_t len_bits[k_max_match + 1];
  uint8_t len_n[k_max_match + 1];
  for (uint32_t l = k_min_match; l <= k_max_match; l++) {
    uint32_t c = deflate_len_code.v[l];
    const huff_node &nd = lit[257 + c];
    int cl = nd.len > 0 ? nd.len : 0;  // unused codes: never written
    len_bits[l] = nd.code | (l - deflate_len_base[c]) << cl;
    len_n[l] = (uint8_t)(cl + deflate_len_extra[c]);
  }
  uint16_t dist_code[k_dist_leaves];
  uint8_t dist_n[k_dist_leaves];
  for (int k = 0; k < k_dist_leaves; k++) {
    dist_code[k] = dist[k].code;
    dist_n[k] = (uint8_t)(dist[k].len > 0 ? dist[k].len : 0);
  }

  uint64_t acc = s->acc;
  int nbits = s->nbits;
  uint8_t *out = s->data + s->len;
  for (size_t k = 0; k < ns; k++) {
    d_sym y = sym[k];
    if (y.length == 0) {
      acc |= (uint64_t)lit_bits[y.value] << nbits;
      nbits += lit_n[y.value];
    } else {
      acc |= (uint64_t)len_bits[y.length] << nbits;
      nbits += len_n[y.length];
      uint32_t d = y.value;
      uint32_t c = deflate_dist_code(d);
      uint64_t v = dist_code[c] | (uint64_t)(d - deflate_dist_base[c]) << dist_n[c];
      acc |= v << nbits;
      nbits += dist_n[c] + deflate_dist_extra[c];
    }
    std::memcpy(out, &acc, 8);
    int whole = nbits >> 3;
    out += whole;
    acc >>= whole * 8;  // at most 7 + 48 bits were pending: whole <= 6
    nbits &= 7;
  }
  s->acc = acc;
  s->nbits = nbits;
  s->len = (size_t)(out - s->data);
  ds_put(s, lit[256].code, lit[256].len);
  ds_flush(s);
  return true;
}

// Input bytes per block: fixed by the parse and the input length alone.
// The lazy parse's blocks are longer: more of its matches reach a full
// window back (3 to 5% smaller PNGs of real documents' images).
static size_t d_block_size(size_t in_len, int parse) {
  if (in_len > k_big_input) return k_big_block;
  return parse == codec_deflate_lazy ? k_lazy_block : k_block;
}

// The input bytes pos..pos+n-1: in place, or filled into buf.
static const uint8_t *d_input(const codec_deflate_source *src, size_t pos, size_t n, uint8_t *buf) {
  if (src->in) return src->in + pos;
  src->fill(src->ctx, pos, n, buf);
  return buf;
}

// The framing a call was asked for; none when frame is null.
struct d_frame {
  size_t head, tail;  // room before and after the stream
  bool want_crc;
  uint32_t crc;  // continued over the stream's bytes
};

static d_frame d_frame_of(const codec_deflate_frame *f) {
  return f ? d_frame{f->head, f->tail, f->want_crc, f->crc} : d_frame{0, 0, false, 0};
}

// ---- One thread ----

// The whole stream on the calling thread with the parse asked for; false,
// with nothing handed over, when memory runs out.
static bool d_deflate_one(const codec_deflate_source *src, int parse, d_frame *fr, uint8_t **out,
                          size_t *out_len) {
  const size_t in_len = src->len;
  d_stream s = {0, 0, nullptr, 0, 0};
  if (fr->head > SIZE_MAX - k_out_initial) return false;
  if (!codec_grow(&s.data, &s.cap, fr->head + k_out_initial, fr->head + k_out_initial))
    return false;
  s.len = fr->head;
  s.data[s.len++] = 0x78;
  s.data[s.len++] = 0x01;

  size_t block = d_block_size(in_len, parse);
  size_t sym_cap = in_len < block ? in_len : block;
  d_sym *sym = static_cast<d_sym *>(std::malloc((sym_cap ? sym_cap : 1) * sizeof(d_sym)));
  const bool lazy = parse == codec_deflate_lazy;
  codec_greedy_chains *chains = lazy ? nullptr : codec_greedy_chains_new();
  codec_lz_chains *lz = lazy ? codec_lz_chains_new() : nullptr;
  uint8_t *buf = src->in ? nullptr : static_cast<uint8_t *>(std::malloc(sym_cap ? sym_cap : 1));
  bool ok = sym && (lazy ? lz != nullptr : chains != nullptr) && (src->in || buf);

  uint32_t adler = 1;
  size_t pos = 0;
  while (ok) {
    size_t n = in_len - pos < block ? in_len - pos : block;
    int final = pos + n == in_len;
    const uint8_t *blk = n ? d_input(src, pos, n, buf) : buf;
    ok = d_emit_block(&s, chains, lz, blk, (uint32_t)n, final, sym);
    if (!src->in) adler = codec_adler32(adler, blk, n);
    pos += n;
    if (pos >= in_len) break;
  }
  std::free(buf);
  codec_greedy_chains_free(chains);
  codec_lz_chains_free(lz);
  std::free(sym);
  if (ok) ok = fr->tail <= SIZE_MAX - 5 && ds_reserve(&s, 5 + fr->tail);
  if (!ok) {
    std::free(s.data);
    return false;
  }
  if (src->in) adler = codec_adler32(1, src->in, in_len);
  if (s.nbits > 0) s.data[s.len++] = (uint8_t)s.acc;
  s.data[s.len++] = (uint8_t)(adler >> 24);
  s.data[s.len++] = (uint8_t)(adler >> 16);
  s.data[s.len++] = (uint8_t)(adler >> 8);
  s.data[s.len++] = (uint8_t)adler;
  if (fr->want_crc) fr->crc = codec_crc32(fr->crc, s.data + fr->head, s.len - fr->head);
  *out = s.data;
  *out_len = s.len - fr->head;
  return true;
}

// ---- Parts on several threads ----

// One slot of the ring of parts in flight: part k uses slot k % window,
// free again once part k is appended. The buffer stays with the slot.
struct d_part {
  d_stream s;      // the part's bits from bit 0; s.len bytes, the last one partial if bits % 8
  uint64_t bits;   // bits coded
  uint32_t adler;  // Adler-32 of the part's input, from 1
};

// One call on several threads, zeroed, then set up by d_deflate_parts. The
// fields up to ring are set before any thread starts; out to crc_end
// belong to the one thread appending at a time (the ordered window hands
// them on).
struct d_job {
  const codec_deflate_source *src;
  d_frame *fr;
  int parse;          // codec_deflate_parse
  size_t block;       // input bytes per block
  size_t part_in;     // input bytes per part, whole blocks
  size_t window;      // slots of ring
  d_part *ring;       // [part % window]
  d_stream out;       // the stream so far: part 0's buffer, later parts appended
  uint64_t out_bits;  // bits of out, the head's included
  uint32_t adler;     // Adler-32 of the input of the parts appended
  size_t crc_end;     // out's bytes up to here are in fr->crc
};

// A thread's work areas: its own chains, symbol buffer and (for a filled
// source) input buffer of part_in bytes.
struct d_area {
  codec_greedy_chains *ch;  // the greedy parse's, or null
  codec_lz_chains *lz;      // the lazy parse's, or null
  d_sym *sym;
  uint8_t *buf;
};

static size_t d_part_len(const d_job *j, size_t k) {
  const size_t start = k * j->part_in, left = j->src->len - start;
  return left < j->part_in ? left : j->part_in;
}

// Codes part k into its slot with a thread's work areas.
static bool d_code_part(void *ctx, void *area, size_t k) {
  const d_job *j = static_cast<const d_job *>(ctx);
  const d_area *a = static_cast<const d_area *>(area);
  d_part *p = &j->ring[k % j->window];
  const size_t start = k * j->part_in;
  const size_t n = d_part_len(j, k);
  const size_t head = k == 0 ? j->fr->head : 0;
  d_stream *s = &p->s;
  s->acc = 0;
  s->nbits = 0;
  s->len = head;
  // A new slot gets about the part's input size, enough for incompressible
  // data; from then on the slot keeps what it grew to.
  if (head > SIZE_MAX - n - n / 8 - 4096) return false;
  const size_t first = head + n + n / 8 + 4096;
  if (s->cap < first && !codec_grow(&s->data, &s->cap, first, first)) return false;
  if (k == 0) {
    s->data[s->len++] = 0x78;
    s->data[s->len++] = 0x01;
  }
  const uint8_t *part = d_input(j->src, start, n, a->buf);
  for (size_t off = 0; off < n; off += j->block) {
    const size_t bn = n - off < j->block ? n - off : j->block;
    const int final = start + off + bn == j->src->len;
    if (!d_emit_block(s, a->ch, a->lz, part + off, (uint32_t)bn, final, a->sym)) return false;
  }
  p->adler = codec_adler32(1, part, n);
  p->bits = (uint64_t)s->len * 8 + (uint64_t)s->nbits;
  // Room is there: the last flush stored a whole word at s->len.
  if (s->nbits > 0) s->data[s->len++] = (uint8_t)s->acc;
  return true;
}

// Appends the coded part k to the stream, and takes the CRC of the bytes
// that became final. The first part becomes the stream, and its slot gets a new
// buffer when next used.
static bool d_append(void *ctx, size_t k) {
  d_job *j = static_cast<d_job *>(ctx);
  d_part *p = &j->ring[k % j->window];
  if (k == 0) {
    j->out = p->s;
    p->s = d_stream{};
    j->out_bits = p->bits;
    j->adler = p->adler;
    j->crc_end = j->fr->head;
  } else {
    const uint64_t total = j->out_bits + p->bits;
    if (total / 8 > SIZE_MAX - 5) return false;
    const size_t need = (size_t)((total + 7) / 8) + 4;  // and the trailer
    if (!codec_grow(&j->out.data, &j->out.cap, need, need)) return false;
    codec_bits_append(j->out.data, j->out_bits, p->s.data, p->bits);
    j->out_bits = total;
    j->adler = codec_adler32_combine(j->adler, p->adler, d_part_len(j, k));
  }
  // Whole bytes stay as they are; the last partial one changes with the next part.
  const size_t whole = (size_t)(j->out_bits / 8);
  if (j->fr->want_crc)
    j->fr->crc = codec_crc32(j->fr->crc, j->out.data + j->crc_end, whole - j->crc_end);
  j->crc_end = whole;
  return true;
}

static bool d_area_open(void *ctx, void **area) {
  const d_job *j = static_cast<const d_job *>(ctx);
  d_area *a = static_cast<d_area *>(std::calloc(1, sizeof(d_area)));
  *area = a;
  if (!a) return false;
  a->sym = static_cast<d_sym *>(std::malloc(j->block * sizeof(d_sym)));
  const bool lazy = j->parse == codec_deflate_lazy;
  if (lazy)
    a->lz = codec_lz_chains_new();
  else
    a->ch = codec_greedy_chains_new();
  a->buf = j->src->in ? nullptr : static_cast<uint8_t *>(std::malloc(j->part_in));
  return a->sym && (lazy ? a->lz != nullptr : a->ch != nullptr) && (j->src->in || a->buf);
}

static void d_area_close(void *, void *area) {
  d_area *a = static_cast<d_area *>(area);
  if (!a) return;
  std::free(a->buf);
  codec_greedy_chains_free(a->ch);
  codec_lz_chains_free(a->lz);
  std::free(a->sym);
  std::free(a);
}

// Deflates the source in `parts` parts of part_in bytes on `threads`
// threads, the calling one included. False, with nothing handed over and
// fr->crc as it was, when memory runs out or no thread could be started.
static bool d_deflate_parts(const codec_deflate_source *src, int parse, d_frame *fr, size_t part_in,
                            size_t parts, size_t threads, uint8_t **out, size_t *out_len) {
  d_job *j = static_cast<d_job *>(std::calloc(1, sizeof(d_job)));
  if (!j) return false;
  j->adler = 1;
  d_frame frame = *fr;  // fr changes only on success
  j->src = src;
  j->fr = &frame;
  j->parse = parse;
  j->block = d_block_size(src->len, parse);
  j->part_in = part_in;
  j->window = threads * k_window_per_thread < parts ? threads * k_window_per_thread : parts;
  j->ring = static_cast<d_part *>(std::calloc(j->window, sizeof(d_part)));
  codec_ordered run = {};
  run.count = parts;
  run.window = j->window;
  run.threads = threads - 1;
  run.mode = codec_ordered_maker_hands;
  run.ctx = j;
  run.open = d_area_open;
  run.close = d_area_close;
  run.make = d_code_part;
  run.hand = d_append;
  bool ok = j->ring && codec_ordered_run(&run) == codec_ordered_done;
  const size_t len = (size_t)((j->out_bits + 7) / 8);
  if (ok) ok = frame.tail <= SIZE_MAX - 4 - len;
  if (ok) ok = codec_grow(&j->out.data, &j->out.cap, len + 4 + frame.tail, len + 4 + frame.tail);
  if (ok) {
    uint8_t *t = j->out.data + len;
    t[0] = (uint8_t)(j->adler >> 24);
    t[1] = (uint8_t)(j->adler >> 16);
    t[2] = (uint8_t)(j->adler >> 8);
    t[3] = (uint8_t)j->adler;
    if (frame.want_crc)
      frame.crc = codec_crc32(frame.crc, j->out.data + j->crc_end, len + 4 - j->crc_end);
    *fr = frame;
    *out = j->out.data;
    *out_len = len + 4 - frame.head;
  } else {
    std::free(j->out.data);
  }
  for (size_t w = 0; j->ring && w < j->window; w++) std::free(j->ring[w].s.data);
  std::free(j->ring);
  std::free(j);
  return ok;
}

}  // namespace

// ---- Stream ----

int codec_deflate_framed_as(const codec_deflate_source *src, int parse, int threads,
                            size_t min_input, codec_deflate_frame *frame, uint8_t **out,
                            size_t *out_len) {
  if (!src || !out || !out_len || (!src->in && !src->fill && src->len != 0) || threads < 0 ||
      (parse != codec_deflate_greedy && parse != codec_deflate_lazy))
    return -1;
  d_frame fr = d_frame_of(frame);
  const size_t in_len = src->len;
  size_t t = threads == 0 ? qk_cpu_count() : (size_t)threads;
  if (t > (size_t)k_max_threads) t = (size_t)k_max_threads;
  bool done = false;
  if (t > 1 && in_len > 0 && in_len >= min_input) {
    // Whole blocks per part: at least k_parts_per_thread parts per thread
    // where the blocks allow it, and no more input than k_part_max per part.
    const size_t block = d_block_size(in_len, parse);
    const size_t blocks = (in_len - 1) / block + 1;
    size_t per_part = (blocks - 1) / (t * k_parts_per_thread) + 1;
    const size_t max_per_part = k_part_max / block > 0 ? k_part_max / block : 1;
    if (per_part > max_per_part) per_part = max_per_part;
    const size_t parts = (blocks - 1) / per_part + 1;
    if (t > parts) t = parts;
    if (t > 1) done = d_deflate_parts(src, parse, &fr, per_part * block, parts, t, out, out_len);
  }
  if (!done && !d_deflate_one(src, parse, &fr, out, out_len)) return -1;
  if (frame) frame->crc = fr.crc;
  return 0;
}

int codec_deflate_framed(const codec_deflate_source *src, int threads, size_t min_input,
                         codec_deflate_frame *frame, uint8_t **out, size_t *out_len) {
  return codec_deflate_framed_as(src, codec_deflate_greedy, threads, min_input, frame, out,
                                 out_len);
}

int codec_deflate_threads(const uint8_t *in, size_t in_len, int threads, size_t min_input,
                          uint8_t **out, size_t *out_len) {
  if (!in && in_len != 0) return -1;
  const codec_deflate_source src = {in, nullptr, nullptr, in_len};
  return codec_deflate_framed(&src, threads, min_input, nullptr, out, out_len);
}

int qk_deflate(const uint8_t *in, size_t in_len, uint8_t **out, size_t *out_len) {
  return codec_deflate_threads(in, in_len, 1, 0, out, out_len);
}

int qk_deflate_threads(const uint8_t *in, size_t in_len, int threads, uint8_t **out,
                       size_t *out_len) {
  return codec_deflate_threads(in, in_len, threads, k_deflate_threads_min_input, out, out_len);
}
