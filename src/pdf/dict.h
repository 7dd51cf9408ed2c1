// dict: the one reader of dictionaries and arrays. A key is found at its
// dictionary's own level, pair by pair, so a key of a nested dictionary, a
// name inside a string or a comment never matches; a value that is a
// reference is followed by pdf_resolve alone.
#ifndef QUARROW_PDF_DICT_H
#define QUARROW_PDF_DICT_H

#include <cstdint>

#include "pdf/lexer.h"

struct pdfcore_doc;

constexpr int k_pdf_max_value_depth = 64;  // nested arrays and dictionaries in one value
constexpr int k_pdf_max_refs = 8;          // references followed for one value

// Position of the value of key /name of the dictionary whose "<<" is at
// t.pos (white space and comments before it skipped): keys are read pair by
// pair at the dictionary's own level. -1 when the key is missing, t holds
// no dictionary there, or nesting passes k_pdf_max_value_depth.
int64_t pdf_dict_get(const pdf_text &t, const char *name);
// pdf_dict_get for count keys (at most 32) in one pass: pos[i] the position
// of the value of /names[i] (the first such key), or -1.
void pdf_dict_get_many(const pdf_text &t, const char *const *names, int count, int64_t *pos);
// Integer value of key /name at the dictionary's own level; dflt when the
// key is missing, -1 when its value is no integer.
int64_t pdf_dict_get_int(const pdf_text &t, const char *name, int64_t dflt);
// Just past the one value at pos (name, number, reference, string, hex
// string, array or dictionary), or -1 when it does not end before t.end.
int64_t pdf_value_end(const pdf_text &t, int64_t pos);

// The entries of the dictionary whose "<<" is at t.pos, one a call: *it
// starts at t.pos; each call sets *key to the '/' of the next key and *val
// to its value's first byte and returns true; false at the closing ">>" or
// where the dictionary breaks off.
bool pdf_dict_next(const pdf_text &t, int64_t *it, int64_t *key, int64_t *val);

// The elements of the array whose '[' is at t.pos, one a call: *it starts
// at t.pos; each call sets *elem to the next element's first byte and
// returns true, false at the closing ']' or where the array breaks off.
bool pdf_array_next(const pdf_text &t, int64_t *it, int64_t *elem);

// The value at t.pos (white space and comments skipped) with references
// followed, at most k_pdf_max_refs: *out is the text of the value itself,
// its first byte at out->pos. False when there is no value or a reference
// leads nowhere (doc null: references lead nowhere).
bool pdf_resolve(const pdfcore_doc *doc, const pdf_text &t, pdf_text *out);
// The array of numbers at t.pos (a reference followed) into out[0..max):
// its count, or -1 when there is no array, an element is no number, or
// there are more than max elements.
int pdf_read_numbers(const pdfcore_doc *doc, const pdf_text &t, float *out, int max);
// As above, keeping every digit: geometry (/Rect, /BBox, /Matrix).
int pdf_read_numbers(const pdfcore_doc *doc, const pdf_text &t, double *out, int max);
// The dictionary that key /name of dictionary t holds, inline or by
// reference: *out with its "<<" at out->pos. False when the key is missing
// or its value is no dictionary.
bool pdf_dict_entry(const pdfcore_doc *doc, const pdf_text &t, const char *name, pdf_text *out);

#endif
