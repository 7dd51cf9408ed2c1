// inflate: the one DEFLATE decoder. It decodes zlib-wrapped streams for PDF
// (FlateDecode: inflate_decompress) and raw DEFLATE data for the PNG
// decoder (qk_inflate) into a caller's buffer of fixed capacity, and
// reverses PNG row filters in place for PDF predictors.
//
// Algorithm: blocks are decoded with lookup tables built from the canonical
// code lengths. One probe of the low k_lit_bits (k_dist_bits) bits of a 64-bit
// bit buffer yields the symbol already translated (literal byte, length or
// distance base with its extra-bit count, end of block); codes longer than
// the probe go through one subtable. A fast loop runs without bound checks
// while at least k_fast_in_margin input bytes and k_fast_out_margin output bytes
// remain, refilling the bit buffer with one 8-byte load and copying matches
// eight bytes at a time; a careful loop, checked symbol by symbol, finishes
// the block. The two entry points differ only in the framing and in two
// rules (inflate_rules): whether a stored block's NLEN is compared, and
// which incomplete codes are accepted.
//
// Format corners relied on:
// - Bits are packed from the lowest bit of each byte; Huffman codes are sent
//   most significant bit first, so tables are indexed by bit-reversed codes.
// - Past the end of the input the bit buffer is fed zero bytes; they are
//   counted, and a stream that actually uses any of their bits fails exactly
//   as if the input had run out there.
// - Streams (zlib framing): only the header's method (low nibble 8) and
//   preset-dictionary flag are checked; the check value, window size, a
//   stored block's NLEN and the Adler-32 trailer are not examined. A code
//   with unused code space is refused, except a literal/length or distance
//   code made of at most one 1-bit code.
// - Raw data: a stored block's NLEN must be the ones' complement of its
//   LEN; codes with unused code space are accepted, and a bit sequence that
//   matches no code fails when it is read.
// - In both, bytes after the final block are ignored; the fixed distance
//   code's 5-bit codes 30 and 31 and the fixed length symbols 286 and 287
//   match nothing; a code with no lengths at all is empty (any use of it
//   fails); a dynamic block without an end-of-block code is refused, since
//   it could never end.
// - In a canonical code the codes fill the code space from its start
//   without a gap, so only the last subtable of an incomplete code has
//   entries that match nothing.
// - A distance may not reach before the first byte of this call's output.
//
// A watched call tells its watcher of the output as it grows: between two
// rounds of the fast loop once another step of output is made, and at the
// end of each block but the last. A distance reaches at most 32 KiB back,
// so the bytes before that are never read again and the watcher may
// rewrite them (a predictor undone in place behind the decoder).
//
// PNG predictor reversal reconstructs row i straight from its filtered
// bytes (at i * (row length + 1) + 1) into its packed place (at i * row
// length), which never overtakes the bytes still to be read, and then closes
// the gap behind the last row done with a single move.
#include "codec/inflate.h"

#include <cstring>

#include "codec/deflate_constants.h"
#include "codec/png_filter.h"

namespace {

// Probe widths of the decoding tables.
constexpr int k_lit_bits = 11;
constexpr int k_dist_bits = 8;
constexpr int k_pre_bits = 7;
// Table sizes: probe table plus room for subtables. A complete code's
// subtable of 2^k entries holds at least k + 1 symbols, which bounds the
// subtables to 916 entries (288 symbols, k <= 4) and 416 (30 symbols, k <= 7);
// an incomplete code adds at most one subtable of the largest size (16 and
// 128 entries).
constexpr int k_lit_entries = (1 << k_lit_bits) + 1024;
constexpr int k_dist_entries = (1 << k_dist_bits) + 416 + 128;
constexpr int k_pre_entries = 1 << k_pre_bits;
// The fast loop decodes at most two literals and one match (258 bytes, which
// a copy may overrun by 15) per round and refills twice (7 bytes each).
constexpr uint64_t k_fast_out_margin = 288;
constexpr uint64_t k_fast_in_margin = 16;
constexpr int k_max_bits = k_deflate_max_bits;          // longest code
constexpr int k_max_lit_codes = k_deflate_lit_codes;    // HLIT + 257 limit
constexpr int k_max_dist_codes = k_deflate_dist_codes;  // HDIST + 1 limit
constexpr int k_fixed_lit_codes = k_deflate_fixed_lit_codes;
constexpr int k_cl_codes = k_deflate_cl_codes;
constexpr int k_max_filter = 4;  // PNG filter types 0..4; a higher one fails the reversal
// Smallest multiple of a short distance that is at least 8, indexed by distance (0..7).
constexpr uint8_t k_short_period[8] = {0, 8, 8, 9, 8, 10, 12, 14};

// Entry kinds, in the high nibble of inflate_entry::info.
constexpr uint8_t k_entry_lit = 0x10;  // literal byte, or a code-length symbol
constexpr uint8_t k_entry_len = 0x20;  // length or distance: base + extra bits
constexpr uint8_t k_entry_sub = 0x40;  // pointer to a subtable
constexpr uint8_t k_entry_eob = 0x80;  // end of block
// An info of 0 is a code that matches nothing.

// One table entry.
struct inflate_entry {
  uint8_t len;   // code length in bits (the full length, also in subtables)
  uint8_t info;  // kind | extra-bit count (or subtable index bits)
  uint16_t val;  // literal, base value, or subtable start
};

enum table_kind { k_table_pre, k_table_lit, k_table_dist };
enum table_accept {
  k_accept_complete,  // complete or empty codes only
  k_accept_one_bit,   // also a code of at most one 1-bit code
  k_accept_any,       // any code that is not over-subscribed (fixed codes, raw data)
};

constexpr inflate_entry make_entry(table_kind kind, int sym, int len) {
  inflate_entry e{uint8_t(len), 0, 0};
  if (kind == k_table_pre) {
    e.val = uint16_t(sym);
    e.info = k_entry_lit;
  } else if (kind == k_table_lit) {
    if (sym < 256) {
      e.val = uint16_t(sym);
      e.info = k_entry_lit;
    } else if (sym == k_deflate_end_of_block) {
      e.info = k_entry_eob;
    } else if (sym - 257 < 29) {
      e.val = deflate_len_base[sym - 257];
      e.info = uint8_t(k_entry_len | deflate_len_extra[sym - 257]);
    }
  } else if (sym < k_deflate_dist_codes) {
    e.val = deflate_dist_base[sym];
    e.info = uint8_t(k_entry_len | deflate_dist_extra[sym]);
  }
  return e;
}

// Builds the decoding table t (probe of tbits bits, cap entries in all) for
// symbols 0..n-1 with the given code lengths (each 0..15). Returns 0, or -1
// for an over-subscribed code or one with unused code space that accept
// does not allow.
constexpr int build_table(inflate_entry *t, int tbits, int cap, const uint8_t *lengths, int n,
                          table_kind kind, table_accept accept) {
  uint16_t count[k_max_bits + 1] = {};
  for (int s = 0; s < n; s++) count[lengths[s]]++;
  int left = 1;
  for (int l = 1; l <= k_max_bits; l++) {
    left = 2 * left - count[l];
    if (left < 0) return -1;
  }
  if (left > 0) {
    if (count[0] != n) {
      if (accept == k_accept_complete) return -1;
      for (int l = 2; accept == k_accept_one_bit && l <= k_max_bits; l++)
        if (count[l]) return -1;
    }
    for (int i = 0; i < (1 << tbits); i++) t[i] = inflate_entry{0, 0, 0};
  }
  // Symbols in canonical order: by length, then by value.
  uint16_t offs[k_max_bits + 2] = {};
  for (int l = 1; l <= k_max_bits; l++) offs[l + 1] = uint16_t(offs[l] + count[l]);
  uint16_t sorted[k_fixed_lit_codes] = {};
  for (int s = 0; s < n; s++)
    if (lengths[s]) sorted[offs[lengths[s]]++] = uint16_t(s);
  int nsym = n - count[0];

  uint32_t code = 0;  // canonical code, most significant bit first
  int cur_len = 0;
  uint32_t sub_prefix = ~0u;
  int sub_start = 0, sub_bits = 0, next_free = 1 << tbits;
  for (int i = 0; i < nsym; i++) {
    int s = sorted[i];
    int l = lengths[s];
    code <<= (l - cur_len);
    cur_len = l;
    uint32_t rev = 0;
    for (int b = 0; b < l; b++) rev |= ((code >> b) & 1u) << (l - 1 - b);
    inflate_entry e = make_entry(kind, s, l);
    if (l <= tbits) {
      for (uint32_t j = rev; j < (1u << tbits); j += 1u << l) t[j] = e;
    } else {
      uint32_t prefix = rev & ((1u << tbits) - 1);
      if (prefix != sub_prefix) {
        // The subtable spans the deepest code under this prefix; in a
        // canonical code no later prefix has a shorter code. The codes
        // left fill the prefix's space unless this is the last prefix of
        // an incomplete code, which gets the largest subtable.
        int k = l - tbits;
        int space = count[l];
        while (space < (1 << k) && tbits + k < k_max_bits) {
          k++;
          space = 2 * space + count[tbits + k];
        }
        if (next_free + (1 << k) > cap) return -1;
        sub_prefix = prefix;
        sub_start = next_free;
        sub_bits = k;
        next_free += 1 << k;
        t[prefix] = inflate_entry{0, uint8_t(k_entry_sub | k), uint16_t(sub_start)};
        if (left > 0)
          for (int j = 0; j < (1 << k); j++) t[sub_start + j] = inflate_entry{0, 0, 0};
      }
      for (uint32_t j = rev >> tbits; j < (1u << sub_bits); j += 1u << (l - tbits))
        t[sub_start + j] = e;
    }
    count[l]--;  // from here on: codes of length l not yet placed
    code++;
  }
  return 0;
}

struct inflate_fixed {
  inflate_entry lit[1 << k_lit_bits];
  inflate_entry dist[1 << k_dist_bits];
};

// The fixed codes: literal/length lengths 8 (0..143), 9 (144..255), 7
// (256..279), 8 (280..287); distance length 5 for symbols 0..29.
constexpr inflate_fixed make_fixed() {
  inflate_fixed f{};
  uint8_t l[k_fixed_lit_codes] = {};
  for (int s = 0; s < k_fixed_lit_codes; s++) l[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
  build_table(f.lit, k_lit_bits, 1 << k_lit_bits, l, k_fixed_lit_codes, k_table_lit, k_accept_any);
  uint8_t d[k_max_dist_codes] = {};
  for (int s = 0; s < k_max_dist_codes; s++) d[s] = 5;
  build_table(f.dist, k_dist_bits, 1 << k_dist_bits, d, k_max_dist_codes, k_table_dist,
              k_accept_any);
  return f;
}

// Built at compile time: no call ever writes static storage.
constexpr inflate_fixed s_fixed = make_fixed();

// The rules in which the two framings differ.
struct inflate_rules {
  bool check_nlen;            // a stored block's NLEN must complement LEN
  table_accept accept_pre;    // code-length code
  table_accept accept_codes;  // literal/length and distance codes
};

// PDF streams: lenient framing, strict codes.
constexpr inflate_rules k_rules_stream = {false, k_accept_complete, k_accept_one_bit};
// The PNG decoder's raw data: NLEN checked, any code that is not
// over-subscribed.
constexpr inflate_rules k_rules_raw = {true, k_accept_any, k_accept_any};

// Decoder state, one per call.
struct inflate_state {
  const uint8_t *src;  // DEFLATE data (after the zlib header, when there is one)
  uint64_t src_len;
  uint64_t src_cnt;   // bytes of src loaded into bit_buf, wholly or partly
  uint64_t overread;  // zero bytes fed to bit_buf past the end of src
  uint64_t bit_buf;   // bits not yet used, lowest first
  unsigned bit_cnt;   // valid bits in bit_buf (at most 63)
  uint8_t *dst;       // output, unused in counting mode
  uint64_t dst_cap;
  uint64_t dst_cnt;  // bytes produced
  const inflate_rules *rules;
  const inflate_watch *watch;  // told of the output as it grows, or null
  uint64_t report_at;          // the output length of the next report; UINT64_MAX: none
};

// Tells the watch of the output so far and sets the next report's length.
void report(inflate_state &s, uint64_t pos) {
  s.watch->grown(s.watch->ctx, s.dst, pos, s.dst_cap);
  s.report_at = pos + s.watch->step;
}

inline uint64_t load_le64(const uint8_t *p) {
  uint64_t v;
  memcpy(&v, p, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

inline void copy8(uint8_t *d, const uint8_t *s) {
  uint64_t v;
  memcpy(&v, s, 8);
  memcpy(d, &v, 8);
}

// At least 8 bytes must remain from in. Leaves 56..63 valid bits; the bits
// above bit_cnt belong to the byte at in and are loaded again next time.
inline void refill_fast(const uint8_t *src, uint64_t &in, uint64_t &bb, unsigned &bc) {
  bb |= load_le64(src + in) << bc;
  in += (63 - bc) >> 3;
  bc |= 56;
}

// Refill near the end of the input: feeds zero bytes past it. Fails when a
// bit of an earlier zero byte has already been used.
bool refill_tail(const uint8_t *src, uint64_t len, uint64_t &in, uint64_t &over, uint64_t &bb,
                 unsigned &bc) {
  if (over * 8 > bc) return false;
  bb &= (uint64_t(1) << bc) - 1;
  while (bc < 56) {
    uint64_t b = 0;
    if (in < len)
      b = src[in++];
    else
      over++;
    bb |= b << bc;
    bc += 8;
  }
  return true;
}

inline bool refill(const uint8_t *src, uint64_t len, uint64_t &in, uint64_t &over, uint64_t &bb,
                   unsigned &bc) {
  if (len - in >= 8) {
    refill_fast(src, in, bb, bc);
    return true;
  }
  return refill_tail(src, len, in, over, bb, bc);
}

// Makes at least n (<= 56) bits available.
inline bool ensure(inflate_state &s, unsigned n) {
  return s.bit_cnt >= n || refill(s.src, s.src_len, s.src_cnt, s.overread, s.bit_buf, s.bit_cnt);
}

inline uint32_t take(inflate_state &s, unsigned n) {
  uint32_t v = uint32_t(s.bit_buf & ((uint64_t(1) << n) - 1));
  s.bit_buf >>= n;
  s.bit_cnt -= n;
  return v;
}

inline inflate_entry lookup(const inflate_entry *t, int tbits, uint64_t bb) {
  inflate_entry e = t[bb & ((1u << tbits) - 1)];
  if (e.info & k_entry_sub) e = t[e.val + ((bb >> tbits) & ((1u << (e.info & 15)) - 1))];
  return e;
}

// Value of a k_entry_len entry: base plus the extra bits that follow the code.
inline uint32_t entry_value(inflate_entry e, uint64_t bb) {
  return e.val + uint32_t((bb >> e.len) & ((1u << (e.info & 15)) - 1));
}

inline unsigned entry_bits(inflate_entry e) { return e.len + (e.info & 15u); }

// Copies a match of len bytes from dist back; may write up to 15 bytes past
// the match, which the fast loop's output margin allows.
inline void copy_match_fast(uint8_t *d, uint32_t dist, uint32_t len) {
  uint8_t *end = d + len;
  if (dist >= 8) {
    const uint8_t *s = d - dist;
    do {
      copy8(d, s);
      copy8(d + 8, s + 8);
      d += 16;
      s += 16;
    } while (d < end);
  } else if (dist == 1) {
    uint64_t v = d[-1] * 0x0101010101010101ull;
    do {
      memcpy(d, &v, 8);
      memcpy(d + 8, &v, 8);
      d += 16;
    } while (d < end);
  } else {
    // Lay down the first 8 bytes one by one, then copy from a whole
    // number of periods back, at least 8 bytes away.
    for (int i = 0; i < 8; i++) d[i] = d[i - int(dist)];
    const uint32_t p = k_short_period[dist];
    for (d += 8; d < end; d += 8) copy8(d, d - p);
  }
}

// Decodes one block's symbols up to its end-of-block code. Returns 0, or -1.
template <bool count_only>
int codes(inflate_state &st, const inflate_entry *lt, const inflate_entry *dt) {
  const uint8_t *src = st.src;
  const uint64_t src_len = st.src_len;
  uint64_t in = st.src_cnt, over = st.overread, bb = st.bit_buf;
  unsigned bc = st.bit_cnt;
  uint8_t *dst = st.dst;
  const uint64_t cap = st.dst_cap;
  uint64_t pos = st.dst_cnt;

  const uint64_t out_limit =
      count_only ? UINT64_MAX : (cap > k_fast_out_margin ? cap - k_fast_out_margin : 0);
  // A watch's reports come between two rounds of the fast loop, whose
  // bound is the nearer of the output's margin and the next report.
  for (;;) {
    const uint64_t fast_limit = out_limit < st.report_at ? out_limit : st.report_at;
    while (src_len - in >= k_fast_in_margin && pos < fast_limit) {
      refill_fast(src, in, bb, bc);
      inflate_entry e = lookup(lt, k_lit_bits, bb);
      if (e.info & k_entry_lit) {
        bb >>= e.len;
        bc -= e.len;
        if (!count_only) dst[pos] = uint8_t(e.val);
        pos++;
        e = lookup(lt, k_lit_bits, bb);
        if (e.info & k_entry_lit) {
          bb >>= e.len;
          bc -= e.len;
          if (!count_only) dst[pos] = uint8_t(e.val);
          pos++;
          continue;
        }
        refill_fast(src, in, bb, bc);
      }
      if (!(e.info & k_entry_len)) {
        if (!(e.info & k_entry_eob)) return -1;
        bb >>= e.len;
        bc -= e.len;
        goto done;
      }
      {
        const uint32_t length = entry_value(e, bb);
        unsigned used = entry_bits(e);
        bb >>= used;
        bc -= used;
        const inflate_entry d = lookup(dt, k_dist_bits, bb);
        if (!(d.info & k_entry_len)) return -1;
        const uint32_t dist = entry_value(d, bb);
        used = entry_bits(d);
        bb >>= used;
        bc -= used;
        if (dist > pos) return -1;
        if (!count_only) copy_match_fast(dst + pos, dist, length);
        pos += length;
      }
    }
    if (pos < st.report_at || src_len - in < k_fast_in_margin || pos >= out_limit) break;
    report(st, pos);
  }

  for (;;) {
    // 56 bits cover the longest length code and distance code with
    // their extra bits (15 + 5 + 15 + 13).
    if (!refill(src, src_len, in, over, bb, bc)) return -1;
    const inflate_entry e = lookup(lt, k_lit_bits, bb);
    if (e.info & k_entry_lit) {
      if (!count_only && pos == cap) return -1;
      bb >>= e.len;
      bc -= e.len;
      if (!count_only) dst[pos] = uint8_t(e.val);
      pos++;
      continue;
    }
    if (!(e.info & k_entry_len)) {
      if (!(e.info & k_entry_eob)) return -1;
      bb >>= e.len;
      bc -= e.len;
      break;
    }
    const uint32_t length = entry_value(e, bb);
    unsigned used = entry_bits(e);
    bb >>= used;
    bc -= used;
    const inflate_entry d = lookup(dt, k_dist_bits, bb);
    if (!(d.info & k_entry_len)) return -1;
    const uint32_t dist = entry_value(d, bb);
    used = entry_bits(d);
    bb >>= used;
    bc -= used;
    if (dist > pos) return -1;
    if (!count_only) {
      if (length > cap - pos) return -1;
      uint8_t *o = dst + pos;
      const uint8_t *from = o - dist;
      for (uint32_t i = 0; i < length; i++) o[i] = from[i];
    }
    pos += length;
  }
done:
  st.src_cnt = in;
  st.overread = over;
  st.bit_buf = bb;
  st.bit_cnt = bc;
  st.dst_cnt = pos;
  return 0;
}

template <bool count_only>
int stored(inflate_state &s) {
  // Go to the byte boundary and read bytewise from there.
  const unsigned drop = s.bit_cnt & 7;
  s.bit_buf >>= drop;
  s.bit_cnt -= drop;
  uint64_t pos = s.src_cnt + s.overread - s.bit_cnt / 8;
  if (pos > s.src_len) return -1;
  s.bit_buf = 0;
  s.bit_cnt = 0;
  s.overread = 0;
  if (s.src_len - pos < 4) return -1;
  const uint64_t len = s.src[pos] | uint64_t(s.src[pos + 1]) << 8;
  const uint64_t nlen = s.src[pos + 2] | uint64_t(s.src[pos + 3]) << 8;
  if (s.rules->check_nlen && nlen != (~len & 0xFFFF)) return -1;
  pos += 4;
  if (s.src_len - pos < len) return -1;
  if (!count_only) {
    if (len > s.dst_cap - s.dst_cnt) return -1;
    if (len) memcpy(s.dst + s.dst_cnt, s.src + pos, len);
  }
  s.dst_cnt += len;
  s.src_cnt = pos + len;
  return 0;
}

template <bool count_only>
int dynamic(inflate_state &s) {
  if (!ensure(s, 14)) return -1;
  const int nlen = int(take(s, 5)) + 257;
  const int ndist = int(take(s, 5)) + 1;
  const int ncode = int(take(s, 4)) + 4;
  if (nlen > k_max_lit_codes || ndist > k_max_dist_codes) return -1;

  uint8_t lengths[k_max_lit_codes + k_max_dist_codes] = {};
  for (int i = 0; i < ncode; i++) {
    if (!ensure(s, 3)) return -1;
    lengths[deflate_cl_order[i]] = uint8_t(take(s, 3));
  }
  inflate_entry pre[k_pre_entries];
  if (build_table(pre, k_pre_bits, k_pre_entries, lengths, k_cl_codes, k_table_pre,
                  s.rules->accept_pre))
    return -1;
  for (int i = 0; i < k_cl_codes; i++) lengths[i] = 0;

  const int total = nlen + ndist;
  for (int index = 0; index < total;) {
    if (!ensure(s, 14))  // a 7-bit code and 7 extra bits
      return -1;
    const inflate_entry e = pre[s.bit_buf & (k_pre_entries - 1)];
    if (!e.info) return -1;
    take(s, e.len);
    const int sym = e.val;
    if (sym < 16) {
      lengths[index++] = uint8_t(sym);
      continue;
    }
    uint8_t rep_len = 0;
    int rep;
    if (sym == 16) {
      if (index == 0) return -1;
      rep_len = lengths[index - 1];
      rep = 3 + int(take(s, 2));
    } else if (sym == 17) {
      rep = 3 + int(take(s, 3));
    } else {
      rep = 11 + int(take(s, 7));
    }
    if (rep > total - index) return -1;
    while (rep--) lengths[index++] = rep_len;
  }
  if (lengths[k_deflate_end_of_block] == 0)  // a block must be able to end
    return -1;

  inflate_entry lt[k_lit_entries];
  inflate_entry dt[k_dist_entries];
  const table_accept accept = s.rules->accept_codes;
  if (build_table(lt, k_lit_bits, k_lit_entries, lengths, nlen, k_table_lit, accept) ||
      build_table(dt, k_dist_bits, k_dist_entries, lengths + nlen, ndist, k_table_dist, accept))
    return -1;
  return codes<count_only>(s, lt, dt);
}

template <bool count_only>
int run(inflate_state &s, uint64_t *out_len) {
  for (;;) {
    if (!ensure(s, 3)) return -1;
    const uint32_t last = take(s, 1);
    const uint32_t type = take(s, 2);
    int r = -1;
    if (type == 0)
      r = stored<count_only>(s);
    else if (type == 1)
      r = codes<count_only>(s, s_fixed.lit, s_fixed.dist);
    else if (type == 2)
      r = dynamic<count_only>(s);
    if (r) return -1;
    if (s.report_at != UINT64_MAX && !last) report(s, s.dst_cnt);
    if (last) {
      if (s.overread * 8 > s.bit_cnt)  // the block ended past the input
        return -1;
      *out_len = s.dst_cnt;
      return 0;
    }
  }
}

}  // namespace

int inflate_decompress(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                       uint64_t *out_len) {
  if (!out_len) return -1;
  *out_len = 0;
  if (!src || src_len < 2 || cap > k_inflate_max_cap) return -1;
  if ((src[0] & 0x0F) != 8 || (src[1] & 0x20)) return -1;
  inflate_state s{src + 2, src_len - 2,     0,       0,         0, 0, out, cap,
                  0,       &k_rules_stream, nullptr, UINT64_MAX};
  if (reinterpret_cast<uintptr_t>(out) == UINTPTR_MAX) return run<true>(s, out_len);
  return run<false>(s, out_len);
}

int inflate_decompress_watched(const uint8_t *src, uint64_t src_len, uint8_t *out, uint64_t cap,
                               const inflate_watch *watch, uint64_t *out_len) {
  if (!watch || !watch->grown || watch->step == 0 ||
      reinterpret_cast<uintptr_t>(out) == UINTPTR_MAX)
    return inflate_decompress(src, src_len, out, cap, out_len);
  if (!out_len) return -1;
  *out_len = 0;
  if (!src || src_len < 2 || cap > k_inflate_max_cap) return -1;
  if ((src[0] & 0x0F) != 8 || (src[1] & 0x20)) return -1;
  inflate_state s{src + 2, src_len - 2,     0,     0,          0, 0, out, cap,
                  0,       &k_rules_stream, watch, watch->step};
  return run<false>(s, out_len);
}

int64_t qk_inflate(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_cap) {
  if (!in && in_len) return -1;
  inflate_state s{in, in_len, 0, 0, 0, 0, out, out_cap, 0, &k_rules_raw, nullptr, UINT64_MAX};
  uint64_t n = 0;
  if (run<false>(s, &n) != 0) return -1;
  return int64_t(n);
}

int inflate_png_unfilter(uint8_t *buf, uint64_t len, int row_len) {
  if (row_len <= 0) return -1;
  const uint64_t r = uint64_t(row_len);
  const uint64_t rows = len / (r + 1);
  int result = 0;
  uint64_t done = 0;
  for (; done < rows; done++) {
    const uint8_t *in = buf + done * (r + 1);
    if (in[0] > k_max_filter) {
      result = -1;
      break;
    }
    codec_png_unfilter_row(in[0], in + 1, buf + done * r, done ? buf + (done - 1) * r : nullptr, r,
                           1);
  }
  if (done) {
    // Close the gap left by the filter-type bytes in one move. Dropping
    // one byte per row by moving the tail would leave the last byte
    // repeated at the end; keep the same bytes.
    const uint64_t from = done * (r + 1);
    const uint8_t last = buf[len - 1];
    memmove(buf + done * r, buf + from, len - from);
    memset(buf + len - done, last, done);
  }
  return result;
}
