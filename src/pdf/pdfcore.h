// pdfcore: the PDF document core. Loads a PDF file into a caller-owned
// document record (object table found by scanning, object streams unpacked,
// page list resolved), plus the lexical primitives, the growable byte buffer
// and the stream, page-content and resource services built on them.
//
// Positions are signed 64-bit byte offsets from the start of the bytes;
// ranges have an exclusive end; -1 means not found or none. Everything here
// serves one thread at a time (the error text and the decoded-stream buffer
// are static).
#ifndef QUARROW_PDFCORE_H
#define QUARROW_PDFCORE_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Records

// Growable byte buffer, always NUL-terminated while it holds storage. A
// zero-filled buf is a valid empty buffer; the first allocation is 1 MiB,
// then the capacity doubles. A buffer whose growth fails becomes empty.
struct buf {
  char *data;  // storage, null when the buffer has none
  size_t len;  // bytes held, not counting the NUL
  size_t cap;  // bytes allocated
};

// Cross-reference and trailer summary. Loading uses root, info, encrypted.
struct xref_info {
  int32_t has_startxref;  // the last "startxref" gave an offset inside the file
  int32_t has_table;      // a classic table's first subsection was accepted
  int64_t startxref;      // offset after the last "startxref"; -1 if unusable
  int64_t root;           // catalog number from the newest trailer; -1 if none
  int64_t info;           // /Info number from a classic trailer; -1 if none
  uint8_t has_header;     // "%PDF-" within the first 1024 bytes
  char version[16];       // version text after "%PDF-", NUL-terminated
  int64_t *offsets;       // per object number: offset of an in-use entry, else -1
  int64_t *gens;          // per object number: generation, else 0
  int32_t *in_use;        // per object number: 1 for an in-use entry
  int64_t capacity;       // entries in each of the three arrays
  int64_t first_num;      // first object number of the first subsection
  int32_t encrypted;      // an /Encrypt key was seen in a trailer or xref stream
};

// One object-table entry.
struct pdfcore_obj {
  int64_t num;                 // object number, at least 1
  int64_t gen;                 // generation as written; 0 for object-stream members
  int64_t hdr_off;             // first digit of the header; -1 for members
  int64_t dict_off;            // the '<' opening the body, when it begins with '<'
  int64_t stream_kw_off;       // "stream" keyword after the dictionary, or -1
  int64_t data_off;            // first byte of stream data, or -1
  int64_t data_end;            // just past the stream data, or -1
  int64_t endobj_off;          // the "endobj" keyword ending the object, or -1
  int64_t end_off;             // endobj_off + 6, or -1
  int64_t data_len;            // data_end - data_off, or -1
  int32_t has_stream;          // the dictionary is followed by "stream"
  int32_t in_objstm;           // unpacked from an object stream
  const uint8_t *objstm_text;  // member text inside an arena buffer, else null
  int64_t objstm_len;          // length of objstm_text, 0 when none
};

// Lookup index of an objvec (private to the core).
struct objvec_index;

// The object table. Entries are plain values. `index` answers obj_find in
// constant time; it is maintained by objvec_push and the core's own passes.
// Code that edits entries' numbers in place or fills `items` directly must
// call objvec_reindex afterwards (a stale index is detected by count and
// storage address only).
struct objvec {
  pdfcore_obj *items;
  int32_t count;     // entries in use
  int32_t capacity;  // entries allocated
  objvec_index *index;
};

// One page of the page list.
struct pdfcore_page {
  int64_t obj_num;           // the /Page object
  int64_t parent_num;        // the /Pages node listing it; -1 if the root is a page
  int64_t inherited_rotate;  // rotation handed down by the ancestors, 0..359
  double box_x0;             // the box: /CropBox, else /MediaBox, else 0 0 595 842
  double box_y0;
  double box_x1;
  double box_y1;
  int64_t rotate;  // effective rotation, 0..359
};

struct pagevec {
  pdfcore_page *items;
  int32_t count;
  int32_t capacity;
};

// Decoded object-stream buffers that member entries point into.
struct arena {
  uint8_t **blocks;
  int32_t count;     // buffers held
  int32_t capacity;  // slots in blocks
};

// The document record. Owned by the caller; pdfcore_doc_free after every
// pdfcore_load, successful or not.
struct pdfcore_doc {
  uint8_t *data;  // the whole file
  int64_t size;   // file length
  xref_info xref;
  objvec objs;         // the object table, numbers distinct
  struct arena arena;  // object-stream buffers
  pagevec pages;       // the page list, document order
  int64_t catalog;     // catalog object number; -1 until chosen
  int64_t info;        // /Info object number if present in the table, else -1
  int64_t max_num;     // highest object number in the table
  int32_t loaded;      // 1 once a load has succeeded
};

// ---------------------------------------------------------------------------
// Loading and the error text

// Loads the file at path into doc (cleared first). 1 on success, 0 on
// failure with the reason in pdfcore_last_error().
int pdfcore_load(const char *path, pdfcore_doc *doc);
// Releases everything doc owns and zeroes it; harmless on a cleared record.
void pdfcore_doc_free(pdfcore_doc *doc);
// The core's error text (static, 1024 bytes); a successful load leaves it.
const char *pdfcore_last_error(void);
// Clears the error text, then formats into it (cut at 1023 bytes).
void pdfcore_set_error(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void pdfcore_vserror(const char *fmt, va_list ap) __attribute__((format(printf, 1, 0)));

// ---------------------------------------------------------------------------
// Lexical primitives. Whitespace: NUL HT LF FF CR SP (not VT). Word
// characters: ASCII letters and digits. Name continuation: word characters
// and + - _. Functions taking both len and end use the smaller.

int64_t skip_ws(const uint8_t *data, int64_t pos, int64_t end);
// 1 when kw stands at pos as a whole word within [0, end).
int kw_at(const uint8_t *data, int64_t pos, int64_t end, const char *kw);
// First whole-word kw at or after start, or -1.
int64_t find_kw(const uint8_t *data, int64_t len, int64_t start, const char *kw);
// Offset of the '/' of the first key /name in [start, min(len, end)), or -1.
int64_t find_name(const uint8_t *data, int64_t len, int64_t start, int64_t end, const char *name);
// As find_name, but only at dictionary depth 0 or 1, outside strings and
// comments; start is the dictionary's "<<".
int64_t find_name_top(const uint8_t *data, int64_t len, int64_t start, int64_t end,
                      const char *name);
// Integer at *pos after whitespace ('-' accepted), or -1; *pos moves past the
// digits on success only.
int64_t parse_int_at(const uint8_t *data, int64_t len, int64_t *pos);
// As parse_int_at ('+' too); on failure *pos steps past the bad byte unless it
// is 'R' or the end.
int64_t read_int_adv(const uint8_t *data, int64_t end, int64_t *pos);
// As read_int_adv, but on failure *pos always steps past the bad byte.
int64_t read_num_adv(const uint8_t *data, int64_t end, int64_t *pos);
// Just past the ')' that closes the literal string whose '(' is at pos
// (nested parentheses balanced, a backslash escaping the next byte), or -1
// when the string is not closed before end.
int64_t skip_string(const uint8_t *data, int64_t pos, int64_t end);

void buf_init(buf *b);
void buf_free(buf *b);
// Afterwards, unless b->data is null, there is room for n more bytes and a NUL.
void buf_reserve(buf *b, size_t n);
void buf_bytes(buf *b, const void *bytes, size_t n);
void buf_str(buf *b, const char *s);
void buf_int(buf *b, int64_t v);

// ---------------------------------------------------------------------------
// Object table

// End of a scanned entry's dictionary text: its "stream" keyword, else its
// "endobj", else the end of the file (size); never past size.
int64_t pdfcore_dict_end(const pdfcore_obj *o, int64_t size);

// Appends a copy of *o (dropped when the storage cannot grow).
void objvec_push(objvec *v, const pdfcore_obj *o);
// First entry with that number in the table's current order, or null.
pdfcore_obj *obj_find(const objvec *v, int64_t num);
// Rebuilds the lookup index after entries were edited in place.
void objvec_reindex(objvec *v);
// Releases the storage and the index; all fields zero.
void objvec_free(objvec *v);

// ---------------------------------------------------------------------------
// Stream data, page content, resources

// The stream's bytes: inflated into b (after its contents) for /FlateDecode,
// else pointing into data. Null when there is no stream or inflation fails.
const uint8_t *decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len, buf *b,
                              int64_t *out_len);
// As decoded_stream; an inflated result lives in a static buffer valid until
// the next call. The caller frees nothing.
const uint8_t *pdfcore_decoded_stream(const pdfcore_obj *o, const uint8_t *data, int64_t len,
                                      int64_t *out_len);
// The page's /Contents joined into one byte string. 1 on success. *out is a
// heap block the caller frees, except when it points inside data (a single
// stream that was not inflated).
int get_page_content(const uint8_t *data, int64_t len, const objvec *objs, const pdfcore_obj *page,
                     uint8_t **out, int64_t *out_len);
int pdfcore_page_content(const pdfcore_doc *doc, int page_index, uint8_t **out, int64_t *out_len);
// Heap copy ("<<" .. ">>" and a NUL) of the object's own /Resources
// dictionary, or null. The caller frees it.
char *pdfcore_page_resources(const pdfcore_doc *doc, int page_index);
char *pdfcore_obj_resources(const pdfcore_doc *doc, int64_t num);
char *page_resources_dict(const uint8_t *data, int64_t len, const objvec *objs, const uint8_t *text,
                          int64_t text_len);
char *dict_text_at(const uint8_t *text, int64_t len, int64_t pos);

// ---------------------------------------------------------------------------
// Internal, for tests: the loading passes and their helpers.

constexpr int64_t k_pdfcore_max_obj_num = 0x7FFFFF;  // larger numbers are dropped
constexpr int k_pdfcore_max_tree_depth = 256;        // deeper page trees are broken

// Part of loading: cross-reference and trailer.
void parse_xref(const uint8_t *data, int64_t size, xref_info *x);
void parse_classic_table(const uint8_t *data, int64_t size, int64_t xref_off, xref_info *x);
void parse_trailer_dict(const uint8_t *data, int64_t size, int64_t trailer_off, xref_info *x);
void parse_pdf_version(const uint8_t *data, int64_t size, int64_t off, char *dst16);
void xref_grow(xref_info *x, int64_t n);
void xref_free(xref_info *x);

// The one-pass key scan behind the loading passes' whole-file searches. For
// key a keyword ("obj", "endobj", "endstream", "startxref", "trailer"): its whole-word
// positions; "/" and a name ("/Length", "/ObjStm", "/Rotate", "/Root",
// "/CropBox", "/Catalog", "/MediaBox", "/Info", "/Encrypt"): the positions
// where find_name with the range end at size matches; "endstream raw": every
// occurrence of the bytes "endstream"; "endstream ws": for each of those, the
// start of the ASCII whitespace run before it. Copies the first cap positions
// (ascending) into out and returns their total count; -1 for another key or
// when memory runs out.
int64_t key_scan_positions(const uint8_t *data, int64_t size, const char *key, int64_t *out,
                           int64_t cap);

// Object scanning.
void scan_pass1(const uint8_t *data, int64_t size, objvec *v);
void scan_pass2(const uint8_t *data, int64_t size, objvec *v);
int64_t parse_obj_head(const uint8_t *data, int64_t obj_kw_off, int64_t *num, int64_t *gen);
int64_t find_dict_close(const uint8_t *data, int64_t len, int64_t start, int64_t end);
int64_t dict_stream_kw(const uint8_t *data, int64_t len, int64_t dict_off);
// find_dict_close(data, size, s, size) for every s in [0, size), answered
// from the precomputed index that pass 1 switches to on hostile input. 0, or
// -1 when the index cannot be built.
int dict_close_indexed(const uint8_t *data, int64_t size, int64_t *out);
void parse_length(const uint8_t *data, int64_t len, int64_t start, int64_t end, int64_t *direct,
                  int64_t *ref_num);
int qk_rng_cmp(const void *a, const void *b);

// Object streams.
void extract_all_objstm(const uint8_t *data, int64_t size, objvec *v, arena *a);
int extract_objstm(const uint8_t *data, int64_t size, const pdfcore_obj *os, objvec *v, arena *a);
uint8_t *arena_alloc(arena *a, uint64_t n);
void arena_free(arena *a);

// De-duplication of the table (loading step 10); sets *max_num.
void dedup_objects(const uint8_t *data, int64_t size, objvec *v, int64_t *max_num);

// Page tree. text/text_len: the entry's objstm_text/objstm_len for a member,
// else null and 0.
int obj_type(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
             int64_t text_len);
int64_t parse_pages_ref(const uint8_t *data, int64_t size, const pdfcore_obj *o);
int64_t parse_kids(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
                   int64_t text_len, int64_t *out, int64_t cap);
int64_t obj_rotate_own(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
                       int64_t text_len);
int obj_box(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
            int64_t text_len, double *x0, double *y0, double *x1, double *y1);
int page_box(const uint8_t *data, int64_t size, const pdfcore_obj *o, const uint8_t *text,
             int64_t text_len, double *x0, double *y0, double *x1, double *y1);
int parse_box_array(const uint8_t *text, int64_t len, int64_t pos, double *x0, double *y0,
                    double *x1, double *y1);
void fill_pageinfo(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdfcore_page *p);
void pagevec_push(pagevec *v, const pdfcore_page *p);
int64_t resolve_pages(const uint8_t *data, int64_t size, const objvec *objs, int64_t num,
                      int64_t max_num, pagevec *pages, uint8_t *visited, int64_t inherited_rotate);

#endif
