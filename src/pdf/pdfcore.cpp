// pdfcore: the PDF document core.
//
// Loading reads the whole file into one buffer and never tokenises it. The
// cross-reference data is read only for the catalog and /Info numbers and the
// /Encrypt test; objects are found by scanning the bytes for "obj" preceded
// by an object number and a generation. Pass 1 records every candidate with
// its dictionary, "stream" keyword and "endobj"; pass 2 settles each stream's
// extent (/Length checked against "endstream", else a search) and removes the
// candidates whose header lies inside some stream's data (sorted ranges with
// running maxima, one binary search per header). Object streams are then
// unpacked into arena buffers, duplicates are removed (a scanned object beats
// an object-stream copy, the later copy beats the earlier), the catalog is
// chosen and the page tree is walked depth first into the page list.
//
// Format corners relied on: whitespace is NUL HT LF FF CR SP; keywords are
// whole words (so "obj" never matches inside "endobj"); a key /Name ends at a
// byte that is not a letter, digit, '+', '-' or '_'; "stream" is followed by
// CR LF or LF (other bytes are tolerated); a wrong /Length is repaired by the
// "endstream" search; object streams start with N pairs "num offset".
//
// Searches over the whole data (the "obj", "endobj", "endstream", "startxref"
// and "trailer" keywords, a few key names) are answered from position lists
// that one pass over the bytes builds after the read, with a two-byte SIMD
// prefilter that binary stream data rarely passes. Those lists and the index
// of dictionary closes also keep hostile input (a file of repeated
// header-like text) near-linear, with the same results as the plain scans.
#include "pdf/pdfcore.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "codec/inflate.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Limits

static constexpr size_t k_buf_first = size_t(1) << 20;  // first buf allocation
static constexpr int32_t k_objvec_first = 128;          // first table capacity
static constexpr int32_t k_pagevec_first = 64;          // first page list capacity
static constexpr int32_t k_arena_first = 4;             // first arena slots
// At 32 entries objvec_push builds the first index. Below that obj_find walks the array, which
// gives the same answer, since both report the first entry with the number.
static constexpr int32_t k_index_min = 32;              // smaller tables are scanned
static constexpr int64_t k_header_window = 1024;        // "%PDF-" must start before
static constexpr int k_xref_max_hops = 32;              // xref-stream chain length
static constexpr int64_t k_subsection_max_count = 10000000;
// Together with the count limit this keeps first + count at or below 18388608, so the sum cannot
// overflow and a few bytes of text cannot ask xref_grow for an unbounded table.
static constexpr int64_t k_subsection_max_first = 8388608;
static constexpr int64_t k_xref_entry_len = 20;
// Bounding the raw size at 256 MiB also keeps the later 8 * raw + 64 far inside 64 bits.
static constexpr uint64_t k_objstm_max_raw = 0x10000000;      // raw object-stream bytes
static constexpr uint64_t k_objstm_retry_limit = 0x0FFFFFFF;  // capacity grows while <=
static constexpr int64_t k_objstm_max_n = 100000;
// A longer member is skipped as a whole, not cut to this length.
static constexpr int64_t k_objstm_max_member = 1048576;
static constexpr int64_t k_kids_extra = 4096;            // kid buffer: text / 4 + this
static constexpr uint64_t k_inflate_factor = 20;         // decoded stream capacity:
static constexpr uint64_t k_inflate_extra = 4096;        //   20 x stored + 4096
static constexpr int64_t k_scan_budget_extra = 1 << 20;  // plain dict scans allowed:
static constexpr int64_t k_scan_budget_factor = 4;       //   4 x size + 1 MiB
static constexpr uint64_t k_huge_page = 2 << 20;         // file buffers from k_huge_min
static constexpr uint64_t k_huge_min = 8 << 20;          //   are aligned to huge pages

// ---------------------------------------------------------------------------
// Character classes (fixed ASCII sets)

static inline bool is_ws(uint8_t c) {
  return c == 0 || c == 9 || c == 10 || c == 12 || c == 13 || c == 32;
}
// Differs from is_ws at two bytes: vertical tab (11) counts here and NUL does not. Header parsing
// and the "endstream" test use this set, while skip_ws uses the other, so swapping them changes
// which objects and stream ends are found.
static inline bool is_ascii_ws(uint8_t c) { return c == 32 || (c >= 9 && c <= 13); }
static inline bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
static inline bool is_letter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
static inline bool is_word(uint8_t c) { return is_digit(c) || is_letter(c); }
// A byte of this set right after a key means the key is longer than the one searched: "/Length1"
// is not "/Length". Any other byte, such as a space, '/', '[' or '<', ends the key.
static inline bool is_name_cont(uint8_t c) {
  return is_word(c) || c == '+' || c == '-' || c == '_';
}

static inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

// ---------------------------------------------------------------------------
// Error text

static char g_err[1024];

// Writes into the one static buffer that pdfcore_last_error returns, so a later error replaces the
// text and a caller that wants to keep a message has to copy it. vsnprintf cuts at 1023 bytes plus
// the NUL, which covers very long paths.
__attribute__((format(printf, 1, 2))) static void set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(g_err, sizeof g_err, fmt, ap);
  va_end(ap);
}

void pdfcore_vserror(const char *fmt, va_list ap) {
  g_err[0] = 0;
  vsnprintf(g_err, sizeof g_err, fmt, ap);
}

void pdfcore_set_error(const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  pdfcore_vserror(fmt, ap);
  va_end(ap);
}

const char *pdfcore_last_error(void) { return g_err; }

// ---------------------------------------------------------------------------
// Lexical primitives

int64_t skip_ws(const uint8_t *data, int64_t pos, int64_t end) {
  // A negative position comes back unchanged, so a failed search can be passed through and still
  // be refused by kw_at. The result can equal end, or lie past it when pos already did, hence the
  // callers test p against the end before they read data[p].
  if (pos < 0) return pos;
  while (pos < end && is_ws(data[pos])) pos++;
  return pos;
}

// Tests one position, with whole-word borders on both sides. The byte before pos is read even when
// it lies before the caller's range, but the byte after the keyword is checked only if it is below
// end, so a keyword that finishes exactly at end counts.
int kw_at(const uint8_t *data, int64_t pos, int64_t end, const char *kw) {
  int64_t k = (int64_t)strlen(kw);
  // Written as a subtraction so that a pos near or past end gives a small or negative room and
  // fails, without computing pos + k first.
  if (pos < 0 || k > end - pos) return 0;
  if (memcmp(data + pos, kw, (size_t)k) != 0) return 0;
  // This is what keeps "obj" from matching at offset 3 of "endobj": the byte before it is 'd'.
  if (pos > 0 && is_word(data[pos - 1])) return 0;
  if (pos + k < end && is_word(data[pos + k])) return 0;
  return 1;
}

int64_t find_kw(const uint8_t *data, int64_t len, int64_t start, const char *kw) {
  int64_t k = (int64_t)strlen(kw);
  if (start < 0) start = 0;
  if (k == 0) return start <= len ? start : -1;
  int64_t p = start;
  while (p <= len - k) {
    // The length limits memchr to first bytes from which the whole keyword still fits. With len
    // 10, a three-byte keyword and p 0 it looks at 8 bytes, offsets 0 to 7. That also makes the
    // memcmp in kw_at stay inside the data.
    const void *hit = memchr(data + p, kw[0], (size_t)(len - k + 1 - p));
    if (!hit) return -1;
    p = (const uint8_t *)hit - data;
    if (kw_at(data, p, len, kw)) return p;
    p++;
  }
  return -1;
}

// The name rule at b: "/name" followed by the end or a non-continuation byte.
static inline bool name_at(const uint8_t *data, int64_t b, int64_t e, const char *name, int64_t n) {
  if (b < 0 || n + 1 > e - b || data[b] != '/') return false;
  if (memcmp(data + b + 1, name, (size_t)n) != 0) return false;
  // A key that stops exactly at e is accepted without a look at the next byte, because e is the
  // end of the range the caller asked about. name_list_find has to reproduce this case separately.
  return b + 1 + n == e || !is_name_cont(data[b + 1 + n]);
}

// A flat search: nesting, strings and comments are not recognised, so a key inside a nested
// dictionary is found as well. Callers that need the outer level use find_name_top. To continue
// after a hit, pass the hit + 1 as start.
int64_t find_name(const uint8_t *data, int64_t len, int64_t start, int64_t end, const char *name) {
  int64_t e = min64(len, end);
  int64_t n = (int64_t)strlen(name);
  if (start < 0) start = 0;
  int64_t b = start;
  while (b + 1 + n <= e) {
    // The last useful '/' is at e - n - 1, which leaves room for the name behind it, so the search
    // covers e - n - b bytes from b.
    const void *hit = memchr(data + b, '/', (size_t)(e - n - b));
    if (!hit) return -1;
    b = (const uint8_t *)hit - data;
    if (name_at(data, b, e, name, n)) return b;
    b++;
  }
  return -1;
}

// pos is the opening '('. Returns the offset just after the matching ')', or -1 when the string
// does not close before end. Balanced inner parentheses are counted: in "(a(b)c)" the level goes
// 1, 2, 1, 0 and the result is pos + 7.
int64_t skip_string(const uint8_t *data, int64_t pos, int64_t end) {
  int64_t level = 1, p = pos + 1;
  while (p < end) {
    uint8_t c = data[p];
    if (c == '\\') {
      // The escaped byte is stepped over unseen, so "\)" does not close the string and "\(" does
      // not open a level. p may pass end here; the loop condition then ends the search with -1.
      p += 2;
      continue;
    }
    p++;
    if (c == '(') {
      level++;
    } else if (c == ')' && --level == 0) {
      return p;
    }
  }
  return -1;
}

// Like find_name, but it follows the structure: comments, literal strings and hex strings are
// skipped, and a key counts only at depth 0 or 1. In "<</Resources<</Type/X>>/Type/Page>>" the
// first /Type is at depth 2 and is passed over, the second is at depth 1 and is returned. Depth is
// counted from start, and unclosed strings give -1.
int64_t find_name_top(const uint8_t *data, int64_t len, int64_t start, int64_t end,
                      const char *name) {
  int64_t e = min64(len, end);
  int64_t n = (int64_t)strlen(name);
  if (start < 0) start = 0;
  if (start >= e) return -1;
  int64_t depth = 0;
  int64_t p = start;
  while (p < e) {
    uint8_t c = data[p];
    if (c == '%') {
      while (p < e && data[p] != '\r' && data[p] != '\n') p++;
      if (p >= e) return -1;
    } else if (c == '(') {
      p = skip_string(data, p, e);
      if (p < 0) return -1;
    } else if (c == '<') {
      if (p + 1 >= e) return -1;
      if (data[p + 1] == '<') {
        depth++;
        // Both bytes are consumed at once, so the second '<' is not taken for the start of a hex
        // string.
        p += 2;
      } else {
        const void *gt = memchr(data + p + 1, '>', (size_t)(e - p - 1));
        if (!gt) return -1;
        p = (const uint8_t *)gt - data + 1;
      }
    } else if (c == '>') {
      if (p + 1 < e && data[p + 1] == '>') {
        // A stray ">>" leaves the depth at 0 instead of making it negative; otherwise keys nested
        // too deeply later would seem to be at the outer level.
        if (depth > 0) depth--;
        p += 2;
      } else {
        p++;
      }
    } else if (c == '/') {
      // Depth 0 is allowed next to depth 1 because the range may begin at the "<<" of the
      // dictionary or at text already inside it.
      if (depth <= 1 && name_at(data, p, e, name, n)) return p;
      p++;
    } else {
      p++;
    }
  }
  return -1;
}

// Decimal digits from p (a digit), wrapping in 64 bits.
static inline int64_t read_digits(const uint8_t *data, int64_t end, int64_t *p) {
  // Unsigned arithmetic makes an overlong run of digits wrap with a defined result. Such a value
  // may come back negative, as 9223372036854775808 does, and callers that test for < 0 then treat
  // it as no number.
  uint64_t v = 0;
  int64_t q = *p;
  while (q < end && is_digit(data[q])) v = v * 10 + (uint64_t)(data[q++] - '0');
  *p = q;
  return (int64_t)v;
}

// Reads an integer after optional whitespace and moves *pos behind it. On failure it returns -1
// and leaves *pos as it was, so a caller in a loop must step on by itself. A literal "-1" also
// returns -1 but does move *pos; parse_length tells the two apart by comparing positions. A
// leading '+' is not accepted.
int64_t parse_int_at(const uint8_t *data, int64_t len, int64_t *pos) {
  int64_t p = *pos;
  if (p < 0 || p >= len) return -1;
  p = skip_ws(data, p, len);
  if (p >= len) return -1;
  bool neg = false;
  if (data[p] == '-') {
    neg = true;
    p++;
  }
  if (p >= len || !is_digit(data[p])) return -1;
  int64_t v = read_digits(data, len, &p);
  *pos = p;
  return neg ? (int64_t)(0 - (uint64_t)v) : v;
}

// Shared by the two stepping readers; r_stays keeps the position on an 'R'.
static int64_t read_adv(const uint8_t *data, int64_t end, int64_t *pos, bool r_stays) {
  // In contrast to parse_int_at, a failure here moves the position, so that a reader calling in a
  // loop makes progress. An offending byte is stepped over, except that with r_stays an 'R' is
  // kept for the caller to see. The position can end one past end, and the next call refuses that
  // at once.
  int64_t p = *pos;
  if (p < 0 || p >= end) return -1;
  p = skip_ws(data, p, end);
  if (p >= end) {
    *pos = end;
    return -1;
  }
  bool neg = false;
  if (data[p] == '+' || data[p] == '-') {
    neg = data[p] == '-';
    p++;
  }
  if (p >= end || !is_digit(data[p])) {
    if (r_stays && (p >= end || data[p] == 'R'))
      *pos = p;
    else
      *pos = p + 1;
    return -1;
  }
  int64_t v = read_digits(data, end, &p);
  *pos = p;
  return neg ? (int64_t)(0 - (uint64_t)v) : v;
}

int64_t read_int_adv(const uint8_t *data, int64_t end, int64_t *pos) {
  return read_adv(data, end, pos, true);
}

int64_t read_num_adv(const uint8_t *data, int64_t end, int64_t *pos) {
  return read_adv(data, end, pos, false);
}

// ---------------------------------------------------------------------------
// buf

void buf_init(buf *b) {
  b->data = (char *)malloc(k_buf_first);
  b->len = 0;
  b->cap = b->data ? k_buf_first : 0;
  if (b->data) b->data[0] = 0;
}

void buf_free(buf *b) {
  free(b->data);
  b->data = nullptr;
  b->len = 0;
  b->cap = 0;
}

// Makes room for n more bytes and a terminating NUL. Failure is reported through the buffer
// itself: it is freed, its old content is lost and data becomes null, so callers test b->data
// afterwards. A buffer with null data is allocated first, which lets callers start from {nullptr,
// 0, 0}.
void buf_reserve(buf *b, size_t n) {
  if (!b->data) {
    b->data = (char *)malloc(k_buf_first);
    b->len = 0;
    b->cap = 0;
    if (!b->data) return;
    b->cap = k_buf_first;
    b->data[0] = 0;
  }
  // len + n + 1 is computed only after this test, so it cannot wrap to a small number and pass as
  // already reserved.
  if (n > SIZE_MAX - 1 - b->len) {
    buf_free(b);
    return;
  }
  size_t need = b->len + n + 1;
  if (b->cap >= need) return;
  size_t cap = b->cap;
  // Doubling from the current capacity: an empty 1 MiB buffer asked for 3 MiB needs 3145729 bytes
  // with the NUL and goes to 2 and then 4 MiB.
  while (cap < need) {
    if (cap > SIZE_MAX / 2) {
      buf_free(b);
      return;
    }
    cap *= 2;
  }
  // The result goes into a temporary because realloc leaves the old block allocated when it fails;
  // buf_free can then still release it.
  char *p = (char *)realloc(b->data, cap);
  if (!p) {
    buf_free(b);
    return;
  }
  b->data = p;
  b->cap = cap;
}

// Appends n bytes and restores the terminating NUL. After a failed reservation it returns with
// data null and nothing is copied.
void buf_bytes(buf *b, const void *bytes, size_t n) {
  buf_reserve(b, n);
  if (!b->data) return;
  // memcpy needs valid pointers even for a zero length, so the call is skipped when there is
  // nothing to append.
  if (n) memcpy(b->data + b->len, bytes, n);
  b->len += n;
  b->data[b->len] = 0;
}

void buf_str(buf *b, const char *s) { buf_bytes(b, s, strlen(s)); }

void buf_int(buf *b, int64_t v) {
  char tmp[32];
  snprintf(tmp, sizeof tmp, "%" PRId64, v);
  buf_str(b, tmp);
}

// ---------------------------------------------------------------------------
// Open-addressing map from non-negative 64-bit keys to two values. Used for
// the table index and the memos of the passes.

static constexpr int64_t k_map_empty = INT64_MIN;

// Linear probing over three parallel arrays. map_put keeps the table at most half full, so a probe
// for an absent key reaches an empty slot and stops. INT64_MIN marks an empty slot and therefore
// cannot be a key; v1 and v2 are meaningful only where the key slot is filled.
struct i64map {
  int64_t *keys;
  int64_t *v1;
  int64_t *v2;
  uint64_t cap;  // power of two, or 0
  uint64_t used;
};

// The slot is taken from the low bits of the hash, and the multiplication spreads a key mostly
// upwards. Folding the high bits back down lets them influence the slot too.
static inline uint64_t map_hash(int64_t k) {
  uint64_t x = (uint64_t)k * 0x9E3779B97F4A7C15ull;
  return x ^ (x >> 29);
}

static void map_free(i64map *m) {
  free(m->keys);
  free(m->v1);
  free(m->v2);
  memset(m, 0, sizeof *m);
}

// cap has to be a power of two, because slots are picked with cap - 1 as a mask. The struct is
// cleared first, so that map_free after a partial failure sees null for the arrays not yet
// obtained.
static int map_alloc(i64map *m, uint64_t cap) {
  memset(m, 0, sizeof *m);
  if (cap > (SIZE_MAX / sizeof(int64_t))) return -1;
  m->keys = (int64_t *)malloc(cap * sizeof(int64_t));
  m->v1 = (int64_t *)malloc(cap * sizeof(int64_t));
  m->v2 = (int64_t *)malloc(cap * sizeof(int64_t));
  if (!m->keys || !m->v1 || !m->v2) {
    map_free(m);
    return -1;
  }
  for (uint64_t i = 0; i < cap; i++) m->keys[i] = k_map_empty;
  m->cap = cap;
  return 0;
}

// Slot holding key, or -1.
static int64_t map_find(const i64map *m, int64_t key) {
  // Without this test an unused map would turn cap - 1 into an all-ones mask and read through null
  // arrays.
  if (!m->cap) return -1;
  uint64_t i = map_hash(key) & (m->cap - 1);
  while (m->keys[i] != k_map_empty) {
    if (m->keys[i] == key) return (int64_t)i;
    i = (i + 1) & (m->cap - 1);
  }
  return -1;
}

// Does not grow the table, so the caller guarantees a free slot; map_put does so by its load
// check, objvec_reindex by sizing the table beforehand.
static void map_insert_raw(i64map *m, int64_t key, int64_t a, int64_t b) {
  uint64_t i = map_hash(key) & (m->cap - 1);
  while (m->keys[i] != k_map_empty) {
    if (m->keys[i] == key) return;  // the first value stays
    i = (i + 1) & (m->cap - 1);
  }
  m->keys[i] = key;
  m->v1[i] = a;
  m->v2[i] = b;
  m->used++;
}

// Inserts key unless present (the first value stays). 0, or -1 when memory
// runs out (the map is then unchanged).
static int map_put(i64map *m, int64_t key, int64_t a, int64_t b) {
  // Keeps the load at one half or less: a table of 64 slots takes 32 keys, and the next call moves
  // everything to 128. The larger map is filled completely before the old one is freed, which is
  // why a failed allocation leaves the map intact.
  if ((m->used + 1) * 2 > m->cap) {
    i64map big;
    if (map_alloc(&big, m->cap ? m->cap * 2 : 64) != 0) return -1;
    for (uint64_t i = 0; i < m->cap; i++)
      if (m->keys[i] != k_map_empty) map_insert_raw(&big, m->keys[i], m->v1[i], m->v2[i]);
    map_free(m);
    *m = big;
  }
  map_insert_raw(m, key, a, b);
  return 0;
}

// ---------------------------------------------------------------------------
// Object table

struct objvec_index {
  i64map map;                // object number -> first index
  // The index is trusted only while the table still has this array address and this count. An edit
  // that keeps both, such as overwriting an entry in place, goes unnoticed, so code that moves
  // entries has to call objvec_reindex afterwards.
  const pdfcore_obj *items;  // the table state it describes
  int32_t count;
};

static void index_drop(objvec *v) {
  if (!v->index) return;
  map_free(&v->index->map);
  free(v->index);
  v->index = nullptr;
}

// Rebuilds the number index from nothing. A table under 32 entries, or lack of memory, leaves
// v->index null, and obj_find then scans the array; the index affects speed, not results.
void objvec_reindex(objvec *v) {
  index_drop(v);
  if (v->count < k_index_min) return;
  objvec_index *ix = (objvec_index *)calloc(1, sizeof *ix);
  if (!ix) return;
  // At least two slots per entry, so the raw inserts below need no growth check: 100 entries go
  // from 64 over 128 to 256 slots.
  uint64_t cap = 64;
  while (cap < (uint64_t)v->count * 2) cap *= 2;
  if (map_alloc(&ix->map, cap) != 0) {
    free(ix);
    return;
  }
  // Inserted in ascending order with the first value kept, so a number that occurs twice maps to
  // its lowest index, the one a linear scan would return.
  for (int32_t i = 0; i < v->count; i++) map_insert_raw(&ix->map, v->items[i].num, i, 0);
  ix->items = v->items;
  ix->count = v->count;
  v->index = ix;
}

void objvec_free(objvec *v) {
  index_drop(v);
  free(v->items);
  v->items = nullptr;
  v->count = 0;
  v->capacity = 0;
}

// The dictionary's text ends at the "stream" keyword if there is one, else at "endobj", else at
// the end of the file, and is cut to size. The tests are > 0 because unset offsets are -1.
int64_t pdfcore_dict_end(const pdfcore_obj *o, int64_t size) {
  int64_t e = o->stream_kw_off > 0 ? o->stream_kw_off : (o->endobj_off > 0 ? o->endobj_off : size);
  return e > size ? size : e;
}

// Capacity after growing a full array of `count` entries that starts at
// `first`: doubling, or 0 when the count could no longer be represented.
static int32_t next_capacity(int32_t count, int32_t first) {
  if (count == 0) return first;
  // Doubling above this count would overflow int32_t. The 0 makes the push functions refuse the
  // entry.
  if (count > INT32_MAX / 2) return 0;
  return count * 2;
}

// Appends a copy of *o. When memory or capacity runs out the entry is dropped without a report, so
// a caller who needs to know compares count before and after. The array may move, so pointers into
// it, including those from obj_find, do not survive a push, and o itself must not point into this
// table.
void objvec_push(objvec *v, const pdfcore_obj *o) {
  // Has to be evaluated before the array grows: afterwards items and count differ from the
  // recorded ones even if the index was up to date.
  bool fresh = v->index && v->index->items == v->items && v->index->count == v->count;
  if (v->count == v->capacity) {
    int32_t cap = next_capacity(v->count, k_objvec_first);
    if (cap == 0) return;
    pdfcore_obj *p = (pdfcore_obj *)realloc(v->items, (size_t)cap * sizeof *p);
    if (!p) return;
    v->items = p;
    v->capacity = cap;
  }
  v->items[v->count++] = *o;
  if (fresh) {
    // map_put keeps an existing value, so pushing a second object with the same number still
    // leaves the index on the first. The snapshot is then advanced, which saves a rebuild for each
    // push.
    if (map_put(&v->index->map, o->num, v->count - 1, 0) == 0) {
      v->index->items = v->items;
      v->index->count = v->count;
    } else {
      index_drop(v);
    }
  } else if (v->count >= k_index_min) {
    objvec_reindex(v);
  }
}

// Returns the first entry with the number or null. The pointer goes into the table and is good
// until the table is pushed to, compacted or freed.
pdfcore_obj *obj_find(const objvec *v, int64_t num) {
  const objvec_index *ix = v->index;
  // A stale index is bypassed instead of repaired here, since the table is const; the linear scan
  // below gives the correct answer.
  if (ix && ix->items == v->items && ix->count == v->count) {
    int64_t s = map_find(&ix->map, num);
    return s < 0 ? nullptr : &v->items[ix->map.v1[s]];
  }
  for (int32_t i = 0; i < v->count; i++)
    if (v->items[i].num == num) return &v->items[i];
  return nullptr;
}

// Orders pairs by their first value, the start of the range. It compares rather than subtracts
// because a 64-bit difference would not fit the int result.
int qk_rng_cmp(const void *a, const void *b) {
  int64_t x = ((const int64_t *)a)[0], y = ((const int64_t *)b)[0];
  return x < y ? -1 : (x > y ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Precomputed search structures. Each answers one plain search of the core
// (always over the whole data, len = size) with the same result; each falls
// back to the plain search when its memory cannot be had.

struct pos_list {
  int64_t *pos;  // ascending
  int64_t n;
  int64_t cap;
  // False means the list may be incomplete and must not be used; searches then go to the plain
  // functions. A zero-filled list is thus a valid "no list", which parse_trailer_dict makes use
  // of.
  bool ok;
};

// Clearing the struct also clears ok, so a freed list switches its searches to the plain ones by
// itself.
static void list_free(pos_list *l) {
  free(l->pos);
  memset(l, 0, sizeof *l);
}

// Appends without sorting. The ascending order that list_lower depends on comes from
// key_index_build, which visits candidates from left to right.
static bool list_add(pos_list *l, int64_t p) {
  if (l->n == l->cap) {
    int64_t cap = l->cap ? l->cap * 2 : 256;
    int64_t *q = (int64_t *)realloc(l->pos, (size_t)cap * sizeof *q);
    if (!q) return false;
    l->pos = q;
    l->cap = cap;
  }
  l->pos[l->n++] = p;
  return true;
}

// Index of the first element >= x (n when none).
static int64_t list_lower(const pos_list *l, int64_t x) {
  int64_t lo = 0, hi = l->n;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if (l->pos[mid] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// find_kw(data, size, start, kw).
static int64_t kw_list_find(const pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                            const char *kw) {
  if (!l->ok) return find_kw(data, size, start, kw);
  int64_t i = list_lower(l, start < 0 ? 0 : start);
  return i < l->n ? l->pos[i] : -1;
}

// find_name(data, size, start, end, name). A key that ends exactly at the
// range end matches whatever follows it in the file, so that one position
// is tested directly.
static int64_t name_list_find(const pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                              int64_t end, const char *name) {
  if (!l->ok) return find_name(data, size, start, end, name);
  int64_t e = min64(size, end);
  int64_t n = (int64_t)strlen(name);
  if (start < 0) start = 0;
  int64_t best = -1;
  int64_t i = list_lower(l, start);
  // The list is ascending, so if its first element from start on does not fit before e, no later
  // one does either.
  if (i < l->n && l->pos[i] + 1 + n <= e) best = l->pos[i];
  // b2 is where a key would start whose last byte is e - 1. The lists were built with the name
  // rule applied up to size, so "/Root" cut off by e but followed by 's' in the file is absent
  // from them, while the plain search over [start, e) accepts it. With e = 20 and "Root" that
  // position is 15.
  int64_t b2 = e - 1 - n;
  if (b2 >= start && (best < 0 || b2 < best) && name_at(data, b2, e, name, n)) best = b2;
  return best;
}

// Raw occurrences of "endstream", each with the start of the ASCII
// whitespace run in front of it: "the first non-whitespace byte from e is an
// endstream" in one binary search.
struct endstream_runs {
  // Element i of both lists belongs to the same occurrence, so they must be appended to, and
  // dropped, together.
  pos_list at;
  pos_list ws_start;
  bool ok;
};

// The key scan: every whole-data search of the loading passes, answered from
// lists that one pass over the bytes builds together. A two-byte prefilter
// finds the candidates 16 positions at a time:
//   "ob"  "obj" here, "endobj" three bytes before;
//   "st"  "startxref" here, "endstream" three bytes before;
//   "tr"  "trailer" here;
//   "/X"  (X an upper-case letter) one of the key names below.
// On binary stream data about one position in 2200 passes the filter, where
// a search for a first byte stops at every 256th.
enum key_word {
  k_word_obj,
  k_word_endobj,
  k_word_endstream,
  k_word_startxref,
  k_word_trailer,
  k_word_count
};
// The enumerators index k_key_names, and those of key_word index k_key_words, so the order here
// and in the strings has to stay the same.
enum key_name {
  k_name_length,
  k_name_objstm,
  k_name_rotate,
  k_name_root,
  k_name_cropbox,
  k_name_catalog,
  k_name_mediabox,
  k_name_info,
  k_name_encrypt,
  k_name_count
};
// A new entry also has to be reachable through the prefilter: a keyword needs its pair of bytes in
// key_pair, key_filter16 and key_candidate, and a key name must begin with an upper-case letter.
// Otherwise its list stays empty while still counting as ok, and searches would report nothing.
static constexpr const char *k_key_words[k_word_count] = {  // index: key_word
    "obj", "endobj", "endstream", "startxref", "trailer"};
static constexpr const char *k_key_names[k_name_count] = {  // index: key_name
    "Length", "ObjStm", "Rotate", "Root", "CropBox", "Catalog", "MediaBox", "Info", "Encrypt"};

// Lists of one document's bytes. A list that could not grow is not ok and
// its searches are the plain ones.
struct key_index {
  pos_list word[k_word_count];  // whole-word occurrences (kw_at)
  pos_list name[k_name_count];  // positions of the '/' where the name rule holds up to size
  endstream_runs runs;
};

static void key_index_free(key_index *ix) {
  for (pos_list &l : ix->word) list_free(&l);
  for (pos_list &l : ix->name) list_free(&l);
  list_free(&ix->runs.at);
  list_free(&ix->runs.ws_start);
  ix->runs.ok = false;
}

static inline void key_add(pos_list *l, int64_t p) {
  // Once one position is lost the list would give wrong answers, so the whole list is released and
  // its searches go back to scanning.
  if (l->ok && !list_add(l, p)) list_free(l);  // no longer ok
}

static inline void key_name_at(key_index *ix, const uint8_t *d, int64_t size, int64_t p,
                               key_name k) {
  const char *nm = k_key_names[k];
  if (name_at(d, p, size, nm, (int64_t)strlen(nm))) key_add(&ix->name[k], p);
}

// Candidate p of the prefilter (p + 1 < size): the keys that start there.
static void key_candidate(key_index *ix, const uint8_t *d, int64_t size, int64_t p) {
  // Sorts a candidate by its first byte and applies the exact test. Two of the keywords hold their
  // pair in the middle: the "ob" of "endobj" and the "st" of "endstream" are at offset 3, so those
  // are tested from p - 3.
  uint8_t c = d[p];
  if (c == 'o') {
    if (kw_at(d, p, size, "obj")) key_add(&ix->word[k_word_obj], p);
    if (p >= 3 && kw_at(d, p - 3, size, "endobj")) key_add(&ix->word[k_word_endobj], p - 3);
  } else if (c == 's') {
    if (kw_at(d, p, size, "startxref")) key_add(&ix->word[k_word_startxref], p);
    int64_t e = p - 3;
    // A raw comparison, with no word borders, as endstream_follows compares plain bytes as well.
    // The kw_at test after it decides separately whether the occurrence also joins the whole-word
    // list.
    if (e >= 0 && size - e >= 9 && memcmp(d + e, "endstream", 9) == 0) {
      if (kw_at(d, e, size, "endstream")) key_add(&ix->word[k_word_endstream], e);
      if (ix->runs.ok) {
        int64_t w = e;
        while (w > 0 && is_ascii_ws(d[w - 1])) w--;
        // If either append fails the two lists no longer match index for index, so both are
        // dropped and endstream_follows compares bytes directly.
        if (!list_add(&ix->runs.at, e) || !list_add(&ix->runs.ws_start, w)) {
          list_free(&ix->runs.at);
          list_free(&ix->runs.ws_start);
          ix->runs.ok = false;
        }
      }
    }
  } else if (c == 't') {
    if (kw_at(d, p, size, "trailer")) key_add(&ix->word[k_word_trailer], p);
  } else {
    // The loop does not stop at a hit on the first letter, because several names share one: Rotate
    // and Root, CropBox and Catalog.
    for (int k = 0; k < k_name_count; k++)
      if (k_key_names[k][0] == d[p + 1]) key_name_at(ix, d, size, p, (key_name)k);
  }
}

// Scalar form of key_filter16 for the last bytes. Both must accept the same pairs, or a key would
// be found or missed depending on how far it is from the end of the data.
static inline bool key_pair(uint8_t c, uint8_t c1) {
  return (c == 'o' && c1 == 'b') || (c == 's' && c1 == 't') || (c == 't' && c1 == 'r') ||
         (c == '/' && c1 >= 'A' && c1 <= 'Z');
}

#if defined(__SSE2__)
// Lane i set when the pair at q + i passes the prefilter; reads q[0..16].
// Lanes i of x and y hold q[i] and q[i + 1]; an upper-case letter is
// y + (0x80 - 'A') below -102 as a signed byte.
static inline __m128i key_filter16(const uint8_t *q) {
  const __m128i x = _mm_loadu_si128((const __m128i *)q);
  const __m128i y = _mm_loadu_si128((const __m128i *)(q + 1));
  const __m128i t = _mm_set1_epi8('t');
  __m128i ob =
      _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('o')), _mm_cmpeq_epi8(y, _mm_set1_epi8('b')));
  __m128i st = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('s')), _mm_cmpeq_epi8(y, t));
  __m128i tr = _mm_and_si128(_mm_cmpeq_epi8(x, t), _mm_cmpeq_epi8(y, _mm_set1_epi8('r')));
  // Shifts the letters to the bottom of the signed range so that one comparison tests both limits:
  // 'A' becomes -128, 'Z' becomes -103 and passes, '[' becomes -102 and fails.
  __m128i up = _mm_cmplt_epi8(_mm_add_epi8(y, _mm_set1_epi8((char)(0x80 - 'A'))),
                              _mm_set1_epi8((char)(-128 + 26)));
  __m128i nm = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), up);
  return _mm_or_si128(_mm_or_si128(ob, st), _mm_or_si128(tr, nm));
}
#endif

// Builds all the lists in one pass and visits candidates in ascending order, which makes each list
// sorted. size may be 0 or 1, in which case no pair exists and the lists stay empty but ok. The
// caller releases the result with key_index_free.
static void key_index_build(key_index *ix, const uint8_t *d, int64_t size) {
  memset(ix, 0, sizeof *ix);
  for (pos_list &l : ix->word) l.ok = true;
  for (pos_list &l : ix->name) l.ok = true;
  ix->runs.ok = ix->runs.at.ok = ix->runs.ws_start.ok = true;
  int64_t p = 0;
#if defined(__SSE2__)
  // 64 positions at a time while the last one's pair lies inside the data;
  // a block without candidates costs four filters and one test.
  for (; size - p >= 65; p += 64) {
    // The fourth filter starts at p + 48 and reads 17 bytes, up to p + 64, hence the 65 bytes the
    // loop asks for.
    __m128i m0 = key_filter16(d + p), m1 = key_filter16(d + p + 16);
    __m128i m2 = key_filter16(d + p + 32), m3 = key_filter16(d + p + 48);
    if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) continue;
    // One bit per position, with bit 0 for p and bit 63 for p + 63. Each mask goes through
    // unsigned before widening, so no sign bits can spread into the upper half.
    uint64_t bits = (uint64_t)(unsigned)_mm_movemask_epi8(m0) |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m1) << 16 |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m2) << 32 |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m3) << 48;
    // Takes the lowest set bit first and then clears it, so the candidates of a block arrive in
    // ascending order as the lists need.
    for (; bits; bits &= bits - 1) key_candidate(ix, d, size, p + __builtin_ctzll(bits));
  }
  for (; size - p >= 17; p += 16) {
    for (unsigned bits = (unsigned)_mm_movemask_epi8(key_filter16(d + p)); bits; bits &= bits - 1)
      key_candidate(ix, d, size, p + __builtin_ctz(bits));
  }
#endif
  // Handles what the vector loops left over, or everything without SSE2. The final byte alone is
  // not a candidate, as a pair needs two bytes.
  for (; size - p >= 2; p++)
    if (key_pair(d[p], d[p + 1])) key_candidate(ix, d, size, p);
}

// The list of a test key: a keyword, "/" and a key name, "endstream raw" or
// "endstream ws"; null when the key is not scanned.
static const pos_list *key_list_of(const key_index *ix, const char *key) {
  if (strcmp(key, "endstream raw") == 0) return &ix->runs.at;
  if (strcmp(key, "endstream ws") == 0) return &ix->runs.ws_start;
  for (int i = 0; i < k_word_count; i++)
    if (strcmp(key, k_key_words[i]) == 0) return &ix->word[i];
  for (int i = 0; i < k_name_count; i++)
    if (key[0] == '/' && strcmp(key + 1, k_key_names[i]) == 0) return &ix->name[i];
  return nullptr;
}

// Returns how many positions the scan found, which can be more than cap; just the first cap are
// stored. The result is -1 for a key that is not scanned or a list that ran out of memory.
int64_t key_scan_positions(const uint8_t *data, int64_t size, const char *key, int64_t *out,
                           int64_t cap) {
  key_index ix;
  key_index_build(&ix, data, size);
  const pos_list *l = key_list_of(&ix, key);
  int64_t n = -1;
  if (l && l->ok) {
    n = l->n;
    for (int64_t i = 0; i < n && i < cap; i++) out[i] = l->pos[i];
  }
  key_index_free(&ix);
  return n;
}

// Dictionary close index: find_dict_close(data, size, s, size) for any s in
// O(log n). Only the bytes < > ( ) and backslash change the scan, so the scan
// is summarised at those positions, right to left:
//   F[i]  the first ">>" that takes the depth, counted from pos[i] at 0, to -1
//   O[i]  the first "<<" met at depth 0 (from pos[i])
//   SF[i] inside a literal string, the ')' that takes the level to -1
// A scan from s at depth 0 ends at F just after O(s)'s "<<".
struct close_index {
  uint32_t *pos;
  // These hold indexes into pos, not byte offsets, with -1 for "none before the end". A byte
  // offset is had by one more look-up in pos.
  int32_t *f, *o, *sf;
  int64_t n;
};

static void close_index_free(close_index *ci) {
  free(ci->pos);
  free(ci->f);
  free(ci->o);
  free(ci->sf);
  memset(ci, 0, sizeof *ci);
}

static inline bool is_scan_byte(uint8_t c) {
  return c == '<' || c == '>' || c == '(' || c == ')' || c == '\\';
}

// First index >= j whose position is >= q.
static inline int64_t ci_from(const close_index *ci, int64_t j, int64_t q) {
  while (j < ci->n && (int64_t)ci->pos[j] < q) j++;
  return j;
}

// Fills the tables from right to left, as each entry is derived from entries with higher indexes.
// Returns -1 with nothing allocated when size is 0, does not fit 32 bits, or memory runs out;
// s1_stream then goes on with plain scans.
static int close_index_build(close_index *ci, const uint8_t *data, int64_t size) {
  memset(ci, 0, sizeof *ci);
  if (size <= 0 || (uint64_t)size > UINT32_MAX) return -1;
  int64_t n = 0;
  for (int64_t p = 0; p < size; p++) n += is_scan_byte(data[p]);
  // The table entries are int32_t indexes, so the number of scan bytes has to stay below that
  // limit.
  if (n >= INT32_MAX) return -1;
  size_t m = (size_t)(n ? n : 1);
  ci->pos = (uint32_t *)malloc(m * sizeof(uint32_t));
  ci->f = (int32_t *)malloc(m * sizeof(int32_t));
  ci->o = (int32_t *)malloc(m * sizeof(int32_t));
  ci->sf = (int32_t *)malloc(m * sizeof(int32_t));
  if (!ci->pos || !ci->f || !ci->o || !ci->sf) {
    close_index_free(ci);
    return -1;
  }
  for (int64_t p = 0, j = 0; p < size; p++)
    if (is_scan_byte(data[p])) ci->pos[j++] = (uint32_t)p;
  ci->n = n;
  int32_t *F = ci->f, *O = ci->o, *SF = ci->sf;
  // Reading past the last scan byte means the scan reached the end of the data, which is the same
  // as not found.
  auto at = [n](const int32_t *t, int64_t j) -> int32_t { return j < n ? t[j] : -1; };
  for (int64_t i = n - 1; i >= 0; i--) {
    int64_t p = ci->pos[i];
    uint8_t c = data[p];
    bool last = p + 1 >= size;
    // String mode.
    if (c == '\\') {
      // The byte after a backslash is skipped, as in skip_string. If it is a scan byte it has its
      // own index, so the continuation is looked up by position p + 2 and not taken as i + 1.
      SF[i] = at(SF, ci_from(ci, i + 1, p + 2));
    } else if (c == '(') {
      int32_t s = at(SF, i + 1);
      // An inner '(' needs its own ')' first, found as s, and the level then has to fall once
      // more, so the search goes on just after s.
      SF[i] = s < 0 ? -1 : at(SF, ci_from(ci, s + 1, (int64_t)ci->pos[s] + 1));
    } else if (c == ')') {
      SF[i] = (int32_t)i;
    } else {
      SF[i] = at(SF, i + 1);
    }
    // Normal mode.
    if (c == '<') {
      if (last) {
        F[i] = O[i] = -1;
      } else if (data[p + 1] == '<') {
        // For "<<" two closes are needed: f closes this dictionary, and the next unmatched ">>"
        // after f is the answer. In "<<a>>b>>" the entry for offset 0 finds f at offset 3,
        // continues at 5 and ends at the ">>" at offset 6.
        O[i] = (int32_t)i;
        int32_t f = at(F, ci_from(ci, i + 1, p + 2));
        F[i] = f < 0 ? -1 : at(F, ci_from(ci, f + 1, (int64_t)ci->pos[f] + 2));
      } else {
        F[i] = at(F, i + 1);
        O[i] = at(O, i + 1);
      }
    } else if (c == '>') {
      if (last) {
        // A lone '<' or '>' as the final byte makes find_dict_close return -1, and the tables have
        // to say the same.
        F[i] = O[i] = -1;
      } else if (data[p + 1] == '>') {
        F[i] = (int32_t)i;
        // A ">>" met first puts the plain scan at depth -1. One "<<" brings it back to 0 without
        // opening a dictionary that could close at 0, so the wanted opening is the one found after
        // q.
        int32_t q = at(O, ci_from(ci, i + 1, p + 2));
        O[i] = q < 0 ? -1 : at(O, ci_from(ci, q + 1, (int64_t)ci->pos[q] + 2));
      } else {
        F[i] = at(F, i + 1);
        O[i] = at(O, i + 1);
      }
    } else if (c == '(') {
      int32_t s = at(SF, i + 1);
      // A string that does not close makes find_dict_close give up, so nothing after it may be
      // reported either.
      if (last || s < 0) {
        F[i] = O[i] = -1;
      } else {
        int64_t j = ci_from(ci, s + 1, (int64_t)ci->pos[s] + 1);
        F[i] = at(F, j);
        O[i] = at(O, j);
      }
    } else {
      F[i] = at(F, i + 1);
      O[i] = at(O, i + 1);
    }
  }
  return 0;
}

// Gives the offset of the ">>" that find_dict_close would return. A binary search finds the first
// scan byte at or after start, o leads to the opening "<<" and f, taken just behind that, to the
// close that brings the depth back to 0.
static int64_t close_index_query(const close_index *ci, int64_t start) {
  int64_t lo = 0, hi = ci->n;
  while (lo < hi) {
    int64_t mid = lo + (hi - lo) / 2;
    if ((int64_t)ci->pos[mid] < start)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo >= ci->n) return -1;
  int32_t q = ci->o[lo];
  if (q < 0) return -1;
  int64_t j = ci_from(ci, q + 1, (int64_t)ci->pos[q] + 2);
  if (j >= ci->n) return -1;
  int32_t r = ci->f[j];
  return r < 0 ? -1 : (int64_t)ci->pos[r];
}

// Stores the answer for each start offset in out, which therefore needs size elements. Returns -1,
// with out untouched, when the index cannot be built.
int dict_close_indexed(const uint8_t *data, int64_t size, int64_t *out) {
  close_index ci;
  if (close_index_build(&ci, data, size) != 0) return -1;
  for (int64_t s = 0; s < size; s++) out[s] = close_index_query(&ci, s);
  close_index_free(&ci);
  return 0;
}

// ---------------------------------------------------------------------------
// Object scanning, pass 1

int64_t parse_obj_head(const uint8_t *data, int64_t obj_kw_off, int64_t *num, int64_t *gen) {
  // Works backwards from the keyword. For "12 0 obj" with the keyword at 5 it skips the space at
  // 4, takes "0" at 3 as the generation, skips the space at 2 and reads 12 from offsets 0 to 1;
  // the result is 0, where the number starts. The tests for p == 0 keep it from reading before the
  // data.
  int64_t p = obj_kw_off - 1;
  if (p <= 0) return -1;
  while (is_ascii_ws(data[p])) {
    p--;
    if (p == 0) return -1;
  }
  if (!is_digit(data[p])) return -1;
  int64_t gen_end = p + 1;
  while (p > 0 && is_digit(data[p - 1])) p--;
  int64_t gen_start = p;
  if (gen_start == 0) return -1;
  p = gen_start - 1;
  if (!is_ascii_ws(data[p]) || p == 0) return -1;
  while (p > 0 && is_ascii_ws(data[p])) p--;
  int64_t num_start, num_end = p + 1;
  if (p == 0) {
    if (!is_digit(data[0])) return -1;
    num_start = 0;
  } else {
    if (!is_digit(data[p])) return -1;
    while (p > 0 && is_digit(data[p - 1])) p--;
    num_start = p;
    // A number glued to a letter is part of some other word, so the header is refused. Punctuation
    // in front is accepted.
    if (num_start > 0 && is_letter(data[num_start - 1])) return -1;
  }
  int64_t q = num_start;
  int64_t n = read_digits(data, num_end, &q);
  q = gen_start;
  int64_t g = read_digits(data, gen_end, &q);
  // Refuses object 0 and also numbers that wrapped to a negative value. The outputs are written
  // only after this, so a caller must not use them when the result is -1.
  if (n <= 0) return -1;
  if (num) *num = n;
  if (gen) *gen = g;
  return num_start;
}

// Returns the offset of the first '>' of the ">>" that brings the depth back to 0, so the text
// after the dictionary begins at the result + 2. Strings are skipped, and a ">>" within one does
// not close anything. close_index_query has to agree with this function byte for byte, so a change
// here needs the same change in close_index_build.
int64_t find_dict_close(const uint8_t *data, int64_t len, int64_t start, int64_t end) {
  (void)len;
  int64_t depth = 0;
  int64_t p = start < 0 ? 0 : start;
  while (p < end) {
    uint8_t c = data[p];
    if (c == '<') {
      if (p + 1 >= end) return -1;
      if (data[p + 1] == '<') {
        depth++;
        p += 2;
      } else {
        p++;
      }
    } else if (c == '>') {
      if (p + 1 >= end) return -1;
      if (data[p + 1] == '>') {
        depth--;
        if (depth == 0) return p;
        p += 2;
      } else {
        p++;
      }
    } else if (c == '(') {
      p = skip_string(data, p, end);
      if (p < 0) return -1;
    } else {
      p++;
    }
  }
  return -1;
}

// Finds the "stream" keyword that follows the dictionary at dict_off with nothing but whitespace
// between. A dictionary that does not close, or is followed by something else, gives -1, which
// means an object without stream data.
int64_t dict_stream_kw(const uint8_t *data, int64_t len, int64_t dict_off) {
  int64_t c = find_dict_close(data, len, dict_off, len);
  if (c < 0) return -1;
  int64_t p = skip_ws(data, c + 2, len);
  return kw_at(data, p, len, "stream") ? p : -1;
}

// First byte of stream data after the "stream" keyword at k.
static int64_t stream_data_start(const uint8_t *data, int64_t size, int64_t k) {
  int64_t q = k + 6;
  // The keyword ends the data, so the stream is empty and starts at size; looking for a line end
  // would read past the buffer.
  if (q >= size) return k + 6;
  while (q < size && (data[q] == ' ' || data[q] == '\t')) q++;
  // Data starts after CR LF, after a lone CR or after a lone LF: with the keyword at k,
  // "stream\r\n" gives k + 8 and "stream\n" gives k + 7. Blanks and tabs before the line end are
  // skipped as well.
  if (q < size && data[q] == '\r') return (q + 1 < size && data[q + 1] == '\n') ? q + 2 : q + 1;
  if (q < size && data[q] == '\n') return q + 1;
  return k + 7;
}

// Pass 1 state: plain dictionary scans until their total work passes a
// budget, then the close index and a memo of the keyword after each close.
struct scan1_ctx {
  const uint8_t *data;
  int64_t size;
  // Bytes walked so far by plain scans. Ordinary files stay under the budget and avoid building
  // the index; a file whose headers each lead to a long scan crosses it and switches. For 10 MiB
  // of data the budget is 41 MiB.
  int64_t work;
  int64_t budget;
  int indexed;  // 0 plain, 1 index built, -1 index unavailable
  close_index ci;
  // Many headers can share one closing ">>", and the whitespace after it can be long, so what
  // follows each close is worked out once.
  i64map memo;  // close offset -> ("stream" offset or -1, data_off)
  const pos_list *endobj;
};

// Finds the "stream" keyword and the first data byte for a dictionary, or -1 for both. The two
// branches give equal results; they differ only in cost.
static void s1_stream(scan1_ctx *x, int64_t dict_off, int64_t *kw, int64_t *doff) {
  const uint8_t *data = x->data;
  int64_t size = x->size;
  *kw = -1;
  *doff = -1;
  if (x->indexed == 1) {
    int64_t c = close_index_query(&x->ci, dict_off);
    if (c < 0) return;
    int64_t s = map_find(&x->memo, c);
    if (s >= 0) {
      *kw = x->memo.v1[s];
      *doff = x->memo.v2[s];
      return;
    }
    int64_t p = skip_ws(data, c + 2, size);
    if (kw_at(data, p, size, "stream")) {
      *kw = p;
      *doff = stream_data_start(data, size, p);
    }
    // The result is ignored because the memo is a cache: if the insert fails, the next look-up
    // computes the values again.
    map_put(&x->memo, c, *kw, *doff);
    return;
  }
  int64_t c = find_dict_close(data, size, dict_off, size);
  x->work += (c < 0 ? size : c) - dict_off;
  if (c >= 0) {
    int64_t p = skip_ws(data, c + 2, size);
    x->work += p - c;
    if (kw_at(data, p, size, "stream")) {
      *kw = p;
      *doff = stream_data_start(data, size, p);
      x->work += *doff - p;
    }
  }
  // Checked after the scan, so the call that exceeds the budget still finishes normally. A failed
  // build sets -1, which keeps the plain scans and prevents further attempts.
  if (x->indexed == 0 && x->work > x->budget)
    x->indexed = close_index_build(&x->ci, data, size) == 0 ? 1 : -1;
}

// An entry with nothing known: offsets and lengths are -1, flags and the rest are 0. Later tests
// such as stream_kw_off > 0 or data_off >= 0 rely on that marker.
static pdfcore_obj blank_obj(void) {
  pdfcore_obj o;
  memset(&o, 0, sizeof o);
  o.hdr_off = o.dict_off = o.stream_kw_off = o.data_off = o.data_end = -1;
  o.endobj_off = o.end_off = o.data_len = -1;
  o.objstm_text = nullptr;
  return o;
}

// One "obj" candidate at i: its entry, when the header and the body hold.
static void scan1_candidate(scan1_ctx *x, int64_t i, objvec *v) {
  // The entry is pushed in one of two states. With a stream, the data start is known and the end
  // and "endobj" are left at -1 for scan2. Without one, the first "endobj" after the body start is
  // recorded, and if none follows the candidate is discarded.
  const uint8_t *data = x->data;
  int64_t size = x->size;
  int64_t num, gen;
  int64_t hdr = parse_obj_head(data, i, &num, &gen);
  if (hdr < 0) return;
  pdfcore_obj o = blank_obj();
  o.num = num;
  o.gen = gen;
  o.hdr_off = hdr;
  int64_t p = skip_ws(data, i + 3, size);
  int64_t from = i + 3;
  if (p < size && data[p] == '<') {
    o.dict_off = p;
    int64_t kw, doff;
    s1_stream(x, p, &kw, &doff);
    if (kw >= 0) {
      o.stream_kw_off = kw;
      o.has_stream = 1;
      o.data_off = doff;
      objvec_push(v, &o);
      return;
    }
    // The search for "endobj" starts at the dictionary, not behind it, because the dictionary may
    // not close at all.
    from = p;
  }
  int64_t e = kw_list_find(x->endobj, data, size, from, "endobj");
  if (e < 0) return;
  o.endobj_off = e;
  o.end_off = e + 6;
  objvec_push(v, &o);
}

static void scan1(const uint8_t *data, int64_t size, objvec *v, const key_index *ix) {
  if (size <= 3) return;
  scan1_ctx x;
  memset(&x, 0, sizeof x);
  x.data = data;
  x.size = size;
  // The test divides instead of multiplying, so a huge size yields an unlimited budget and not an
  // overflowed one.
  x.budget = size > (INT64_MAX - k_scan_budget_extra) / k_scan_budget_factor
                 ? INT64_MAX
                 : size * k_scan_budget_factor + k_scan_budget_extra;
  x.endobj = &ix->word[k_word_endobj];
  const pos_list *objs = &ix->word[k_word_obj];
  if (objs->ok) {
    // Candidates stop 3 bytes before the end, as the plain search does.
    for (int64_t j = 0; j < objs->n && objs->pos[j] < size - 3; j++)
      scan1_candidate(&x, objs->pos[j], v);
  } else {
    for (int64_t i = 0; i < size - 3; i++) {
      const void *hit = memchr(data + i, 'o', (size_t)(size - 3 - i));
      if (!hit) break;
      i = (const uint8_t *)hit - data;
      if (kw_at(data, i, size, "obj")) scan1_candidate(&x, i, v);
    }
  }
  // The context was zeroed at the start, so these calls also work when the index and the memo were
  // not used.
  close_index_free(&x.ci);
  map_free(&x.memo);
}

// Runs the first pass by itself with a key scan of its own. The loading path calls scan1 with a
// shared scan instead, as building one costs a full pass over the bytes; the other wrappers of
// this kind work the same way.
void scan_pass1(const uint8_t *data, int64_t size, objvec *v) {
  key_index ix;
  key_index_build(&ix, data, size);
  scan1(data, size, v, &ix);
  key_index_free(&ix);
}

// ---------------------------------------------------------------------------
// Object scanning, pass 2

void parse_length(const uint8_t *data, int64_t len, int64_t start, int64_t end, int64_t *direct,
                  int64_t *ref_num) {
  *direct = -1;
  *ref_num = -1;
  // Goes through the occurrences of /Length until one yields a value. At most one of the outputs
  // is set: "/Length 12 /Filter" gives direct 12, "/Length 12 0 R" gives ref_num 12, and with
  // neither found both stay -1.
  for (int64_t b = find_name(data, len, start, end, "Length"); b >= 0;
       b = find_name(data, len, b + 1, end, "Length")) {
    int64_t p = b + 8;
    if (p >= end) return;
    p = skip_ws(data, p, end);
    if (p >= end) return;
    uint8_t c = data[p];
    if (c == '[') {
      int64_t q = p + 1, last = -1;
      while (q < end && data[q] != ']') {
        int64_t before = q;
        int64_t val = parse_int_at(data, end, &q);
        // An unmoved position means no number was there, so one byte is skipped to keep the loop
        // going. Of the numbers in the array the last non-negative one is used.
        if (q == before)
          q++;
        else if (val >= 0)
          last = val;
      }
      if (last >= 0) {
        *direct = last;
        return;
      }
    } else if (is_digit(c) || c == '-') {
      int64_t q = p;
      int64_t val = parse_int_at(data, len, &q);
      if (val < 0) continue;
      q = skip_ws(data, q, end);
      // A second number may be the generation of a reference. It is one only if a separate 'R'
      // follows; "12 5 /X" is therefore still the direct value 12.
      if (q < end && is_digit(data[q])) {
        parse_int_at(data, end, &q);
        q = skip_ws(data, q, end);
        if (q < end && data[q] == 'R' && !(q + 1 < end && is_word(data[q + 1]))) {
          *ref_num = val;
          return;
        }
      }
      *direct = val;
      return;
    }
  }
}

// The integer held by the object whose header starts at hdr ("6 0 obj 5").
static int64_t read_obj_int(const uint8_t *data, int64_t size, int64_t hdr) {
  // Steps over "6 0 obj" and returns the 5 behind it. -1 means that no integer stands there, which
  // callers treat as an unknown length.
  int64_t p = hdr;
  if (parse_int_at(data, size, &p) < 0) return -1;
  p = skip_ws(data, p, size);
  if (p < size && is_digit(data[p])) parse_int_at(data, size, &p);
  p = skip_ws(data, p, size);
  if (kw_at(data, p, size, "obj")) p = skip_ws(data, p + 3, size);
  return parse_int_at(data, size, &p);
}

// 1 when the bytes from e, after ASCII whitespace, start "endstream" with its
// last byte inside the data.
static bool endstream_follows(const endstream_runs *r, const uint8_t *data, int64_t size,
                              int64_t e) {
  if (!r->ok) {
    int64_t q = e;
    while (q < size && is_ascii_ws(data[q])) q++;
    return q + 8 < size && memcmp(data + q, "endstream", 9) == 0;
  }
  // Takes the first "endstream" at or after e and asks whether its whitespace run reaches back to
  // e. With the keyword at 102 after CR LF at 100, e = 100 passes; for e = 90 the run starts too
  // late and the length is rejected.
  int64_t i = list_lower(&r->at, e);
  if (i >= r->at.n) return false;
  return r->ws_start.pos[i] <= e && r->at.pos[i] + 8 < size;
}

// First settles where each stream ends, then removes entries that are not objects. The order
// matters: the removal needs the extents of all streams, since a false header may lie in the data
// of a stream listed after it.
static void scan2(const uint8_t *data, int64_t size, objvec *v, const key_index *ix) {
  const pos_list *endstream = &ix->word[k_word_endstream], *endobj = &ix->word[k_word_endobj];
  const pos_list *lengths = &ix->name[k_name_length];
  const endstream_runs *runs = &ix->runs;
  i64map ref_memo;  // referenced object number -> its integer value
  memset(&ref_memo, 0, sizeof ref_memo);

  // Extents.
  for (int32_t i = 0; i < v->count; i++) {
    pdfcore_obj *o = &v->items[i];
    if (!o->has_stream) continue;
    int64_t L = -1, ref = -1;
    int64_t first = name_list_find(lengths, data, size, o->dict_off, o->stream_kw_off, "Length");
    if (first >= 0) parse_length(data, size, first, o->stream_kw_off, &L, &ref);
    // An indirect length is looked up in the table as it stands, so it works for scanned objects;
    // members of object streams are not unpacked yet at this point.
    if (L < 0 && ref >= 0) {
      int64_t s = map_find(&ref_memo, ref);
      if (s >= 0) {
        L = ref_memo.v1[s];
      } else {
        const pdfcore_obj *r = obj_find(v, ref);
        if (r && !r->has_stream) L = read_obj_int(data, size, r->hdr_off);
        // Failures are remembered as well, with L = -1, so many streams that name the same
        // unusable object cost one attempt.
        map_put(&ref_memo, ref, L, 0);
      }
      o = &v->items[i];
    }
    int64_t end = -1;
    // The length is believed only if it stays inside the file and "endstream" follows it.
    // Comparing against size - data_off avoids adding an arbitrary L to the offset.
    if (L >= 0 && L < size - o->data_off) {
      int64_t e = o->data_off + L;
      if (endstream_follows(runs, data, size, e)) end = e;
    }
    if (end < 0) {
      // No usable length, or a wrong one: the "endstream" search.
      int64_t s = kw_list_find(endstream, data, size, o->data_off + 1, "endstream");
      if (s < 0) {
        // With no "endstream" the data runs to the end of the file. No "endobj" can follow, so the
        // entry is dropped in the removal step.
        end = size;
      } else {
        end = s;
        // The line end in front of the keyword is not part of the data. One is removed, be it CR
        // LF, LF or CR; further ones stay, as they may be content.
        if (data[end - 1] == '\n') {
          end--;
          if (end - 1 >= o->data_off && data[end - 1] == '\r') end--;
        } else if (data[end - 1] == '\r') {
          end--;
        }
      }
    }
    if (end < o->data_off) end = o->data_off;
    o->data_end = end;
    o->data_len = end - o->data_off;
    o->endobj_off = kw_list_find(endobj, data, size, end + 1, "endobj");
    o->end_off = o->endobj_off >= 0 ? o->endobj_off + 6 : -1;
  }
  map_free(&ref_memo);

  // Ranges, sorted by start, with running maxima of their ends.
  int64_t nr = 0;
  // Pairs of start and end. The extra element avoids a request for zero bytes, whose null result
  // would look like a failure.
  int64_t *rng = (int64_t *)malloc(((size_t)v->count + 1) * 2 * sizeof(int64_t));
  int64_t *maxend = (int64_t *)malloc(((size_t)v->count + 1) * sizeof(int64_t));
  bool sorted = rng && maxend;
  if (sorted) {
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->has_stream && o->data_off >= 0 && o->data_off < o->data_end) {
        rng[2 * nr] = o->data_off;
        rng[2 * nr + 1] = o->data_end;
        nr++;
      }
    }
    if (nr > 0) {
      qsort(rng, (size_t)nr, 2 * sizeof(int64_t), qk_rng_cmp);
      // Ranges can overlap, so the neighbour with the nearest start is not enough. With [100, 900)
      // and [200, 300) and a header at 500, the nearest range ends at 300, but the maximum so far
      // is 900 and the header is found to be inside.
      maxend[0] = rng[1];
      for (int64_t k = 1; k < nr; k++)
        maxend[k] = rng[2 * k + 1] > maxend[k - 1] ? rng[2 * k + 1] : maxend[k - 1];
    }
  }

  // Removal: the last entry moves into the freed slot.
  int32_t i = 0;
  while (i < v->count) {
    const pdfcore_obj *o = &v->items[i];
    bool drop = o->has_stream && o->endobj_off < 0;
    if (!drop && sorted) {
      int64_t lo = 0, hi = nr;  // first range starting after hdr_off
      while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (rng[2 * mid] <= o->hdr_off)
          lo = mid + 1;
        else
          hi = mid;
      }
      // lo counts the ranges that start at or before the header. One of them covers it exactly
      // when the largest of their ends lies beyond it.
      if (lo > 0 && o->hdr_off < maxend[lo - 1]) drop = true;
    } else if (!drop) {
      for (int32_t j = 0; j < v->count && !drop; j++) {
        const pdfcore_obj *s = &v->items[j];
        if (s->has_stream && s->data_off >= 0 && s->data_off <= o->hdr_off &&
            o->hdr_off < s->data_end)
          drop = true;
      }
    }
    if (drop) {
      // i stays where it is, so the entry moved into this slot is examined next. The table's order
      // changes through this.
      v->items[i] = v->items[v->count - 1];
      v->count--;
    } else {
      i++;
    }
  }
  free(rng);
  free(maxend);
  // Entries have changed places, so the positions stored in the old index no longer hold.
  objvec_reindex(v);
}

void scan_pass2(const uint8_t *data, int64_t size, objvec *v) {
  key_index ix;
  key_index_build(&ix, data, size);
  scan2(data, size, v, &ix);
  key_index_free(&ix);
}

// ---------------------------------------------------------------------------
// Object streams

uint8_t *arena_alloc(arena *a, uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
  // A request for 0 bytes still gets a block, so null means failure and nothing else.
  uint8_t *p = (uint8_t *)malloc(n ? (size_t)n : 1);
  if (!p) return nullptr;
  // The block is registered before it is handed out; if the list cannot grow the block is freed
  // again, so none is left without an owner. Growing moves the list of pointers but not the
  // blocks, and the member texts that point into them stay valid.
  if (a->count == a->capacity) {
    int32_t cap = next_capacity(a->count, k_arena_first);
    uint8_t **b = cap > 0 ? (uint8_t **)realloc(a->blocks, (size_t)cap * sizeof *b) : nullptr;
    if (!b) {
      free(p);
      return nullptr;
    }
    a->blocks = b;
    a->capacity = cap;
  }
  a->blocks[a->count++] = p;
  return p;
}

// Releases every block at once. Entries with objstm_text point into these blocks, so the object
// table must not be read for member text after this.
void arena_free(arena *a) {
  for (int32_t i = 0; i < a->count; i++) free(a->blocks[i]);
  free(a->blocks);
  a->blocks = nullptr;
  a->count = 0;
  a->capacity = 0;
}

// End of a stream dictionary's range for the /ObjStm and filter tests.
static inline int64_t stream_dict_end(const pdfcore_obj *o, int64_t size) {
  return o->stream_kw_off > 0 ? o->stream_kw_off : size;
}

// First integer after an occurrence of /key in [start, end) that passes min.
static int64_t dict_int(const uint8_t *data, int64_t size, int64_t start, int64_t end,
                        const char *key, int64_t min) {
  int64_t n = (int64_t)strlen(key);
  for (int64_t k = find_name(data, size, start, end, key); k >= 0;
       k = find_name(data, size, k + 1, end, key)) {
    // The value may be missing or below min, as when the key is used elsewhere with a name as its
    // value; the search then moves on to the next occurrence.
    int64_t p = skip_ws(data, k + 1 + n, end);
    int64_t val = parse_int_at(data, size, &p);
    if (val >= min) return val;
  }
  return -1;
}

// Decodes one object stream into the arena and appends an entry per member, pointing into the
// decoded text. With N 2, First 10 and the header "7 0 8 25", object 7 is the 25 bytes at offset
// 10 and object 8 runs from 35 to the end. Returns 1 if anything was added, 0 otherwise. os must
// be a copy, not a pointer into v.
int extract_objstm(const uint8_t *data, int64_t size, const pdfcore_obj *os, objvec *v, arena *a) {
  // Everything is read before the first append moves the table.
  int64_t dstart = os->dict_off;
  int64_t dend = stream_dict_end(os, size);
  // An end before the start becomes a huge unsigned value and fails the size limit on the next
  // line.
  uint64_t raw = (uint64_t)(os->data_end - os->data_off);
  if (os->data_off < 0 || raw > k_objstm_max_raw) return 0;
  const uint8_t *src = data + os->data_off;
  uint64_t cap = 8 * raw + 64;
  uint8_t *dec;
  uint64_t dec_len = 0;
  if (find_name(data, size, dstart, dend, "FlateDecode") < 0) {
    dec = arena_alloc(a, raw + 1);
    if (!dec) return 0;
    // The bytes are copied although they could be used in place, so that member text is in the
    // arena in either case.
    if (raw) memcpy(dec, src, (size_t)raw);
    dec_len = raw;
  } else {
    // The largest capacity the growing retries would reach; sizing the
    // stream once in counting mode gives the same outcome without holding
    // a buffer per failed attempt.
    uint64_t cmax = cap;
    while (cmax <= k_objstm_retry_limit) cmax *= 4;
    if (cmax > k_inflate_max_cap) return 0;  // that attempt would be refused too
    uint64_t need = 0;
    // The first run only measures and the second writes into a block of that size. This costs a
    // second decode but no oversized buffer.
    if (inflate_decompress(src, raw, INFLATE_COUNT_ONLY, 0, &need) != 0 || need > cmax) return 0;
    dec = arena_alloc(a, need + 1);
    if (!dec) return 0;
    if (inflate_decompress(src, raw, dec, need, &dec_len) != 0) return 0;
  }
  int64_t n = dict_int(data, size, dstart, dend, "N", 1);
  int64_t first = dict_int(data, size, dstart, dend, "First", 0);
  if (first < 0) return 0;
  if (n < 1 || n > k_objstm_max_n) return 0;
  if ((int64_t)dec_len < first) return 0;
  int64_t *nums = (int64_t *)malloc((size_t)n * sizeof(int64_t));
  int64_t *offs = (int64_t *)malloc((size_t)n * sizeof(int64_t));
  if (!nums || !offs) {
    free(nums);
    free(offs);
    return 0;
  }
  int64_t pos = 0, dl = (int64_t)dec_len;
  // The whole header is read before anything is appended, so a bad pair rejects the stream without
  // leaving some of its members in the table.
  for (int64_t j = 0; j < n; j++) {
    nums[j] = read_int_adv(dec, dl, &pos);
    offs[j] = read_int_adv(dec, dl, &pos);
    if (nums[j] < 0 || offs[j] < 0) {
      free(nums);
      free(offs);
      return 0;
    }
  }
  int added = 0;
  for (int64_t j = 0; j < n; j++) {
    // Compared this way round because first + offs[j] could overflow for an arbitrary offset.
    if (offs[j] > dl - first) continue;  // starts past the decoded data
    int64_t start = first + offs[j];
    // A member extends to the next one's offset, the last to the end of the data. Offsets that do
    // not ascend give a length below 1, and that member is skipped while the others are kept.
    int64_t mlen = j + 1 < n ? offs[j + 1] - offs[j] : dl - start;
    if (nums[j] <= 0 || mlen < 1 || mlen > k_objstm_max_member) continue;
    if (mlen > dl - start) mlen = dl - start;  // cut at the end of the data
    if (mlen < 1) continue;
    pdfcore_obj m = blank_obj();
    m.num = nums[j];
    m.gen = 0;
    m.in_objstm = 1;
    m.objstm_text = dec + start;
    m.objstm_len = mlen;
    // objvec_push drops an entry silently when memory is short, so the count tells whether this
    // one was added.
    int32_t before = v->count;
    objvec_push(v, &m);
    if (v->count > before) added = 1;
  }
  free(nums);
  free(offs);
  return added;
}

static bool is_objstm_entry(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                            const pos_list *names) {
  if (o->in_objstm || !o->has_stream || o->dict_off < 0) return false;
  int64_t end = stream_dict_end(o, size);
  return name_list_find(names, data, size, o->dict_off, end, "ObjStm") >= 0;
}

static void all_objstm(const uint8_t *data, int64_t size, objvec *v, arena *a,
                       const key_index *ix) {
  for (int32_t i = 0; i < v->count; i++) {
    // A copy, because extract_objstm pushes to the same table and may move it. The loop also
    // reaches the members appended on the way, but is_objstm_entry refuses them by their in_objstm
    // flag, so nothing is unpacked twice.
    pdfcore_obj os = v->items[i];
    if (is_objstm_entry(data, size, &os, &ix->name[k_name_objstm]))
      extract_objstm(data, size, &os, v, a);
  }
}

void extract_all_objstm(const uint8_t *data, int64_t size, objvec *v, arena *a) {
  key_index ix;
  key_index_build(&ix, data, size);
  all_objstm(data, size, v, a, &ix);
  key_index_free(&ix);
}

// ---------------------------------------------------------------------------
// De-duplication

static void dedup(const uint8_t *data, int64_t size, objvec *v, int64_t *max_num,
                  const key_index *ix) {
  const pos_list *names = &ix->name[k_name_objstm];
  // The largest number within the limit sizes the two maps. Larger numbers are left out here and
  // are dropped below, so one absurd header cannot demand a giant allocation.
  int64_t M = 0;
  for (int32_t i = 0; i < v->count; i++) {
    int64_t n = v->items[i].num;
    if (n <= k_pdfcore_max_obj_num && n > M) M = n;
  }
  // Per entry: 0 member, 1 scanned object, 2 the object stream itself.
  uint8_t *kind = (uint8_t *)malloc((size_t)v->count + 1);
  int32_t *direct = (int32_t *)malloc((size_t)(M + 1) * sizeof(int32_t));
  int32_t *member = (int32_t *)malloc((size_t)(M + 1) * sizeof(int32_t));
  objvec out;
  memset(&out, 0, sizeof out);
  if (kind) {
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      kind[i] = o->in_objstm ? 0 : (is_objstm_entry(data, size, o, names) ? 2 : 1);
    }
  }
  if (kind && direct && member) {
    // -1 means no copy of that number has been seen.
    for (int64_t n = 0; n <= M; n++) direct[n] = member[n] = -1;
    for (int32_t i = 0; i < v->count; i++) {
      int64_t n = v->items[i].num;
      if (n < 0 || n > M) continue;
      // Later entries overwrite earlier ones, which is how the last copy wins. Object streams
      // themselves (kind 2) enter neither map and are not kept: their members have been unpacked
      // by now.
      if (kind[i] == 0)
        member[n] = i;
      else if (kind[i] == 1)
        direct[n] = i;
    }
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->num < 0 || o->num > k_pdfcore_max_obj_num) continue;
      // If object 5 is scanned at indexes 3 and 9 and is also a member at 12, direct[5] is 9 and
      // only that entry stays. A member survives only when no scanned copy exists.
      bool keep = kind[i] == 1 ? direct[o->num] == i
                               : kind[i] == 0 && direct[o->num] == -1 && member[o->num] == i;
      if (keep) objvec_push(&out, o);
    }
  } else {
    // Without the maps: scanned duplicates all stay; a member stays unless
    // a scanned copy exists.
    objvec_reindex(v);
    for (int32_t i = 0; i < v->count; i++) {
      const pdfcore_obj *o = &v->items[i];
      if (o->num < 0 || o->num > k_pdfcore_max_obj_num) continue;
      bool os = kind ? kind[i] == 2 : is_objstm_entry(data, size, o, names);
      if (o->in_objstm) {
        bool scanned = false;
        for (int32_t j = 0; j < v->count && !scanned; j++)
          scanned = !v->items[j].in_objstm && v->items[j].num == o->num;
        if (!scanned) objvec_push(&out, o);
      } else if (!os) {
        objvec_push(&out, o);
      }
    }
  }
  free(kind);
  free(direct);
  free(member);
  // The old array is released here, so entry pointers taken before are invalid afterwards. Member
  // text stays, since it belongs to the arena.
  objvec_free(v);
  *v = out;
  // Taken from the surviving entries, so it is an upper bound for each number in the table; the
  // visited array of the page walk is sized by it.
  int64_t mx = 0;
  for (int32_t i = 0; i < v->count; i++)
    if (v->items[i].num > mx) mx = v->items[i].num;
  *max_num = mx;
}

void dedup_objects(const uint8_t *data, int64_t size, objvec *v, int64_t *max_num) {
  key_index ix;
  key_index_build(&ix, data, size);
  dedup(data, size, v, max_num, &ix);
  key_index_free(&ix);
}

// ---------------------------------------------------------------------------
// Cross-reference and trailer

void xref_grow(xref_info *x, int64_t n) {
  // Grows three parallel arrays. Each new pointer is stored at once because realloc has already
  // released the old block, but capacity rises only after all three have succeeded. On failure the
  // arrays may be longer than capacity says, which does no harm.
  if (x->capacity >= n || n <= 0) return;
  if ((uint64_t)n > SIZE_MAX / sizeof(int64_t)) return;
  int64_t *off = (int64_t *)realloc(x->offsets, (size_t)n * sizeof(int64_t));
  if (!off) return;
  x->offsets = off;
  int64_t *gen = (int64_t *)realloc(x->gens, (size_t)n * sizeof(int64_t));
  if (!gen) return;
  x->gens = gen;
  int32_t *use = (int32_t *)realloc(x->in_use, (size_t)n * sizeof(int32_t));
  if (!use) return;
  x->in_use = use;
  // New slots start out as unused with offset -1, so numbers for which no entry was read can be
  // told from real ones.
  for (int64_t i = x->capacity; i < n; i++) {
    off[i] = -1;
    gen[i] = 0;
    use[i] = 0;
  }
  x->capacity = n;
}

void xref_free(xref_info *x) {
  free(x->offsets);
  free(x->gens);
  free(x->in_use);
  x->offsets = nullptr;
  x->gens = nullptr;
  x->in_use = nullptr;
}

// Copies one digit, a point and further digits, "1.7" for example, into dst16. n stops at 15,
// which leaves the last of the 16 bytes for the NUL. Text that does not fit the pattern gives a
// shorter or empty string.
void parse_pdf_version(const uint8_t *data, int64_t size, int64_t off, char *dst16) {
  int n = 0;
  int64_t p = off;
  if (p >= 0 && p < size && is_digit(data[p])) dst16[n++] = (char)data[p++];
  if (p >= 0 && p < size && data[p] == '.') dst16[n++] = (char)data[p++];
  while (p >= 0 && p < size && n < 15 && is_digit(data[p])) dst16[n++] = (char)data[p++];
  dst16[n] = 0;
}

// xref_off is the offset of the "xref" keyword. Subsections are read until "trailer", the end of
// the data or a value out of range. Just the first subsection is stored; the later ones are only
// stepped over.
void parse_classic_table(const uint8_t *data, int64_t size, int64_t xref_off, xref_info *x) {
  int64_t p = skip_ws(data, xref_off + 4, size);
  for (int sub = 0;; sub++) {
    if (p >= size || kw_at(data, p, size, "trailer")) return;
    int64_t first = parse_int_at(data, size, &p);
    int64_t count = parse_int_at(data, size, &p);
    if (count < 1 || count > k_subsection_max_count) return;
    // A count that the rest of the file could not hold is refused before the table is grown for
    // it.
    if (count > (size - p) / 18 + 1) return;
    if (first < 0 || first > k_subsection_max_first) return;
    if (sub == 0) {
      x->has_table = 1;
      x->first_num = first;
      xref_grow(x, first + count);
    }
    p = skip_ws(data, p, size);
    for (int64_t j = 0; j < count; j++, p += k_xref_entry_len) {
      if (p + 19 >= size) return;
      const uint8_t *e = data + p;
      // An entry such as "0000000017 00000 n" has the offset in bytes 0 to 9, the generation in 11
      // to 15 and the type in byte 17. One that breaks the pattern is ignored, but the position
      // still advances by a whole entry.
      bool ok = is_ascii_ws(e[10]) && is_ascii_ws(e[16]) && (e[17] == 'n' || e[17] == 'f');
      for (int d = 0; d < 10 && ok; d++) ok = is_digit(e[d]);
      for (int d = 11; d < 16 && ok; d++) ok = is_digit(e[d]);
      int64_t num = first + j;
      // The capacity test matters when xref_grow failed: the arrays are then smaller than first +
      // count.
      if (!ok || sub != 0 || e[17] != 'n' || num >= x->capacity) continue;
      int64_t q = p, off = read_digits(data, p + 10, &q);
      q = p + 11;
      int64_t gen = read_digits(data, p + 16, &q);
      x->offsets[num] = off;
      x->gens[num] = gen;
      x->in_use[num] = 1;
    }
    p = skip_ws(data, p, size);
  }
}

// The first value >= 0 after an occurrence of /key in [start, end).
static int64_t trailer_int(const uint8_t *data, int64_t size, int64_t start, int64_t end,
                           const char *key, const pos_list *names) {
  // The list answers the first look-up; later occurrences, needed only if the first has no usable
  // number, use the plain search.
  for (int64_t k = name_list_find(names, data, size, start, end, key); k >= 0;
       k = find_name(data, size, k + 1, end, key)) {
    int64_t p = skip_ws(data, k + 6, end);
    int64_t val = parse_int_at(data, end, &p);
    if (val >= 0) return val;
  }
  return -1;
}

// Lists shared by every trailer of one parse.
struct trailer_lists {
  const pos_list *startxref, *root, *info, *encrypt;
};

static void trailer_dict(const uint8_t *data, int64_t size, int64_t off, xref_info *x,
                         const trailer_lists *t) {
  // The searched range goes from the dictionary to the next "startxref", or to the end of the
  // file, without locating the closing ">>".
  int64_t p = skip_ws(data, off + 7, size);
  if (p >= size) return;
  int64_t e = kw_list_find(t->startxref, data, size, p, "startxref");
  if (e < 0) e = size;
  if (p >= e || data[p] != '<') return;
  // A value found here replaces an earlier one, and a trailer without the key leaves it alone.
  // When several trailers are read in file order, the last that names /Root decides. The encrypted
  // flag is set but not cleared.
  int64_t r = trailer_int(data, size, p, e, "Root", t->root);
  if (r >= 0) x->root = r;
  int64_t in = trailer_int(data, size, p, e, "Info", t->info);
  if (in >= 0) x->info = in;
  if (name_list_find(t->encrypt, data, size, p, e, "Encrypt") >= 0) x->encrypted = 1;
}

void parse_trailer_dict(const uint8_t *data, int64_t size, int64_t trailer_off, xref_info *x) {
  pos_list none;
  memset(&none, 0, sizeof none);  // not ok: every search is the plain one
  trailer_lists t = {&none, &none, &none, &none};
  trailer_dict(data, size, trailer_off, x, &t);
}

// Starts from the last "startxref" in the file, then either reads a classic table with the
// trailers after it or follows a chain of cross-reference streams, of which it reads the
// dictionaries. Anything unusable simply ends the walk with root at -1, and choose_catalog falls
// back to searching the objects.
static void xref_parse(const uint8_t *data, int64_t size, xref_info *x, const key_index *ix) {
  memset(x, 0, sizeof *x);
  x->startxref = x->root = x->info = -1;
  trailer_lists t = {&ix->word[k_word_startxref], &ix->name[k_name_root], &ix->name[k_name_info],
                     &ix->name[k_name_encrypt]};
  const pos_list *trailers = &ix->word[k_word_trailer];
  int64_t last = -1;
  if (t.startxref->ok && t.startxref->n > 0)
    last = t.startxref->pos[t.startxref->n - 1];
  else if (!t.startxref->ok)
    for (int64_t k = find_kw(data, size, 0, "startxref"); k >= 0;
         k = find_kw(data, size, k + 9, "startxref"))
      last = k;
  if (last >= 0) {
    int64_t p = last + 9;
    int64_t off = parse_int_at(data, size, &p);
    if (off >= 0 && off < size) {
      x->startxref = off;
      x->has_startxref = 1;
      int hops = 0;
      // The limit also ends a chain whose /Prev offsets lead back to an earlier place.
      while (hops < k_xref_max_hops) {
        int64_t q = skip_ws(data, off, size);
        if (q >= size) break;
        if (kw_at(data, q, size, "xref")) {
          parse_classic_table(data, size, q, x);
          for (int64_t k = kw_list_find(trailers, data, size, off + 4, "trailer"); k >= 0;
               k = kw_list_find(trailers, data, size, k + 1, "trailer"))
            trailer_dict(data, size, k, x, &t);
          break;
        }
        // Not a classic table, so an object header "num gen obj" has to follow; anything else ends
        // the chain.
        if (!is_digit(data[q])) break;
        while (q < size && is_digit(data[q])) q++;
        q = skip_ws(data, q, size);
        if (q < size && is_digit(data[q])) parse_int_at(data, size, &q);
        q = skip_ws(data, q, size);
        hops++;
        if (!kw_at(data, q, size, "obj")) break;
        q = skip_ws(data, q + 3, size);
        int64_t dend = size;
        if (q < size && data[q] == '<') {
          // Restricting the key searches to the text before "stream" keeps them out of the binary
          // data and the objects behind it.
          int64_t k = dict_stream_kw(data, size, q);
          if (k >= 0) dend = k;
        }
        int64_t next = -1;
        int64_t k = find_name(data, size, q, dend, "Prev");
        if (k >= 0) {
          int64_t r = skip_ws(data, k + 5, dend);
          int64_t val = parse_int_at(data, size, &r);
          if (val >= 0 && val < size) next = val;
        }
        k = find_name(data, size, q, dend, "Root");
        // The chain runs from the newest section to older ones, so the first /Root seen is kept,
        // the opposite of the rule in trailer_dict.
        if (k >= 0 && x->root == -1) {
          int64_t r = skip_ws(data, k + 6, dend);
          int64_t val = parse_int_at(data, size, &r);
          if (val >= 0) x->root = val;
        }
        if (find_name(data, size, q, dend, "Encrypt") >= 0) x->encrypted = 1;
        if (next < 0) break;
        off = next;
      }
    }
  }
  // The header need not be at offset 0: some bytes may come before it. i + 7 < size leaves room
  // for "%PDF-" and a version such as "1.7".
  for (int64_t i = 0; i + 7 < size && i < k_header_window; i++) {
    if (memcmp(data + i, "%PDF-", 5) == 0 && (i == 0 || !is_word(data[i - 1]))) {
      x->has_header = 1;
      parse_pdf_version(data, size, i + 5, x->version);
      break;
    }
  }
}

void parse_xref(const uint8_t *data, int64_t size, xref_info *x) {
  key_index ix;
  key_index_build(&ix, data, size);
  xref_parse(data, size, x, &ix);
  key_index_free(&ix);
}

// ---------------------------------------------------------------------------
// Page tree

// The text every page-tree reader works on: base[start, end).
struct obj_text {
  const uint8_t *base;
  int64_t start, end;
  bool ok;
};

// Chooses the text in this order: the one passed in, the unpacked member text, the dictionary in
// the file. ok is false when the object has neither member text nor a dictionary, for instance a
// plain number. start and end are offsets from base, not from the file, unless base is the file
// data.
static obj_text text_of(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                        const uint8_t *text, int64_t text_len) {
  obj_text t = {nullptr, 0, 0, false};
  if (!text && o->in_objstm) {
    text = o->objstm_text;
    text_len = o->objstm_len;
  }
  if (text) {
    t.base = text;
    t.end = text_len > 0 ? text_len : 0;
    t.ok = true;
  } else if (o->dict_off >= 0 && o->dict_off <= size) {
    t.base = data;
    t.start = o->dict_off;
    t.end = pdfcore_dict_end(o, size);
    t.ok = true;
  }
  return t;
}

// The remainder of a negative number is negative in C++, so 360 is added before the second step:
// -90 gives 270 and 450 gives 90.
static inline int64_t norm_angle(int64_t a) { return ((a % 360) + 360) % 360; }

// Returns 1 for /Page, 2 for /Pages and 0 for the rest. It uses the top-level search so that a
// /Type in a nested dictionary does not decide for the object.
int obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
             int64_t text_len) {
  obj_text t = text_of(data, size, o, text, text_len);
  if (!t.ok) return 0;
  const uint8_t *b = t.base;
  for (int64_t k = find_name_top(b, t.end, t.start, t.end, "Type"); k >= 0;
       k = find_name_top(b, t.end, k + 1, t.end, "Type")) {
    int64_t p = skip_ws(b, k + 5, t.end);
    if (p < t.end && b[p] == '/' && p + 5 <= t.end && memcmp(b + p, "/Page", 5) == 0) {
      int64_t q = p + 5;
      // After "/Page" the next byte decides: a non-word byte or the end means a page, a separate
      // 's' means a node, and a longer word such as "/PageLabel" gives 0.
      if (q == t.end || !is_word(b[q])) return 1;
      if (b[q] != 's') return 0;
      return (q + 1 == t.end || !is_word(b[q + 1])) ? 2 : 0;
    }
  }
  return 0;
}

int64_t parse_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o) {
  const uint8_t *b;
  int64_t start, end;
  if (o->in_objstm && o->objstm_text) {
    b = o->objstm_text;
    start = 0;
    end = o->objstm_len;
  } else {
    if (o->dict_off < 0) return -1;
    b = data;
    start = o->dict_off;
    end = o->endobj_off > 0 ? min64(o->endobj_off, size) : size;
  }
  // An occurrence without a number behind it, such as the value in "/Type /Pages", is passed over;
  // "/Pages 3 0 R" gives 3.
  for (int64_t k = find_name(b, end, start, end, "Pages"); k >= 0;
       k = find_name(b, end, k + 1, end, "Pages")) {
    int64_t p = skip_ws(b, k + 6, end);
    int64_t val = parse_int_at(b, end, &p);
    if (val > 0) return val;
  }
  return -1;
}

// Stores the object numbers of the /Kids array in out and returns how many. -1 means no array was
// found, -2 that the array holds a dictionary directly. Numbers beyond cap are not stored or
// counted.
int64_t parse_kids(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
                   int64_t text_len, int64_t *out, int64_t cap) {
  obj_text t = text_of(data, size, o, text, text_len);
  if (!t.ok) return -1;
  const uint8_t *b = t.base;
  int64_t e = t.end, p = -1;
  int64_t k = find_name(b, e, t.start, e, "Kids");
  for (; k >= 0; k = find_name(b, e, k + 1, e, "Kids")) {
    p = skip_ws(b, k + 5, e);
    if (p < e && b[p] == '[') break;
  }
  if (k < 0) return -1;
  p = skip_ws(b, p + 1, e);
  if (p >= e) return 0;
  int64_t n = 0;
  while (p < e && b[p] != ']') {
    if (b[p] == '<' && p + 1 < e && b[p + 1] == '<') return -2;
    // A reference is consumed as a unit: for "[3 0 R 4 0 R]" the 0 and the R are stepped over
    // after each number, or the generations would be taken for kids.
    if (is_digit(b[p])) {
      int64_t val = parse_int_at(b, e, &p);
      if (val > 0 && n < cap) out[n++] = val;
      p = skip_ws(b, p, e);
      if (p < e && is_digit(b[p])) parse_int_at(b, e, &p);
      p = skip_ws(b, p, e);
      if (p < e && b[p] == 'R') p++;
      p = skip_ws(b, p, e);
    } else {
      p++;
    }
  }
  return n;
}

// Key lists for the page-tree walk: first occurrences of /Rotate, /CropBox
// and /MediaBox answered by binary search on big tables (a page's text may
// run far when its "endobj" is missing). Not ok: plain searches.
struct page_keys {
  const pos_list *rotate, *crop, *media;
};

static int64_t key_find(const pos_list *l, const obj_text &t, int64_t size, int64_t start,
                        const char *key) {
  // The lists hold file offsets, so they apply only to text that is the file's own bytes. Callers
  // pass null for member text, which takes the plain search.
  if (l && l->ok && t.base != nullptr && t.end <= size) {
    // File text: the list covers the document bytes.
    return name_list_find(l, t.base, size, start, t.end, key);
  }
  return find_name(t.base, t.end, start, t.end, key);
}

static int64_t rotate_own(const uint8_t *data, int64_t size, const pdfcore_obj *o,
                          const uint8_t *text, int64_t text_len, const page_keys *pk) {
  obj_text t = text_of(data, size, o, text, text_len);
  if (!t.ok) return -1;
  bool file = t.base == data;
  int64_t k = key_find(file && pk ? pk->rotate : nullptr, t, size, t.start, "Rotate");
  if (k < 0) return -1;
  int64_t p = skip_ws(t.base, k + 7, t.end);
  int64_t val = parse_int_at(t.base, t.end, &p);
  return val < 0 ? -1 : val;
}

int64_t obj_rotate_own(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
                       int64_t text_len) {
  return rotate_own(data, size, o, text, text_len, nullptr);
}

int parse_box_array(const uint8_t *text, int64_t len, int64_t pos, double *x0, double *y0,
                    double *x1, double *y1) {
  if (pos < 0 || pos >= len || text[pos] != '[') return 0;
  int64_t p = skip_ws(text, pos + 1, len);
  if (p >= len) return 0;
  double v[4];
  int n = 0;
  while (n < 4) {
    p = skip_ws(text, p, len);
    if (p >= len) break;
    uint8_t c = text[p];
    // The array closed before four numbers were read.
    if (c == ']') return 0;
    // A number: optional sign, digits, optional fraction. A bare ".5" is read
    // as a fraction too.
    bool point_first = c == '.' && p + 1 < len && is_digit(text[p + 1]);
    if (c == '+' || c == '-' || is_digit(c) || point_first) {
      bool neg = c == '-';
      if (c == '+' || c == '-') p++;
      double val = 0;
      while (p < len && is_digit(text[p])) val = val * 10 + (text[p++] - '0');
      // Each fraction digit is added with a weight ten times smaller than the last: "12.5" is 12 +
      // 5 * 0.1.
      if (p < len && text[p] == '.') {
        p++;
        double w = 0.1;
        while (p < len && is_digit(text[p])) {
          val += (text[p++] - '0') * w;
          w *= 0.1;
        }
      }
      v[n++] = neg ? -val : val;
    } else {
      p++;
    }
  }
  // The outputs are written only after this test, so a rejected box leaves the caller's values
  // alone and box_of can try the next occurrence.
  if (n < 4 || !(v[2] > 0) || !(v[3] > 0)) return 0;
  *x0 = v[0];
  *y0 = v[1];
  *x1 = v[2];
  *y1 = v[3];
  return 1;
}

// Tries every /CropBox before the first /MediaBox, so a usable crop box wins wherever it stands in
// the text. An occurrence that is not followed by a valid array is skipped.
static int box_of(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
                  int64_t text_len, double *x0, double *y0, double *x1, double *y1,
                  const page_keys *pk) {
  obj_text t = text_of(data, size, o, text, text_len);
  if (!t.ok) return 0;
  bool file = t.base == data && pk;
  static constexpr const char *k_box_keys[2] = {"CropBox", "MediaBox"};  // by preference
  for (int i = 0; i < 2; i++) {
    const char *key = k_box_keys[i];
    const pos_list *l = file ? (i == 0 ? pk->crop : pk->media) : nullptr;
    int64_t n = (int64_t)strlen(key);
    for (int64_t k = key_find(l, t, size, t.start, key); k >= 0;
         k = key_find(l, t, size, k + 1, key)) {
      int64_t p = skip_ws(t.base, k + 1 + n, t.end);
      if (p < t.end && t.base[p] == '[' && parse_box_array(t.base, t.end, p, x0, y0, x1, y1))
        return 1;
    }
  }
  return 0;
}

int obj_box(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
            int64_t text_len, double *x0, double *y0, double *x1, double *y1) {
  return box_of(data, size, o, text, text_len, x0, y0, x1, y1, nullptr);
}

// Fills in 0 0 595 842 when the object has no usable box and returns 0, so the caller has a box in
// either case and can still tell the default apart.
int page_box(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
             int64_t text_len, double *x0, double *y0, double *x1, double *y1) {
  if (obj_box(data, size, o, text, text_len, x0, y0, x1, y1)) return 1;
  *x0 = 0;
  *y0 = 0;
  *x1 = 595;
  *y1 = 842;
  return 0;
}

static void page_info(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdfcore_page *p,
                      const page_keys *pk) {
  if (!box_of(data, size, o, nullptr, 0, &p->box_x0, &p->box_y0, &p->box_x1, &p->box_y1, pk)) {
    p->box_x0 = 0;
    p->box_y0 = 0;
    p->box_x1 = 595;
    p->box_y1 = 842;
  }
  int64_t r = rotate_own(data, size, o, nullptr, 0, pk);
  // The object's own rotation has priority and is only reduced, 450 becoming 90; without one, the
  // value inherited from the tree is used.
  p->rotate = r >= 0 ? r % 360 : norm_angle(p->inherited_rotate);
}

void fill_pageinfo(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdfcore_page *p) {
  page_info(data, size, o, p, nullptr);
}

void pagevec_push(pagevec *v, const pdfcore_page *p) {
  // Works like objvec_push: when the list cannot grow, the page is dropped without a report.
  if (v->count == v->capacity) {
    int32_t cap = next_capacity(v->count, k_pagevec_first);
    if (cap == 0) return;
    pdfcore_page *q = (pdfcore_page *)realloc(v->items, (size_t)cap * sizeof *q);
    if (!q) return;
    v->items = q;
    v->capacity = cap;
  }
  v->items[v->count++] = *p;
}

static void push_page(const uint8_t *data, int64_t size, const pdfcore_obj *o, int64_t num,
                      int64_t parent, int64_t inherited, pagevec *pages, const page_keys *pk) {
  pdfcore_page pg;
  memset(&pg, 0, sizeof pg);
  pg.obj_num = num;
  pg.parent_num = parent;
  pg.inherited_rotate = inherited;
  page_info(data, size, o, &pg, pk);
  pagevec_push(pages, &pg);
}

// Visits the node n and appends its pages in document order. r is the rotation handed down, not
// yet normalised. The result is 1 if n itself is a page, the total number of pages collected so
// far after a node with kids, 0 for a node without any, and negative for an error. Pages appended
// before an error stay in the list.
static int64_t walk_pages(const uint8_t *data, int64_t size, const objvec *objs, int64_t n,
                          int64_t max_num, pagevec *pages, uint8_t *visited, int64_t r, int depth,
                          const page_keys *pk) {
  const pdfcore_obj *o = obj_find(objs, n);
  if (!o) return -1;
  int t = obj_type(data, size, o, nullptr, 0);
  // Reached only for the starting object, since the loop below handles page kids itself. Such a
  // page has no parent, hence -1.
  if (t == 1) {
    push_page(data, size, o, n, -1, norm_angle(r), pages, pk);
    return 1;
  }
  if (t == 0) return -1;
  if (depth >= k_pdfcore_max_tree_depth) return -1;
  if (max_num >= 0 && n <= max_num) {
    // Meeting a node a second time means a cycle or a shared subtree, and the tree is rejected.
    // Pages are not marked, so a page listed twice appears twice.
    if (visited[n]) return -1;
    visited[n] = 1;
  }
  // Sizes the kid buffer from the text. Even a tight reference such as "1 0R" takes four bytes, so
  // a quarter of the span has room for them, and the constant covers objects whose span is
  // unknown.
  int64_t span =
      o->in_objstm ? o->objstm_len : (o->endobj_off > o->hdr_off ? o->endobj_off - o->hdr_off : 0);
  int64_t cap = span / 4 + k_kids_extra;
  if ((uint64_t)cap > SIZE_MAX / sizeof(int64_t)) return -1;
  int64_t *kids = (int64_t *)malloc((size_t)cap * sizeof(int64_t));
  if (!kids) return -1;
  int64_t nk = parse_kids(data, size, o, nullptr, 0, kids, cap);
  if (nk == -2) {
    free(kids);
    return -2;
  }
  // A node without a /Kids array or with an empty one adds no pages but does not break the tree.
  if (nk <= 0) {
    free(kids);
    return 0;
  }
  int64_t R = rotate_own(data, size, o, nullptr, 0, pk);
  // A node's own rotation replaces the inherited one for all kids below it, until a deeper node
  // sets its own.
  if (R < 0) R = r;
  int64_t Rn = norm_angle(R);
  for (int64_t i = 0; i < nk; i++) {
    const pdfcore_obj *k = obj_find(objs, kids[i]);
    int kt = k ? obj_type(data, size, k, nullptr, 0) : 0;
    if (kt == 1) {
      push_page(data, size, k, kids[i], n, Rn, pages, pk);
    } else if (kt == 2) {
      if (walk_pages(data, size, objs, kids[i], max_num, pages, visited, R, depth + 1, pk) < 0) {
        free(kids);
        return -1;
      }
    } else {
      // A kid that is missing or is neither page nor node fails the whole walk; no partial page
      // list is accepted.
      free(kids);
      return -1;
    }
  }
  free(kids);
  return pages->count;
}

static int64_t resolve(const uint8_t *data, int64_t size, const objvec *objs, int64_t num,
                       int64_t max_num, pagevec *pages, uint8_t *visited, int64_t inherited_rotate,
                       const key_index *ix) {
  page_keys pk = {&ix->name[k_name_rotate], &ix->name[k_name_cropbox], &ix->name[k_name_mediabox]};
  return walk_pages(data, size, objs, num, max_num, pages, visited, inherited_rotate, 0, &pk);
}

int64_t resolve_pages(const uint8_t *data, int64_t size, const objvec *objs, int64_t num,
                      int64_t max_num, pagevec *pages, uint8_t *visited, int64_t inherited_rotate) {
  key_index ix;
  key_index_build(&ix, data, size);
  int64_t r = resolve(data, size, objs, num, max_num, pages, visited, inherited_rotate, &ix);
  key_index_free(&ix);
  return r;
}

// ---------------------------------------------------------------------------
// Loading

// A heap block for the file's bytes. A large one is aligned to 2 MiB and
// offered transparent huge pages, so that reading into it takes a page fault
// per 2 MiB instead of one per 4 KiB. The advice is a hint only; free()
// releases the block either way.
static uint8_t *file_buffer(uint64_t n) {
  if (n > SIZE_MAX) return nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  if (n >= k_huge_min) {
    void *p = nullptr;
    if (posix_memalign(&p, (size_t)k_huge_page, (size_t)n) != 0) return nullptr;
    madvise(p, (size_t)n, MADV_HUGEPAGE);
    return (uint8_t *)p;
  }
#endif
  return (uint8_t *)malloc((size_t)n);
}

// The final clearing leaves null pointers, so a second call on the same document does nothing.
static void doc_free(pdfcore_doc *doc) {
  free(doc->data);
  arena_free(&doc->arena);
  objvec_free(&doc->objs);
  free(doc->pages.items);
  xref_free(&doc->xref);
  memset(doc, 0, sizeof *doc);
}

void pdfcore_doc_free(pdfcore_doc *doc) {
  if (doc) doc_free(doc);
}

// The catalog: the trailer's /Root when the table holds it, else the first
// entry mentioning /Catalog, else object 1.
static int64_t choose_catalog(const pdfcore_doc *doc, const key_index *ix) {
  const objvec *v = &doc->objs;
  // The trailer's number counts only if such an object was found in the file, as it may be stale
  // or damaged.
  if (doc->xref.root >= 0 && obj_find(v, doc->xref.root)) return doc->xref.root;
  const pos_list *names = &ix->name[k_name_catalog];
  // Object 1 is a last guess and need not exist; doc_parse looks it up before using it.
  int64_t found = 1;
  for (int32_t i = 0; i < v->count; i++) {
    const pdfcore_obj *o = &v->items[i];
    bool hit = false;
    if (o->in_objstm) {
      hit = o->objstm_text && o->objstm_len > 7 &&
            find_name(o->objstm_text, o->objstm_len, 0, o->objstm_len, "Catalog") >= 0;
    } else if (o->dict_off >= 0) {
      int64_t end = o->endobj_off > 0 ? o->endobj_off : doc->size;
      hit = name_list_find(names, doc->data, doc->size, o->dict_off, end, "Catalog") >= 0;
    }
    if (hit) {
      found = o->num;
      break;
    }
  }
  return found;
}

// Loading steps after the read; ix is the key scan of the file's bytes.
static int doc_parse(const char *path, pdfcore_doc *doc, const key_index *ix) {
  const uint8_t *data = doc->data;
  int64_t size = doc->size;
  // The steps depend on one another: scan2 needs the entries of scan1, unpacking needs the stream
  // extents from scan2, and the duplicates can be judged only once the members are in the table.
  // Everything after dedup relies on one entry per number when its maps could be allocated.
  xref_parse(data, size, &doc->xref, ix);
  scan1(data, size, &doc->objs, ix);
  scan2(data, size, &doc->objs, ix);
  all_objstm(data, size, &doc->objs, &doc->arena, ix);
  dedup(data, size, &doc->objs, &doc->max_num, ix);
  if (doc->objs.count == 0) {
    set_error("no PDF objects found \xE2\x80\x94 not a PDF: %s", path);
    return -1;
  }
  if (doc->xref.encrypted) {
    set_error("encrypted PDFs are not supported: %s", path);
    return -1;
  }
  doc->catalog = choose_catalog(doc, ix);
  // An /Info number without an object in the table is reported as -1, so a later look-up does not
  // have to deal with it.
  doc->info = doc->xref.info >= 0 && obj_find(&doc->objs, doc->xref.info) ? doc->xref.info : -1;
  const pdfcore_obj *cat = obj_find(&doc->objs, doc->catalog);
  if (!cat) {
    set_error("catalog (obj %ld) has no /Pages reference", (long)doc->catalog);
    return -1;
  }
  int64_t root;
  int t = obj_type(data, size, cat, cat->in_objstm ? cat->objstm_text : nullptr,
                   cat->in_objstm ? cat->objstm_len : 0);
  // The chosen object may itself be a page or a page-tree node, for example when the catalog was
  // guessed; the walk then starts there directly.
  if (t == 1 || t == 2)
    root = doc->catalog;
  else
    root = parse_pages_ref(data, size, cat);
  if (root < 0) {
    set_error("catalog (obj %ld) has no /Pages reference", (long)doc->catalog);
    return -1;
  }
  // Indexed by object number. max_num is the largest number in the table, so each node the walk
  // can find has a byte of its own.
  uint8_t *visited = (uint8_t *)calloc((size_t)doc->max_num + 1, 1);
  if (!visited) {
    set_error("out of memory");
    return -1;
  }
  int64_t r = resolve(data, size, &doc->objs, root, doc->max_num, &doc->pages, visited, 0, ix);
  free(visited);
  if (r == -2) {
    set_error(
        "page tree uses inline page dictionaries in /Kids \xE2\x80\x94 pages must be "
        "indirect objects");
    return -1;
  }
  if (r < 0) {
    set_error(
        "could not resolve the page tree (obj %ld is not a /Pages or /Page object, or tree "
        "is broken)",
        (long)root);
    return -1;
  }
  if (r == 0) {
    set_error("document has no pages");
    return -1;
  }
  // Set only when every step has succeeded. On the error returns above the document keeps what was
  // built so far, for pdfcore_doc_free to release.
  doc->loaded = 1;
  return 0;
}

static int doc_load(const char *path, pdfcore_doc *doc) {
  // Clears the document before the first possible error, so it can be freed after any outcome. A
  // document that is still loaded must be freed first, or its memory is lost.
  memset(doc, 0, sizeof *doc);
  doc->xref.root = doc->xref.info = -1;
  doc->catalog = -1;
  if (!path) {
    set_error("NULL path argument");
    return -1;
  }
  FILE *f = fopen(path, "rb");
  if (!f) {
    set_error("cannot open %s", path);
    return -1;
  }
  // The size of a regular file only: a directory or a pipe has none.
  struct stat st;
  int64_t sz = -1;
  if (fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode)) sz = (int64_t)st.st_size;
  if (sz <= 0) {
    fclose(f);
    set_error("empty input file: %s", path);
    return -1;
  }
  doc->size = (int64_t)sz;
  doc->data = file_buffer((uint64_t)sz);
  setvbuf(f, nullptr, _IONBF, 0);  // the read goes straight into the buffer
  // A short read counts as an error, since all offsets are checked against the size taken from
  // fstat.
  if (!doc->data || fread(doc->data, 1, (size_t)sz, f) != (size_t)sz) {
    fclose(f);
    free(doc->data);
    doc->data = nullptr;
    set_error("read error on %s", path);
    return -1;
  }
  fclose(f);
  const uint8_t *data = doc->data;
  int64_t size = doc->size;

  key_index ix;
  // One scan serves all loading steps. It is released right after them, as the document keeps no
  // reference to its lists.
  key_index_build(&ix, data, size);
  int rc = doc_parse(path, doc, &ix);
  key_index_free(&ix);
  return rc;
}

// Turns the internal 0 and -1 into 1 for success and 0 for failure. After a failure the message is
// in pdfcore_last_error and the document may still own memory.
int pdfcore_load(const char *path, pdfcore_doc *doc) { return doc_load(path, doc) == 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// Stream data and page content

static buf s_dec;  // the latest inflated result of pdfcore_decoded_stream

// Whether the stream's dictionary text names /FlateDecode.
static bool is_flate(const pdfcore_obj *o, const uint8_t *data, int64_t len) {
  if (o->dict_off < 0) return false;
  return find_name(data, len, o->dict_off, pdfcore_dict_end(o, len), "FlateDecode") >= 0;
}

// Returns the stream's bytes: a pointer into data if /FlateDecode is not named, else the inflated
// bytes appended to b. Empty or out-of-range streams and failed decodes give null with *out_len
// untouched. A result inside b is valid until b grows or is freed, and is released through b.
const uint8_t *decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len, buf *b,
                              int64_t *out_len) {
  if (!o->has_stream || o->data_end - o->data_off <= 0) return nullptr;
  if (o->data_off < 0 || o->data_end > len) return nullptr;
  uint64_t raw = (uint64_t)(o->data_end - o->data_off);
  if (!is_flate(o, data, len)) {
    *out_len = (int64_t)raw;
    return data + o->data_off;
  }
  // Beyond the inflater's limit no capacity can succeed; the caller's
  // buffer is then left alone.
  if (raw > (k_inflate_max_cap - k_inflate_extra) / k_inflate_factor) return nullptr;
  // 1000 stored bytes get a capacity of 24096. The limit tested above ensures that this product
  // stays within what the inflater accepts.
  uint64_t cap = k_inflate_factor * raw + k_inflate_extra;
  buf_reserve(b, (size_t)cap);
  if (!b->data) return nullptr;
  uint8_t *dst = (uint8_t *)b->data + b->len;
  uint64_t got = 0;
  if (inflate_decompress(data + o->data_off, raw, dst, cap, &got) != 0) {
    dst[0] = 0;  // partial output overwrote the terminating NUL
    return nullptr;
  }
  // The length is advanced only after success, so a failed decode leaves the earlier content of b
  // unchanged.
  b->len += (size_t)got;
  b->data[b->len] = 0;
  *out_len = (int64_t)got;
  return dst;
}

// An uncompressed result points into data and lives as long as that does. An inflated one is held
// in s_dec and stays until the next call that inflates successfully, so the caller does not free
// it and must copy it to keep it longer.
const uint8_t *pdfcore_decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                      int64_t *out_len) {
  buf local = {nullptr, 0, 0};
  const uint8_t *r = decoded_stream(o, data, len, &local, out_len);
  if (r && local.data && r == (const uint8_t *)local.data) {
    // The local buffer holds exactly the decoded bytes: it becomes s_dec.
    buf_free(&s_dec);
    s_dec = local;
    return (const uint8_t *)s_dec.data;
  }
  // Reached for a failure or for bytes taken directly from the file. The previous inflated result
  // in s_dec is left in place.
  buf_free(&local);
  return r;
}

// The text of a page object: file bytes from dict_off, or its member text.
static bool page_text(const uint8_t *data, int64_t len, const pdfcore_obj *o, const uint8_t **b,
                      int64_t *start, int64_t *end) {
  // The same choice as in text_of, without the option of passing a text. False means that there is
  // no dictionary to search.
  if (o->in_objstm && o->objstm_text) {
    *b = o->objstm_text;
    *start = 0;
    *end = o->objstm_len;
    return true;
  }
  if (o->dict_off < 0) return false;
  *b = data;
  *start = o->dict_off;
  *end = pdfcore_dict_end(o, len);
  return true;
}

// Handles three forms of /Contents: a reference, an array of references and a stream written in
// place. *out points into data when a single referenced stream is stored uncompressed, and to a
// new heap block in the other cases, so the caller has to tell these apart before freeing. On 0
// the outputs are null and 0.
int get_page_content(const uint8_t *data, int64_t len, const objvec *objs, const pdfcore_obj *page,
                     uint8_t **out, int64_t *out_len) {
  *out = nullptr;
  *out_len = 0;
  const uint8_t *b;
  int64_t start, end;
  if (!page_text(data, len, page, &b, &start, &end)) return 0;
  int64_t k = find_name(b, end, start, end, "Contents");
  if (k < 0) return 0;
  int64_t p = skip_ws(b, k + 9, end);
  if (p >= end) return 0;
  buf res = {nullptr, 0, 0};
  if (is_digit(b[p])) {
    int64_t num = parse_int_at(b, end, &p);
    const pdfcore_obj *s = num > 0 ? obj_find(objs, num) : nullptr;
    if (!s) return 0;
    int64_t n = 0;
    const uint8_t *r = decoded_stream(s, data, len, &res, &n);
    if (!r) {
      buf_free(&res);
      return 0;
    }
    *out = (uint8_t *)r;
    *out_len = n;
    return 1;
  }
  if (b[p] == '[') {
    bool any = false;
    p++;
    while (p < end && b[p] != ']') {
      if (!is_digit(b[p])) {
        p++;
        continue;
      }
      int64_t num = parse_int_at(b, end, &p);
      p = skip_ws(b, p, end);
      // The generation and the 'R' are consumed here, so in "[5 0 R 6 0 R]" only 5 and 6 are
      // looked up.
      if (p < end && is_digit(b[p])) parse_int_at(b, end, &p);
      p = skip_ws(b, p, end);
      if (p < end && b[p] == 'R') p++;
      p = skip_ws(b, p, end);
      const pdfcore_obj *s = num > 0 ? obj_find(objs, num) : nullptr;
      // A missing object, or below one that is empty or fails to decode, is left out, and the
      // remaining streams still make up the content.
      if (!s) continue;
      buf tmp = {nullptr, 0, 0};
      int64_t n = 0;
      const uint8_t *r = decoded_stream(s, data, len, &tmp, &n);
      if (r) {
        buf_bytes(&res, r, (size_t)n);
        any = true;
      }
      buf_free(&tmp);
    }
    // any separates "nothing could be decoded" from success; res.data is null when an append ran
    // out of memory.
    if (!any || !res.data) {
      buf_free(&res);
      return 0;
    }
    *out = (uint8_t *)res.data;
    *out_len = (int64_t)res.len;
    return 1;
  }
  if (b[p] == '<' && p + 1 < end && b[p + 1] == '<') {
    int64_t kw = dict_stream_kw(b, end, p);
    if (kw < 0) return 0;
    int64_t L = -1, ref = -1;
    parse_length(b, end, p, kw, &L, &ref);
    // The length may be held by another object, which must be a scanned one without a stream, as
    // the number is read from the file at its header. There is no "endstream" search here, so an
    // unknown length ends with 0.
    if (L < 0 && ref > 0) {
      const pdfcore_obj *lo = obj_find(objs, ref);
      if (lo && !lo->has_stream && lo->hdr_off >= 0) L = read_obj_int(data, len, lo->hdr_off);
    }
    if (L < 0) return 0;
    int64_t ds = kw + 6;
    if (ds < end && b[ds] == '\r')
      ds += (ds + 1 < end && b[ds + 1] == '\n') ? 2 : 1;
    else
      ds += 1;
    // Both checks come before the copy: the data has to start inside the text and L has to fit in
    // what remains.
    if (ds > end || L > end - ds) return 0;
    buf_bytes(&res, b + ds, (size_t)L);
    if (!res.data) return 0;
    *out = (uint8_t *)res.data;
    *out_len = (int64_t)res.len;
    return 1;
  }
  return 0;
}

// Page indexes start at 0. The page list holds only object numbers, so the object is looked up
// again on each call. An error text is set for a bad index or a missing object, but not when the
// page has no readable content.
int pdfcore_page_content(const pdfcore_doc *doc, int page_index, uint8_t **out, int64_t *out_len) {
  if (page_index < 0 || page_index >= doc->pages.count) {
    pdfcore_set_error("page index out of range");
    return 0;
  }
  int64_t num = doc->pages.items[page_index].obj_num;
  const pdfcore_obj *o = obj_find(&doc->objs, num);
  if (!o) {
    pdfcore_set_error("page object %ld missing", (long)num);
    return 0;
  }
  return get_page_content(doc->data, doc->size, &doc->objs, o, out, out_len);
}

// ---------------------------------------------------------------------------
// Resource dictionaries

char *dict_text_at(const uint8_t *text, int64_t len, int64_t pos) {
  // Copies the dictionary at pos, from "<<" to its matching ">>", into a NUL-terminated heap block
  // that the caller frees. Null means that no dictionary starts there, that it does not close
  // before len, or that memory ran out.
  if (pos < 0 || pos + 2 > len || text[pos] != '<' || text[pos + 1] != '<') return nullptr;
  int64_t depth = 0, p = pos;
  while (p < len) {
    uint8_t c = text[p];
    if (c == '<' && p + 1 < len && text[p + 1] == '<') {
      depth++;
      p += 2;
    } else if (c == '>' && p + 1 < len && text[p + 1] == '>') {
      depth--;
      // The position moves past the ">>" before the depth is tested, so the copy includes the
      // closing bytes: "<</A 1>>" yields all 8 characters.
      p += 2;
      if (depth == 0) {
        int64_t n = p - pos;
        char *r = (char *)malloc((size_t)n + 1);
        if (!r) return nullptr;
        memcpy(r, text + pos, (size_t)n);
        r[n] = 0;
        return r;
      }
    } else if (c == '(') {
      p = skip_string(text, p, len);
      if (p < 0) return nullptr;
    } else {
      p++;
    }
  }
  return nullptr;
}

// Returns the /Resources dictionary as a new string, following one reference if needed. text may
// be the whole file up to the end of the object in question, which is why the search does not
// simply begin at its start.
char *page_resources_dict(const uint8_t *data, int64_t len, const objvec *objs, const uint8_t *text,
                          int64_t text_len) {
  int64_t s = 0;
  // Searches backwards for the last "endobj", the end of the preceding object, so that a
  // /Resources of an earlier object is not picked up. Member text normally has none and is
  // searched from 0.
  for (int64_t q = text_len - 6; q >= 0; q--) {
    if (text[q] == 'e' && memcmp(text + q, "endobj", 6) == 0) {
      s = q + 6;
      break;
    }
  }
  int64_t k = find_name(text, text_len, s, text_len, "Resources");
  if (k < 0) return nullptr;
  int64_t p = skip_ws(text, k + 10, text_len);
  if (p >= text_len) return nullptr;
  if (text[p] == '<' && p + 1 < text_len && text[p + 1] == '<')
    return dict_text_at(text, text_len, p);
  if (!is_digit(text[p])) return nullptr;
  int64_t num = parse_int_at(text, text_len, &p);
  const pdfcore_obj *o = num > 0 ? obj_find(objs, num) : nullptr;
  if (!o) return nullptr;
  if (o->in_objstm) {
    if (!o->objstm_text) return nullptr;
    // Member text has no object header, but whitespace may precede the dictionary, so the first
    // '<' is taken as its start.
    const void *lt = memchr(o->objstm_text, '<', (size_t)o->objstm_len);
    if (!lt) return nullptr;
    return dict_text_at(o->objstm_text, o->objstm_len, (const uint8_t *)lt - o->objstm_text);
  }
  if (o->dict_off < 0) return nullptr;
  return dict_text_at(data, pdfcore_dict_end(o, len), o->dict_off);
}

static char *resources_of(const pdfcore_doc *doc, const pdfcore_obj *o) {
  if (!o) return nullptr;
  if (o->in_objstm)
    return o->objstm_text ? page_resources_dict(doc->data, doc->size, &doc->objs, o->objstm_text,
                                                o->objstm_len)
                          : nullptr;
  if (o->dict_off < 0) return nullptr;
  // Passes the file from offset 0 and not from dict_off; page_resources_dict finds the object's
  // start itself. The range stops before the object's own "endobj", which would otherwise be taken
  // as the boundary.
  return page_resources_dict(doc->data, doc->size, &doc->objs, doc->data,
                             pdfcore_dict_end(o, doc->size));
}

// The caller frees the returned string. Null stands for a bad index as well as for a page without
// a usable dictionary, and no error text is set.
char *pdfcore_page_resources(const pdfcore_doc *doc, int page_index) {
  if (page_index < 0 || page_index >= doc->pages.count) return nullptr;
  return resources_of(doc, obj_find(&doc->objs, doc->pages.items[page_index].obj_num));
}

// The same for any object number, not only pages. An unknown number makes obj_find return null,
// which resources_of accepts.
char *pdfcore_obj_resources(const pdfcore_doc *doc, int64_t num) {
  return resources_of(doc, obj_find(&doc->objs, num));
}
