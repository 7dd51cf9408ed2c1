// objects: the object table of a loaded document, its lookup index, and an
// entry's text and value (its keys are read by pdf/dict).
#ifndef QUARROW_PDF_OBJECTS_H
#define QUARROW_PDF_OBJECTS_H

#include <cstdint>

#include "pdf/lexer.h"

constexpr int64_t k_pdf_max_obj_num = 0x7FFFFF;  // larger object numbers are dropped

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

// Lookup index of a pdf_objvec (private to the table).
struct pdf_objvec_index;

// The object table. Entries are plain values. `index` answers pdf_obj_find
// in constant time; it is maintained by pdf_objvec_push and the loading
// passes. Code that edits entries' numbers in place or fills `items`
// directly must call pdf_objvec_reindex afterwards (a stale index is
// detected by count and storage address only).
struct pdf_objvec {
  pdfcore_obj *items;
  int32_t count;     // entries in use
  int32_t capacity;  // entries allocated
  pdf_objvec_index *index;
};

// An entry with every offset -1 and nothing else set.
pdfcore_obj pdf_obj_blank(void);
// Appends a copy of *o (dropped when the storage cannot grow).
void pdf_objvec_push(pdf_objvec *v, const pdfcore_obj *o);
// First entry with that number in the table's current order; null for none
// and for numbers below 1.
pdfcore_obj *pdf_obj_find(const pdf_objvec *v, int64_t num);
// Rebuilds the lookup index after entries were edited in place.
void pdf_objvec_reindex(pdf_objvec *v);
// Releases the storage and the index; all fields zero.
void pdf_objvec_free(pdf_objvec *v);

// End of a scanned entry's dictionary text: its "stream" keyword, else its
// "endobj", else the end of the file (size); never past size.
int64_t pdf_dict_end(const pdfcore_obj *o, int64_t size);

// How far an entry's text reaches in the file.
enum pdf_text_until {
  pdf_until_dict,    // the dictionary's end (pdf_dict_end)
  pdf_until_endobj,  // its "endobj", stream data included (else the file's end)
};

// The text of entry o (null allowed): the whole member text of an
// object-stream member, else the file bytes from dict_off to `until`. False
// when the entry has no such text (no dictionary, an empty member).
bool pdf_obj_text(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdf_text_until until,
                  pdf_text *t);
// The value an entry holds, from its first byte (a name, array, string or
// dictionary that a key holds by reference): after the header's "obj" when
// the body is not a dictionary. False when there is none.
bool pdf_obj_value(const uint8_t *data, int64_t size, const pdfcore_obj *o, pdf_text *t);
// The integer held by the object whose header starts at hdr ("6 0 obj 5"),
// or -1.
int64_t pdf_obj_int(const uint8_t *data, int64_t size, int64_t hdr);

#endif
