// pdfcore: the document layer's umbrella, for the layers above it. A PDF
// file is loaded into a caller-owned document record (object table found by
// scanning, object streams unpacked, page list resolved); the services read
// stream data, page content and resources from it. Each role has its own
// header:
//   lexer.h     PDF syntax primitives
//   buf.h       growable byte buffer
//   objects.h   object table, an entry's text and value
//   dict.h      keys at a dictionary's own level, arrays, references followed
//   names.h     filter and colour-space names and their abbreviations
//   stream.h    stream data and the one Flate/LZW decoding routine
//   pages.h     page list
//   document.h  the document record and the records it holds
//   load.h      pdfcore_load, pdfcore_doc_free
//   filters.h   the filter chain of every stream
//   decrypt.h   strings read as plaintext (pdf_read_string_data)
//   error.h     the per-thread error text
//   services.h  decoded streams, page content, resources
// and the loading passes: keyscan.h, scan.h, xref.h, objstm.h.
//
// State lives in the call: loading builds everything in the caller's record
// and a scan context of its own; the error text and the decoded-stream
// buffer are per thread. Any number of threads may load and read documents
// at once.
#ifndef QUARROW_PDFCORE_H
#define QUARROW_PDFCORE_H

#include "pdf/buf.h"
#include "pdf/decrypt.h"
#include "pdf/dict.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/filters.h"
#include "pdf/lexer.h"
#include "pdf/load.h"
#include "pdf/names.h"
#include "pdf/objects.h"
#include "pdf/pages.h"
#include "pdf/services.h"
#include "pdf/stream.h"

#endif
