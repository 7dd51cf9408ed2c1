// keyscan: every whole-file search of the loading passes, answered from
// position lists that one pass over the bytes builds together.
//
// A file of 16 MiB and more is scanned on several threads (one per 8 MiB,
// up to eight, one per processor) in chunks of 2 MiB or more that the
// threads claim in turn: each chunk lists the keys that start inside it
// (its tests read past its ends as the one pass would), and the lists are
// joined in order, so they are exactly those of one pass.
//
// A file given by path is read for the scan in windows of 128 KiB into a
// buffer of each thread (pread) instead of through its mapping: a page of
// the page cache copied costs less than a page faulted in, mapped and
// dropped again, and the mapping's pages stay untouched (the mapping's
// page faults were half the scan's time). Each window holds a margin of
// the bytes on either side, so the tests read the buffer; the one test
// that may look further back (the white space before "endstream") goes on
// in the mapping. A read that comes up short (the file cut shorter) scans
// that window through the mapping, as before. Reading the whole file from
// the page cache this way still costs about 10 ms on a file of 264 MB:
// the floor of a scan of every byte.
//
// Algorithm: a two-byte prefilter finds the candidates 16 positions at a
// time (SSE2; 32 with AVX2 where the processor has it; a byte loop
// elsewhere and for the tail):
//   "ob"  "obj" here, "endobj" three bytes before;
//   "st"  "startxref" here, "endstream" three bytes before;
//   "tr"  "trailer" here;
//   "/X"  (X an upper-case letter) one of the key names.
// Each candidate is then tested with the lexer's own keyword and name rules,
// so a list holds exactly what the plain search would find, in order. On
// binary stream data about one position in 2200 passes the filter, where a
// search for a first byte stops at every 256th. The lists also keep hostile
// input (a file of repeated header-like text) near-linear.
//
// Format corners relied on: a name key that ends exactly at a search
// range's end matches whatever follows it in the file, so the list search
// tests that one position directly.
#include "pdf/keyscan.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "codec/grow.h"
#include "codec/threads.h"
#include "pdf/input.h"
#include "pdf/lexer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static constexpr int64_t k_list_first = 256;        // first capacity of a position list
static constexpr int64_t k_drop_step = 16 << 20;    // bytes scanned between drops of a mapping
static constexpr int64_t k_drop_margin = 64 << 10;  // kept behind the scan for look-backs
static constexpr int64_t k_drop_min = 1 << 20;      // a chunk's drop step
static constexpr int64_t k_window_margin = 64;      // bytes read on either side of a window
static constexpr int64_t k_chunks_max = 1024;       // chunks of a scan on several threads, at most

static inline int64_t min64(int64_t a, int64_t b) { return a < b ? a : b; }

static void list_free(pdf_pos_list *l) {
  free(l->pos);
  memset(l, 0, sizeof *l);
}

static bool list_add(pdf_pos_list *l, int64_t p) {
  if (!codec_grow_array(&l->pos, &l->cap, (size_t)l->n + 1, k_list_first)) return false;
  l->pos[l->n++] = p;
  return true;
}

int64_t pdf_kw_list_find(const pdf_pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                         const char *kw) {
  if (!l->ok) return pdf_find_kw(data, size, start, kw);
  int64_t i = pdf_list_lower(l, start < 0 ? 0 : start);
  return i < l->n ? l->pos[i] : -1;
}

int64_t pdf_name_list_find(const pdf_pos_list *l, const uint8_t *data, int64_t size, int64_t start,
                           int64_t end, const char *name) {
  if (!l->ok) return pdf_find_name(data, size, start, end, name);
  int64_t e = min64(size, end);
  int64_t n = (int64_t)strlen(name);
  if (start < 0) start = 0;
  int64_t best = -1;
  int64_t i = pdf_list_lower(l, start);
  if (i < l->n && l->pos[i] + 1 + n <= e) best = l->pos[i];
  int64_t b2 = e - 1 - n;
  if (b2 >= start && (best < 0 || b2 < best) && pdf_name_at(data, b2, e, name, n)) best = b2;
  return best;
}

static void key_index_free(pdf_key_index *ix) {
  for (pdf_pos_list &l : ix->word) list_free(&l);
  for (pdf_pos_list &l : ix->name) list_free(&l);
  list_free(&ix->runs.at);
  list_free(&ix->runs.ws_start);
  ix->runs.ok = false;
}

static inline void key_add(pdf_pos_list *l, int64_t p) {
  if (l->ok && !list_add(l, p)) list_free(l);  // no longer ok
}

// Where a scan reads: d[i] is the file's byte base + i, and map the whole
// file, which a look-back past d's start reads. d is the mapping itself
// (base 0) or a window read into a buffer.
struct key_src {
  const uint8_t *map;
  int64_t base;
  bool avx2;  // has_avx2(), asked once a scan
};

static inline void key_name_at(pdf_key_index *ix, const uint8_t *d, int64_t size, int64_t p,
                               pdf_key_name k, const key_src &src) {
  const char *nm = k_pdf_key_names[k];
  if (pdf_name_at(d, p, size, nm, (int64_t)strlen(nm))) key_add(&ix->name[k], src.base + p);
}

// Candidate p of the prefilter (p + 1 < size): the keys that start there.
// Positions are d's; they are listed as the file's.
static void key_candidate(pdf_key_index *ix, const uint8_t *d, int64_t size, int64_t p,
                          const key_src &src) {
  uint8_t c = d[p];
  if (c == 'o') {
    if (pdf_kw_at(d, p, size, "obj")) key_add(&ix->word[k_pdf_word_obj], src.base + p);
    if (p >= 3 && pdf_kw_at(d, p - 3, size, "endobj"))
      key_add(&ix->word[k_pdf_word_endobj], src.base + p - 3);
  } else if (c == 's') {
    if (pdf_kw_at(d, p, size, "startxref")) key_add(&ix->word[k_pdf_word_startxref], src.base + p);
    int64_t e = p - 3;
    if (e >= 0 && size - e >= 9 && memcmp(d + e, "endstream", 9) == 0) {
      if (pdf_kw_at(d, e, size, "endstream"))
        key_add(&ix->word[k_pdf_word_endstream], src.base + e);
      if (ix->runs.ok) {
        int64_t w = e;
        while (w > 0 && pdf_is_ascii_ws(d[w - 1])) w--;
        w += src.base;
        if (w == src.base)  // the run goes on before the window
          while (w > 0 && pdf_is_ascii_ws(src.map[w - 1])) w--;
        if (!list_add(&ix->runs.at, src.base + e) || !list_add(&ix->runs.ws_start, w)) {
          list_free(&ix->runs.at);
          list_free(&ix->runs.ws_start);
          ix->runs.ok = false;
        }
      }
    }
  } else if (c == 't') {
    if (pdf_kw_at(d, p, size, "trailer")) key_add(&ix->word[k_pdf_word_trailer], src.base + p);
  } else {
    for (int k = 0; k < k_pdf_name_count; k++)
      if (k_pdf_key_names[k][0] == d[p + 1]) key_name_at(ix, d, size, p, (pdf_key_name)k, src);
  }
}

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
  __m128i up = _mm_cmplt_epi8(_mm_add_epi8(y, _mm_set1_epi8((char)(0x80 - 'A'))),
                              _mm_set1_epi8((char)(-128 + 26)));
  __m128i nm = _mm_and_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('/')), up);
  return _mm_or_si128(_mm_or_si128(ob, st), _mm_or_si128(tr, nm));
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define QUARROW_KEYSCAN_AVX2 1

// Whether the processor has AVX2 and the system saves its registers, asked
// of the processor on each call (the library keeps no writable state).
static bool has_avx2() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned lo, hi;
  __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  if ((lo & 6) != 6) return false;  // XMM and YMM state enabled
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
}
// key_filter16 on 32 lanes: the same tests, twice the positions a step.
__attribute__((target("avx2"))) static inline __m256i key_filter32(const uint8_t *q) {
  const __m256i x = _mm256_loadu_si256((const __m256i *)q);
  const __m256i y = _mm256_loadu_si256((const __m256i *)(q + 1));
  const __m256i t = _mm256_set1_epi8('t');
  __m256i ob = _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('o')),
                                _mm256_cmpeq_epi8(y, _mm256_set1_epi8('b')));
  __m256i st =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('s')), _mm256_cmpeq_epi8(y, t));
  __m256i tr =
      _mm256_and_si256(_mm256_cmpeq_epi8(x, t), _mm256_cmpeq_epi8(y, _mm256_set1_epi8('r')));
  __m256i up = _mm256_cmpgt_epi8(_mm256_set1_epi8((char)(-128 + 26)),
                                 _mm256_add_epi8(y, _mm256_set1_epi8((char)(0x80 - 'A'))));
  __m256i nm = _mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('/')), up);
  return _mm256_or_si256(_mm256_or_si256(ob, st), _mm256_or_si256(tr, nm));
}

// The 64-position loop of key_scan_range with the 32-lane filter, from p
// while the block and its last pair lie inside [p, to) and the data; the
// position it stopped at.
__attribute__((target("avx2"))) static int64_t key_scan_avx2(pdf_key_index *ix, const uint8_t *d,
                                                             int64_t size, int64_t p, int64_t to,
                                                             int64_t drop_step, int64_t *dropped,
                                                             int64_t *next_drop,
                                                             const key_src &src) {
  for (; to - p >= 64 && size - p >= 65; p += 64) {
    if (p >= *next_drop) {
      pdf_input_drop(d, *dropped, p - k_drop_margin);
      *dropped = p - k_drop_margin;
      *next_drop = p + drop_step;
    }
    const __m256i m0 = key_filter32(d + p), m1 = key_filter32(d + p + 32);
    if (_mm256_testz_si256(_mm256_or_si256(m0, m1), _mm256_or_si256(m0, m1))) continue;
    uint64_t bits = (uint64_t)(uint32_t)_mm256_movemask_epi8(m0) |
                    (uint64_t)(uint32_t)_mm256_movemask_epi8(m1) << 32;
    for (; bits; bits &= bits - 1) key_candidate(ix, d, size, p + __builtin_ctzll(bits), src);
  }
  return p;
}
#endif

static void key_index_open(pdf_key_index *ix) {
  memset(ix, 0, sizeof *ix);
  for (pdf_pos_list &l : ix->word) l.ok = true;
  for (pdf_pos_list &l : ix->name) l.ok = true;
  ix->runs.ok = ix->runs.at.ok = ix->runs.ws_start.ok = true;
}

// The keys that start at positions [from, to) of d[0..size), added to
// ix; the tests may read bytes on either side of the range. With a drop
// step, the pages behind the scan are dropped every drop_step bytes (d the
// mapping).
static void key_scan_bytes(pdf_key_index *ix, const uint8_t *d, int64_t size, int64_t from,
                           int64_t to, int64_t drop_step, const key_src &src) {
  int64_t dropped = from, next_drop = drop_step ? from + drop_step : INT64_MAX;
  int64_t p = from;
#if defined(QUARROW_KEYSCAN_AVX2)
  if (src.avx2) p = key_scan_avx2(ix, d, size, p, to, drop_step, &dropped, &next_drop, src);
#endif
#if defined(__SSE2__)
  // 64 positions at a time while the last one's pair lies inside the data;
  // a block without candidates costs four filters and one test.
  for (; to - p >= 64 && size - p >= 65; p += 64) {
    if (p >= next_drop) {  // a look-back past the margin only reads the page again
      pdf_input_drop(d, dropped, p - k_drop_margin);
      dropped = p - k_drop_margin;
      next_drop = p + drop_step;
    }
    __m128i m0 = key_filter16(d + p), m1 = key_filter16(d + p + 16);
    __m128i m2 = key_filter16(d + p + 32), m3 = key_filter16(d + p + 48);
    if (!_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(m0, m1), _mm_or_si128(m2, m3)))) continue;
    uint64_t bits = (uint64_t)(unsigned)_mm_movemask_epi8(m0) |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m1) << 16 |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m2) << 32 |
                    (uint64_t)(unsigned)_mm_movemask_epi8(m3) << 48;
    for (; bits; bits &= bits - 1) key_candidate(ix, d, size, p + __builtin_ctzll(bits), src);
  }
  for (; to - p >= 16 && size - p >= 17; p += 16) {
    for (unsigned bits = (unsigned)_mm_movemask_epi8(key_filter16(d + p)); bits; bits &= bits - 1)
      key_candidate(ix, d, size, p + __builtin_ctz(bits), src);
  }
#endif
  for (; p < to && size - p >= 2; p++)
    if (key_pair(d[p], d[p + 1])) key_candidate(ix, d, size, p, src);
}

// The keys that start at positions [from, to) of the file d[0..size)
// into ix (opened here). With fd (not -1) and buf (k_pdf_scan_window + 2 x
// k_window_margin bytes), d is a mapping of that file and the bytes are
// read from it window by window into buf; else they are scanned in place,
// and with a drop step the range's pages are dropped behind the scan and
// at its end.
static void key_scan_range(pdf_key_index *ix, const uint8_t *d, int64_t size, int64_t from,
                           int64_t to, int64_t drop_step, int fd, uint8_t *buf, bool avx2) {
  key_index_open(ix);
  if (fd < 0 || !buf) {
    key_scan_bytes(ix, d, size, from, to, drop_step, key_src{d, 0, avx2});
    if (drop_step) pdf_input_drop(d, from, to);
    return;
  }
  for (int64_t w = from; w < to; w += k_pdf_scan_window) {
    const int64_t wto = min64(to, w + k_pdf_scan_window);
    const int64_t lo = w > k_window_margin ? w - k_window_margin : 0;
    const int64_t hi = min64(size, wto + k_window_margin);
    if (pdf_input_read(fd, buf, hi - lo, lo) == hi - lo)
      key_scan_bytes(ix, buf, hi - lo, w - lo, wto - lo, 0, key_src{d, lo, avx2});
    else  // the file no longer holds these bytes: the mapping, as before
      key_scan_bytes(ix, d, size, w, wto, 0, key_src{d, 0, avx2});
  }
}

static uint8_t *window_buffer(int fd) {
  return fd >= 0 ? (uint8_t *)malloc((size_t)(k_pdf_scan_window + 2 * k_window_margin)) : nullptr;
}

// A scan on several threads: the file in chunks, each claimed in turn by
// the next thread free (the caller among them), each with its own lists.
struct key_job {
  const uint8_t *d;
  int64_t size;
  int64_t chunk;  // bytes of a chunk (the last one shorter)
  int64_t n;      // chunks
  int64_t drop_step;
  int fd;  // the file to read, or -1 (pdf_scan_init)
  bool avx2;
  pdf_key_index *lists;  // per chunk
  std::atomic<int64_t> next;
};

static void *key_job_run(void *arg) {
  key_job *j = (key_job *)arg;
  uint8_t *buf = window_buffer(j->fd);
  for (int64_t i; (i = j->next.fetch_add(1)) < j->n;) {
    const int64_t from = i * j->chunk;
    key_scan_range(&j->lists[i], j->d, j->size, from, min64(j->size, from + j->chunk), j->drop_step,
                   j->fd, buf, j->avx2);
  }
  free(buf);
  return nullptr;
}

// The pieces' lists one after another into *out (which starts ok and
// empty); not ok when any piece's is not, or memory runs out.
static void list_join(pdf_pos_list *out, pdf_pos_list *const *parts, int64_t n) {
  int64_t total = 0;
  for (int64_t i = 0; i < n; i++) {
    if (!parts[i]->ok) out->ok = false;
    total += parts[i]->n;
  }
  if (out->ok && total > 0) {
    out->pos = (int64_t *)malloc((size_t)total * sizeof(int64_t));
    if (!out->pos) out->ok = false;
  }
  if (!out->ok) {
    list_free(out);
    return;
  }
  for (int64_t i = 0; i < n; i++) {
    if (parts[i]->n)
      memcpy(out->pos + out->n, parts[i]->pos, (size_t)parts[i]->n * sizeof(int64_t));
    out->n += parts[i]->n;
  }
  out->cap = total;
}

// The lists of the parts, one after another, into ix (opened here).
static void key_index_join(pdf_key_index *ix, pdf_key_index *parts_ix, int64_t n,
                           pdf_pos_list **parts) {
  key_index_open(ix);
  for (int w = 0; w < k_pdf_word_count; w++) {
    for (int64_t i = 0; i < n; i++) parts[i] = &parts_ix[i].word[w];
    list_join(&ix->word[w], parts, n);
  }
  for (int m = 0; m < k_pdf_name_count; m++) {
    for (int64_t i = 0; i < n; i++) parts[i] = &parts_ix[i].name[m];
    list_join(&ix->name[m], parts, n);
  }
  for (int64_t i = 0; i < n; i++) {
    if (!parts_ix[i].runs.ok) ix->runs.ok = false;
    parts[i] = &parts_ix[i].runs.at;
  }
  if (ix->runs.ok) list_join(&ix->runs.at, parts, n);
  for (int64_t i = 0; i < n; i++) parts[i] = &parts_ix[i].runs.ws_start;
  if (ix->runs.ok) list_join(&ix->runs.ws_start, parts, n);
  if (!ix->runs.ok || !ix->runs.at.ok || !ix->runs.ws_start.ok) {
    list_free(&ix->runs.at);
    list_free(&ix->runs.ws_start);
    ix->runs.ok = false;
  }
}

// A large file is scanned in chunks on several threads: each chunk finds
// the keys that start inside it, and the lists are joined in order, so
// they are exactly those of one pass. The threads claim the chunks in
// turn, so a thread that the system runs late (a busy machine) holds up
// one chunk, not a fixed share of the file.
static void key_index_build(pdf_key_index *ix, const uint8_t *d, int64_t size, bool drop, int fd) {
#if defined(QUARROW_KEYSCAN_AVX2)
  const bool avx2 = has_avx2();
#else
  const bool avx2 = false;
#endif
  int64_t threads = size / k_pdf_scan_piece_min;
  const int64_t cpus = (int64_t)qk_cpu_count();
  if (threads > cpus) threads = cpus;
  if (threads > k_pdf_scan_threads_max) threads = k_pdf_scan_threads_max;
  int64_t chunk = (size + k_chunks_max - 1) / k_chunks_max;
  if (chunk < k_pdf_scan_chunk_min) chunk = k_pdf_scan_chunk_min;
  key_job job;
  job.n = (size + chunk - 1) / chunk;
  job.lists =
      threads >= 2 ? (pdf_key_index *)calloc((size_t)job.n, sizeof(pdf_key_index)) : nullptr;
  pdf_pos_list **parts =
      job.lists ? (pdf_pos_list **)malloc((size_t)job.n * sizeof(pdf_pos_list *)) : nullptr;
  if (!parts) {
    free(job.lists);
    uint8_t *buf = window_buffer(fd);
    key_scan_range(ix, d, size, 0, size, drop ? k_drop_step : 0, fd, buf, avx2);
    free(buf);
    return;
  }
  job.d = d;
  job.size = size;
  job.chunk = chunk;
  job.drop_step = drop ? k_drop_min : 0;
  job.fd = fd;
  job.avx2 = avx2;
  job.next.store(0);
  qk_thread helpers[k_pdf_scan_threads_max];
  bool started[k_pdf_scan_threads_max] = {};
  for (int64_t i = 1; i < threads; i++)
    started[i] = qk_thread_start(&helpers[i], key_job_run, &job);
  key_job_run(&job);
  for (int64_t i = 1; i < threads; i++)
    if (started[i]) qk_thread_join(&helpers[i]);
  key_index_join(ix, job.lists, job.n, parts);
  for (int64_t i = 0; i < job.n; i++) key_index_free(&job.lists[i]);
  free(job.lists);
  free(parts);
}

void pdf_scan_drop_every(const pdf_scan_ctx *sc, int64_t i) {
  if (sc->drop && i % k_pdf_drop_objects == k_pdf_drop_objects - 1)
    pdf_input_drop(sc->data, 0, sc->size);
}

void pdf_scan_init(pdf_scan_ctx *sc, const uint8_t *data, int64_t size, bool drop, int fd) {
  sc->data = data;
  sc->size = size;
  sc->drop = drop;
  key_index_build(&sc->keys, data, size, drop, fd);
}

void pdf_scan_free(pdf_scan_ctx *sc) { key_index_free(&sc->keys); }
