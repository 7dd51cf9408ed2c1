// security: the standard security handler (/Filter /Standard) of PDF
// encryption, on the values of an /Encrypt dictionary that the caller has
// already parsed: which files it supports, the file key from a user or
// owner password, each object's key, and the decryption of a string or a
// stream. Nothing here reads PDF syntax.
//
// Every function works on its arguments alone (no heap, no static state),
// so any number may run at once on different data. Passwords and keys
// never leave the records and buffers the caller passes: every buffer and
// hash state that held one is wiped (codec_wipe) before a function
// returns, and pdf_sec_authenticate clears the stack its hashes used.
#ifndef QUARROW_PDF_SECURITY_H
#define QUARROW_PDF_SECURITY_H

#include <cstddef>
#include <cstdint>

constexpr size_t pdf_sec_max_key = 32;        // bytes of the longest file or object key
constexpr size_t pdf_sec_max_password = 127;  // bytes of a revision 5 or 6 password used
constexpr size_t pdf_sec_msg_cap = 128;       // a message buffer of this size is never cut short

// A crypt filter's method (/CFM), or what stands for one.
enum pdf_sec_method : int32_t {
  pdf_sec_identity = 0,  // /Identity, or no /StmF or /StrF (/V 4 and 5): not encrypted
  pdf_sec_none,          // /CFM /None: the data is left as it is
  pdf_sec_v2,            // /CFM /V2: RC4 under the object key
  pdf_sec_aesv2,         // /CFM /AESV2: AES-128 CBC under the object key
  pdf_sec_aesv3,         // /CFM /AESV3: AES-256 CBC under the file key
  pdf_sec_unknown,       // any other /CFM, or a /StmF or /StrF naming no crypt filter
};

// The values of the /Encrypt dictionary and of the trailer's /ID. Byte
// strings are the decoded string values, owned by the caller; a pointer
// may be null when its length is 0, and an absent entry has length 0.
struct pdf_sec_params {
  const uint8_t *filter;  // /Filter name without the slash, e.g. "Standard"
  size_t filter_len;
  int64_t v;                 // /V, 0 when absent
  int64_t r;                 // /R, 0 when absent
  int64_t length;            // /Length in bits (under /V 4 an RC4 crypt filter's /Length
                             // where it has one), 0 when absent, INT64_MIN past 64 bits
  int32_t p;                 // /P, its low 32 bits as a signed number
  int32_t encrypt_metadata;  // /EncryptMetadata: 0 for false, else 1 (also when absent)
  const uint8_t *o;          // /O
  size_t o_len;
  const uint8_t *u;  // /U
  size_t u_len;
  const uint8_t *oe;  // /OE (revisions 5 and 6)
  size_t oe_len;
  const uint8_t *ue;  // /UE (revisions 5 and 6)
  size_t ue_len;
  const uint8_t *perms;  // /Perms (revisions 5 and 6)
  size_t perms_len;
  pdf_sec_method stm_method;  // the method of /StmF's crypt filter (/V 4 and 5)
  pdf_sec_method str_method;  // the method of /StrF's crypt filter (/V 4 and 5)
  const uint8_t *id0;         // the first string of the trailer's /ID; may be empty
  size_t id0_len;
  int32_t length_given;  // 1 when /Length is present (length is then 0 for a /Length 0)
};

// A file key, the outcome of authentication.
struct pdf_sec_key {
  uint8_t bytes[pdf_sec_max_key];
  uint32_t len;   // 5 to 16 (revisions 2 to 4) or 32 (revisions 5 and 6)
  int32_t perms;  // revisions 5 and 6: 1 when /Perms decrypts to this file's /P and
                  // /EncryptMetadata, 0 when it does not; -1 when not checked
};

enum pdf_sec_result : int32_t {
  pdf_sec_user = 0,            // the password is the user password
  pdf_sec_owner = 1,           // the password is the owner password
  pdf_sec_needs_password = 2,  // the empty password was given and is neither
  pdf_sec_wrong_password = 3,  // a non-empty password was given and is neither
  pdf_sec_unsupported = 4,     // pdf_sec_check fails: the handler cannot open this file
  pdf_sec_zero_length = 5,     // RC4 with /Length 0: a non-empty password given opens the
                               // file at neither key length tried
};

// Whether the handler supports these values: /Filter /Standard; /V 1, 2, 4
// or 5; /R 2 to 4 with /V 1 or 2, /R 4 with /V 4, /R 5 or 6 with /V 5; for
// RC4 with /V 2 and 4 a key length of 40 to 128 bits in whole bytes (40
// when /Length is absent under /V 2, 128 under /V 4; a /Length of 5 to 16
// is taken as bytes, as some writers give it; /V 1 and /R 2 keys are 40
// bits, AESV2 keys 128); crypt filter methods other than pdf_sec_unknown,
// and AESV3 only under /V 5; /O of 32 bytes at least and /U of 32 (/R 2)
// or 16 (/R 3 and 4), or /O and /U of 48 and /OE and /UE of 32 (/R 5 and
// 6); longer values are used by their first bytes. Returns 0,
// or -1 with what is unsupported or damaged written to msg[0..cap) as a
// NUL-terminated text without a password or a key (cut to fit; nothing is
// written when cap is 0), e.g. "filter /FlateCrypt", "V 3", "R 7",
// "V 5 with R 4", "key length 44 bits", "key length out of range", "/U of 12 bytes, 32 expected".
// The caller's message is "unsupported encryption (FILE): " and this text.
int pdf_sec_check(const pdf_sec_params *p, char *msg, size_t cap);

// The method that encrypts the file's streams and strings: /V2 (RC4) for
// /V 1 and 2, else the crypt filter's.
pdf_sec_method pdf_sec_stream_method(const pdf_sec_params *p);
pdf_sec_method pdf_sec_string_method(const pdf_sec_params *p);

// Authenticates password[0..len) (UTF-8; may be empty, then password may be
// null) first as the user password, then as the owner password, and on
// success stores the file key in *key.
//   Revisions 2 to 4: the password's first 32 bytes, completed with the
//   standard padding; when that fails and the password has characters
//   beyond ASCII, its PDFDocEncoding form is tried as well. The owner
//   password decrypts /O into the user password, which is then checked;
//   the key that decrypts /O is MD5 of the padded owner password, rehashed
//   50 times (revisions 3 and 4) on the key length's first bytes, as qpdf
//   and MuPDF read and write it, or on all 16 bytes, as the standard words
//   it (the two differ below 128 bits). RC4 with /Length 0 (length_given
//   set) is read at the default key length of its /V, then at the other
//   one of 40 and 128 bits.
//   Revision 5: SHA-256 of the password (first 127 bytes) with /U's or /O's
//   validation salt is compared with /U or /O; the key salt gives the key
//   that decrypts /UE or /OE into the file key. Revision 6: the same with
//   the iterated SHA-256/384/512 and AES-128 hash. The password is not
//   normalised (no SASLprep): ASCII passwords are unaffected.
//   Revisions 5 and 6: /Perms is decrypted and compared with /P and
//   /EncryptMetadata; the outcome goes to key->perms and a mismatch does
//   not fail, since the password check already proved the password, and
//   /Perms only guards the permission flags, which extraction does not
//   enforce.
// The buffers and hash states that held the password or keys are wiped,
// and the stack below the call cleared (codec_wipe_stack), before it
// returns. Returns pdf_sec_user or pdf_sec_owner with *key set, or another
// result with *key untouched (pdf_sec_zero_length in place of
// pdf_sec_wrong_password when /Length is 0).
pdf_sec_result pdf_sec_authenticate(const pdf_sec_params *p, const uint8_t *password, size_t len,
                                    pdf_sec_key *key);

// The key of object num, generation gen under method m: for /V2 and
// /AESV2, MD5 of the file key, the object number's low 3 bytes and the
// generation's low 2 bytes (little-endian), and "sAlT" for /AESV2, cut to
// the file key's length + 5 bytes, at most 16; for /AESV3 the file key
// itself; for /Identity and /None no key (length 0). Writes it to out and
// its length to *out_len; returns 0, or -1 for an unknown method, a
// negative num or gen, or a file key whose length does not fit the method
// (AESV3 needs 32 bytes).
int pdf_sec_object_key(const pdf_sec_key *file_key, pdf_sec_method m, int64_t num, int64_t gen,
                       uint8_t out[pdf_sec_max_key], size_t *out_len);

// Decrypts a string's or a stream's data[0..len) under method m and
// key[0..key_len) (an object key) into out, which must hold len bytes and
// may equal data; stores the plaintext's length in *out_len.
//   /V2: RC4, as many bytes as given.
//   /AESV2, /AESV3: a 16-byte IV then AES-CBC, PKCS#7 padding removed; see
//   codec_aes_cbc_decrypt_prefixed for data that is not well formed.
//   /Identity, /None: a copy.
// Returns 0; 1 when AES data was not well formed and was taken as it is
// (the plaintext is still written); -1, with *out_len untouched, for an
// unknown method or a key length the method cannot use.
int pdf_sec_decrypt(pdf_sec_method m, const uint8_t *key, size_t key_len, const uint8_t *data,
                    size_t len, uint8_t *out, size_t *out_len);

#endif
