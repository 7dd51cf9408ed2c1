// security: the standard security handler.
//
// Revisions 2 to 4 (RC4 and AES-128 files): the password, cut or padded to
// 32 bytes with a fixed padding, is hashed with MD5 together with /O, /P
// (4 bytes, little-endian), the first /ID string and, for revision 4 with
// /EncryptMetadata false, four 0xFF bytes; revision 3 and 4 rehash the first
// n bytes 50 times. The key is right when RC4 of the padding under it gives
// /U (revision 2), or when MD5 of the padding and /ID under twenty RC4
// passes (keys XORed with 0 to 19) gives /U's first 16 bytes (revisions 3
// and 4). /O holds the user password encrypted under a key made from the
// owner password the same way, so the owner password leads to the user
// password and from there to the key.
//
// Every buffer that held a password, a key or a hash of one is wiped with
// codec_wipe before it goes out of scope; the hash states are wiped by the
// codec's final calls, and what the callees left on the stack by
// codec_wipe_stack at the end of authentication.
//
// Revisions 5 and 6 (AES-256 files): /U and /O are a 32-byte hash, an
// 8-byte validation salt and an 8-byte key salt; the owner's hash covers
// /U's 48 bytes too. The hash of the password and the validation salt
// proves the password; the hash with the key salt is the AES-256 key that
// decrypts /UE or /OE (CBC, zero IV, no padding) into the file key.
// Revision 5 hashes with SHA-256; revision 6 iterates: AES-128-CBC of 64
// copies of (password, previous hash, /U) under the previous hash, then
// SHA-256, 384 or 512 of that, chosen by the sum of its first 16 bytes mod
// 3, for 64 rounds and then until the last encrypted byte is no greater than
// the round number - 32 (so at most 287 rounds). /Perms is /P, 0xFF bytes,
// 'T' or 'F' for /EncryptMetadata and "adb", encrypted under the file key.
#include "pdf/security.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "codec/aes.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "codec/sha2.h"
#include "codec/wipe.h"

namespace {

constexpr size_t k_pad_len = 32;          // revision 2 to 4 passwords, /O and /U
constexpr size_t k_hash_len = 32;         // the hash part of a revision 5 or 6 /O or /U
constexpr size_t k_salt_len = 8;          // each salt of a revision 5 or 6 /O or /U
constexpr size_t k_ou56_len = 48;         // a revision 5 or 6 /O or /U: hash and two salts
constexpr size_t k_oe_len = 32;           // /OE and /UE: the encrypted file key
constexpr size_t k_perms_len = 16;        // /Perms: one AES block
constexpr size_t k_u34_len = 16;          // the compared part of a revision 3 or 4 /U
constexpr size_t k_md5_len = 16;          // an MD5 digest
constexpr int k_md5_rounds = 50;          // rehashes of revisions 3 and 4
constexpr int k_rc4_passes = 20;          // RC4 passes of revisions 3 and 4
constexpr int k_r6_min_rounds = 64;       // rounds of the revision 6 hash before its end test
constexpr size_t k_r6_chunk_copies = 16;  // copies of (password, hash, /U) encrypted at once
constexpr size_t k_r6_copies = 64;        // copies in all
constexpr size_t k_r6_copy_max = pdf_sec_max_password + 64 + k_ou56_len;
constexpr size_t k_name_shown = 32;  // bytes of a /Filter name shown in a message
constexpr int64_t k_min_key_bits = 40;
constexpr int64_t k_max_key_bits = 128;

// [0..31]: the padding of revision 2 to 4 passwords.
constexpr uint8_t k_pad[k_pad_len] = {
    0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E, 0x56, 0xFF, 0xFA, 0x01, 0x08,
    0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68, 0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};

// [entry]: code points that PDFDocEncoding puts at bytes other than their
// own (0x18..0x1F, 0x80..0x9E, 0xA0); the rest of 0xA1..0xFF but 0xAD is
// Latin-1.
struct pdfdoc_entry {
  uint16_t cp;
  uint8_t byte;
};
constexpr pdfdoc_entry k_pdfdoc[] = {
    {0x02D8, 0x18}, {0x02C7, 0x19}, {0x02C6, 0x1A}, {0x02D9, 0x1B}, {0x02DD, 0x1C}, {0x02DB, 0x1D},
    {0x02DA, 0x1E}, {0x02DC, 0x1F}, {0x2022, 0x80}, {0x2020, 0x81}, {0x2021, 0x82}, {0x2026, 0x83},
    {0x2014, 0x84}, {0x2013, 0x85}, {0x0192, 0x86}, {0x2044, 0x87}, {0x2039, 0x88}, {0x203A, 0x89},
    {0x2212, 0x8A}, {0x2030, 0x8B}, {0x201E, 0x8C}, {0x201C, 0x8D}, {0x201D, 0x8E}, {0x2018, 0x8F},
    {0x2019, 0x90}, {0x201A, 0x91}, {0x2122, 0x92}, {0xFB01, 0x93}, {0xFB02, 0x94}, {0x0141, 0x95},
    {0x0152, 0x96}, {0x0160, 0x97}, {0x0178, 0x98}, {0x017D, 0x99}, {0x0131, 0x9A}, {0x0142, 0x9B},
    {0x0153, 0x9C}, {0x0161, 0x9D}, {0x017E, 0x9E}, {0x20AC, 0xA0},
};

struct bytes {
  const uint8_t *p;
  size_t n;
};

bytes view(const uint8_t *p, size_t n) { return p ? bytes{p, n} : bytes{p, 0}; }

void say(char *msg, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void say(char *msg, size_t cap, const char *fmt, ...) {
  if (!msg || cap == 0) return;
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, cap, fmt, ap);
  va_end(ap);
}

bool is_56(const pdf_sec_params *p) { return p->r >= 5; }

// The key length in bits that /Length gives for RC4 under /V 2 and 4.
int64_t length_bits(const pdf_sec_params *p) {
  if (p->length >= 5 && p->length <= 16) return p->length * 8;
  if (p->length) return p->length;
  return p->v == 4 ? k_max_key_bits : k_min_key_bits;
}

bool uses(const pdf_sec_params *p, pdf_sec_method m) {
  return p->v >= 4 && (p->stm_method == m || p->str_method == m);
}

// File key length in bytes for revisions 2 to 4 (pdf_sec_check passed).
size_t key_bytes_24(const pdf_sec_params *p) {
  if (p->r == 2 || p->v == 1) return 5;
  if (uses(p, pdf_sec_aesv2)) return 16;
  return size_t(length_bits(p) / 8);
}

// Revisions 2 to 4. pw is a 32-byte padded password.
void file_key_24(const pdf_sec_params *p, const uint8_t *pw, uint8_t *key, size_t n) {
  codec_md5_ctx c;
  codec_md5_init(&c);
  codec_md5_update(&c, pw, k_pad_len);
  codec_md5_update(&c, p->o, k_pad_len);
  uint32_t pv = uint32_t(p->p);
  uint8_t pb[4] = {uint8_t(pv), uint8_t(pv >> 8), uint8_t(pv >> 16), uint8_t(pv >> 24)};
  codec_md5_update(&c, pb, 4);
  bytes id = view(p->id0, p->id0_len);
  codec_md5_update(&c, id.p, id.n);
  if (p->r >= 4 && !p->encrypt_metadata) {
    const uint8_t ff[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    codec_md5_update(&c, ff, 4);
  }
  uint8_t h[16];
  codec_md5_final(&c, h);
  if (p->r >= 3)
    for (int i = 0; i < k_md5_rounds; i++) codec_md5(h, n, h);
  std::memcpy(key, h, n);
  codec_wipe(h, sizeof h);
}

// RC4 passes of revisions 3 and 4 over buf[0..len): the key XORed with
// each of 0..19 (descending when undoing them).
void rc4_passes(const uint8_t *key, size_t n, uint8_t *buf, size_t len, bool undo) {
  uint8_t k[16];
  for (int pass = 0; pass < k_rc4_passes; pass++) {
    int x = undo ? k_rc4_passes - 1 - pass : pass;
    for (size_t i = 0; i < n; i++) k[i] = uint8_t(key[i] ^ x);
    codec_rc4(k, n, buf, len, buf);
  }
  codec_wipe(k, sizeof k);
}

// Whether the padded password pw opens the file as user; sets key.
bool user_24(const pdf_sec_params *p, const uint8_t *pw, pdf_sec_key *key) {
  size_t n = key_bytes_24(p);
  uint8_t k[16];
  file_key_24(p, pw, k, n);
  bool ok;
  if (p->r == 2) {
    uint8_t u[k_pad_len];
    codec_rc4(k, n, k_pad, k_pad_len, u);
    ok = std::memcmp(u, p->u, k_pad_len) == 0;
  } else {
    codec_md5_ctx c;
    codec_md5_init(&c);
    codec_md5_update(&c, k_pad, k_pad_len);
    bytes id = view(p->id0, p->id0_len);
    codec_md5_update(&c, id.p, id.n);
    uint8_t u[16];
    codec_md5_final(&c, u);
    rc4_passes(k, n, u, sizeof u, false);
    ok = std::memcmp(u, p->u, k_u34_len) == 0;
  }
  if (ok) {
    std::memcpy(key->bytes, k, n);
    key->len = uint32_t(n);
    key->perms = -1;
  }
  codec_wipe(k, sizeof k);
  return ok;
}

// Whether the padded password pw is the owner password: it gives the key
// that turns /O back into the user password. Revisions 3 and 4 rehash the
// first n bytes of the digest (qpdf, MuPDF and the files they write) or,
// below 128 bits, all 16 (the standard's wording).
bool owner_24(const pdf_sec_params *p, const uint8_t *pw, pdf_sec_key *key) {
  const size_t n = key_bytes_24(p);
  const size_t rehash[2] = {n, k_md5_len};
  const int tries = p->r >= 3 && n < k_md5_len ? 2 : 1;
  bool ok = false;
  for (int t = 0; t < tries && !ok; t++) {
    uint8_t h[k_md5_len];
    codec_md5(pw, k_pad_len, h);
    if (p->r >= 3)
      for (int i = 0; i < k_md5_rounds; i++) codec_md5(h, rehash[t], h);
    uint8_t user[k_pad_len];
    std::memcpy(user, p->o, k_pad_len);
    if (p->r == 2)
      codec_rc4(h, n, user, k_pad_len, user);
    else
      rc4_passes(h, n, user, k_pad_len, true);
    ok = user_24(p, user, key);
    codec_wipe(h, sizeof h);
    codec_wipe(user, sizeof user);
  }
  return ok;
}

void pad_password(const uint8_t *pw, size_t len, uint8_t out[k_pad_len]) {
  size_t n = len < k_pad_len ? len : k_pad_len;
  if (n) std::memcpy(out, pw, n);
  std::memcpy(out + n, k_pad, k_pad_len - n);
}

// UTF-8 to PDFDocEncoding, for revision 2 to 4 passwords. Converts at most
// k_pad_len characters (no more are used). Returns the length, or -1 when
// the text is not UTF-8, has no character beyond ASCII (nothing to
// convert), or has one that PDFDocEncoding lacks.
int to_pdfdoc(const uint8_t *s, size_t len, uint8_t out[k_pad_len]) {
  size_t i = 0, n = 0;
  bool wide = false;
  while (i < len && n < k_pad_len) {
    uint32_t cp;
    uint8_t b = s[i];
    size_t extra = b < 0x80             ? 0
                   : (b & 0xE0) == 0xC0 ? 1
                   : (b & 0xF0) == 0xE0 ? 2
                   : (b & 0xF8) == 0xF0 ? 3
                                        : 4;
    if (extra == 4 || extra > len - i - 1) return -1;
    cp = extra ? b & (0x3F >> extra) : b;
    for (size_t k = 1; k <= extra; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return -1;
      cp = cp << 6 | (s[i + k] & 0x3F);
    }
    i += extra + 1;
    int byte = -1;
    if (cp < 0x80) {
      byte = int(cp);
    } else {
      wide = true;
      if (cp >= 0xA1 && cp <= 0xFF && cp != 0xAD) byte = int(cp);
      for (const pdfdoc_entry &e : k_pdfdoc)
        if (e.cp == cp) byte = e.byte;
    }
    if (byte < 0) return -1;
    out[n++] = uint8_t(byte);
  }
  return wide ? int(n) : -1;
}

// Revision 6's hash (revision 5: one SHA-256) of the password, an 8-byte
// salt and udata (/U's 48 bytes for the owner, else nothing).
void hash_56(int64_t r, const uint8_t *pw, size_t pw_len, const uint8_t *salt, const uint8_t *udata,
             size_t udata_len, uint8_t out[k_hash_len]) {
  uint8_t k[64];
  codec_sha256_ctx s;
  codec_sha256_init(&s);
  codec_sha256_update(&s, pw, pw_len);
  codec_sha256_update(&s, salt, k_salt_len);
  codec_sha256_update(&s, udata, udata_len);
  codec_sha256_final(&s, k);
  if (r == 5) {
    std::memcpy(out, k, k_hash_len);
    codec_wipe(k, sizeof k);
    return;
  }
  size_t k_len = 32;
  uint8_t plain[k_r6_chunk_copies * k_r6_copy_max], enc[k_r6_chunk_copies * k_r6_copy_max];
  for (int round = 0;;) {
    size_t copy = pw_len + k_len + udata_len;
    if (pw_len) std::memcpy(plain, pw, pw_len);
    std::memcpy(plain + pw_len, k, k_len);
    if (udata_len) std::memcpy(plain + pw_len + k_len, udata, udata_len);
    for (size_t i = 1; i < k_r6_chunk_copies; i++) std::memcpy(plain + i * copy, plain, copy);
    // Sixteen copies make a whole number of blocks; the chain goes on
    // from one group of sixteen to the next.
    size_t chunk = k_r6_chunk_copies * copy;
    codec_aes_key ak;
    codec_aes_init(&ak, k, 16);
    uint8_t iv[16];
    std::memcpy(iv, k + 16, 16);
    codec_sha256_ctx h256;
    codec_sha512_ctx h512;
    int which = 0;
    for (size_t g = 0; g < k_r6_copies / k_r6_chunk_copies; g++) {
      codec_aes_cbc_encrypt(&ak, iv, plain, chunk, enc);
      if (g == 0) {
        unsigned sum = 0;
        for (int i = 0; i < 16; i++) sum += enc[i];
        which = int(sum % 3);
        if (which == 0) codec_sha256_init(&h256);
        if (which == 1) codec_sha384_init(&h512);
        if (which == 2) codec_sha512_init(&h512);
      }
      if (which == 0)
        codec_sha256_update(&h256, enc, chunk);
      else
        codec_sha512_update(&h512, enc, chunk);
    }
    uint8_t last = enc[chunk - 1];
    if (which == 0) codec_sha256_final(&h256, k), k_len = 32;
    if (which == 1) codec_sha384_final(&h512, k), k_len = 48;
    if (which == 2) codec_sha512_final(&h512, k), k_len = 64;
    round++;
    codec_wipe(&ak, sizeof ak);
    codec_wipe(iv, sizeof iv);
    if (round >= k_r6_min_rounds && last <= round - 32) break;
  }
  std::memcpy(out, k, k_hash_len);
  codec_wipe(k, sizeof k);
  codec_wipe(plain, sizeof plain);
  codec_wipe(enc, sizeof enc);
}

// Revisions 5 and 6: whether pw is the user (owner false) or owner
// password; sets key.
bool check_56(const pdf_sec_params *p, const uint8_t *pw, size_t pw_len, bool owner,
              pdf_sec_key *key) {
  const uint8_t *ou = owner ? p->o : p->u;
  const uint8_t *udata = owner ? p->u : nullptr;
  size_t udata_len = owner ? k_ou56_len : 0;
  uint8_t h[k_hash_len];
  hash_56(p->r, pw, pw_len, ou + k_hash_len, udata, udata_len, h);
  if (std::memcmp(h, ou, k_hash_len) != 0) {
    codec_wipe(h, sizeof h);
    return false;
  }
  hash_56(p->r, pw, pw_len, ou + k_hash_len + k_salt_len, udata, udata_len, h);
  codec_aes_key ak;
  codec_aes_init(&ak, h, sizeof h);
  uint8_t iv[16] = {0};
  codec_aes_cbc_decrypt(&ak, iv, owner ? p->oe : p->ue, k_oe_len, key->bytes);
  codec_wipe(h, sizeof h);
  key->len = k_oe_len;
  key->perms = -1;
  if (p->perms && p->perms_len >= k_perms_len) {
    codec_aes_init(&ak, key->bytes, k_oe_len);
    uint8_t b[k_perms_len];
    codec_aes_decrypt_block(&ak, p->perms, b);
    uint32_t pv =
        uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    bool ok = pv == uint32_t(p->p) && b[8] == (p->encrypt_metadata ? 'T' : 'F') &&
              std::memcmp(b + 9, "adb", 3) == 0;
    key->perms = ok ? 1 : 0;
    codec_wipe(b, sizeof b);
  }
  codec_wipe(&ak, sizeof ak);
  codec_wipe(iv, sizeof iv);
  return true;
}

// Tries the padded password as user then as owner.
pdf_sec_result try_24(const pdf_sec_params *p, const uint8_t *padded, pdf_sec_key *key) {
  if (user_24(p, padded, key)) return pdf_sec_user;
  if (owner_24(p, padded, key)) return pdf_sec_owner;
  return pdf_sec_wrong_password;
}

}  // namespace

int pdf_sec_check(const pdf_sec_params *p, char *msg, size_t cap) {
  bytes f = view(p->filter, p->filter_len);
  if (f.n != 8 || std::memcmp(f.p, "Standard", 8) != 0) {
    if (f.n == 0) {
      say(msg, cap, "no /Filter");
      return -1;
    }
    // Bytes of the name that are not printable ASCII show as #xx.
    char name[4 * k_name_shown + 1];
    size_t w = 0;
    for (size_t i = 0; i < f.n && i < k_name_shown; i++) {
      uint8_t c = f.p[i];
      if (c > 0x20 && c < 0x7F && c != '#')
        name[w++] = char(c);
      else
        w += size_t(std::snprintf(name + w, sizeof name - w, "#%02X", c));
    }
    name[w] = 0;
    say(msg, cap, "filter /%s%s", name, f.n > k_name_shown ? "..." : "");
    return -1;
  }
  if (p->v != 1 && p->v != 2 && p->v != 4 && p->v != 5) {
    say(msg, cap, "V %lld", (long long)p->v);
    return -1;
  }
  if (p->r < 2 || p->r > 6) {
    say(msg, cap, "R %lld", (long long)p->r);
    return -1;
  }
  if ((p->v == 5) != (p->r >= 5) || (p->v == 4 && p->r != 4)) {
    say(msg, cap, "V %lld with R %lld", (long long)p->v, (long long)p->r);
    return -1;
  }
  if (uses(p, pdf_sec_unknown)) {
    say(msg, cap, "crypt filter method");
    return -1;
  }
  if (p->v == 4 && uses(p, pdf_sec_aesv3)) {
    say(msg, cap, "/AESV3 with V 4");
    return -1;
  }
  if (!is_56(p) && p->r > 2 && p->v > 1 && !uses(p, pdf_sec_aesv2)) {
    if (p->length == INT64_MIN) {
      say(msg, cap, "key length out of range");
      return -1;
    }
    int64_t bits = length_bits(p);
    if (bits < k_min_key_bits || bits > k_max_key_bits || bits % 8) {
      say(msg, cap, "key length %lld bits", (long long)p->length);
      return -1;
    }
  }
  struct need {
    const char *name;
    size_t have, want;
  };
  size_t ou = is_56(p) ? k_ou56_len : k_pad_len;
  size_t u = is_56(p) ? k_ou56_len : p->r == 2 ? k_pad_len : k_u34_len;
  const need needs[] = {{"/O", view(p->o, p->o_len).n, ou},
                        {"/U", view(p->u, p->u_len).n, u},
                        {"/OE", view(p->oe, p->oe_len).n, is_56(p) ? k_oe_len : 0},
                        {"/UE", view(p->ue, p->ue_len).n, is_56(p) ? k_oe_len : 0}};
  for (const need &n : needs)
    if (n.have < n.want) {
      say(msg, cap, "%s of %zu bytes, %zu expected", n.name, n.have, n.want);
      return -1;
    }
  return 0;
}

pdf_sec_method pdf_sec_stream_method(const pdf_sec_params *p) {
  return p->v >= 4 ? p->stm_method : pdf_sec_v2;
}

pdf_sec_method pdf_sec_string_method(const pdf_sec_params *p) {
  return p->v >= 4 ? p->str_method : pdf_sec_v2;
}

namespace {

// The padded password, then its PDFDocEncoding form, as user then owner.
pdf_sec_result auth_24(const pdf_sec_params *p, bytes pw, pdf_sec_key *k) {
  uint8_t padded[k_pad_len];
  pad_password(pw.p, pw.n, padded);
  pdf_sec_result r = try_24(p, padded, k);
  uint8_t doc[k_pad_len];
  int dn = r == pdf_sec_wrong_password ? to_pdfdoc(pw.p, pw.n, doc) : -1;
  if (dn >= 0) {
    pad_password(doc, size_t(dn), padded);
    r = try_24(p, padded, k);
  }
  codec_wipe(padded, sizeof padded);
  codec_wipe(doc, sizeof doc);
  return r;
}

// Whether the key length comes from a /Length of 0: RC4 with /V 2 or 4 and
// revision 3 or 4 (revision 2 and /V 1 keys are always 40 bits).
bool zero_length(const pdf_sec_params *p) {
  return p->length_given && p->length == 0 && !is_56(p) && p->r > 2 && p->v > 1 &&
         !uses(p, pdf_sec_aesv2);
}

pdf_sec_result try_all(const pdf_sec_params *p, bytes pw, pdf_sec_key *k) {
  if (is_56(p)) {
    size_t n = pw.n < pdf_sec_max_password ? pw.n : pdf_sec_max_password;
    if (check_56(p, pw.p, n, false, k)) return pdf_sec_user;
    if (check_56(p, pw.p, n, true, k)) return pdf_sec_owner;
    return pdf_sec_wrong_password;
  }
  pdf_sec_result r = auth_24(p, pw, k);
  if (r == pdf_sec_wrong_password && zero_length(p)) {
    // The default of the /V first (the length as absent), then the other.
    pdf_sec_params q = *p;
    q.length = length_bits(p) == k_min_key_bits ? k_max_key_bits : k_min_key_bits;
    r = auth_24(&q, pw, k);
    if (r == pdf_sec_wrong_password && pw.n) r = pdf_sec_zero_length;
  }
  return r;
}

// Never inlined: the functions above are inlined into its frame, with their
// locals and the registers the compiler spills beside them (a key copied
// through a vector register kept across a call), and that frame lies below
// pdf_sec_authenticate's, in the stack codec_wipe_stack clears.
__attribute__((noinline)) pdf_sec_result authenticate(const pdf_sec_params *p, bytes pw,
                                                      pdf_sec_key *key) {
  pdf_sec_key k;
  pdf_sec_result r = try_all(p, pw, &k);
  if (r == pdf_sec_user || r == pdf_sec_owner) *key = k;
  codec_wipe(&k, sizeof k);
  return r;
}

}  // namespace

pdf_sec_result pdf_sec_authenticate(const pdf_sec_params *p, const uint8_t *password, size_t len,
                                    pdf_sec_key *key) {
  if (pdf_sec_check(p, nullptr, 0) != 0) return pdf_sec_unsupported;
  const pdf_sec_result r = authenticate(p, view(password, len), key);
  codec_wipe_stack(codec_wipe_stack_bytes);
  if (r == pdf_sec_wrong_password && !(password && len)) return pdf_sec_needs_password;
  return r;
}

int pdf_sec_object_key(const pdf_sec_key *file_key, pdf_sec_method m, int64_t num, int64_t gen,
                       uint8_t out[pdf_sec_max_key], size_t *out_len) {
  if (num < 0 || gen < 0 || file_key->len == 0 || file_key->len > pdf_sec_max_key) return -1;
  switch (m) {
    case pdf_sec_identity:
    case pdf_sec_none:
      *out_len = 0;
      return 0;
    case pdf_sec_aesv3:
      if (file_key->len != 32) return -1;
      std::memcpy(out, file_key->bytes, 32);
      *out_len = 32;
      return 0;
    case pdf_sec_v2:
    case pdf_sec_aesv2: {
      uint8_t tail[9] = {uint8_t(num),
                         uint8_t(num >> 8),
                         uint8_t(num >> 16),
                         uint8_t(gen),
                         uint8_t(gen >> 8),
                         's',
                         'A',
                         'l',
                         'T'};
      codec_md5_ctx c;
      codec_md5_init(&c);
      codec_md5_update(&c, file_key->bytes, file_key->len);
      codec_md5_update(&c, tail, m == pdf_sec_aesv2 ? 9 : 5);
      uint8_t h[16];
      codec_md5_final(&c, h);
      size_t n = file_key->len + 5 < 16 ? file_key->len + 5 : 16;
      std::memcpy(out, h, n);
      codec_wipe(h, sizeof h);
      *out_len = n;
      return 0;
    }
    default:
      return -1;
  }
}

int pdf_sec_decrypt(pdf_sec_method m, const uint8_t *key, size_t key_len, const uint8_t *data,
                    size_t len, uint8_t *out, size_t *out_len) {
  switch (m) {
    case pdf_sec_identity:
    case pdf_sec_none:
      if (len && out != data) std::memmove(out, data, len);
      *out_len = len;
      return 0;
    case pdf_sec_v2:
      if (codec_rc4(key, key_len, data, len, out) != 0) return -1;
      *out_len = len;
      return 0;
    case pdf_sec_aesv2:
    case pdf_sec_aesv3: {
      codec_aes_key ak;
      if (key_len != (m == pdf_sec_aesv2 ? 16u : 32u) || codec_aes_init(&ak, key, key_len) != 0)
        return -1;
      int rc = codec_aes_cbc_decrypt_prefixed(&ak, data, len, out, out_len);
      codec_wipe(&ak, sizeof ak);
      return rc;
    }
    default:
      return -1;
  }
}
