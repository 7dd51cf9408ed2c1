// Throughput of the security handler's primitives on a 16 MiB buffer:
// AES-128 and AES-256 CBC decryption in the PDF layout (IV first, padding
// removed) with the AES instructions and with the table code, RC4, MD5
// and SHA-256; and the time of one revision 6 authentication (user then
// owner password tried, so four iterated hashes on a wrong password).
// Prints the median of the repetitions in MB/s (10^6 bytes a second).
//
//   bench_crypt [repetitions]   (default 9)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "codec/aes.h"
#include "codec/md5.h"
#include "codec/rc4.h"
#include "codec/sha2.h"
#include "pdf/security.h"

namespace {

using bytes = std::vector<uint8_t>;
constexpr size_t k_size = size_t(16) << 20;

double median_seconds(int reps, const std::function<void()> &run) {
  std::vector<double> t;
  for (int i = 0; i < reps; i++) {
    auto a = std::chrono::steady_clock::now();
    run();
    auto b = std::chrono::steady_clock::now();
    t.push_back(std::chrono::duration<double>(b - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

void report(const char *name, size_t n, double s) {
  std::printf("%-34s %9.1f MB/s\n", name, double(n) / s / 1e6);
}

}  // namespace

int main(int argc, char **argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 9;
  if (reps < 1) reps = 1;
  bytes data(k_size + 32), out(k_size + 32);
  uint32_t x = 12345;
  for (auto &b : data) b = uint8_t((x = x * 1103515245 + 12345) >> 24);
  uint8_t key[32];
  for (int i = 0; i < 32; i++) key[i] = uint8_t(i * 37 + 1);
  volatile unsigned sink = 0;
  std::printf("AES instructions: %s\n", codec_aes_has_ni() ? "yes" : "no");

  for (size_t key_len : {size_t(16), size_t(32)}) {
    for (int ni = 1; ni >= 0; ni--) {
      if (ni && !codec_aes_has_ni()) continue;
      codec_aes_key k;
      if (ni)
        codec_aes_init(&k, key, key_len);
      else
        codec_aes_init_portable(&k, key, key_len);
      size_t len = k_size + 16;
      double s = median_seconds(reps, [&] {
        size_t n = 0;
        codec_aes_cbc_decrypt_prefixed(&k, data.data(), len, out.data(), &n);
        sink = sink ^ out[n / 2];
      });
      char name[64];
      std::snprintf(name, sizeof name, "AES-%zu CBC decrypt (%s)", key_len * 8,
                    ni ? "AES instructions" : "tables");
      report(name, k_size, s);
    }
  }
  {
    codec_aes_key k;
    codec_aes_init(&k, key, 16);
    double s = median_seconds(reps, [&] {
      uint8_t iv[16] = {0};
      codec_aes_cbc_encrypt(&k, iv, data.data(), k_size, out.data());
      sink = sink ^ out[7];
    });
    report("AES-128 CBC encrypt (default)", k_size, s);
  }
  report("RC4 (128-bit key)", k_size, median_seconds(reps, [&] {
           codec_rc4(key, 16, data.data(), k_size, out.data());
           sink = sink ^ out[9];
         }));
  uint8_t h[64];
  report("MD5", k_size, median_seconds(reps, [&] {
           codec_md5(data.data(), k_size, h);
           sink = sink ^ h[0];
         }));
  report("SHA-256", k_size, median_seconds(reps, [&] {
           codec_sha256(data.data(), k_size, h);
           sink = sink ^ h[0];
         }));
  report("SHA-512", k_size, median_seconds(reps, [&] {
           codec_sha512(data.data(), k_size, h);
           sink = sink ^ h[0];
         }));

  // Revision 6: a wrong password costs the most (user and owner checks).
  pdf_sec_params p{};
  p.filter = reinterpret_cast<const uint8_t *>("Standard");
  p.filter_len = 8;
  p.v = 5, p.r = 6, p.length = 256, p.p = -4, p.encrypt_metadata = 1;
  p.o = p.u = data.data(), p.o_len = p.u_len = 48;
  p.oe = p.ue = data.data() + 48, p.oe_len = p.ue_len = 32;
  p.stm_method = p.str_method = pdf_sec_aesv3;
  pdf_sec_key fk;
  const uint8_t pw[] = "a password of some length";
  double s = median_seconds(
      reps, [&] { sink = sink ^ uint8_t(pdf_sec_authenticate(&p, pw, sizeof pw - 1, &fk)); });
  std::printf("%-34s %9.3f ms\n", "R6 authentication, wrong password", s * 1e3);
  return sink == 0x100 ? 1 : 0;  // keeps the results alive
}
