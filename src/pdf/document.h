// document: the record of a loaded document and the records it holds: the
// cross-reference summary, the object table, the object-stream arena, the
// page list and the security state. Records only: the layers read them,
// loading (pdf/load) fills them.
#ifndef QUARROW_PDF_DOCUMENT_H
#define QUARROW_PDF_DOCUMENT_H

#include <cstdint>

#include "pdf/error.h"
#include "pdf/objects.h"
#include "pdf/security.h"

// Cross-reference and trailer summary. Loading uses root, info and the
// /Encrypt entry.
struct pdf_xref {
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
  int64_t encrypt_num;    // the newest /Encrypt's object number when a reference, else -1
  int64_t encrypt_at;     // the "<<" of the newest /Encrypt when a direct dictionary, else -1
  int64_t encrypt_dict;   // the "<<" of the trailer or xref-stream dictionary holding it, else -1
};

// Decoded object-stream buffers that member entries point into.
struct pdf_arena {
  uint8_t **blocks;
  int32_t count;     // buffers held
  int32_t capacity;  // slots in blocks
  uint64_t used;     // decoded object-stream bytes held
  uint64_t budget;   // at most this many in all; 0: no bound
};

// One page of the page list.
struct pdfcore_page {
  int64_t obj_num;           // the /Page object
  int64_t parent_num;        // the /Pages node listing it; -1 if the root is a page
  int64_t inherited_rotate;  // rotation handed down by the ancestors, 0..359
  double box_x0;             // the box: /CropBox, else /MediaBox (inherited), else 0 0 595 842
  double box_y0;
  double box_x1;
  double box_y1;
  int64_t rotate;  // effective rotation, 0..359
};

struct pdf_pagevec {
  pdfcore_page *items;
  int32_t count;
  int32_t capacity;
};

// An in-file object by the span of its text: whose key a string read at an
// offset of the file takes.
struct pdf_crypt_owner {
  int64_t begin;  // first digit of the object's header
  int64_t end;    // just past its text ("endobj", else its stream data's end)
  int64_t num, gen;
};

// The security state of a loaded document; all zero (on 0) when the file is
// not encrypted. Holds the file key: it never leaves the record.
struct pdf_crypt {
  int32_t on;                // the file is encrypted and the password was accepted
  int32_t encrypt_metadata;  // /EncryptMetadata (0: /Type /Metadata streams are plaintext)
  pdf_sec_method stm;        // the method of the file's streams
  pdf_sec_method str;        // the method of the file's strings
  pdf_sec_key key;           // the file key
  int64_t encrypt_num;       // the /Encrypt dictionary's object, -1 when direct
  pdf_crypt_owner *owners;   // in-file objects sorted by begin (spans do not overlap)
  int64_t owner_count;
};

// The document record. Owned by the caller; pdfcore_doc_free after every
// pdfcore_load, successful or not. A loaded record is only read afterwards,
// so any number of threads may read one document at once.
struct pdfcore_doc {
  uint8_t *data;  // the whole file: mapped, read, or the caller's
  int64_t size;   // file length
  pdf_xref xref;
  pdf_objvec objs;                   // the object table, numbers distinct
  pdf_arena arena;                   // object-stream buffers
  pdf_pagevec pages;                 // the page list, document order
  int64_t catalog;                   // catalog object number; -1 until chosen
  int64_t info;                      // /Info object number if present in the table, else -1
  int64_t max_num;                   // highest object number in the table
  int32_t loaded;                    // 1 once a load has succeeded
  int32_t borrowed;                  // data belongs to the caller (pdfcore_load_memory)
  int32_t pages_broken;              // the catalog or page tree could not be resolved: no pages
  char pages_error[k_pdf_err_size];  // then why, as the load's message would have said it
  pdf_crypt crypt;                   // the security state; crypt.on 0 when not encrypted
  int32_t mapped;                    // data is a private mapping of the input file (pdf/input)
  int32_t written;                   // the mapping was written (decrypted): never dropped
  int32_t has_fd;                    // fd is the input file, open until pdfcore_doc_free
  int32_t fd;
};

#endif
