// inline_image: the inline images of a content stream. The stream is read
// operator by operator (pdf_lex_op, on pdf_lex's tokens), so that nothing
// inside a string, a comment or a name is taken for an operator; each "BI <key value pairs> ID
// <data> EI" gives the image's dictionary rewritten with full keys and names (a text read like an
// image XObject's dictionary) and the byte range of its data.
//
// Positions are signed 64-bit offsets into the content stream; ranges have an
// exclusive end; -1 means none. No state is kept between calls: any number of
// threads may scan at once. Nothing is read outside [content, content + len).
//
// The end of the data. The dictionary ends at the first word beginning with
// "ID"; the data start after ID and one white-space byte (right after ID when
// no white space follows it).
//   1. /L (or /Length) given as an integer >= 0: that many bytes, if "EI"
//      follows after optional white space and is followed by white space, a
//      delimiter or the end of the stream (end_by pdf_inline_end_length);
//   2. else, with no filter (none, null or []): rows of ceil(W x components
//      x BPC / 8) bytes, times H, checked the same way (pdf_inline_end_size);
//      W and H integers >= 1, BPC 1..32, sizes above 2^63 unknown. Components:
//      those of the family in k_pdf_cs_names (pdf/names.h): DeviceGray,
//      CalGray, Indexed, Separation 1; DeviceRGB, CalRGB, Lab 3; DeviceCMYK,
//      CalCMYK 4 (the abbreviations and arrays [/CalRGB ...] [/Indexed ...]
//      alike); an image mask is 1 component of 1 bit; any other space is
//      asked of calls->components_of;
//   3. else, or when the check fails: the first "EI" preceded by a
//      white-space byte, followed by white space, a delimiter or the end of
//      the stream, after which the stream parses on (pdf_inline_end_search);
//      the data end before that white-space byte, or before CR LF when those
//      are the two bytes before EI: an end of line there is not data;
//   4. when no such "EI" parses on: the first one delimited as in 3, the
//      data ending as in 3 (pdf_inline_end_guess).
//   Rules 1 and 2 count the data exactly: a CR or LF among the counted bytes
//   is data, any white space between them and EI is not.
//
// "Parses on" after an EI: reading tokens from just past it, at most
// k_pdf_inline_probe_tokens tokens within k_pdf_inline_probe_bytes bytes,
//   - outside strings every byte is printable ASCII (0x21..0x7E) or white
//     space other than NUL; comments hold printable bytes and HT only;
//   - a hex string holds hex digits and white space only;
//   - a word (a run of regular bytes) is a number, true, false, null, or a
//     content-stream operator other than ID and EI; the first operator ends
//     the test with success;
//   - no ')', lone '>', '{' or '}' stands outside a string;
//   - the stream does not end inside a string.
// Reaching the end of the stream, the token limit or the byte limit without
// breaking a rule is success: nothing was seen that content does not hold.
//
// Dictionary text: "<< /Key value ... /Length N >>", keys in the order
// written with the abbreviations /W /H /BPC /CS /F /DP /IM /D /I expanded
// (full keys as written); in the values of /ColorSpace and /Filter the
// abbreviations of k_pdf_cs_names (/G /RGB /CMYK /I) and of
// k_pdf_filter_names (/AHx /A85 /LZW /Fl /RL /CCF /DCT) expanded, also as
// array elements (not inside dictionaries); every other value as written.
// Runs of white space and comments between tokens become one space; strings
// are copied byte for byte (an Indexed lookup string may hold NUL bytes: use
// dict_len). /L and /Length as written are dropped: the text ends with
// "/Length N", N the data length found, when the end is known. A colour space
// name that is not an abbreviation (/CS0) is kept: the caller looks it up in
// the /Resources /ColorSpace dictionary.
//
// Bad input. An image whose dictionary cannot be read is reported with its
// status (the caller says it is left out) and the scan goes on:
//   pdf_inline_bad_dict - a key that is not a name, a value that is an
//       operator, an unbalanced or too deep array or dictionary, or more than
//       k_pdf_inline_max_dict bytes from BI on: the scan resumes at the token
//       where reading failed; when that token is ID (a key without a value),
//       the data are still stepped over by the search of rule 3 and 4;
//   pdf_inline_no_id - the stream ends before ID: the scan ends;
//   pdf_inline_no_end - no "EI" ends the data: the scan ends.
#ifndef QUARROW_PDF_INLINE_IMAGE_H
#define QUARROW_PDF_INLINE_IMAGE_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Limits

constexpr int32_t k_pdf_inline_max_images = 1 << 20;  // images reported per stream
constexpr int64_t k_pdf_inline_max_dict = 65536;      // bytes from BI to the end of ID
constexpr int k_pdf_inline_max_depth = 32;            // arrays and dictionaries in a value
constexpr int k_pdf_inline_max_components = 32;       // larger counts from the caller: unknown
constexpr int k_pdf_inline_probe_tokens = 8;          // "parses on": tokens read after EI
constexpr int64_t k_pdf_inline_probe_bytes = 512;     //   and bytes read after EI

// ---------------------------------------------------------------------------
// Records

enum pdf_inline_status {
  pdf_inline_ok = 0,        // dictionary read, data end found
  pdf_inline_bad_dict = 1,  // the text after BI is not a dictionary that ends at ID
  pdf_inline_no_id = 2,     // the stream ends before ID
  pdf_inline_no_end = 3,    // dictionary read, no EI ends the data
};

enum pdf_inline_end {
  pdf_inline_end_none = 0,    // the data end is not known
  pdf_inline_end_length = 1,  // /L or /Length bytes, then EI
  pdf_inline_end_size = 2,    // unfiltered: the size from W, H, BPC and components, then EI
  pdf_inline_end_search = 3,  // the first delimited EI after which the stream parses on
  pdf_inline_end_guess = 4,   // the first delimited EI; after none the stream parses on
};

struct pdf_inline_image {
  int32_t index;       // 0-based place among the stream's inline images, all statuses
  int32_t status;      // pdf_inline_status
  int32_t end_by;      // pdf_inline_end
  int64_t dict_begin;  // the 'B' of BI
  int64_t dict_end;    // just past ID; else where reading stopped
  int64_t data_begin;  // first data byte; -1 without ID
  int64_t data_end;    // just past the last data byte; -1 when not found
  int64_t next;        // where the scan went on: just past EI; for bad_dict the failing
                       // token (past EI, or len, when ID was reached); len for no_id, no_end
  char *dict_text;     // normalised dictionary, NUL-terminated; null unless ok or no_end
  size_t dict_len;     // bytes of dict_text before its final NUL
};

// The scan's callbacks; any may be null. user is handed to each.
struct pdf_inline_calls {
  // Components of a colour space this module does not know, only asked for
  // an unfiltered image without a usable /L whose W, H and BPC are readable:
  // cs_text is the normalised /ColorSpace value ("/CS0", "[/Separation
  // ...]"). Returns 1..k_pdf_inline_max_components, or 0 when unknown (the
  // search then finds the end). Null: every such space is unknown.
  int (*components_of)(void *user, const uint8_t *cs_text, size_t cs_len);
  // Each inline image in content order. img and its dict_text are valid
  // during the call only. Returns 0 to end the scan.
  int (*visit)(void *user, const pdf_inline_image *img);
  void *user;
};

// The images of content[0..len), in content order. Returns
// the number of images handed to visit (counting one whose visit ended the
// scan); at most k_pdf_inline_max_images, after which the scan ends. Returns
// -1 when content is null with len above 0, len is negative, or memory runs
// out (the calls made so far stand). Work is bounded by about
// k_pdf_inline_probe_bytes steps per byte of content.
int pdf_inline_scan(const uint8_t *content, int64_t len, const pdf_inline_calls *calls);

// Whether content[0..len) holds the bytes "BI" anywhere: without them it
// holds no inline image, and a scan of it finds none (memchr's speed for
// the bytes that are not 'B').
bool pdf_inline_possible(const uint8_t *content, int64_t len);

// Every image of a scan, each dict_text a heap copy owned by the list.
struct pdf_inline_list {
  pdf_inline_image *items;  // null while empty
  int32_t count;
  int32_t capacity;
};

// pdf_inline_scan into *out (cleared first), with components_of and user as
// in pdf_inline_calls. Returns the count, or -1 as pdf_inline_scan (the list
// then empty). Free the list with pdf_inline_list_free in either case.
int pdf_inline_collect(const uint8_t *content, int64_t len,
                       int (*components_of)(void *user, const uint8_t *cs_text, size_t cs_len),
                       void *user, pdf_inline_list *out);
// Frees every dict_text and the array; the list becomes empty. Harmless on a
// zeroed list.
void pdf_inline_list_free(pdf_inline_list *list);

#endif
