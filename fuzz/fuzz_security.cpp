// Arbitrary /Encrypt values and passwords through the security handler:
// the support check, authentication (whose result must agree with the
// check), object keys and decryption under every method. Nothing may
// crash or read outside its buffers, and every failure must be one of the
// named results with a terminated message.
//
// Revision 6 costs milliseconds an input (the iterated hash, up to four
// times for a wrong password), the others microseconds. /R 6 is kept for
// one input in k_slow_every, chosen by a hash of the whole input, so that
// however many revision 6 files the corpus holds their mutations mostly
// run the cheap path (revision 3 in place of 6, revisions 2 to 5, and
// values the check refuses) thousands of times a second, beside a steady
// share of the slow hashes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "pdf/security.h"

namespace {

constexpr uint32_t k_slow_every = 64;  // inputs per one that keeps /R 6

// FNV-1a of data[0..n).
uint32_t input_hash(const uint8_t *data, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; i++) h = (h ^ data[i]) * 16777619u;
  return h;
}

struct reader {
  const uint8_t *p;
  size_t n;
  uint8_t byte() {
    if (!n) return 0;
    n--;
    return *p++;
  }
  // The next up to len bytes; fewer when the input runs out.
  const uint8_t *take(size_t len, size_t *got) {
    *got = len < n ? len : n;
    const uint8_t *r = p;
    p += *got;
    n -= *got;
    return r;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  reader in{data, size};
  pdf_sec_params p{};
  uint8_t flags = in.byte();
  p.v = in.byte() % 8;
  p.r = in.byte() % 9;
  if (p.r == 6 && input_hash(data, size) / (UINT32_MAX / k_slow_every + 1) != 0) p.r = 3;
  p.length = int16_t(in.byte() | in.byte() << 8);
  p.length_given = (flags >> 3) & 1;
  p.p = int32_t(uint32_t(in.byte()) | uint32_t(in.byte()) << 8 | uint32_t(in.byte()) << 16 |
                uint32_t(in.byte()) << 24);
  p.encrypt_metadata = flags & 1;
  p.stm_method = pdf_sec_method(in.byte() % 6);
  p.str_method = pdf_sec_method(in.byte() % 6);
  // Mostly the standard handler, so that the rest is reached.
  size_t lens[8];
  for (size_t &l : lens) l = in.byte();
  if (flags & 2) {
    p.filter = in.take(lens[0] % 40, &p.filter_len);
  } else {
    p.filter = reinterpret_cast<const uint8_t *>("Standard");
    p.filter_len = 8;
  }
  p.o = in.take(lens[1], &p.o_len);
  p.u = in.take(lens[2], &p.u_len);
  p.oe = in.take(lens[3], &p.oe_len);
  p.ue = in.take(lens[4], &p.ue_len);
  p.perms = in.take(lens[5] % 40, &p.perms_len);
  p.id0 = in.take(lens[6] % 40, &p.id0_len);
  size_t pw_len = 0;
  const uint8_t *pw = in.take(lens[7], &pw_len);

  char msg[pdf_sec_msg_cap];
  std::memset(msg, 'x', sizeof msg);
  int supported = pdf_sec_check(&p, msg, sizeof msg) == 0;
  if (!supported && !std::memchr(msg, 0, sizeof msg)) std::abort();
  pdf_sec_key key{};
  pdf_sec_result r = pdf_sec_authenticate(&p, pw, pw_len, &key);
  if ((r == pdf_sec_unsupported) == bool(supported)) std::abort();
  if (r == pdf_sec_user || r == pdf_sec_owner) {
    if (key.len != 32 && (key.len < 5 || key.len > 16)) std::abort();
  } else if (r == pdf_sec_zero_length) {
    if (!pw_len || !p.length_given || p.length != 0) std::abort();
  } else if (r != pdf_sec_unsupported &&
             r != (pw_len ? pdf_sec_wrong_password : pdf_sec_needs_password)) {
    std::abort();
  }

  // The rest of the input as a string or stream, under a key made from
  // its first bytes (or the authenticated key), with every method.
  if (key.len == 0) {
    size_t got = 0;
    const uint8_t *k = in.take(flags & 4 ? 32 : 16, &got);
    std::memcpy(key.bytes, k, got);
    key.len = uint32_t(got);
  }
  size_t len = 0;
  const uint8_t *rest = in.take(in.n, &len);
  std::vector<uint8_t> out(len + 1);
  for (int m = 0; m <= pdf_sec_unknown; m++) {
    uint8_t ok[pdf_sec_max_key];
    size_t ok_len = 0;
    int64_t num = int64_t(flags) << 20 | int64_t(len), gen = flags >> 4;
    if (pdf_sec_object_key(&key, pdf_sec_method(m), num, gen, ok, &ok_len) != 0) continue;
    if (ok_len > pdf_sec_max_key) std::abort();
    size_t n = 0;
    int rc = pdf_sec_decrypt(pdf_sec_method(m), ok, ok_len, rest, len, out.data(), &n);
    if (rc >= 0 && n > len) std::abort();
  }
  return 0;
}
