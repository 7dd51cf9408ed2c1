// decrypt: a document's encryption, from its /Encrypt dictionary to the
// plaintext the layers above read. Loading finds the dictionary, checks and
// authenticates it with the security handler, and decrypts every stream of
// the file in place; strings are decrypted where they are read, with the key
// of the object that holds them.
#ifndef QUARROW_PDF_DECRYPT_H
#define QUARROW_PDF_DECRYPT_H

#include <cstdint>

#include "pdf/document.h"
#include "pdf/keyscan.h"
#include "pdf/lexer.h"
#include "pdf/security.h"

// Loading step after the object scan: whether the file is encrypted (an
// /Encrypt entry in the cross-reference data, else one in any trailer or
// cross-reference stream the scan found, else an object that is a standard
// security-handler dictionary), and if so the dictionary's values, the
// handler's check and the password (null: empty). 0 when not encrypted, 1
// when encrypted and authenticated (doc->crypt set), -1 with the reason in
// *err (name is what it calls the input):
//   "unsupported encryption (NAME): WHAT", "PDF needs a password: NAME",
//   "wrong password: NAME", and "unsupported encryption (NAME): key length
//   0 bits" for a wrong password on an RC4 file with /Length 0. A file whose
//   streams and strings are not encrypted (/Identity) needs no password:
//   none is asked for or checked. No password or key ever appears in a
//   text.
int pdf_crypt_open(pdfcore_doc *doc, const pdf_scan_ctx *sc, const char *password, const char *name,
                   pdf_error *err);
// Loading step after pdf_crypt_open returned 1, before the object streams
// are unpacked: decrypts the data of every scanned stream in doc->data (which
// the document must own) in place, each with its own object key, and sets
// its data_end and data_len to the plaintext's length (AES data shrink).
// Left as they are: cross-reference streams, the /Encrypt object, streams
// under an /Identity or /None method, and /Type /Metadata streams when
// /EncryptMetadata is false.
void pdf_crypt_streams(pdfcore_doc *doc);
// Loading step at the end: the owner spans of the final object table. 0, or
// -1 when memory runs out.
int pdf_crypt_index(pdfcore_doc *doc);
// Releases the owner spans and clears the record (the key with it).
void pdf_crypt_free(pdf_crypt *c);

// Decrypts the string value buf[0..len) in place as one held by object o
// (num, gen); *out_len is its plaintext length (AES: shorter). A document
// that is not encrypted, an object-stream member (covered by its stream's
// encryption) and a method of /Identity or /None leave the bytes as they
// are. False when the bytes could not be decrypted (then left as they are).
bool pdf_decrypt_string(const pdfcore_doc *doc, const pdfcore_obj *o, uint8_t *buf, uint64_t len,
                        uint64_t *out_len);
// The literal ("(") or hex ("<") string at t.pos as data: its bytes after
// escapes, decrypted with the key of the in-file object whose text holds it
// when the document is encrypted, into out (at most cap bytes kept).
// Returns the bytes stored; 0 when no string is there. For a document that
// is not encrypted, and for text outside the file's bytes (object-stream
// members), this is pdf_read_literal / pdf_read_hex_string.
uint64_t pdf_read_string_data(const pdfcore_doc *doc, const pdf_text &t, uint8_t *out,
                              uint64_t cap);

#endif
