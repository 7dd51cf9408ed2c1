// Test-side encryption for fixtures: MD5 (RFC 1321), RC4, and the standard
// security handler's RC4 keys of revisions 2 to 4, written here apart from
// the library's code so that a file they encrypt checks that code rather
// than repeats it.
#ifndef QUARROW_TEST_PDFCRYPT_H
#define QUARROW_TEST_PDFCRYPT_H

#include <cstdint>
#include <string>

namespace pdfw {

std::string md5(const std::string &data);
std::string rc4(const std::string &key, const std::string &data);

// An RC4 file's handler values. Set the inputs; rc4_setup computes o, u
// and key.
struct rc4_handler {
  int r = 3;                             // revision 2, 3 or 4
  int bits = 128;                        // key length (revision 2: 40)
  std::string user, owner;               // passwords (owner "" : the user password)
  int32_t p = -4;                        // /P
  std::string id0 = "0123456789abcdef";  // the first /ID string
  bool full_rehash = false;              // the owner key rehashed on all 16 bytes (the
                                         // standard's wording) rather than on the key's
  std::string o, u, key;                 // /O, /U (32 bytes each) and the file key
};
void rc4_setup(rc4_handler *h);
// data encrypted (or decrypted) under object (num, gen)'s RC4 key.
std::string rc4_object(const rc4_handler &h, long num, long gen, const std::string &data);

}  // namespace pdfw

#endif
