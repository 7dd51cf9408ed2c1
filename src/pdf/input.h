// input: the bytes of a document given by path, mapped from the file (or
// read where mapping fails), and what may be done with them: dropping the
// pages already read from the process, making them writable for
// decryption, checking the file still holds them, and finding the file
// offset of a range for a kernel copy.
#ifndef QUARROW_PDF_INPUT_H
#define QUARROW_PDF_INPUT_H

#include <cstdint>

#include "pdf/document.h"
#include "pdf/error.h"

// Opens the regular file at path (without blocking, so that a FIFO or a
// device fails at once) and gives doc its bytes: a private read-only
// mapping, else a heap block read from it. The file stays open until
// pdf_input_close. 0, or -1 with "cannot open FILE: REASON", "not a regular
// file: FILE", "empty input file: FILE" or "read error on FILE" in err.
int pdf_input_open(const char *path, pdfcore_doc *doc, pdf_error *err);
// Unmaps or frees the bytes pdf_input_open gave (not borrowed ones) and
// closes the file.
void pdf_input_close(pdfcore_doc *doc);
// Makes doc's bytes its own to write (decryption writes the plaintext over
// them): a mapping becomes writable (the kernel copies each page written,
// the file never changes), borrowed bytes are copied. 0, or -1 when memory
// runs out.
int pdf_input_writable(pdfcore_doc *doc);
// Drops from the process the pages of the mapping read so far: they are
// read again from the file's cache when next touched, so that memory does
// not grow with the file. Nothing for bytes that are not a mapping or that
// were written. Safe while other threads read the bytes.
void pdf_input_release(const pdfcore_doc *doc);
// The same for [from, to) of base, a read-only file mapping being scanned.
void pdf_input_drop(const uint8_t *base, int64_t from, int64_t to);
// Reads n bytes of the file fd at offset off into buf: the count read,
// short when the file ends first or a read fails.
int64_t pdf_input_read(int fd, uint8_t *buf, int64_t n, int64_t off);
// Whether the file still holds every byte mapped: false once another
// process has cut it shorter (touching the pages past its new end would
// raise SIGBUS). Always true for bytes read or borrowed.
bool pdf_input_intact(const pdfcore_doc *doc);
// The input file and the offset in it of p[0..len) when those bytes are the
// file's own, unchanged (an unwritten mapping); -1 otherwise.
int64_t pdf_input_offset(const pdfcore_doc *doc, const uint8_t *p, uint64_t len, int *fd);

#endif
